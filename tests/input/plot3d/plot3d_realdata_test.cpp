// The PLOT3D files written by other programs, converted in place: exit
// status, node and element totals from their own headers, value kinds, and
// the value ranges of a solution file computed here from its raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "test_support.h"

using namespace moxi_test;

namespace {

// The counts are what the converter must report: nodes and elements summed over the blocks, and
// kinds as the number of value variables, 0 for a grid alone.
struct RealCase {
  const char* name;
  std::vector<const char*> files;
  std::string config;
  int n_layer;
  int nodes, elements, kinds, blocks;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of RealCase.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

// The lines start with an underscore because group() puts the data set's name in front, giving for
// example coordinate_read_mode=binary.
const std::string kBigFloatRaw =
    "_read_mode=binary\n_mode_endian=big\n_mode_precision=float\n_mode_usebytecount=0\n_mode_useblockcount=0\n";

// `lines` with every line prefixed by `group`.
std::string group(const char* g, const std::string& lines) {
  // Each line must end with a newline, the last one too: the loop moves on from the newline it
  // finds, and a search without a result would wrap start back to 0 and never finish.
  std::string out;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    out += g + lines.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

std::string files(const char* g, const char* prefix, const char* suffix) {
  return std::string(g) + "_file_prefix=" + prefix + "\n" + g + "_file_suffix=" + suffix + "\n";
}

const std::string kBinary = "_read_mode=binary\n";
const std::string kNoMarkers = "_read_mode=binary\n_mode_usebytecount=0\n";

std::vector<RealCase> cases() {
  return {
      {"comb",
       {"combxyz.bin", "combq.bin"},
       files("coordinate", "combxyz", "bin") + group("coordinate", kBigFloatRaw) + files("solution", "combq", "bin") +
           group("solution", kBigFloatRaw),
       2,
       57 * 33 * 25,
       56 * 32 * 24,
       5,
       1},
      {"post with IBLANK",
       {"postxyz.bin"},
       files("coordinate", "postxyz", "bin") + group("coordinate", kBigFloatRaw) + "coordinate_mode_iblanks=1\n",
       2,
       38 * 76 * 38,
       37 * 75 * 37,
       0,
       1},
      {"multi-bin with function",
       {"multi-bin.xyz", "multi-bin.q", "multi-bin.f"},
       files("coordinate", "multi-bin", "xyz") + group("coordinate", kBinary) + files("solution", "multi-bin", "q") +
           group("solution", kBinary) + files("function", "multi-bin", "f") + group("function", kBinary),
       2,
       2 * 8 * 12 * 12,
       2 * 7 * 11 * 11,
       7,
       2},
      {"multi-bin without markers",
       {"multi-bin-C.xyz", "multi-bin-C.q"},
       files("coordinate", "multi-bin-C", "xyz") + group("coordinate", kNoMarkers) +
           files("solution", "multi-bin-C", "q") + group("solution", kNoMarkers),
       2,
       2 * 8 * 12 * 12,
       2 * 7 * 11 * 11,
       5,
       2},
      {"multi-ascii",
       {"multi-ascii.xyz", "multi-ascii.q"},
       files("coordinate", "multi-ascii", "xyz") + files("solution", "multi-ascii", "q"),
       2,
       2 * 8 * 12 * 12,
       2 * 7 * 11 * 11,
       5,
       2},
      {"tiny, five float blocks",
       {"tiny.xyz", "tiny.q"},
       files("coordinate", "tiny", "xyz") + group("coordinate", kBinary + "_mode_precision=float\n") +
           files("solution", "tiny", "q") + group("solution", kBinary + "_mode_precision=float\n"),
       2,
       5 * 8,
       5,
       5,
       5},
  };
}

// Converts one case in `dir` (real files linked in, not copied).
RunResult convert(const TempDir& dir, const RealCase& c) {
  // Creating a link fails if the name exists, so each conversion needs a fresh directory.
  for (const char* f : c.files) std::filesystem::create_symlink(realdata_path(std::string("plot3d/") + f), dir.file(f));
  std::filesystem::create_directory(dir.file("out"));
  write_file(dir.file("p3d.cfg"), c.config);
  // The paths are relative and rely on the filter running with dir as its working directory.
  write_file(dir.file("p.txt"),
             "plot3d_config_file=p3d.cfg\nout_dir=out\nout_prefix=r\nstart_step=0\nend_step=0\n"
             "n_layer=" +
                 std::to_string(c.n_layer) + "\n");
  return run_filter(dir.path(), "p.txt");
}

float big_endian_float(const std::string& bytes, size_t at) {
  // The four bytes are swapped by hand, which gives the right value on a little-endian host; at +
  // 3 must lie within the string.
  char b[4] = {bytes[at + 3], bytes[at + 2], bytes[at + 1], bytes[at]};
  float f;
  std::memcpy(&f, b, 4);
  return f;
}

}  // namespace

class Plot3dRealFile : public testing::TestWithParam<RealCase> {};

TEST_P(Plot3dRealFile, ConvertsWithTheFilesOwnCounts) {
  const RealCase& c = GetParam();
  TempDir dir;
  RunResult r = convert(dir, c);
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  // The line for the last block shows that the run got through to it, for example "Converting
  // block 2 of 2".
  std::string last = "Converting block " + std::to_string(c.blocks) + " of " + std::to_string(c.blocks) + " => ";
  EXPECT_NE(r.out.find(last), std::string::npos) << r.out;
  std::string mxv = read_file(dir.file("out/r.mxv"));
  std::vector<int32_t> head = as_i32(mxv);
  // head[8] is the highest index read before the sub-volume count is known.
  ASSERT_GE(head.size(), 9u);
  EXPECT_EQ(head[0], c.nodes);
  EXPECT_EQ(head[1], c.elements);
  EXPECT_EQ(head[2], 7);
  EXPECT_EQ(head[5], c.kinds);
  const int V = head[8];
  // Each layer halves all three directions, so 2 layers give 2^6 = 64 sub-volumes.
  EXPECT_EQ(V, 1 << (3 * c.n_layer));
  // For comb this is 60 + 32 * 64 + 8 * 5 = 2148 bytes: a fixed part, 32 bytes per sub-volume, and
  // a minimum and maximum float per kind.
  EXPECT_EQ(mxv.size(), 60u + 32u * V + 8u * c.kinds);
  // Every element is in exactly one sub-volume.
  long long elements = 0;
  // The 60 fixed bytes are 15 integers (9 + 6). After them come V integers of another kind, then
  // the element counts summed here.
  for (int s = 0; s < V; ++s) elements += head[9 + 6 + V + s];
  EXPECT_EQ(elements, c.elements);
  EXPECT_EQ(err_of(dir.path()).find("Error"), std::string::npos) << err_of(dir.path());
#ifdef MOXI_INSPECT_EXE
  RunResult check = run_program(MOXI_INSPECT_EXE, {"check", "out/r.mxv"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, Plot3dRealFile, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<RealCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so spaces and commas are dropped: "tiny, five float blocks"
                           // becomes tinyfivefloatblocks. The shortened names must remain
                           // distinct.
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

TEST(Plot3dRealData, SolutionRangesMatchTheRawFile) {
  // combq.bin: 57 x 33 x 25 dimensions, four header floats, then five
  // variables of 47025 big-endian floats each.
  const RealCase comb = cases()[0];
  TempDir dir;
  ASSERT_EQ(convert(dir, comb).status, 0) << err_of(dir.path());
  std::string raw = read_file(realdata_path("plot3d/combq.bin"));
  const size_t n = 57 * 33 * 25;
  // The size confirms the layout before offsets are trusted: 12 + 16 + 5 * 47025 * 4 = 940528
  // bytes, without count or markers.
  ASSERT_EQ(raw.size(), 12 + 16 + 5 * n * 4);
  std::string mxv = read_file(dir.file("out/r.mxv"));
  // The ranges follow the fixed part and the 64 sub-volume entries, at byte 2108, as one minimum
  // and maximum pair per kind.
  std::vector<float> ranges = as_f32(mxv, 60 + 32 * 64);
  ASSERT_EQ(ranges.size(), 10u);
  for (int v = 0; v < 5; ++v) {
    // Values start at byte 28, after the dimensions and the header floats. The file holds floats,
    // so the ranges must match exactly, without a tolerance.
    float lo = big_endian_float(raw, 28 + v * n * 4), hi = lo;
    for (size_t i = 1; i < n; ++i) {
      float x = big_endian_float(raw, 28 + (v * n + i) * 4);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    EXPECT_EQ(ranges[2 * v], lo) << v;
    EXPECT_EQ(ranges[2 * v + 1], hi) << v;
  }
}

TEST(Plot3dRealData, MarkedAndUnmarkedCopiesGiveTheSameFiles) {
  // multi-bin-C holds the grid and solution of multi-bin without record markers.
  std::vector<RealCase> all = cases();
  TempDir a, b;
  ASSERT_EQ(convert(a, all[2]).status, 0) << err_of(a.path());
  ASSERT_EQ(convert(b, all[3]).status, 0) << err_of(b.path());
  // File numbers run from 1 to 64, one coordinate and one connectivity file for each sub-volume.
  for (int s = 1; s <= 64; ++s) {
    char name[64];
    std::snprintf(name, sizeof name, "out/r_%07d_0000064_coord.dat", s);
    ASSERT_EQ(read_file(a.file(name)), read_file(b.file(name))) << name;
    std::snprintf(name, sizeof name, "out/r_%07d_0000064_connect.dat", s);
    ASSERT_EQ(read_file(a.file(name)), read_file(b.file(name))) << name;
  }
  // The five solution kinds agree; multi-bin adds two function kinds.
  std::vector<float> ra = as_f32(read_file(a.file("out/r.mxv")), 60 + 32 * 64);
  std::vector<float> rb = as_f32(read_file(b.file("out/r.mxv")), 60 + 32 * 64);
  ASSERT_EQ(ra.size(), 14u);
  ASSERT_EQ(rb.size(), 10u);
  // Ten floats are five pairs. The comparison also requires that function kinds come after the
  // solution kinds in the file.
  EXPECT_EQ(std::vector<float>(ra.begin(), ra.begin() + 10), rb);
}
