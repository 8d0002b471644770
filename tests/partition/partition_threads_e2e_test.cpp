// Whole conversions whose distribution and node lists run on several
// threads: the real executable on one thread and on several threads with
// chunks of a few items must write the same output, log and error bytes,
// for an unstructured mesh (UCD ASCII), a structured grid (AVS field) and a
// surface (binary STL), in every packaging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
const std::vector<std::vector<std::string>> kThreaded = {{"MOXI_THREADS=8", "MOXI_MIN_CHUNK=1"},
                                                         {"MOXI_THREADS=4", "MOXI_MIN_CHUNK=5"}};

using Inputs = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

using Outcome = moxi_test::RunOutcome;  // out/ by name, then the log and error file

Outcome convert(const Inputs& inputs, const std::string& params, const std::vector<std::string>& env) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) write_file(dir.file(name), bytes);
  write_file(dir.file("p.txt"), "out_dir=out\nout_prefix=g\n" + params);
  EXPECT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  return moxi_test::outcome_of(dir.path(), run_filter(dir.path(), "p.txt", env).status);
}

// Every packaging at depth 2, on one thread and threaded, file by file.
void expect_same_as_one_thread(const Inputs& inputs, const std::string& params,
                               std::vector<int> file_types = {0, 1, 2}) {
  for (int file_type : file_types) {
    const std::string p = params + "n_layer=2\nfile_type=" + std::to_string(file_type) + "\n";
    SCOPED_TRACE(p);
    const Outcome one = convert(inputs, p, kOneThread);
    ASSERT_EQ(one.status, 0) << one.files.back().second;
    ASSERT_GT(one.files.size(), 4u);
    for (const auto& env : kThreaded) {
      SCOPED_TRACE(env[0] + " " + env[1]);
      const Outcome many = convert(inputs, p, env);
      moxi_test::expect_same_outcome(one, many);
    }
  }
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

}  // namespace

TEST(PartitionThreads, UnstructuredMeshMatchesOneThread) {
  // 6 x 5 x 4 hexahedra on a grid whose spacing grows along each axis (the
  // sub-volumes get differing counts, some none), the last cell a
  // tetrahedron (elements of differing node counts); a node and a cell
  // value.
  const int nx = 7, ny = 6, nz = 5;
  auto id = [&](int i, int j, int k) { return 1 + i + nx * (j + ny * k); };
  std::string t = "1\ndata\nstep1\n" + std::to_string(nx * ny * nz) + " 120\n";
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        t += std::to_string(id(i, j, k)) + " " + num(i * i * 0.1) + " " + num(std::pow(1.5, j)) + " " +
             num(k * k * k * 0.01) + "\n";
  int c = 1;
  for (int k = 0; k < nz - 1; ++k)
    for (int j = 0; j < ny - 1; ++j)
      for (int i = 0; i < nx - 1; ++i, ++c) {
        std::string n = " " + std::to_string(id(i, j, k)) + " " + std::to_string(id(i + 1, j, k)) + " " +
                        std::to_string(id(i + 1, j + 1, k)) + " " + std::to_string(id(i, j + 1, k));
        if (c == 120) {
          t += std::to_string(c) + " 1 tet" + n + "\n";
          continue;
        }
        t += std::to_string(c) + " 1 hex" + n + " " + std::to_string(id(i, j, k + 1)) + " " +
             std::to_string(id(i + 1, j, k + 1)) + " " + std::to_string(id(i + 1, j + 1, k + 1)) + " " +
             std::to_string(id(i, j + 1, k + 1)) + "\n";
      }
  t += "1 1\n1 1\ntemperature, K\n";
  for (int n = 1; n <= nx * ny * nz; ++n) t += std::to_string(n) + " " + std::to_string(n * 3) + ".5\n";
  t += "1 1\npressure, Pa\n";
  for (int e = 1; e <= 120; ++e) t += std::to_string(e) + " " + std::to_string(e) + ".25\n";
  expect_same_as_one_thread({{"c.inp", t}}, "ucd_inp=c.inp\nstart_step=1\nend_step=1\n");
  // The same mesh converted type by type.
  expect_same_as_one_thread({{"c.inp", t}}, "ucd_inp=c.inp\nstart_step=1\nend_step=1\nmulti_element_type=1\n", {0});
}

TEST(PartitionThreads, StructuredGridMatchesOneThread) {
  // An irregular 9 x 8 x 7 grid with one value per node.
  const int d1 = 9, d2 = 8, d3 = 7;
  Bytes xyz, v;
  for (int k = 0; k < d3; ++k)
    for (int j = 0; j < d2; ++j)
      for (int i = 0; i < d1; ++i) {
        xyz.f32(0.5f * i * i).f32(static_cast<float>(j) + 0.1f * k).f32(2.f * k);
        v.f32(static_cast<float>(i + 10 * j + 100 * k));
      }
  const std::string fld =
      "# irregular grid\nndim=3\ndim1=9\ndim2=8\ndim3=7\nnspace=3\nveclen=1\ndata=float\nfield=irregular\n"
      "coord 1 file=g.xyz filetype=binary skip=0 stride=3\n"
      "coord 2 file=g.xyz filetype=binary skip=4 stride=3\n"
      "coord 3 file=g.xyz filetype=binary skip=8 stride=3\n"
      "variable 1 file=g_v.bin filetype=binary\n";
  expect_same_as_one_thread({{"g.fld", fld}, {"g.xyz", xyz.data()}, {"g_v.bin", v.data()}}, "field_file=g.fld\n");
}

TEST(PartitionThreads, SurfaceMatchesOneThread) {
  // 300 facets around a bumpy sphere, shared corners written again in
  // every facet.
  Bytes stl;
  stl.text("binary surface", 80, '\0').i32(300);
  auto corner = [&](int a, int b) {
    const double th = 3.14159 * (a + 0.5) / 11, ph = 2 * 3.14159 * b / 15, r = 1 + 0.2 * std::sin(3 * ph);
    stl.f32(static_cast<float>(r * std::sin(th) * std::cos(ph)))
        .f32(static_cast<float>(r * std::sin(th) * std::sin(ph)))
        .f32(static_cast<float>(r * std::cos(th)));
  };
  for (int f = 0; f < 300; ++f) {
    const int a = f / 30 % 10, b = f % 15, up = f / 15 % 2;
    stl.f32(0).f32(0).f32(1);
    corner(a, b);
    corner(a + 1, b);
    corner(a + up, b + 1);
    stl.u8(0).u8(0);
  }
  expect_same_as_one_thread({{"s.stl", stl.data()}}, "stl_bin_file=s.stl\nstart_step=0\nend_step=0\n");
}
