#include "parallel/value_ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "parallel/loop_pool.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same bits: tells NaN from NaN and -0 from 0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The chunked ranges equal the plain pass's, bit for bit, for every chunk
// count, on columns where a NaN, a -0 or the extreme value sits at the
// first row of a chunk (so at every chunk edge some k puts it).
TEST(ValueRanges, ChunksGiveThePlainPassResult) {
  const int64_t rows = 12;
  struct Column {
    const char* name;
    std::vector<float> v;
  };
  const std::vector<Column> columns = {
      {"NaN in the first row", {kNaN, 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5}},
      {"NaN starting a chunk that holds the extremes", {1, 2, 3, kNaN, -5, 9, kNaN, -7, 2, 2, 2, 2}},
      {"NaN rows after the first", {1, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"zero before negative zero", {0.0f, 1, -0.0f, 2, -0.0f, 0.0f, 3, -0.0f, 4, 0.0f, -0.0f, 5}},
      {"negative zero first", {-0.0f, 0.0f, -0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f, 0.0f}},
      {"extremes at the end", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, -1e30f, 1e30f}},
  };
  const int kinds = static_cast<int>(columns.size());
  std::vector<float> table(static_cast<size_t>(rows) * kinds);
  for (int64_t j = 0; j < rows; ++j)
    for (int q = 0; q < kinds; ++q) table[static_cast<size_t>(j) * kinds + q] = columns[q].v[j];
  std::vector<float> lo(kinds), hi(kinds);
  value_ranges_plain(table.data(), rows, kinds, lo.data(), hi.data());
  EXPECT_TRUE(std::isnan(lo[0]) && std::isnan(hi[0]));
  EXPECT_EQ(lo[1], -7.0f);
  EXPECT_EQ(hi[1], 9.0f);
  EXPECT_TRUE(same_bits(lo[3], 0.0f));
  EXPECT_TRUE(same_bits(lo[4], -0.0f));
  EXPECT_TRUE(same_bits(hi[4], -0.0f));
  for (unsigned k = 1; k <= static_cast<unsigned>(rows) + 1; ++k) {
    std::vector<float> clo(kinds, 7), chi(kinds, 7);
    ASSERT_TRUE(value_ranges_in_chunks(table.data(), rows, kinds, k, clo.data(), chi.data()));
    for (int q = 0; q < kinds; ++q) {
      EXPECT_TRUE(same_bits(clo[q], lo[q])) << columns[q].name << ", k=" << k;
      EXPECT_TRUE(same_bits(chi[q], hi[q])) << columns[q].name << ", k=" << k;
    }
  }
}
