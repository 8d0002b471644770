// PLOT3D grids, solutions and function files from public data collections,
// converted through the executable with a configuration file that states
// each file's layout (byte order, precision, record markers, block count,
// IBLANK). The expected totals come from the files' own dimension records,
// read here with that layout: the sum over blocks of i·j·k nodes and
// (i-1)(j-1)(k-1) hexahedra, five kinds per solution and the function
// file's variable count.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real_files.h"

using namespace moxi_test;
using namespace moxi_real;

namespace {

struct Layout {
  bool text = false;
  bool big = false;
  bool single = false;  // 4-byte floats
  bool markers = false;
  bool count = true;
  bool iblank = false;
};

struct P3dFile {
  const char* group;  // coordinate, solution or function
  const char* name;
  Layout layout;
};

// Reads the block count and the dimension records at the head of a PLOT3D
// file: 3 numbers per block, 4 for a function file (the last is its
// variable count).
class HeadReader {
 public:
  HeadReader(std::string bytes, const Layout& l) : b_(std::move(bytes)), l_(l) {}

  bool ok() const { return ok_; }

  std::vector<std::array<long long, 4>> dims(int per_block) {
    long long blocks = 1;
    if (l_.count) {
      begin_record();
      blocks = next();
      end_record();
    }
    std::vector<std::array<long long, 4>> out;
    if (blocks < 1 || blocks > 1000) {
      ok_ = false;
      return out;
    }
    begin_record();
    for (long long n = 0; n < blocks && ok_; ++n) {
      std::array<long long, 4> d{1, 1, 1, 0};
      for (int k = 0; k < per_block; ++k) d[k] = next();
      out.push_back(d);
    }
    end_record();
    return out;
  }

 private:
  void begin_record() {
    if (l_.markers && !l_.text) at_ += 4;
  }
  void end_record() { begin_record(); }

  long long next() {
    if (l_.text) {
      while (at_ < b_.size() && std::strchr(" \t\r\n", b_[at_])) ++at_;
      long long v = 0;
      auto [p, ec] = std::from_chars(b_.data() + at_, b_.data() + b_.size(), v);
      if (ec != std::errc()) ok_ = false;
      at_ = p - b_.data();
      return v;
    }
    if (at_ + 4 > b_.size()) {
      ok_ = false;
      return 0;
    }
    unsigned char c[4];
    std::memcpy(c, b_.data() + at_, 4);
    at_ += 4;
    uint32_t u = l_.big ? (uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3])
                        : (uint32_t(c[3]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0]);
    return static_cast<int32_t>(u);
  }

  std::string b_;
  Layout l_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Configuration lines of one group.
std::string config_of(const P3dFile& f) {
  std::string g = f.group, name = f.name;
  const size_t dot = name.rfind('.');
  std::string c = g + "_file_prefix=" + name.substr(0, dot) + "\n" + g + "_file_suffix=" + name.substr(dot + 1) + "\n";
  if (!f.layout.text) c += g + "_read_mode=binary\n";
  if (f.layout.big) c += g + "_mode_endian=big\n";
  if (f.layout.single) c += g + "_mode_precision=float\n";
  if (!f.layout.markers) c += g + "_mode_usebytecount=0\n";
  if (!f.layout.count) c += g + "_mode_useblockcount=0\n";
  if (f.layout.iblank) c += g + "_mode_iblanks=1\n";
  return c;
}

struct P3dCase {
  const char* name;
  std::vector<P3dFile> files;
  int n_layer;
};

// Test names show the case by its file name.
inline void PrintTo(const P3dCase& c, std::ostream* os) { *os << c.name; }

const Layout kBigRaw{false, true, true, false, false, false};
const Layout kBigRawBlank{false, true, true, false, false, true};
const Layout kMarked{false, false, false, true, true, false};
const Layout kUnmarked{false, false, false, false, true, false};
const Layout kText{true, false, false, false, true, false};
const Layout kMarkedFloat{false, false, true, true, true, false};

const P3dCase kCases[] = {
    {"comb", {{"coordinate", "combxyz.bin", kBigRaw}, {"solution", "combq.bin", kBigRaw}}, 2},
    {"post", {{"coordinate", "postxyz.bin", kBigRawBlank}}, 2},
    {"multi_bin",
     {{"coordinate", "multi-bin.xyz", kMarked}, {"solution", "multi-bin.q", kMarked}, {"function", "multi-bin.f", kMarked}},
     2},
    {"multi_bin_C", {{"coordinate", "multi-bin-C.xyz", kUnmarked}, {"solution", "multi-bin-C.q", kUnmarked}}, 2},
    {"multi_ascii", {{"coordinate", "multi-ascii.xyz", kText}, {"solution", "multi-ascii.q", kText}}, 3},
    {"tiny", {{"coordinate", "tiny.xyz", kMarkedFloat}, {"solution", "tiny.q", kMarkedFloat}}, 2},
};

class Plot3dRealFiles : public ::testing::TestWithParam<P3dCase> {};

}  // namespace

TEST_P(Plot3dRealFiles, ConvertWithTheFilesOwnDimensions) {
  const P3dCase& c = GetParam();
  TempDir dir;
  std::string config;
  ExpectedSet e;
  e.prefix = "r";
  e.type = 7;
  e.kinds = 0;
  std::vector<std::array<long long, 4>> grid;
  for (const P3dFile& f : c.files) {
    SCOPED_TRACE(f.name);
    const std::string path = realdata_path(std::string("plot3d/") + f.name);
    const bool function = std::string(f.group) == "function";
    HeadReader head(read_file(path), f.layout);
    std::vector<std::array<long long, 4>> dims = head.dims(function ? 4 : 3);
    ASSERT_TRUE(head.ok());
    if (grid.empty()) {
      grid = dims;
      for (const auto& d : dims) {
        e.nodes += d[0] * d[1] * d[2];
        e.elements += (d[0] - 1) * (d[1] - 1) * (d[2] - 1);
      }
    } else {
      // The solution and function blocks have the grid's dimensions.
      ASSERT_EQ(dims.size(), grid.size());
      for (size_t n = 0; n < dims.size(); ++n)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(dims[n][k], grid[n][k]);
      e.kinds += function ? static_cast<int>(dims[0][3]) : 5;
    }
    config += config_of(f);
    std::filesystem::create_symlink(path, dir.file(f.name));
  }
  write_file(dir.file("p3d.cfg"), config);
  RunResult r = convert(dir, param_text("plot3d_config_file=p3d.cfg\n", c.n_layer));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  expect_set(dir, c.n_layer, e);
}

INSTANTIATE_TEST_SUITE_P(Files, Plot3dRealFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<P3dCase>& info) { return std::string(info.param.name); });
