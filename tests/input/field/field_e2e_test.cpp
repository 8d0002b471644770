// AVS field input end to end: the real executable converts structured grids
// described by field files; output files are compared byte for byte with
// bytes derived by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Copies fixtures into the run directory, which is also in_dir and out_dir.
void copy_fixtures(const TempDir& dir, std::initializer_list<const char*> names) {
  for (const char* n : names) write_file(dir.file(n), read_file(source_path(std::string("input/field/fixtures/") + n)));
}

RunResult convert(const TempDir& dir, const std::string& params) {
  write_file(dir.file("run.param"), "in_dir=" + dir.path() + "\nout_dir=" + dir.path() + "\n" + params);
  return run_filter(dir.path(), "run.param");
}

// Information file head: counts, step range, extent.
Bytes mxv_head(int nnodes, int nelems, int type, int kinds, int first, int last, int nvol, std::vector<float> extent) {
  Bytes b;
  b.i32(nnodes).i32(nelems).i32(type).i32(0).i32(0).i32(kinds).i32(first).i32(last).i32(nvol).f32s(extent);
  return b;
}

std::string zorml(const std::string& prefix, int step, int number, int nvol, const char* cell, int nnodes, int veclen,
                  int ncells) {
  char vstem[256], gstem[256];
  std::snprintf(vstem, sizeof vstem, "%s_%05d_%07d_%07d", prefix.c_str(), step, number, nvol);
  std::snprintf(gstem, sizeof gstem, "%s_%07d_%07d", prefix.c_str(), number, nvol);
  return zorml_text(cell, nnodes, veclen, ncells, vstem, gstem);
}

const float kBig = FLT_MAX;  // 3.4028235e38

}  // namespace

TEST(FieldEndToEnd, Uniform3x3x3WithEmptySubVolumes) {
  // Over the index box (0,0,0)-(2,2,2) every cell's first node has
  // coordinates 0 or 1, on or below the midpoints 1: all 8 cells land in
  // sub-volume 1 of 8; the other seven stay empty and keep the extreme
  // corners in the information file.
  TempDir dir;
  copy_fixtures(dir, {"uniform3.fld", "uniform3_values.txt"});
  RunResult r = convert(dir, "field_file=uniform3.fld\nout_prefix=u\nn_layer=1\nstart_step=0\nend_step=1\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(err_of(dir.path()), "");

  Bytes mxv = mxv_head(27, 8, 7, 1, 0, 1, 8, {0, 0, 0, 2, 2, 2});
  mxv.i32s({27, 0, 0, 0, 0, 0, 0, 0}).i32s({8, 0, 0, 0, 0, 0, 0, 0});
  mxv.f32s({0, 0, 0, 2, 2, 2});
  for (int s = 1; s < 8; ++s) mxv.f32s({kBig, kBig, kBig, -kBig, -kBig, -kBig});
  mxv.f32s({0, 26, 100, 126});
  EXPECT_EQ(read_file(dir.file("u.mxv")), mxv.data());

  Bytes coord;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        coord.f32(static_cast<float>(i)).f32(static_cast<float>(j)).f32(static_cast<float>(k));
  EXPECT_EQ(read_file(dir.file("u_0000001_0000008_coord.dat")), coord.data());
  // Cells in cell order; corners b, b+1, b+4, b+3, b+9, b+10, b+13, b+12.
  Bytes conn;
  for (int b : {0, 1, 3, 4, 9, 10, 12, 13}) conn.i32s({b, b + 1, b + 4, b + 3, b + 9, b + 10, b + 13, b + 12});
  EXPECT_EQ(read_file(dir.file("u_0000001_0000008_connect.dat")), conn.data());

  Bytes v0, v1;
  for (int n = 0; n < 27; ++n) {
    v0.f32(static_cast<float>(n));
    v1.f32(static_cast<float>(100 + n));
  }
  EXPECT_EQ(read_file(dir.file("u_00000_0000001_0000008_value.dat")), v0.data());
  EXPECT_EQ(read_file(dir.file("u_00001_0000001_0000008_value.dat")), v1.data());
  EXPECT_EQ(read_file(dir.file("u_00001_0000001_0000008.zorml")), zorml("u", 1, 1, 8, "hexahedra", 27, 1, 8));
  // An empty sub-volume gets empty files and a descriptor with no nodes.
  EXPECT_TRUE(file_exists(dir.file("u_0000005_0000008_coord.dat")));
  EXPECT_EQ(read_file(dir.file("u_0000005_0000008_coord.dat")), "");
  EXPECT_EQ(read_file(dir.file("u_00000_0000005_0000008_value.dat")), "");
  EXPECT_EQ(read_file(dir.file("u_00000_0000005_0000008.zorml")), zorml("u", 0, 5, 8, "hexahedra", 0, 1, 0));
}

TEST(FieldEndToEnd, PlaneWithExtentsAndPrefixValues) {
  // 3x2 plane over x 0..1, y 0..1 (z stays 0); the information file takes
  // its extent from min_ext / max_ext (z up to 5) while the sub-volume box
  // is that of the nodes. avsucd gives no other output.
  TempDir dir;
  copy_fixtures(dir, {"plane2d.fld"});
  for (int step : {7, 8}) {
    Bytes f;
    f.text("values", 80).text("", 80).i32(6).text("", 80);
    for (int n = 0; n < 6; ++n) f.f32(static_cast<float>(step * 10 + n) * 0.5f);
    write_file(dir.file("val" + std::to_string(step) + ".dat"), f.data());
  }
  RunResult r = convert(dir,
                        "field_file=plane2d.fld\nout_prefix=p\nin_prefix=val\nin_suffix=.dat\nformat=%d\n"
                        "start_step=7\nend_step=8\navsucd=1\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());

  Bytes mxv = mxv_head(6, 2, 3, 1, 7, 8, 1, {0, 0, 0, 1, 1, 5});
  mxv.i32(6).i32(2).f32s({0, 0, 0, 1, 1, 0}).f32s({35, 37.5f, 40, 42.5f});
  EXPECT_EQ(read_file(dir.file("p.mxv")), mxv.data());
  EXPECT_EQ(read_file(dir.file("p_0000001_0000001_coord.dat")),
            Bytes().f32s({0, 0, 0, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, 1, 0, 1, 1, 0}).data());
  EXPECT_EQ(read_file(dir.file("p_0000001_0000001_connect.dat")), Bytes().i32s({0, 1, 4, 3, 1, 2, 5, 4}).data());
  EXPECT_EQ(read_file(dir.file("p_00008_0000001_0000001_value.dat")),
            Bytes().f32s({40, 40.5f, 41, 41.5f, 42, 42.5f}).data());
  EXPECT_EQ(read_file(dir.file("p_00007_0000001_0000001.zorml")), zorml("p", 7, 1, 1, "quadratic", 6, 1, 2));
}

TEST(FieldEndToEnd, Irregular3x4x5InIndexSpaceWithSelectedComponent) {
  // Partitioned over the index box (0,0,0)-(2,3,4); the real coordinates
  // x = 2i, y = 3j, z = 5k + 0.5 are read afterwards and give the extent of
  // the information file and the sub-volume boxes. component=1 selects the
  // second value component alone.
  TempDir dir;
  copy_fixtures(dir, {"irregular345.fld"});
  Bytes xyz, a, b;
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) {
        int n = i + 3 * (j + 4 * k);
        xyz.f32(2.f * i).f32(3.f * j).f32(5.f * k + 0.5f);
        a.f32(static_cast<float>(n));
        b.f32(1000.f + n);
      }
  write_file(dir.file("irregular345.xyz"), xyz.data());
  write_file(dir.file("irregular345_a.bin"), a.data());
  write_file(dir.file("irregular345_b.bin"), b.data());
  RunResult r = convert(dir, "field_file=irregular345.fld\nout_prefix=g\nn_layer=1\ncomponent=1\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());

  std::string log = log_of(dir.path());
  for (const char* line : {"  min.x                       : 0.000000\n", "  max.x                       : 2.000000\n",
                           "  max.y                       : 3.000000\n", "  max.z                       : 4.000000\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Cell first nodes: i in 0..1 (low), j 0..1 low and 2 high, k 0..2 low
  // and 3 high: octants 0 (12 cells), 3 (6), 4 (2) and 7 (4).
  Bytes mxv = mxv_head(60, 24, 7, 2, 0, 0, 8, {0, 0, 0.5f, 4, 9, 20.5f});
  mxv.i32s({36, 0, 0, 24, 12, 0, 0, 18}).i32s({12, 0, 0, 6, 2, 0, 0, 4});
  const std::vector<float> empty{kBig, kBig, kBig, -kBig, -kBig, -kBig};
  mxv.f32s({0, 0, 0.5f, 4, 6, 15.5f}).f32s(empty).f32s(empty);
  mxv.f32s({0, 6, 0.5f, 4, 9, 15.5f}).f32s({0, 6, 15.5f, 4, 9, 20.5f}).f32s(empty).f32s(empty);
  mxv.f32s({0, 0, 15.5f, 4, 6, 20.5f});
  mxv.f32s({0, 59, 1000, 1059});
  EXPECT_EQ(read_file(dir.file("g.mxv")), mxv.data());

  // Sub-volume 5 (octant 4): nodes 42-47 and 54-59, two cells.
  Bytes c5, v5;
  for (int n : {42, 43, 44, 45, 46, 47, 54, 55, 56, 57, 58, 59}) {
    int i = n % 3, j = n / 3 % 4, k = n / 12;
    c5.f32(2.f * i).f32(3.f * j).f32(5.f * k + 0.5f);
    v5.f32(1000.f + n);
  }
  EXPECT_EQ(read_file(dir.file("g_0000005_0000008_coord.dat")), c5.data());
  EXPECT_EQ(read_file(dir.file("g_0000005_0000008_connect.dat")),
            Bytes().i32s({0, 1, 4, 3, 6, 7, 10, 9, 1, 2, 5, 4, 7, 8, 11, 10}).data());
  EXPECT_EQ(read_file(dir.file("g_00000_0000005_0000008_value.dat")), v5.data());
  EXPECT_EQ(read_file(dir.file("g_00000_0000005_0000008.zorml")), zorml("g", 0, 5, 8, "hexahedra", 12, 1, 2));
}

TEST(FieldEndToEnd, RectilinearTextAxes) {
  // The octree box comes from min_ext / max_ext, which a rectilinear file
  // without extent lines leaves at 0; the coordinates read again after the
  // distribution give the extent and the sub-volume box.
  TempDir dir;
  copy_fixtures(dir, {"rect432.fld", "rect432_x.txt", "rect432_y.txt", "rect432_z.txt", "rect432_v.txt"});
  RunResult r = convert(dir, "field_file=rect432.fld\nout_prefix=r\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  Bytes mxv = mxv_head(24, 6, 7, 1, 0, 0, 1, {0, -2, 10, 3, 0, 20});
  mxv.i32(24).i32(6).f32s({0, -2, 10, 3, 0, 20}).f32s({1, 24});
  EXPECT_EQ(read_file(dir.file("r.mxv")), mxv.data());
  Bytes coord;
  for (float z : {10.f, 20.f})
    for (float y : {-2.f, -1.f, 0.f})
      for (float x : {0.f, 0.5f, 1.5f, 3.f}) coord.f32(x).f32(y).f32(z);
  EXPECT_EQ(read_file(dir.file("r_0000001_0000001_coord.dat")), coord.data());
}

TEST(FieldEndToEnd, RefusedRunsWriteNoOutput) {
  struct Case {
    const char* params;
    std::vector<std::string> messages;
  } cases[] = {
      // Two steps asked of a file that describes one.
      {"field_file=rect432.fld\nout_prefix=r\nend_step=1\n",
       {"rect432.fld describes 1 step(s), but the run converts steps 0 to 1 (2 steps).\n",
        " read_filter_fld error.\n"}},
      {"field_file=absent.fld\nout_prefix=r\n", {"Can't open file : ", " read_filter_fld error.\n"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    copy_fixtures(dir, {"rect432.fld", "rect432_x.txt", "rect432_y.txt", "rect432_z.txt", "rect432_v.txt"});
    RunResult r = convert(dir, c.params);
    EXPECT_EQ(r.status, 1) << c.params;
    std::string err = err_of(dir.path());
    for (const std::string& m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << m << "\n" << err;
    EXPECT_FALSE(file_exists(dir.file("r.mxv")));
    EXPECT_FALSE(file_exists(dir.file("r_0000001_0000001_coord.dat")));
  }
  {
    // A value file one value short stops the run in its step.
    TempDir dir;
    copy_fixtures(dir, {"irregular345.fld"});
    Bytes xyz, a;
    for (int n = 0; n < 60; ++n) xyz.f32s({0.f + n, 0, 0});
    for (int n = 0; n < 59; ++n) a.f32(static_cast<float>(n));
    write_file(dir.file("irregular345.xyz"), xyz.data());
    write_file(dir.file("irregular345_a.bin"), a.data());
    write_file(dir.file("irregular345_b.bin"), a.data());
    RunResult r = convert(dir, "field_file=irregular345.fld\nout_prefix=g\n");
    EXPECT_EQ(r.status, 1);
    std::string err = err_of(dir.path());
    EXPECT_NE(err.find(" read error 59 != 60 .\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" read_variables_per_step error.\n"), std::string::npos) << err;
  }
}

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(FieldEndToEnd, SecondReadOfA3DGrid) {
  {
    // A 3-D grid is read once more after the distribution. From a geometry
    // file the coordinates of the first read stay, the records of the read
    // come again, and the box again covers the I x J x K nodes of the
    // file's head (3 x 2 x 1 of 12): x = n, y = -n, z = 2n.
    TempDir dir;
    copy_fixtures(dir, {"geom322.fld"});
    Bytes g;
    g.text("", 80).text("", 80).text("grid", 80).text("", 80).text("", 80).text("", 80);
    g.i32(0).text("", 80).text("", 80).i32(3).i32(2).i32(1);
    Bytes x, y, z, v, coords;
    for (int n = 0; n < 12; ++n) {
      x.f32(static_cast<float>(n));
      y.f32(static_cast<float>(-n));
      z.f32(2.f * n);
      v.f32(0.5f * n);
      coords.f32(static_cast<float>(n)).f32(static_cast<float>(-n)).f32(2.f * n);
    }
    write_file(dir.file("geom322.geo"), g.data() + x.data() + y.data() + z.data());
    write_file(dir.file("geom322_v.bin"), v.data());
    RunResult r = convert(dir, "field_file=geom322.fld\ngeom_file=geom322.geo\nout_prefix=q\nn_layer=0\nfile_type=2\n");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    const std::string log = log_of(dir.path());
    EXPECT_EQ(count_of(log, " |||| read geom data start.\n"), 2u) << log;
    EXPECT_EQ(count_of(log, "  max ->     5.00,     0.00,    10.00\n"), 2u) << log;
    EXPECT_EQ(count_of(log, "  min ->     0.00,    -5.00,     0.00\n"), 2u) << log;
    const std::string mxv = read_file(dir.file("q.mxv"));
    EXPECT_EQ(mxv.substr(9 * 4, 6 * 4), Bytes().f32s({0, -5, 0, 5, 0, 10}).data());
    EXPECT_EQ(read_file(dir.file("q_coord.dat")), coords.data());
  }
  {
    // A text axis that ends early is noted in the log; such a grid is read
    // anew the second time, so the note comes twice.
    TempDir dir;
    copy_fixtures(dir, {"rect432.fld", "rect432_x.txt", "rect432_y.txt", "rect432_v.txt"});
    write_file(dir.file("rect432_z.txt"), "10\n");
    RunResult r = convert(dir, "field_file=rect432.fld\nout_prefix=r\n");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    const std::string note = "/rect432_z.txt ends after 1 of 2 values; the rest are 0.\n";
    EXPECT_EQ(count_of(log_of(dir.path()), note), 2u) << log_of(dir.path());
    Bytes mxv = mxv_head(24, 6, 7, 1, 0, 0, 1, {0, -2, 0, 3, 0, 10});
    EXPECT_EQ(read_file(dir.file("r.mxv")).substr(0, mxv.size()), mxv.data());
  }
}

TEST(FieldEndToEnd, SingleLayerGridsBecomeQuadrilaterals) {
  // A 3-D grid with one node along an axis is a 2-D grid of quadrilaterals
  // over its other two axes, in the file's node order; a line of nodes has
  // no cells and is refused.
  auto field = [](const std::string& dims) {
    return "ndim=" + std::string(dims.find("dim3") != std::string::npos ? "3" : "2") + "\n" + dims +
           "nspace=3\nveclen=1\ndata=float\nfield=uniform\nmin_ext= 0 0 0\nmax_ext= 2 1 1\n"
           "variable 1 file=v.txt filetype=\"ascii\"\nEOT\n";
  };
  auto run = [&](const TempDir& dir, const std::string& dims) {
    write_file(dir.file("g.fld"), field(dims));
    write_file(dir.file("v.txt"), "0 1 2 3 4 5\n");
    return convert(dir, "field_file=g.fld\nout_prefix=g\nn_layer=0\nstart_step=0\nend_step=0\n");
  };
  auto set_of = [](const TempDir& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& n : list_dir(dir.path()))
      if (n.rfind("g", 0) == 0 && n != "g.fld") files.emplace_back(n, read_file(dir.file(n)));
    return files;
  };
  {
    SCOPED_TRACE("3 x 2 x 1 against the 2-D grid of 3 x 2");
    TempDir plane, layer;
    ASSERT_EQ(run(plane, "dim1=3\ndim2=2\n").status, 0) << err_of(plane.path());
    ASSERT_EQ(run(layer, "dim1=3\ndim2=2\ndim3=1\n").status, 0) << err_of(layer.path());
    EXPECT_EQ(err_of(layer.path()), "");
    EXPECT_EQ(set_of(layer), set_of(plane));
    EXPECT_EQ(as_i32(read_file(layer.file("g.mxv"))).at(2), 3);
  }
  {
    SCOPED_TRACE("3 x 1 x 2: quadrilaterals over x and z");
    TempDir dir;
    ASSERT_EQ(run(dir, "dim1=3\ndim2=1\ndim3=2\n").status, 0) << err_of(dir.path());
    Bytes coord, conn;
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 3; ++i) coord.f32(static_cast<float>(i)).f32(0).f32(static_cast<float>(k));
    for (int b : {0, 1}) conn.i32s({b, b + 1, b + 4, b + 3});
    EXPECT_EQ(read_file(dir.file("g_0000001_0000001_coord.dat")), coord.data());
    EXPECT_EQ(read_file(dir.file("g_0000001_0000001_connect.dat")), conn.data());
    EXPECT_EQ(read_file(dir.file("g.mxv")).substr(0, 60), mxv_head(6, 2, 3, 1, 0, 0, 1, {0, 0, 0, 2, 1, 1}).data());
  }
  {
    SCOPED_TRACE("a line of 6 x 1 x 1 nodes");
    TempDir dir;
    RunResult r = run(dir, "dim1=6\ndim2=1\ndim3=1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of(dir.path()).find(dir.file("g.fld") + ": a grid of 6 x 1 x 1 nodes has no cells to convert.\n"),
              std::string::npos)
        << err_of(dir.path());
    EXPECT_EQ(set_of(dir), (std::vector<std::pair<std::string, std::string>>{}));
  }
}
