// PLOT3D grids, solutions and function files from public data collections,
// converted through the executable with a configuration file that states
// each file's layout (byte order, precision, record markers, block count,
// IBLANK). The files are read here with that layout, every byte of them:
// the totals come from their dimension records (the sum over blocks of
// i·j·k nodes and (i-1)(j-1)(k-1) hexahedra, five kinds per solution and the
// function file's variable count), and every hexahedron of the output, with
// its corners' values, is compared with the blocks' coordinates and data.
#include <gtest/gtest.h>

#include <algorithm>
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

// Reads a PLOT3D file record by record with a given layout: the block
// count and dimension records (3 numbers per block, 4 for a function file,
// whose last is its variable count), then each block's data.
class P3dReader {
 public:
  P3dReader(std::string bytes, const Layout& l) : b_(std::move(bytes)), l_(l) {}

  bool ok() const { return ok_; }
  bool at_end() {
    if (l_.text)
      while (at_ < b_.size() && std::strchr(" \t\r\n", b_[at_])) ++at_;
    return at_ == b_.size();
  }

  std::vector<std::array<long long, 4>> dims(int per_block) {
    long long blocks = 1;
    if (l_.count) {
      record();
      blocks = next_int();
      record();
    }
    std::vector<std::array<long long, 4>> out;
    if (blocks < 1 || blocks > 1000) {
      ok_ = false;
      return out;
    }
    record();
    for (long long n = 0; n < blocks && ok_; ++n) {
      std::array<long long, 4> d{1, 1, 1, 0};
      for (int k = 0; k < per_block; ++k) d[k] = next_int();
      out.push_back(d);
    }
    record();
    return out;
  }

  // One record of `n` reals, followed by `ints` integers (IBLANK), which are
  // passed over.
  std::vector<float> reals(long long n, long long ints = 0) {
    std::vector<float> v;
    record();
    for (long long i = 0; i < n && ok_; ++i) v.push_back(next_real());
    for (long long i = 0; i < ints && ok_; ++i) next_int();
    record();
    return v;
  }

 private:
  void record() {
    if (l_.markers && !l_.text) at_ += 4;
  }

  bool take(size_t n, unsigned char* out) {
    if (at_ + n > b_.size()) {
      ok_ = false;
      return false;
    }
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(b_[at_ + (l_.big ? n - 1 - i : i)]);
    at_ += n;
    return true;
  }

  template <class T>
  T token() {
    while (at_ < b_.size() && std::strchr(" \t\r\n", b_[at_])) ++at_;
    T v{};
    auto [p, ec] = std::from_chars(b_.data() + at_, b_.data() + b_.size(), v);
    if (ec != std::errc()) ok_ = false;
    at_ = p - b_.data();
    return v;
  }

  long long next_int() {
    if (l_.text) return token<long long>();
    int32_t v = 0;
    take(4, reinterpret_cast<unsigned char*>(&v));
    return v;
  }

  float next_real() {
    if (l_.text) return static_cast<float>(token<double>());
    if (l_.single) {
      float v = 0;
      take(4, reinterpret_cast<unsigned char*>(&v));
      return v;
    }
    double v = 0;
    take(8, reinterpret_cast<unsigned char*>(&v));
    return static_cast<float>(v);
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
     {{"coordinate", "multi-bin.xyz", kMarked},
      {"solution", "multi-bin.q", kMarked},
      {"function", "multi-bin.f", kMarked}},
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
  // Per block: its coordinates (all x, all y, all z) and its node values
  // (variable after variable), as the files hold them.
  std::vector<std::vector<float>> xyz, values;
  for (const P3dFile& f : c.files) {
    SCOPED_TRACE(f.name);
    const std::string path = realdata_path(std::string("plot3d/") + f.name);
    const std::string group = f.group;
    P3dReader in(read_file(path), f.layout);
    std::vector<std::array<long long, 4>> dims = in.dims(group == "function" ? 4 : 3);
    ASSERT_TRUE(in.ok());
    if (group == "coordinate") {
      grid = dims;
      for (const auto& d : dims) {
        const long long n = d[0] * d[1] * d[2];
        e.nodes += n;
        e.elements += (d[0] - 1) * (d[1] - 1) * (d[2] - 1);
        xyz.push_back(in.reals(3 * n, f.layout.iblank ? n : 0));
      }
      values.resize(grid.size());
    } else {
      // The solution and function blocks have the grid's dimensions.
      ASSERT_EQ(dims.size(), grid.size());
      for (size_t n = 0; n < dims.size(); ++n) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(dims[n][k], grid[n][k]);
        const long long points = dims[n][0] * dims[n][1] * dims[n][2];
        if (group == "solution") in.reals(4);  // mach, alpha, re, time
        const long long vars = group == "solution" ? 5 : dims[n][3];
        std::vector<float> v = in.reals(vars * points);
        values[n].insert(values[n].end(), v.begin(), v.end());
      }
      e.kinds += group == "solution" ? 5 : static_cast<int>(dims[0][3]);
    }
    // The layout accounts for every byte of the file.
    ASSERT_TRUE(in.ok());
    ASSERT_TRUE(in.at_end());
    config += config_of(f);
    std::filesystem::create_symlink(path, dir.file(f.name));
  }
  // Every hexahedron of every block: corners in the order of the bottom face
  // then the top face, i fastest; then the values of each corner. The data
  // extent spans all blocks.
  std::vector<float> row;
  for (size_t b = 0; b < grid.size(); ++b) {
    const long long nx = grid[b][0], ny = grid[b][1], nz = grid[b][2], p = nx * ny, n = p * nz;
    for (int a = 0; a < 3; ++a)
      for (long long i = 0; i < n; ++i) {
        const float v = xyz[b][a * n + i];
        if (e.extent.empty()) e.extent = {xyz[b][0], xyz[b][n], xyz[b][2 * n], xyz[b][0], xyz[b][n], xyz[b][2 * n]};
        e.extent[a] = std::min(e.extent[a], v);
        e.extent[3 + a] = std::max(e.extent[3 + a], v);
      }
    for (long long k = 0; k + 1 < nz; ++k)
      for (long long j = 0; j + 1 < ny; ++j)
        for (long long i = 0; i + 1 < nx; ++i) {
          const long long f = i + nx * j + p * k;
          const long long corners[8] = {f, f + 1, f + 1 + nx, f + nx, f + p, f + p + 1, f + p + 1 + nx, f + p + nx};
          row.clear();
          for (long long q : corners) row.insert(row.end(), {xyz[b][q], xyz[b][n + q], xyz[b][2 * n + q]});
          for (long long q : corners)
            for (int v = 0; v < e.kinds; ++v) row.push_back(values[b][v * n + q]);
          e.cells.add(row);
        }
  }
  e.compared_kinds = e.kinds;
  write_file(dir.file("p3d.cfg"), config);
  RunResult r = convert(dir, param_text("plot3d_config_file=p3d.cfg\n", c.n_layer));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(unexpected_errors(dir), "");
  expect_set(dir, c.n_layer, e);
}

INSTANTIATE_TEST_SUITE_P(Files, Plot3dRealFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<P3dCase>& info) { return std::string(info.param.name); });
