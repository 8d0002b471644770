// Polygonal data and unstructured grids: cell type scan, the type mapping,
// corner meshes of one type, bounds and values.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vtk_test_fixture.h"

using namespace moxi_test;

namespace {

// Geometry stage of one pass as the driver runs it.
int read_type(int ucd_type) {
  // The UCD type becomes the VTK type the reader works with, for example 4 becomes 10 and 3
  // becomes 9. A failed read or bounds step ends the pass with 255 before the connections are
  // built.
  const int t = ucd_to_vtk_type(ucd_type);
  if (vtk_read_unstructured(Fparam.start_step, t) != 0) return 255;
  if (vtk_unstructured_bounds() != 0) return 255;
  return vtk_unstructured_connect(t);
}

int read_values(int step, int ucd_type) {
  // m_nnodes comes from the geometry pass, so read_type has to run first. Filling with -1 makes a
  // slot the reader leaves out show up in the comparison.
  m_values.assign(static_cast<size_t>(m_nnodes) * Fparam.veclen, -1.0f);
  if (vtk_read_unstructured(step, ucd_to_vtk_type(ucd_type)) != 0) return 255;
  return vtk_unstructured_values(ucd_type);
}

// Copies 16 counters, so a comparison also catches a cell counted under a type the test does not
// expect.
std::vector<int> counts_of_types() { return std::vector<int>(m_types, m_types + 16); }

}  // namespace

TEST_F(VtkReaderTest, TwoTetrahedraSharingAFaceGiveEightNodes) {
  ASSERT_EQ(open("two_tetra.vtk"), 0) << err();
  EXPECT_EQ(Fparam.datasettype, 4);
  EXPECT_EQ(Fparam.struct_grid, 0);
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  std::vector<int> expected(16, 0);
  expected[4] = 2;
  EXPECT_EQ(counts_of_types(), expected);
  EXPECT_EQ(m_element_type, 4);
  EXPECT_EQ(Fparam.mult_element_type, 0);

  ASSERT_EQ(read_type(4), 0) << err();
  EXPECT_EQ(m_nnodes, 8);
  EXPECT_EQ(m_nelements, 2);
  EXPECT_EQ(m_connectsize, 8);
  EXPECT_EQ(m_elemcoms, 4);
  // Node numbers count from 1 and the shared face is not merged: each tetrahedron has four nodes
  // of its own, hence 2 * 4 = 8.
  EXPECT_EQ(m_connections, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(m_ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(m_elemtypes, (std::vector<char>{4, 4}));
  // Corners: points 0 1 2 3, then 1 0 2 4; point 5 is used by no cell.
  EXPECT_EQ(m_coords, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,  //
                                          1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, -1}));
  EXPECT_EQ(std::vector<float>(m_min, m_min + 3), (std::vector<float>{0, 0, -1}));
  EXPECT_EQ(std::vector<float>(m_max, m_max + 3), (std::vector<float>{1, 1, 1}));

  EXPECT_EQ(Fparam.veclen, 2);
  // The range arrays must have their size before the values are read, because the read stores the
  // step's minima and maxima in them.
  alloc_ranges();
  // Points 0, 1 and 2 lie in both cells and get (2 + 6) / 2 = 4. Point 3 lies in the first cell
  // alone and gets 2, point 4 in the second alone and gets 6.
  ASSERT_EQ(read_values(0, 4), 0) << err();
  // Point scalar 10 + point; cell scalars 2 and 6 averaged around the point.
  EXPECT_EQ(m_values, (std::vector<float>{10, 4, 11, 4, 12, 4, 13, 2, 11, 4, 10, 4, 12, 4, 14, 6}));
  EXPECT_EQ(m_value_min, (std::vector<float>{10, 2}));
  // The range takes in point 5, which no cell uses: 10 + 5 = 15, while the corner values stop at
  // 14.
  EXPECT_EQ(m_value_max, (std::vector<float>{15, 6}));
}

TEST_F(VtkReaderTest, PixelsAndVoxelsAreReorderedIntoQuadsAndHexahedra) {
  struct Case {
    const char* file;
    int ucd_type;
    std::vector<float> first_cell;  // coordinates of the first cell's nodes
  };
  const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  std::vector<float> cube = square;
  // Each round copies one corner of the square with z = 1, so nodes 5 to 8 lie above nodes 1 to 4.
  for (int k = 0; k < 12; k += 3) cube.insert(cube.end(), {square[k], square[k + 1], 1.0f});
  const Case cases[] = {{"pixel_quad.vtk", 3, square}, {"voxel_hexa.vtk", 7, cube}};
  for (const Case& c : cases) {
    // GoogleTest calls SetUp and TearDown once around the whole test, so each round calls them
    // itself to start from fresh state. Both thus run twice in a row here and have to bear it.
    SetUp();
    ASSERT_EQ(open(c.file), 0) << err();
    ASSERT_EQ(vtk_scan_cell_types(), 0);
    // m_types is indexed by UCD type, so pixel and quad both count under 3, voxel and hexahedron
    // under 7.
    EXPECT_EQ(m_types[c.ucd_type], 2) << c.file;
    EXPECT_EQ(Fparam.mult_element_type, 1) << c.file;  // two VTK cell types
    ASSERT_EQ(read_type(c.ucd_type), 0) << err();
    EXPECT_EQ(m_nelements, 2);
    // The pixel (voxel) and the quad (hexahedron) give the same nodes.
    std::vector<float> twice = c.first_cell;
    twice.insert(twice.end(), c.first_cell.begin(), c.first_cell.end());
    EXPECT_EQ(m_coords, twice) << c.file;
    TearDown();
  }
}

TEST_F(VtkReaderTest, TypeMappingBothWays) {
  // Pairs are {VTK, UCD}. Types 8 and 9 share UCD 3, and 11 and 12 share UCD 7, so the way back in
  // the second table can give just one of them, 9 and 12.
  const int vtk_to_ucd[][2] = {{0, 100}, {1, 0},  {3, 1},  {5, 2},  {8, 3}, {9, 3},
                               {10, 4},  {11, 7}, {12, 7}, {13, 6}, {14, 5}};
  for (const auto& m : vtk_to_ucd) EXPECT_EQ(vtk_to_ucd_type(m[0]), m[1]) << m[0];
  const int ucd_to_vtk[][2] = {{0, 1},  {1, 3},   {2, 5},   {3, 9},   {4, 10},  {5, 14}, {6, 13},
                               {7, 12}, {100, 0}, {102, 2}, {104, 4}, {106, 6}, {107, 7}};
  for (const auto& m : ucd_to_vtk) EXPECT_EQ(ucd_to_vtk_type(m[0]), m[1]) << m[0];
}

TEST_F(VtkReaderTest, RefusedTypesEndTheRun) {
  for (int t : {2, 4, 6, 7, 15, 16, 42}) {
    // EXPECT_EXIT runs the call in a child process, so its exit does not end the test. The message
    // is then read from the error file, which parent and child share.
    EXPECT_EXIT(vtk_to_ucd_type(t), testing::ExitedWithCode(1), "") << t;
    const std::string e = err();
    EXPECT_NE(e.find("can not convert VTK cell type " + std::to_string(t) + " to UCD element type"), std::string::npos)
        << e;
    EXPECT_NE(e.find("UCD TYPE NOT FOUND. !!## | Aborting at line 74 in filter_io_vtk\\filter_io_vtk."),
              std::string::npos)
        << e;
  }
  for (int u : {-1, 8, 14, 99}) {
    EXPECT_EXIT(ucd_to_vtk_type(u), testing::ExitedWithCode(1), "") << u;
    EXPECT_NE(err().find("Can not convert unknown UCD element type to VTK cell type"), std::string::npos);
  }
}

TEST_F(VtkReaderTest, PolygonCellIsRefusedByTheScan) {
  ASSERT_EQ(open("polygon.vtk"), 0) << err();
  EXPECT_EQ(Fparam.datasettype, 3);
  EXPECT_EXIT(vtk_scan_cell_types(), testing::ExitedWithCode(1), "");
  const std::string e = err();
  EXPECT_NE(e.find("can not convert VTK cell type 7 to UCD element type"), std::string::npos) << e;
  EXPECT_NE(e.find("UCD TYPE NOT FOUND"), std::string::npos) << e;
}

TEST_F(VtkReaderTest, TwoCellTypesConvertOneTypeAtATime) {
  ASSERT_EQ(open("hexa_tetra.vtk"), 0) << err();
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  EXPECT_EQ(m_types[4], 1);
  EXPECT_EQ(m_types[7], 1);
  EXPECT_EQ(m_element_type, 7);
  EXPECT_EQ(Fparam.mult_element_type, 1);
  EXPECT_EQ(m_multi_element, 1);
  for (int u : {4, 7}) {
    // The mesh state is cleared between passes while the dataset stays open, so neither the open
    // nor the scan is repeated.
    release_state();
    init_state();
    ASSERT_EQ(read_type(u), 0) << err();
    // The bounds cover the cells of every type.
    EXPECT_EQ(std::vector<float>(m_max, m_max + 3), (std::vector<float>{1, 1, 2}));
    alloc_ranges();
    ASSERT_EQ(read_values(0, u), 0) << err();
    std::vector<float> expected;
    // The values 4, 5 and 6 occur in both passes: a point used by cells of two types is delivered
    // once for each type.
    if (u == 4)
      expected = {4, 5, 6, 8};
    else
      expected = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(m_values, expected) << u;
    EXPECT_EQ(m_elemtypes[0], u);
  }
}

TEST_F(VtkReaderTest, EmptyCellsAreSkipped) {
  ASSERT_EQ(open("empty_cell.vtk"), 0) << err();
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  std::vector<int> expected(16, 0);
  expected[2] = 1;
  EXPECT_EQ(counts_of_types(), expected);
  EXPECT_EQ(Fparam.mult_element_type, 0);
  EXPECT_NE(log().find("1 empty cells skipped."), std::string::npos);
  ASSERT_EQ(read_type(2), 0) << err();
  EXPECT_EQ(m_nnodes, 3);
  EXPECT_EQ(m_nelements, 1);
}

TEST_F(VtkReaderTest, StepFileWithOtherCellsIsRefused) {
  TempDir in;
  std::string a = read_file(source_path("input/vtk/fixtures/two_tetra.vtk"));
  write_file(in.file("t_000000.vtk"), a);
  std::string b = a;
  // The replacement has the same length and changes one point index, so cell counts and types stay
  // equal and only the connectivity differs. If the text were not found, replace would throw and
  // the test would fail.
  b.replace(b.find("4 1 0 2 4"), 9, "4 1 0 2 5");
  write_file(in.file("t_000001.vtk"), b);
  Fparam.in_dir = in.path();
  Fparam.in_prefix = "t_";
  Fparam.in_suffix = "vtk";
  ASSERT_EQ(open("", 0, 1), 0) << err();
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  ASSERT_EQ(read_type(4), 0) << err();
  alloc_ranges();
  // Step 0 is the geometry step and must pass, which ties the failure of step 1 to its changed
  // cell.
  ASSERT_EQ(read_values(0, 4), 0) << err();
  EXPECT_EQ(read_values(1, 4), 255);
  EXPECT_NE(err().find("t_000001.vtk: the cells of UCD type 4 differ from those of the geometry step."),
            std::string::npos);
}

TEST_F(VtkReaderTest, RealUnstructuredFiles) {
  Fparam.in_dir = realdata_path("vtk");
  ASSERT_EQ(open("blow.vtk"), 0) << err();
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  EXPECT_EQ(m_types[2], 928);
  EXPECT_EQ(m_types[3], 129);
  EXPECT_EQ(Fparam.mult_element_type, 1);
  ASSERT_EQ(read_type(3), 0) << err();
  EXPECT_EQ(m_nnodes, 129 * 4);
  EXPECT_EQ(Fparam.veclen, 40);

  // Starts over for the next file. SetUp also points in_dir back at the fixtures, so it has to be
  // set again afterwards.
  SetUp();
  Fparam.in_dir = realdata_path("vtk");
  ASSERT_EQ(open("notch_stress_fixed.vtk"), 0) << err();
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  EXPECT_EQ(m_types[7], 2188);
  EXPECT_EQ(m_types[6], 4);
  ASSERT_EQ(read_type(7), 0) << err();
  EXPECT_EQ(m_nnodes, 2188 * 8);
  EXPECT_EQ(Fparam.veclen, 8);
  alloc_ranges();
  ASSERT_EQ(read_values(0, 7), 0) << err();

  SetUp();
  Fparam.in_dir = realdata_path("vtk");
  ASSERT_EQ(open("fran_cut.vtk"), 0) << err();
  ASSERT_EQ(vtk_scan_cell_types(), 0);
  EXPECT_EQ(m_types[2], 4224);
  EXPECT_EQ(Fparam.mult_element_type, 0);
  ASSERT_EQ(read_type(2), 0) << err();
  EXPECT_EQ(Fparam.veclen, 2);
}
