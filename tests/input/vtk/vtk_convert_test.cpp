// VTK legacy files converted by the real executable: output bytes of
// single-file packaging (file_type 2, one sub-volume), refused input and
// real files written by other programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Ends up both in in_dir and in the expected messages, because the converter reports an input file
// as in_dir, a slash and the name.
const std::string kFixtures = source_path("input/vtk/fixtures");

// Writes a parameter file for `input` lines and runs the converter with the
// output in dir/out as one sub-volume in single files.
RunResult convert(const TempDir& dir, const std::string& input, const std::string& extra = "") {
  // The input text goes straight in front of out_dir, so it must end with a newline or the first
  // fixed line would be glued to its last one. The out directory is made before the run, and
  // out_dir=out is relative to dir, where the converter is started.
  write_file(dir.file("p.param"), input + "out_dir=out\nout_prefix=o\nfile_type=2\nn_layer=0\n" + extra);
  run_program("/bin/mkdir", {"-p", dir.file("out")}, dir.path());
  return run_filter(dir.path(), "p.param");
}

std::string fixture_file(const std::string& name) { return "in_dir=" + kFixtures + "\nvtk_file=" + name + "\n"; }

std::string out(const TempDir& dir, const std::string& name) { return read_file(dir.file("out/" + name)); }

// Fields 1 to 10 of the information file.
Bytes mxv_head(int nnodes, int nelems, int type, int kinds, int first, int last, const std::vector<float>& box) {
  Bytes b;
  // Nine integers and the six floats of the box make 15 four-byte words: words 0 to 8 are
  // integers, words 9 to 14 are min x y z and max x y z. Tests that pick single words out of an
  // .mxv file rely on these positions.
  b.i32(nnodes).i32(nelems).i32(type).i32(2).i32(0).i32(kinds).i32(first).i32(last).i32(1).f32s(box);
  return b;
}

}  // namespace

// Checks every byte of the four data files for a grid of 60 points and 2 * 3 * 4 = 24 cells. The
// expected bytes are rebuilt from the grid's formulas, not from a stored reference.
TEST(VtkConvert, StructuredPoints3x4x5) {
  TempDir dir;
  RunResult r = convert(dir, fixture_file("structured_points_3x4x5.vtk"));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());

  Bytes coord;
  // Nodes run with i fastest, then j, then k. The last one, i 2, j 3, k 4, lies at (2, 5, 11),
  // which is also the box maximum expected below.
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) coord.f32(1 + 0.5f * i).f32(2.0f + j).f32(3.0f + 2 * k);
  EXPECT_EQ(out(dir, "o_coord.dat"), coord.data());

  Bytes connect;
  for (int ck = 0; ck < 4; ++ck)
    for (int cj = 0; cj < 3; ++cj)
      for (int ci = 0; ci < 2; ++ci) {
        // One step in i adds 1 to the node number, one in j adds 3, one in k adds 12. The corners
        // go around the lower face and then around the upper one: cell (1, 2, 3) has f = 1 + 3 *
        // (2 + 12) = 43 and nodes 43 44 47 46 55 56 59 58.
        int f = ci + 3 * (cj + 4 * ck);
        connect.i32s({f, f + 1, f + 4, f + 3, f + 12, f + 13, f + 16, f + 15});
      }
  EXPECT_EQ(out(dir, "o_connect.dat"), connect.data());

  // Planar values: point scalar, the vector's three kinds, then the cell
  // scalar (10 * cell number) averaged over the cells around each node.
  Bytes values;
  // All 60 nodes of one kind are written before the next kind starts. The vector at node n is (n,
  // -n, n / 2).
  for (int n = 0; n < 60; ++n) values.f32(n);
  for (int n = 0; n < 60; ++n) values.f32(n);
  for (int n = 0; n < 60; ++n) values.f32(-n);
  for (int n = 0; n < 60; ++n) values.f32(n / 2.0f);
  // Per k layer, i fastest then j: the mean over the (up to) 2 x 2 x 2
  // neighbouring cells; the column means are 0 5 10 | 10 15 20 | ...
  const float layer_means[5][12] = {{0, 5, 10, 10, 15, 20, 30, 35, 40, 40, 45, 50},
                                    {30, 35, 40, 40, 45, 50, 60, 65, 70, 70, 75, 80},
                                    {90, 95, 100, 100, 105, 110, 120, 125, 130, 130, 135, 140},
                                    {150, 155, 160, 160, 165, 170, 180, 185, 190, 190, 195, 200},
                                    {180, 185, 190, 190, 195, 200, 210, 215, 220, 220, 225, 230}};
  // The layers differ by a constant only: 0, 30, 90, 150, 180. One layer of 6 cells raises the
  // cell scalar by 60; the outer point layers touch one cell layer, the inner ones average two.
  for (const auto& layer : layer_means) values.f32s(std::vector<float>(layer, layer + 12));
  EXPECT_EQ(out(dir, "o_00000_value.dat"), values.data());

  Bytes mxv = mxv_head(60, 24, 7, 5, 0, 0, {1, 2, 3, 2, 5, 11});
  // Counts and box come a second time after the head, with the same values for this single
  // sub-volume. Then follow the minimum and maximum of each kind, in the order of the value file.
  mxv.i32(60).i32(24).f32s({1, 2, 3, 2, 5, 11});
  mxv.f32s({0, 59, 0, 59, -59, 0, 0, 29.5f, 0, 230});
  EXPECT_EQ(out(dir, "o.mxv"), mxv.data());
}

// Input names are the prefix, the step in six digits, a dot and the suffix, so steps 3 and 4 read
// flow_000003.vtk and flow_000004.vtk. Output names keep the step number, in five digits.
TEST(VtkConvert, PerStepFilesByPrefixFromStartStep) {
  TempDir dir;
  RunResult r =
      convert(dir, "in_dir=" + kFixtures + "\nvtk_in_prefix=flow_\nvtk_in_suffix=vtk\nstart_step=3\nend_step=4\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  Bytes step3, step4;
  for (int n = 0; n < 8; ++n) step3.f32(300.0f + n);
  for (int n = 0; n < 8; ++n) step4.f32(400.0f + n);
  EXPECT_EQ(out(dir, "o_00003_value.dat"), step3.data());
  EXPECT_EQ(out(dir, "o_00004_value.dat"), step4.data());
  // Numbering must not start again at 0 when start_step is 3.
  EXPECT_FALSE(file_exists(dir.file("out/o_00000_value.dat")));
  Bytes mxv = mxv_head(8, 1, 7, 1, 3, 4, {0, 0, 0, 1, 1, 1});
  // The value ranges go step by step: 300 to 307 for step 3, then 400 to 407 for step 4.
  mxv.i32(8).i32(1).f32s({0, 0, 0, 1, 1, 1}).f32s({300, 307, 400, 407});
  EXPECT_EQ(out(dir, "o.mxv"), mxv.data());
}

// With one point layer there are no hexahedra, so the 3 x 2 points give two quadrilaterals of type
// 3, each listed around its edge: 0 1 4 3 and 1 2 5 4. The cell values 4 and 8 meet in the middle
// column as 6.
TEST(VtkConvert, SingleLayerGridAsQuadrilaterals) {
  TempDir dir;
  RunResult r = convert(dir, fixture_file("single_layer_3x2x1.vtk"));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(out(dir, "o_connect.dat"), Bytes().i32s({0, 1, 4, 3, 1, 2, 5, 4}).data());
  EXPECT_EQ(out(dir, "o_coord.dat"), Bytes().f32s({0, 0, 5, 1, 0, 5, 2, 0, 5, 0, 2, 5, 1, 2, 5, 2, 2, 5}).data());
  EXPECT_EQ(out(dir, "o_00000_value.dat"), Bytes().f32s({4, 6, 8, 4, 6, 8}).data());
  Bytes mxv = mxv_head(6, 2, 3, 1, 0, 0, {0, 0, 5, 2, 2, 5});
  mxv.i32(6).i32(2).f32s({0, 0, 5, 2, 2, 5}).f32s({4, 8});
  EXPECT_EQ(out(dir, "o.mxv"), mxv.data());
}

// Nodes are not shared between cells here: each tetrahedron writes its own four corners, so 2
// cells give 8 nodes and the connectivity simply counts up.
TEST(VtkConvert, TwoTetrahedraAsEightCornerNodes) {
  TempDir dir;
  RunResult r = convert(dir, fixture_file("two_tetra.vtk"));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(out(dir, "o_connect.dat"), Bytes().i32s({0, 1, 2, 3, 4, 5, 6, 7}).data());
  // Corners of points 0 1 2 3 and 1 0 2 4; point 5 (9, 9, 9) is in no cell.
  EXPECT_EQ(out(dir, "o_coord.dat"),
            Bytes().f32s({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, -1}).data());
  // The first kind is 10 plus the point number, taken in corner order. The second is averaged over
  // the input's shared points before the corners are copied: points 0, 1 and 2 belong to both
  // cells and get (2 + 6) / 2 = 4, point 3 keeps 2 and point 4 keeps 6.
  EXPECT_EQ(out(dir, "o_00000_value.dat"),
            Bytes().f32s({10, 11, 12, 13, 11, 10, 12, 14, 4, 4, 4, 2, 4, 4, 4, 6}).data());
  // The unused point 5 is left out of the box, which ends at 1, but its value 15 still counts in
  // the range of the first kind, which covers the whole array.
  Bytes mxv = mxv_head(8, 2, 4, 2, 0, 0, {0, 0, -1, 1, 1, 1});
  mxv.i32(8).i32(2).f32s({0, 0, -1, 1, 1, 1}).f32s({10, 15, 2, 6});
  EXPECT_EQ(out(dir, "o.mxv"), mxv.data());
}

TEST(VtkConvert, VoxelsAndPixelsInFaceOrder) {
  // Two VTK cell types of one UCD type: converted type by type, so the one
  // set carries the type in its name and holds the cells of both.
  struct Case {
    const char* file;
    std::vector<float> corners;  // coordinates of one cell's nodes
    int type;
    const char* prefix;
  };
  // The expected corners go around each face. VTK numbers voxel and pixel corners with x fastest,
  // so without reordering (0, 1, 0) would come before (1, 1, 0).
  const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  for (const Case& c : {Case{"voxel_hexa.vtk", cube, 7, "07-o"}, Case{"pixel_quad.vtk", square, 3, "03-o"}}) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    RunResult r = convert(dir, fixture_file(c.file));
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    // Both cells have the same corner positions, so the expected coordinates are one block twice,
    // whichever of the two cell types is written first.
    std::vector<float> twice = c.corners;
    twice.insert(twice.end(), c.corners.begin(), c.corners.end());
    const std::string prefix = c.prefix;
    EXPECT_EQ(out(dir, prefix + "_coord.dat"), Bytes().f32s(twice).data());
    EXPECT_EQ(as_i32(out(dir, prefix + ".mxv")).at(1), 2);
    EXPECT_EQ(as_i32(out(dir, prefix + ".mxv")).at(2), c.type);
    // The full listing is compared, so a second set under another prefix would fail the test.
    EXPECT_EQ(list_dir(dir.file("out")),
              (std::vector<std::string>{prefix + ".kinds.json", prefix + ".mxv", prefix + "_00000_value.dat",
                                        prefix + "_connect.dat", prefix + "_coord.dat"}));
  }
}

TEST(VtkConvert, TwoCellTypesGiveOneOutputSetPerType) {
  TempDir dir;
  RunResult r = convert(dir, fixture_file("hexa_tetra.vtk"));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  // Each set numbers its nodes from 0 again. The values show which input points were copied: 4, 5
  // and 6 appear in both sets.
  EXPECT_EQ(out(dir, "04-o_connect.dat"), Bytes().i32s({0, 1, 2, 3}).data());
  EXPECT_EQ(out(dir, "04-o_00000_value.dat"), Bytes().f32s({4, 5, 6, 8}).data());
  EXPECT_EQ(out(dir, "07-o_connect.dat"), Bytes().i32s({0, 1, 2, 3, 4, 5, 6, 7}).data());
  EXPECT_EQ(out(dir, "07-o_00000_value.dat"), Bytes().f32s({0, 1, 2, 3, 4, 5, 6, 7}).data());
  // Both sets span the box of all cells.
  EXPECT_EQ(as_i32(out(dir, "04-o.mxv")).at(2), 4);
  EXPECT_EQ(as_i32(out(dir, "07-o.mxv")).at(2), 7);
  // Word 14 is the last float of the box, the maximum z.
  EXPECT_EQ(as_f32(out(dir, "04-o.mxv")).at(14), 2.0f);
}

TEST(VtkConvert, RefusedInputEndsWithStatusOne) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Messages are matched as parts of the error text; those ending in a colon leave the cause open.
  // In the last case steps 3 and 4 can be read, so the message has to name step 5.
  const Case cases[] = {
      {fixture_file("polygon.vtk"), "UCD TYPE NOT FOUND"},
      {fixture_file("missing.vtk"), "can not open " + kFixtures + "/missing.vtk."},
      {fixture_file("not_legacy.vtk"), "Dataset type of ( " + kFixtures + "/not_legacy.vtk) is unknown"},
      {fixture_file("truncated.vtk"), "can not read VTK file " + kFixtures + "/truncated.vtk: "},
      {fixture_file("truncated_polygons.vtk"),
       "can not read VTK file " + kFixtures + "/truncated_polygons.vtk: the file is damaged or ends early"},
      {"in_dir=" + kFixtures + "\nvtk_in_prefix=flow_\nvtk_in_suffix=vtk\nstart_step=3\nend_step=5\n",
       "can not open " + kFixtures + "/flow_000005.vtk."},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer ends the process itself when the reader's large
  // reservation fails, before the error file is written.
  all.push_back({fixture_file("huge_cell_count.vtk"), "can not read VTK file " + kFixtures + "/huge_cell_count.vtk: "});
#endif
  for (const Case& c : all) {
    TempDir dir;
    RunResult r = convert(dir, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_NE(err_of(dir.path()).find(c.message), std::string::npos) << c.input << err_of(dir.path());
  }
}

// Files from other programs: the counts of the information file.
TEST(VtkConvert, RealFiles) {
  struct Case {
    const char* file;
    const char* set;  // output prefix of the checked set
    int nnodes, nelems, type, kinds;
  };
  // For the grids nelems is the product of the cells along each axis: carotid has 75 * 48 * 44
  // cells and 76 * 49 * 45 = 167580 points. For the other two files nnodes is cells times corners,
  // since every cell has its own nodes.
  const Case cases[] = {
      {"carotid.vtk", "o", 167580, 75 * 48 * 44, 7, 4},  {"office.binary.vtk", "o", 8400, 20 * 19 * 19, 7, 4},
      {"RectGrid2.vtk", "o", 17061, 46 * 32 * 10, 7, 4}, {"plate.vtk", "o", 312 * 4, 312, 3, 15},
      {"AngularSector.vtk", "05-o", 144 * 5, 144, 5, 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = convert(dir, "in_dir=" + realdata_path("vtk") + "\nvtk_file=" + c.file + "\n");
    ASSERT_EQ(r.status, 0) << c.file << err_of(dir.path());
    std::vector<int32_t> head = as_i32(out(dir, std::string(c.set) + ".mxv"));
    // Stops here if the file is too short, before head[5] is read.
    ASSERT_GE(head.size(), 9u) << c.file;
    EXPECT_EQ(head[0], c.nnodes) << c.file;
    EXPECT_EQ(head[1], c.nelems) << c.file;
    EXPECT_EQ(head[2], c.type) << c.file;
    EXPECT_EQ(head[5], c.kinds) << c.file;
    // Three floats per node take 12 bytes; the value file takes 4 bytes per node and kind.
    EXPECT_EQ(out(dir, std::string(c.set) + "_coord.dat").size(), 12u * c.nnodes) << c.file;
    EXPECT_EQ(out(dir, std::string(c.set) + "_00000_value.dat").size(), 4u * c.kinds * c.nnodes) << c.file;
  }
  // A cell type without a UCD counterpart ends the run with status 1.
  TempDir dir;
  RunResult r = convert(dir, "in_dir=" + realdata_path("vtk") + "\nvtk_file=uGridEx.vtk\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(err_of(dir.path()).find("can not convert VTK cell type 7 to UCD element type"), std::string::npos);
}

// Per-step unstructured files: the geometry comes from start_step's file
// (there is no step 0 here), the values from every step's own file.
TEST(VtkConvert, UnstructuredStepFilesFromStartStep) {
  TempDir dir;
  const std::string base = read_file(kFixtures + "/two_tetra.vtk");
  for (int step : {1, 2}) {
    std::string text = base;
    const std::string values = step == 1 ? "10 11 12 13 14 15" : "20 21 22 23 24 25";
    // The old and new lists both have 17 characters. Only the point values change, so the cell
    // values stay the same in both steps.
    text.replace(text.find("10 11 12 13 14 15"), 17, values);
    write_file(dir.file("t_00000" + std::to_string(step) + ".vtk"), text);
  }
  RunResult r =
      convert(dir, "in_dir=" + dir.path() + "\nvtk_in_prefix=t_\nvtk_in_suffix=vtk\nstart_step=1\nend_step=2\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(out(dir, "o_00001_value.dat"),
            Bytes().f32s({10, 11, 12, 13, 11, 10, 12, 14, 4, 4, 4, 2, 4, 4, 4, 6}).data());
  EXPECT_EQ(out(dir, "o_00002_value.dat"),
            Bytes().f32s({20, 21, 22, 23, 21, 20, 22, 24, 4, 4, 4, 2, 4, 4, 4, 6}).data());
  std::vector<float> mxv = as_f32(out(dir, "o.mxv"));
  // 15 words of head, 2 counts and 6 box floats make 23. Two steps of two kinds with a minimum and
  // a maximum each add 8.
  ASSERT_EQ(mxv.size(), 23u + 8u);
  EXPECT_EQ(std::vector<float>(mxv.begin() + 23, mxv.end()), (std::vector<float>{10, 15, 2, 6, 20, 25, 2, 6}));
}
