// The STL models from public repositories, converted and read back by
// moxi_inspect. Their totals, the refused files and the equal connections of
// the ASCII and binary copy of one model are tested beside the STL reader;
// here each set is checked as a whole, with the facet count taken from the
// file (the binary count field, or the facet lines of an ASCII file).
#include <gtest/gtest.h>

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

long long facets_of(const std::string& bytes, bool binary) {
  if (binary) {
    if (bytes.size() < 84) return -1;
    uint32_t n;
    std::memcpy(&n, bytes.data() + 80, 4);
    return n;
  }
  long long n = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    size_t first = bytes.find_first_not_of(" \t", at);
    if (first < end && bytes.compare(first, 6, "facet ") == 0) ++n;
    at = end + 1;
  }
  return n;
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
  const long long facets = facets_of(read_file(realdata_path(std::string("stl/") + c.file)), c.binary);
  ASSERT_GT(facets, 0);
  TempDir dir;
  const std::string key = c.binary ? "stl_bin_file=" : "stl_ascii_file=";
  RunResult r = convert(dir, param_text("in_dir=" + realdata_path("stl") + "\n" + key + c.file + "\n", 2));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  // Every facet is one triangle with three nodes of its own; the mesh
  // carries the one value kind of a surface without variables.
  expect_set(dir, 2, ExpectedSet{"r", 3 * facets, facets, 2, 1, {}, {}, {}});
}

INSTANTIATE_TEST_SUITE_P(Files, StlRealFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StlCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
