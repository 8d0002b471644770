#include "state/array_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// Arrays of many megabytes, with and without 2 MB stretches, keep every
// value written to them once prepared.
TEST(PreparePages, PreparedArraysHoldWhatIsWritten) {
  for (size_t n : {size_t(1) << 10, size_t(3) << 20, (size_t(9) << 20) + 12345}) {
    std::vector<int> v;
    ASSERT_TRUE(alloc_mapped(v, n));
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i * 7);
    bool same = true;
    for (size_t i = 0; i < n; ++i) same = same && v[i] == static_cast<int>(i * 7);
    EXPECT_TRUE(same) << n;
  }
}

// Stretches prepared together, of every size around a 2 MB page and one
// empty, lying at odd places in one array: the bytes outside them keep
// what they held (inside, the contents are left unspecified).
TEST(PreparePages, StretchesPreparedTogetherLeaveTheirSurroundingsAlone) {
  std::vector<unsigned char> all((size_t(24) << 20) + 777);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i * 13 + 1);
  const std::vector<unsigned char> before = all;
  const struct {
    size_t at, bytes;
  } spans[] = {{5, 100},
               {4099, 0},
               {9000, (size_t(2) << 20) - 1},
               {(size_t(3) << 20) + 17, size_t(9) << 20},
               {(size_t(14) << 20) + 1, (size_t(8) << 20) + 4095}};
  std::vector<PageRange> ranges;
  for (const auto& s : spans) ranges.push_back(PageRange{all.data() + s.at, s.bytes});
  prepare_pages_together(ranges.data(), ranges.size());
  std::vector<char> inside(all.size(), 0);
  for (const auto& s : spans) std::fill(inside.begin() + s.at, inside.begin() + s.at + s.bytes, 1);
  size_t changed_outside = 0;
  for (size_t i = 0; i < all.size(); ++i) changed_outside += !inside[i] && all[i] != before[i];
  EXPECT_EQ(changed_outside, 0u);
}

// Arrays made together come out as alloc_mapped_filled makes each; when
// one of them can not be had, none is kept.
TEST(AllocTogether, AllOrNone) {
  std::vector<int> a = {1, 2, 3};
  std::vector<char> b;
  std::vector<float> c;
  ASSERT_TRUE(alloc_together(WantedArray<int>{a, (size_t(3) << 20) + 5}, WantedArray<char>{b, 70, 'x'},
                             WantedArray<float>{c, 0}));
  EXPECT_EQ(a.size(), (size_t(3) << 20) + 5);
  EXPECT_EQ(std::count(a.begin(), a.end(), 0), static_cast<long>(a.size()));
  EXPECT_EQ(b, std::vector<char>(70, 'x'));
  EXPECT_TRUE(c.empty());
  std::vector<int> too_many;
  EXPECT_FALSE(alloc_together(WantedArray<int>{a, 10}, WantedArray<int>{too_many, too_many.max_size() + 1},
                              WantedArray<char>{b, 5}));
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(too_many.empty());
}
