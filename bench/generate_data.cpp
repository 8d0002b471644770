// Generator of the large data sets converted by run_benchmarks.sh.
//
//   generate_data KIND SIZE DIR
//
// KIND    SIZE                       writes into DIR
// ucdbin  cells per axis (126: 2M)   case00001.inp .. case00003.inp: binary
//                                    step files, the mesh in step 1, one
//                                    record per node, two node components
//                                    (a scalar and a 3-vector)
// ucdascii cells per axis            bench.inp: control file of three steps,
//                                    the mesh in step 1's block, the same
//                                    two node components
// field   cells per axis             grid.fld, xyz.bin (interleaved float
//                                    triples of a distorted grid) and per
//                                    step two raw float value files
// stl     quads per axis (1000: 2M)  surface.stl: binary STL of a height
//                                    field, two facets per quad
// plot3d  cells per axis             grid.xyz (two double blocks side by
//                                    side, half the cells each, markers and
//                                    block count), f00000N.fun (function
//                                    files of two float variables per step)
//                                    and plot3d.cfg
// vtk     cells per axis             mesh.vtk: binary legacy unstructured
//                                    grid of hexahedra, every third cell
//                                    split into two wedges; point scalar and
//                                    vector, cell scalar
// vtkhex  cells per axis (126: 2M)   mesh.vtk: the same grid, hexahedra only
// vtkgrid cells per axis (126: 2M)   mesh.vtk: the same grid as a binary
//                                    legacy structured grid, the same values
// stlascii quads per axis            surface.stl: the stl surface as text
// multi   cells per axis             mixed.inp: control file of three steps
//                                    like ucdascii, every third hexahedron
//                                    split into two prisms
// plot3dmany cells per axis          as plot3d, in 4 x 4 x 4 blocks
//
// The sets are deterministic: the same arguments give the same bytes.
// This is a standalone program (it does not link the converter), built by
// run_benchmarks.sh with the system compiler.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSteps = 3;

// Buffered little-endian writer; every failure is fatal for the generator.
class Out {
 public:
  explicit Out(const std::string& path) : path_(path), fp_(std::fopen(path.c_str(), "wb")) {
    if (!fp_) die("can not create");
  }
  ~Out() {
    flush();
    if (std::fclose(fp_) != 0) die("can not close");
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void raw(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    buf_.insert(buf_.end(), c, c + n);
    if (buf_.size() >= (size_t(8) << 20)) flush();
  }
  void i32(int32_t v) { raw(&v, 4); }
  void f32(float v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  // A text field of exactly n bytes, blank-padded.
  void field(const char* s, size_t n) {
    size_t len = std::min(n, std::strlen(s));
    raw(s, len);
    buf_.insert(buf_.end(), n - len, ' ');
  }
  void text(const char* s) { raw(s, std::strlen(s)); }
  void num(long v) {
    char t[24];
    auto r = std::to_chars(t, t + sizeof t, v);
    raw(t, size_t(r.ptr - t));
    buf_.push_back(' ');
  }
  void real(double v) {
    char t[40];
    auto r = std::to_chars(t, t + sizeof t, v, std::chars_format::scientific, 6);
    raw(t, size_t(r.ptr - t));
    buf_.push_back(' ');
  }
  // Replaces the blank after the last number by a line feed.
  void end_line() { buf_.back() = '\n'; }

 private:
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), fp_) != buf_.size()) die("can not write");
    buf_.clear();
  }
  [[noreturn]] void die(const char* what) const {
    std::fprintf(stderr, "generate_data: %s %s\n", what, path_.c_str());
    std::exit(1);
  }
  std::string path_;
  FILE* fp_;
  std::vector<char> buf_;
};

// Node values of step s, two components: a scalar and a 3-vector.
void node_values(long n, int s, float v[4]) {
  v[0] = float(n % 1000) + float(s);
  v[1] = float(n % 13) * 0.5f;
  v[2] = float(n % 17) * -0.25f;
  v[3] = float(n % 19) * 0.125f + float(s);
}

// Hexahedron corners of cell (i, j, k) of a grid of m nodes per axis, as
// 1-based node numbers.
void hex_corners(long m, long i, long j, long k, long c[8]) {
  const long p = m * m, f = 1 + i + m * j + p * k;
  const long v[8] = {f, f + 1, f + 1 + m, f + m, f + p, f + p + 1, f + p + 1 + m, f + p + m};
  std::memcpy(c, v, sizeof v);
}

void ucd_binary(int n, const std::string& dir) {
  const long m = n + 1, nn = m * m * m, ne = long(n) * n * n;
  for (int s = 1; s <= kSteps; ++s) {
    char name[64];
    std::snprintf(name, sizeof name, "/case%05d.inp", s);
    Out o(dir + name);
    o.raw("AVS UCD", 7);
    o.f32(1.0f);
    o.field("benchmark", 70);
    o.i32(s);
    o.f32(float(s));
    if (s == 1) {
      o.i32(int32_t(nn));
      o.i32(1);
      long id = 1;
      for (long k = 0; k < m; ++k)
        for (long j = 0; j < m; ++j)
          for (long i = 0; i < m; ++i, ++id) {
            o.i32(int32_t(id));
            o.f32(float(i));
            o.f32(float(j));
            o.f32(float(k));
          }
      o.i32(int32_t(ne));
      for (long e = 1; e <= ne; ++e) o.i32(int32_t(e));
      for (long e = 0; e < ne; ++e) o.i32(int32_t(e % 7));
      std::vector<char> types(size_t(ne), 7);
      o.raw(types.data(), types.size());
      for (long k = 0; k < n; ++k)
        for (long j = 0; j < n; ++j)
          for (long i = 0; i < n; ++i) {
            long c[8];
            hex_corners(m, i, j, k, c);
            for (long v : c) o.i32(int32_t(v));
          }
    }
    o.i32(2);
    o.i32(1);
    o.field("temperature", 16);
    o.field("K", 16);
    o.i32(1);
    o.i32(0);
    o.f32(0.0f);
    o.field("velocity", 16);
    o.field("m/s", 16);
    o.i32(3);
    o.i32(0);
    o.f32(0.0f);
    for (long j = 0; j < nn; ++j) {
      float v[4];
      node_values(j, s, v);
      o.raw(v, sizeof v);
    }
    o.i32(0);  // no element components
  }
}

// Whether hexahedron e of a mixed mesh is split into two wedges or prisms.
bool split_cell(long e) { return e % 3 == 0; }

// Corners of the two wedges/prisms a hexahedron is split into (0-based
// corner positions).
constexpr int kPrismCorners[2][6] = {{0, 1, 2, 4, 5, 6}, {0, 2, 3, 4, 6, 7}};

// A UCD ASCII control file of three steps over a hexahedral grid of n cells
// per axis; with `split`, every third hexahedron is two prisms instead.
void ucd_ascii_mesh(int n, const std::string& path, const char* head, bool split) {
  const long m = n + 1, nn = m * m * m, nh = long(n) * n * n;
  long ncells = 0;
  for (long e = 0; e < nh; ++e) ncells += split && split_cell(e) ? 2 : 1;
  Out o(path);
  o.text(head);
  for (int s = 1; s <= kSteps; ++s) {
    o.text(("step" + std::to_string(s) + " time " + std::to_string(s) + "\n").c_str());
    if (s == 1) {
      o.num(nn);
      o.num(ncells);
      o.end_line();
      long id = 1;
      for (long k = 0; k < m; ++k)
        for (long j = 0; j < m; ++j)
          for (long i = 0; i < m; ++i, ++id) {
            o.num(id);
            o.real(double(i) * 0.01);
            o.real(double(j) * 0.01);
            o.real(double(k) * 0.01);
            o.end_line();
          }
      long e = 0, cell = 1;
      for (long k = 0; k < n; ++k)
        for (long j = 0; j < n; ++j)
          for (long i = 0; i < n; ++i, ++e) {
            long c[8];
            hex_corners(m, i, j, k, c);
            if (split && split_cell(e)) {
              for (const auto& w : kPrismCorners) {
                o.num(cell++);
                o.num(1);
                o.text("prism ");
                for (int q : w) o.num(c[q]);
                o.end_line();
              }
            } else {
              o.num(cell++);
              o.num(1);
              o.text("hex ");
              for (long v : c) o.num(v);
              o.end_line();
            }
          }
    }
    o.text("4 0\n2 1 3\ntemperature, K\nvelocity, m/s\n");
    for (long j = 0; j < nn; ++j) {
      float v[4];
      node_values(j, s, v);
      o.num(j + 1);
      for (float x : v) o.real(double(x));
      o.end_line();
    }
  }
}

// A grid of m nodes per axis with every node moved off its lattice point,
// so that the coordinates are irregular.
float distorted(long i, long j, long k, int axis) {
  const long a[3] = {i, j, k};
  return float(a[axis]) + 0.25f * std::sin(0.1f * float(a[(axis + 1) % 3] + 2 * a[(axis + 2) % 3]));
}

void field(int n, const std::string& dir) {
  const long m = n + 1, nn = m * m * m;
  {
    Out o(dir + "/xyz.bin");
    for (long k = 0; k < m; ++k)
      for (long j = 0; j < m; ++j)
        for (long i = 0; i < m; ++i)
          for (int a = 0; a < 3; ++a) o.f32(distorted(i, j, k, a));
  }
  std::string fld = "# generated benchmark grid\nndim=3\ndim1=" + std::to_string(m) + "\ndim2=" + std::to_string(m) +
                    "\ndim3=" + std::to_string(m) + "\nnspace=3\nveclen=2\ndata=float\nfield=irregular\n";
  for (int a = 0; a < 3; ++a)
    fld += "coord " + std::to_string(a + 1) + " file=xyz.bin filetype=binary skip=" + std::to_string(4 * a) +
           " stride=3\n";
  for (int s = 1; s <= kSteps; ++s) {
    for (int c = 0; c < 2; ++c) {
      const std::string name = "v" + std::to_string(c + 1) + "_" + std::to_string(s) + ".bin";
      Out o(dir + "/" + name);
      for (long j = 0; j < nn; ++j) {
        float v[4];
        node_values(j, s, v);
        o.f32(v[c]);
      }
      fld += "variable " + std::to_string(c + 1) + " file=" + name + " filetype=binary\n";
    }
    fld += "EOT\n";
  }
  Out o(dir + "/grid.fld");
  o.text(fld.c_str());
}

void stl(int n, const std::string& dir) {
  Out o(dir + "/surface.stl");
  char header[80] = {};
  std::snprintf(header, sizeof header, "generated benchmark surface");
  o.raw(header, 80);
  o.i32(int32_t(2L * n * n));
  auto height = [](long i, long j) { return 5.0f * std::sin(0.01f * float(i)) * std::cos(0.013f * float(j)); };
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) {
      const float p[4][3] = {{float(i), float(j), height(i, j)},
                             {float(i + 1), float(j), height(i + 1, j)},
                             {float(i + 1), float(j + 1), height(i + 1, j + 1)},
                             {float(i), float(j + 1), height(i, j + 1)}};
      const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (const auto& t : tri) {
        const float normal[3] = {0.0f, 0.0f, 1.0f};
        o.raw(normal, sizeof normal);
        for (int v : t) o.raw(p[v], sizeof p[v]);
        const uint16_t attribute = 0;
        o.raw(&attribute, 2);
      }
    }
}

// One record framed by its byte length, as Fortran unformatted files are.
void record(Out& o, const void* p, int64_t bytes) {
  o.i32(int32_t(bytes));
  o.raw(p, size_t(bytes));
  o.i32(int32_t(bytes));
}

// A PLOT3D set of bx x by x bz blocks of cells per axis n split evenly
// (whole grid n cells per axis; blocks share their boundary nodes).
void plot3d_blocks(int n, int bx, int by, int bz, const std::string& dir) {
  const int nb = bx * by * bz;
  std::vector<int32_t> dims;
  std::vector<int> org;  // first node of each block, per axis
  const int per[3] = {bx, by, bz};
  for (int c = 0; c < bz; ++c)
    for (int b = 0; b < by; ++b)
      for (int a = 0; a < bx; ++a) {
        const int at[3] = {a, b, c};
        for (int ax = 0; ax < 3; ++ax) {
          const int lo = n * at[ax] / per[ax], hi = n * (at[ax] + 1) / per[ax];
          dims.push_back(hi - lo + 1);
          org.push_back(lo);
        }
      }
  auto points = [&](int blk) { return int64_t(dims[3 * blk]) * dims[3 * blk + 1] * dims[3 * blk + 2]; };
  {
    Out o(dir + "/grid.xyz");
    const int32_t count = nb;
    record(o, &count, 4);
    record(o, dims.data(), int64_t(dims.size()) * 4);
    for (int blk = 0; blk < nb; ++blk) {
      const int64_t np = points(blk);
      const int bi = dims[3 * blk], bj = dims[3 * blk + 1], bk = dims[3 * blk + 2];
      const int oi = org[3 * blk], oj = org[3 * blk + 1], ok = org[3 * blk + 2];
      std::vector<double> xyz(size_t(np) * 3);
      for (int64_t k = 0, p = 0; k < bk; ++k)
        for (int64_t j = 0; j < bj; ++j)
          for (int64_t i = 0; i < bi; ++i, ++p) {
            xyz[size_t(p)] = double(i + oi);
            xyz[size_t(np + p)] = double(j + oj);
            xyz[size_t(2 * np + p)] = double(k + ok) + 0.1 * std::sin(0.05 * double(i + j));
          }
      record(o, xyz.data(), int64_t(xyz.size()) * 8);
    }
  }
  for (int s = 1; s <= kSteps; ++s) {
    char name[64];
    std::snprintf(name, sizeof name, "/f%06d.fun", s);
    Out o(dir + name);
    const int32_t count = nb;
    std::vector<int32_t> fdims;
    for (int blk = 0; blk < nb; ++blk) {
      for (int ax = 0; ax < 3; ++ax) fdims.push_back(dims[3 * blk + ax]);
      fdims.push_back(2);
    }
    record(o, &count, 4);
    record(o, fdims.data(), int64_t(fdims.size()) * 4);
    int64_t first = 0;
    for (int blk = 0; blk < nb; ++blk) {
      const int64_t np = points(blk);
      std::vector<float> f(size_t(np) * 2);
      for (int64_t p = 0; p < np; ++p) {
        float v[4];
        node_values(long(first + p), s, v);
        f[size_t(p)] = v[0];
        f[size_t(np + p)] = v[3];
      }
      record(o, f.data(), int64_t(f.size()) * 4);
      first += np;
    }
  }
  Out o(dir + "/plot3d.cfg");
  o.text(
      "# generated benchmark configuration: binary double grid, binary float functions\n"
      "coordinate_file_prefix=grid\ncoordinate_file_suffix=xyz\ncoordinate_read_mode=binary\n"
      "function_file_prefix=f\nfunction_file_suffix=fun\nfunction_read_mode=binary\n"
      "function_mode_precision=float\n");
}

// Big-endian writers for legacy VTK binary sections.
void be32(Out& o, uint32_t v) {
  const unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  o.raw(b, 4);
}
void bef(Out& o, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  be32(o, u);
}

// The point scalar and vector of nn points and the cell scalar of ncells
// cells of a binary legacy file.
void vtk_values(Out& o, long nn, long ncells) {
  o.text(("\nPOINT_DATA " + std::to_string(nn) + "\nSCALARS temperature float 1\nLOOKUP_TABLE default\n").c_str());
  for (long p = 0; p < nn; ++p) {
    float v[4];
    node_values(p, 1, v);
    bef(o, v[0]);
  }
  o.text("\nVECTORS velocity float\n");
  for (long p = 0; p < nn; ++p) {
    float v[4];
    node_values(p, 1, v);
    for (int a = 1; a < 4; ++a) bef(o, v[a]);
  }
  o.text(("\nCELL_DATA " + std::to_string(ncells) + "\nSCALARS pressure float 1\nLOOKUP_TABLE default\n").c_str());
  for (long c = 0; c < ncells; ++c) bef(o, float(c % 101) * 0.5f);
  o.text("\n");
}

// With `split`, every third hexahedron is two wedges.
void vtk(int n, const std::string& dir, bool split) {
  const long m = n + 1, nn = m * m * m, nh = long(n) * n * n;
  long ncells = 0, nints = 0;
  for (long e = 0; e < nh; ++e) {
    ncells += split && split_cell(e) ? 2 : 1;
    nints += split && split_cell(e) ? 14 : 9;
  }
  Out o(dir + "/mesh.vtk");
  o.text("# vtk DataFile Version 4.2\ngenerated benchmark mesh\nBINARY\nDATASET UNSTRUCTURED_GRID\n");
  o.text(("POINTS " + std::to_string(nn) + " float\n").c_str());
  for (long k = 0; k < m; ++k)
    for (long j = 0; j < m; ++j)
      for (long i = 0; i < m; ++i)
        for (int a = 0; a < 3; ++a) bef(o, distorted(i, j, k, a));
  o.text(("\nCELLS " + std::to_string(ncells) + " " + std::to_string(nints) + "\n").c_str());
  long e = 0;
  for (long k = 0; k < n; ++k)
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i, ++e) {
        long c[8];
        hex_corners(m, i, j, k, c);
        if (split && split_cell(e)) {
          for (const auto& w : kPrismCorners) {
            be32(o, 6);
            for (int q : w) be32(o, uint32_t(c[q] - 1));
          }
        } else {
          be32(o, 8);
          for (long v : c) be32(o, uint32_t(v - 1));
        }
      }
  o.text(("\nCELL_TYPES " + std::to_string(ncells) + "\n").c_str());
  for (e = 0; e < nh; ++e) {
    if (split && split_cell(e)) {
      be32(o, 13);
      be32(o, 13);
    } else {
      be32(o, 12);
    }
  }
  vtk_values(o, nn, ncells);
}

// The points and values of vtk() as a structured grid.
void vtk_grid(int n, const std::string& dir) {
  const long m = n + 1, nn = m * m * m, nh = long(n) * n * n;
  Out o(dir + "/mesh.vtk");
  o.text("# vtk DataFile Version 4.2\ngenerated benchmark grid\nBINARY\nDATASET STRUCTURED_GRID\n");
  o.text(("DIMENSIONS " + std::to_string(m) + " " + std::to_string(m) + " " + std::to_string(m) + "\n").c_str());
  o.text(("POINTS " + std::to_string(nn) + " float\n").c_str());
  for (long k = 0; k < m; ++k)
    for (long j = 0; j < m; ++j)
      for (long i = 0; i < m; ++i)
        for (int a = 0; a < 3; ++a) bef(o, distorted(i, j, k, a));
  vtk_values(o, nn, nh);
}

void stl_ascii(int n, const std::string& dir) {
  Out o(dir + "/surface.stl");
  o.text("solid generated benchmark surface\n");
  auto height = [](long i, long j) { return 5.0f * std::sin(0.01f * float(i)) * std::cos(0.013f * float(j)); };
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) {
      const double p[4][3] = {{double(i), double(j), height(i, j)},
                              {double(i + 1), double(j), height(i + 1, j)},
                              {double(i + 1), double(j + 1), height(i + 1, j + 1)},
                              {double(i), double(j + 1), height(i, j + 1)}};
      const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (const auto& t : tri) {
        o.text("  facet normal 0 0 1\n    outer loop\n");
        for (int v : t) {
          o.text("      vertex ");
          for (double x : p[v]) o.real(x);
          o.end_line();
        }
        o.text("    endloop\n  endfacet\n");
      }
    }
  o.text("endsolid generated benchmark surface\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: generate_data ucdbin|ucdascii|field|stl|plot3d|plot3dmany|vtk|vtkhex|vtkgrid|stlascii|multi "
                 "SIZE DIR\n");
    return 2;
  }
  const std::string kind = argv[1], dir = argv[3];
  const int n = std::atoi(argv[2]);
  if (n < 2 || n > 2000) {
    std::fprintf(stderr, "generate_data: SIZE must be 2 to 2000, not %s\n", argv[2]);
    return 2;
  }
  if (kind == "ucdbin")
    ucd_binary(n, dir);
  else if (kind == "ucdascii")
    ucd_ascii_mesh(n, dir + "/bench.inp", "# generated benchmark data\n3\ndata\n", false);
  else if (kind == "field")
    field(n, dir);
  else if (kind == "stl")
    stl(n, dir);
  else if (kind == "plot3d")
    plot3d_blocks(n, 2, 1, 1, dir);
  else if (kind == "plot3dmany")
    plot3d_blocks(n, 4, 4, 4, dir);
  else if (kind == "vtk" || kind == "vtkhex")
    vtk(n, dir, kind == "vtk");
  else if (kind == "vtkgrid")
    vtk_grid(n, dir);
  else if (kind == "stlascii")
    stl_ascii(n, dir);
  else if (kind == "multi")
    ucd_ascii_mesh(n, dir + "/mixed.inp", "# generated benchmark data, hexahedra and prisms\n3\ndata\n", true);
  else {
    std::fprintf(stderr, "generate_data: unknown kind %s\n", kind.c_str());
    return 2;
  }
  return 0;
}
