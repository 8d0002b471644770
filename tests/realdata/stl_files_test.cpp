// The STL models from public repositories, converted and read back by
// moxi_inspect. Their totals, the refused files and the equal connections of
// the ASCII and binary copy of one model are tested beside the STL reader;
// here each set is checked as a whole and its triangles are compared with
// the facets of the file.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "real_files.h"

using namespace moxi_test;
using namespace moxi_real;

namespace {

struct StlCase {
  const char* file;
  bool binary;
};

inline void PrintTo(const StlCase& c, std::ostream* os) { *os << c.file; }

// The facets of an STL file, each as its three vertices (nine floats).
CellTable facets_of(const std::string& bytes, bool binary) {
  CellTable t;
  std::vector<float> row(9);
  if (binary) {
    uint32_t n = 0;
    if (bytes.size() >= 84) std::memcpy(&n, bytes.data() + 80, 4);
    for (uint64_t f = 0; f < n && 84 + 50 * (f + 1) <= bytes.size(); ++f) {
      std::memcpy(row.data(), bytes.data() + 84 + 50 * f + 12, 36);
      t.add(row);
    }
    return t;
  }
  int corner = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    size_t first = bytes.find_first_not_of(" \t", at);
    if (first < end && bytes.compare(first, 7, "vertex ") == 0) {
      const char* p = bytes.data() + first + 7;
      for (int k = 0; k < 3; ++k) {
        while (*p == ' ' || *p == '\t') ++p;
        double v = 0;
        p = std::from_chars(p, bytes.data() + end, v).ptr;
        row[3 * corner + k] = static_cast<float>(v);
      }
      if (++corner == 3) {
        t.add(row);
        corner = 0;
      }
    }
    at = end + 1;
  }
  return t;
}

const StlCase kCases[] = {{"Spider_ascii.stl", false},
                          {"Spider_binary.stl", true},
                          {"triangle_with_two_solids.stl", false},
                          {"sphereWithHole.stl", false},
                          {"42400-IDGH.stl", true}};

class StlRealFiles : public ::testing::TestWithParam<StlCase> {};

}  // namespace

TEST_P(StlRealFiles, ConvertedSetsReadBack) {
  const StlCase& c = GetParam();
  CellTable facets = facets_of(read_file(realdata_path(std::string("stl/") + c.file)), c.binary);
  ASSERT_GT(facets.size(), 0u);
  TempDir dir;
  const std::string key = c.binary ? "stl_bin_file=" : "stl_ascii_file=";
  RunResult r = convert(dir, param_text("in_dir=" + realdata_path("stl") + "\n" + key + c.file + "\n", 2));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(unexpected_errors(dir), "");
  // Every facet is one triangle with three nodes of its own; the mesh
  // carries the one value kind of a surface without variables.
  ExpectedSet e;
  e.prefix = "r";
  e.nodes = 3 * static_cast<long long>(facets.size());
  e.elements = static_cast<long long>(facets.size());
  e.type = 2;
  e.kinds = 1;
  e.cells = std::move(facets);
  expect_set(dir, 2, e);
}

INSTANTIATE_TEST_SUITE_P(Files, StlRealFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StlCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
