// Whole PLOT3D runs of the real executable: two text blocks merged into one
// set of sub-volume files (checked byte for byte), the depth taken from all
// blocks, and the runs that are refused.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

std::string params(const std::string& extra, const std::string& config) {
  return "plot3d_config_file=" + config + "\nin_dir=" + source_path("input/plot3d/fixtures") +
         "\nout_dir=out\nout_prefix=o\nstart_step=0\nend_step=0\n" + extra;
}

// Runs the fixture data set in `dir` with the extra parameter lines.
RunResult convert(const TempDir& dir, const std::string& extra, const std::string& config = "two_blocks.cfg") {
  run_program("/bin/mkdir", {"out"}, dir.path());
  write_file(dir.file("p.txt"), params(extra, config));
  return run_filter(dir.path(), "p.txt");
}

}  // namespace

TEST(Plot3dConversion, TwoBlocksMergeIntoOneSubvolumeSet) {
  TempDir dir;
  RunResult r = convert(dir, "n_layer=0\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(r.out.find("Initializing\nReading Grid Coordinates\n"), 0u);
  EXPECT_NE(r.out.find("Converting block 1 of 2 => "), std::string::npos);
  EXPECT_NE(r.out.find("Converting block 2 of 2 => "), std::string::npos);

  // Block 0's eight nodes, then block 1's twelve.
  Bytes coord;
  coord.f32s({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1});
  coord.f32s({2, 0, 0, 2.5, 0, 0, 3, 0, 0, 2, 1, 0, 2.5, 1, 0, 3, 1, 0,
              2, 0, 1, 2.5, 0, 1, 3, 0, 1, 2, 1, 1, 2.5, 1, 1, 3, 1, 1});
  EXPECT_EQ(read_file(dir.file("out/o_0000001_0000001_coord.dat")), coord.data());
  // Block 1's cells count on from the 8 nodes block 0 wrote.
  Bytes connect;
  connect.i32s({0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 12, 11, 14, 15, 18, 17, 9, 10, 13, 12, 15, 16, 19, 18});
  EXPECT_EQ(read_file(dir.file("out/o_0000001_0000001_connect.dat")), connect.data());
  // Kind by kind over the nodes of both blocks.
  Bytes value;
  value.f32s({10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31});
  value.f32s({-1, -2, -3, -4, -5, -6, -7, -8, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5});
  EXPECT_EQ(read_file(dir.file("out/o_00000_0000001_0000001_value.dat")), value.data());

  Bytes mxv;
  mxv.i32s({20, 3, 7, 0, 0, 2, 0, 0, 1});
  mxv.f32s({0, 0, 0, 3, 1, 1});  // union of the block extents
  mxv.i32(20).i32(3);            // summed node and element counts
  mxv.f32s({0, 0, 0, 3, 1, 1});  // merged box
  mxv.f32s({10, 31, -8, 11.5});  // step 0: kind 0, kind 1
  EXPECT_EQ(read_file(dir.file("out/o.mxv")), mxv.data());

  std::string zorml = read_file(dir.file("out/o_00000_0000001_0000001.zorml"));
  EXPECT_NE(zorml.find("        <UnstructuredVolumeObject cell_type=\"hexahedra\">\n            <Node nnodes=\"20\">\n"
                       "                <Value veclen=\"2\">\n"),
            std::string::npos);
  EXPECT_NE(zorml.find("            <Cell ncells=\"3\">\n"), std::string::npos);
}

TEST(Plot3dConversion, DepthFromTheElementsOfAllBlocks) {
  // 3 elements with element_average 1 give depth 1 (3 / 8 <= 1), although
  // block 0 alone (1 element) would give depth 0.
  TempDir dir;
  RunResult r = convert(dir, "element_average=1\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  std::vector<int32_t> mxv = as_i32(read_file(dir.file("out/o.mxv")));
  ASSERT_GE(mxv.size(), 9u);
  EXPECT_EQ(mxv[8], 8);
  EXPECT_TRUE(file_exists(dir.file("out/o_0000008_0000008_coord.dat")));
  EXPECT_FALSE(file_exists(dir.file("out/o_0000001_0000001_coord.dat")));
  // Every node of both blocks reaches a sub-volume (nodes on a sub-volume
  // border are written to each sub-volume that uses them).
  int nodes = 0;
  for (int s = 0; s < 8; ++s) nodes += mxv[15 + s];
  EXPECT_GE(nodes, 20);
  EXPECT_EQ(mxv[0], 20);
}

TEST(Plot3dConversion, RectilinearBlocksArePartitionedInCoordinateSpace) {
  // Over the box (0,0,0)-(3,1,1) the blocks fall on either side of x = 1.5:
  // block 0 wholly in sub-volume 1, block 1 wholly in sub-volume 2.
  TempDir dir;
  RunResult r = convert(dir, "n_layer=1\n", "two_blocks_rectilinear.cfg");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  std::string mxv = read_file(dir.file("out/o.mxv"));
  ASSERT_EQ(mxv.size(), 60u + 32u * 8 + 8u * 2);
  std::vector<int32_t> counts = as_i32(mxv.substr(60, 64));
  EXPECT_EQ(counts, std::vector<int32_t>({8, 12, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}));
  std::vector<float> boxes = as_f32(mxv.substr(124, 48));
  EXPECT_EQ(boxes, std::vector<float>({0, 0, 0, 1, 1, 1, 2, 0, 0, 3, 1, 1}));
}

TEST(Plot3dConversion, SeveralBlocksNeedFileType0) {
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(type);
    TempDir dir;
    RunResult r = convert(dir, std::string("n_layer=1\nfile_type=") + type + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of(dir.path())
                  .find(std::string(" PLOT3D data of 2 blocks can only be written with file_type 0 "
                                    "(file_type is ") +
                        type + "); nothing written.\n"),
              std::string::npos);
    EXPECT_TRUE(list_dir(dir.file("out")).empty());
  }
}

TEST(Plot3dConversion, UnreadableInputEndsTheRunWithStatus1) {
  TempDir dir;
  run_program("/bin/mkdir", {"out"}, dir.path());
  write_file(dir.file("c.cfg"), "coordinate_file_prefix=missing\ncoordinate_file_suffix=xyz\n");
  write_file(dir.file("p.txt"), "plot3d_config_file=c.cfg\nout_dir=out\nout_prefix=o\n");
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err_of(dir.path()),
            " ##filter_io_reader cannot open data file ./missing.xyz \n reason: No such file or directory.\n"
            "  ##!! Error: Failed to open grid file. !!## | Aborting at line 231 in "
            "filter_io_plot3d\\filter_io_plot3d_dataSetG.\n");
  EXPECT_TRUE(list_dir(dir.file("out")).empty());
}

TEST(Plot3dConversion, FailedBlockStopsTheRun) {
  // A folder in the place of block 1's coordinate file: block 1 cannot be
  // written, and block 2 is not converted into an incomplete set of files.
  TempDir dir;
  ASSERT_EQ(run_program("/bin/mkdir", {"-p", "out/o_0000001_0000001_coord.dat"}, dir.path()).status, 0);
  write_file(dir.file("p.txt"), params("n_layer=0\n", "two_blocks.cfg"));
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Converting block 2 of 2"), std::string::npos);
  std::string e = err_of(dir.path());
  EXPECT_NE(e.find(" PLOT3D block 1 of 2 failed to convert; the remaining blocks are not converted.\n"),
            std::string::npos)
      << e;
}

namespace {

// Converts a text grid of the given blocks (I, J, K each; node n of a
// block at x = n, y = 10 b, z = 0) with a one-variable function file
// whose value at node n of block b is 100 b + n.
RunResult convert_grid(const TempDir& dir, const std::vector<std::array<int, 3>>& blocks) {
  std::string xyz = std::to_string(blocks.size()) + "\n", f = xyz;
  for (const auto& d : blocks) {
    xyz += std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]) + "\n";
    f += std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]) + " 1\n";
  }
  for (size_t b = 0; b < blocks.size(); ++b) {
    const int n = blocks[b][0] * blocks[b][1] * blocks[b][2];
    for (int a = 0; a < 3; ++a) {
      for (int i = 0; i < n; ++i) xyz += std::to_string(a == 0 ? i : a == 1 ? 10 * int(b) : 0) + " ";
      xyz += "\n";
    }
    for (int i = 0; i < n; ++i) f += std::to_string(100 * int(b) + i) + " ";
    f += "\n";
  }
  write_file(dir.file("g.xyz"), xyz);
  write_file(dir.file("g.f"), f);
  write_file(dir.file("g.cfg"),
             "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\nfunction_file_prefix=g\nfunction_file_suffix=f\n");
  run_program("/bin/mkdir", {"out"}, dir.path());
  write_file(dir.file("p.txt"),
             "plot3d_config_file=g.cfg\nin_dir=.\nout_dir=out\nout_prefix=o\nstart_step=0\nend_step=0\nn_layer=0\n");
  return run_filter(dir.path(), "p.txt");
}

}  // namespace

TEST(Plot3dConversion, SingleLayerBlocksBecomeQuadrilaterals) {
  // A 3 x 2 x 1 block and a 2 x 1 x 3 block (quadrilaterals over i and k),
  // and a line of nodes that gives none.
  TempDir dir;
  RunResult r = convert_grid(dir, {{3, 2, 1}, {2, 1, 3}, {4, 1, 1}});
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  const std::string warning =
      "./g.xyz: block 3 (4 x 1 x 1 nodes) gives no cells; the other blocks are converted as quadrilaterals.";
  EXPECT_NE(r.err.find("moxi_filter: warning: " + warning + "\n"), std::string::npos) << r.err;
  EXPECT_NE(read_file(dir.file("moxi_filter.log.0000")).find(" warning: " + warning + "\n"), std::string::npos);
  // Block 0's cells, then block 1's on from its six nodes.
  Bytes connect;
  connect.i32s({0, 1, 4, 3, 1, 2, 5, 4, 6, 7, 9, 8, 8, 9, 11, 10});
  EXPECT_EQ(read_file(dir.file("out/o_0000001_0000001_connect.dat")), connect.data());
  Bytes value;
  value.f32s({0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 105});
  EXPECT_EQ(read_file(dir.file("out/o_00000_0000001_0000001_value.dat")), value.data());
  const std::vector<int32_t> head = as_i32(read_file(dir.file("out/o.mxv")).substr(0, 36));
  EXPECT_EQ(head[1], 4);
  EXPECT_EQ(head[2], 3);
  EXPECT_NE(read_file(dir.file("out/o_00000_0000001_0000001.zorml")).find("cell_type=\"quadratic\""),
            std::string::npos);
}

TEST(Plot3dConversion, BlocksWithoutCellsAreNamed) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 3>> blocks;
    int status;
    std::string message;  // the warning (status 0) or the error
  } cases[] = {
      {"3-D blocks with a single-layer block and a line",
       {{2, 2, 2}, {3, 3, 1}, {2, 2, 2}, {5, 1, 1}},
       0,
       "./g.xyz: block 2 (3 x 3 x 1 nodes), block 4 (5 x 1 x 1 nodes) give no cells; the other blocks are converted "
       "as hexahedra."},
      {"a line and a single node",
       {{6, 1, 1}, {1, 1, 1}},
       1,
       "./g.xyz: no PLOT3D block has cells to convert (block 1 (6 x 1 x 1 nodes), block 2 (1 x 1 x 1 nodes))."},
      {"one line", {{1, 7, 1}}, 1, "./g.xyz: no PLOT3D block has cells to convert (block 1 (1 x 7 x 1 nodes))."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunResult r = convert_grid(dir, c.blocks);
    EXPECT_EQ(r.status, c.status) << err_of(dir.path());
    if (c.status == 0) {
      EXPECT_NE(r.err.find("moxi_filter: warning: " + c.message + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(as_i32(read_file(dir.file("out/o.mxv"))).at(1), 2);
    } else {
      EXPECT_NE(err_of(dir.path()).find(" " + c.message + "\n"), std::string::npos) << err_of(dir.path());
      EXPECT_TRUE(list_dir(dir.file("out")).empty());
    }
  }
}
