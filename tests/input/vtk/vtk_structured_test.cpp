// Structured VTK data sets: file naming, detection, dimensions,
// coordinates, point values and cell values averaged onto the points.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vtk_test_fixture.h"

using namespace moxi_test;

namespace {

// Reads the step's values the way the driver does.
int read_values(int step) {
  // The dimensions come first because m_nnodes and veclen size the buffer. The tests call
  // alloc_ranges before this, as the value ranges are filled during the read.
  if (vtk_read_dims(step) != 0) return 255;
  // The fill value -1 makes a slot that the reader never wrote visible in the comparisons.
  m_values.assign(static_cast<size_t>(m_nnodes) * Fparam.veclen, -1.0f);
  int offset = 0;
  if (vtk_point_values(offset, Fparam.veclen) != 0) return 255;
  // offset carries the position from the point values to the cell values: with four point kinds,
  // the cell kind lands in slot 4 of each node's row.
  return vtk_cell_values(offset, Fparam.veclen);
}

}  // namespace

// Follows the reader through its order of calls: open, dimensions, coordinates, range allocation,
// values. In memory the values lie node by node, five to a row, unlike the value file, which is
// ordered by kind.
TEST_F(VtkReaderTest, StructuredPoints3x4x5GridCoordinatesAndValues) {
  ASSERT_EQ(open("structured_points_3x4x5.vtk"), 0) << err();
  // The data set type is 0 for structured points, 1 for a rectilinear grid and 2 for a structured
  // grid, as the checks in this file show.
  EXPECT_EQ(Fparam.datasettype, 0);
  EXPECT_EQ(Fparam.struct_grid, 1);
  ASSERT_EQ(vtk_read_dims(0), 0) << err();
  EXPECT_EQ(m_nnodes, 60);
  EXPECT_EQ(m_nelements, 24);
  EXPECT_EQ(Fparam.ndim, 3);
  EXPECT_EQ(Fparam.dim1, 3);
  EXPECT_EQ(Fparam.dim2, 4);
  EXPECT_EQ(Fparam.dim3, 5);
  EXPECT_EQ(m_element_type, 7);
  EXPECT_EQ(m_elemcoms, 8);
  // 24 cells with 8 nodes each.
  EXPECT_EQ(m_connectsize, 192);
  // These extents are grid indices, 0 to dimension - 1, not coordinates; the real box is in m_min
  // and m_max once the coordinates are read.
  EXPECT_EQ(Fparam.min_ext, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(Fparam.max_ext, (std::array<float, 3>{2, 3, 4}));
  // One point scalar, three vector components and one cell scalar.
  EXPECT_EQ(Fparam.veclen, 5);
  EXPECT_EQ(m_nkinds, 5);
  EXPECT_EQ(m_ncomponents, 5);

  ASSERT_EQ(vtk_structured_coords(), 0) << err();
  ASSERT_EQ(m_coords.size(), 180u);
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) {
        int n = i + 3 * (j + 4 * k);
        EXPECT_EQ(m_coords[3 * n], 1.0f + 0.5f * i) << n;
        EXPECT_EQ(m_coords[3 * n + 1], 2.0f + j) << n;
        EXPECT_EQ(m_coords[3 * n + 2], 3.0f + 2 * k) << n;
      }
  // The grid is partitioned over its real box.
  EXPECT_EQ(std::vector<float>(m_min, m_min + 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(std::vector<float>(m_max, m_max + 3), (std::vector<float>{2, 5, 11}));

  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) {
        int n = i + 3 * (j + 4 * k);
        const float* row = &m_values[5 * n];
        EXPECT_EQ(row[0], n);
        EXPECT_EQ(row[1], n);
        EXPECT_EQ(row[2], -n);
        EXPECT_EQ(row[3], n / 2.0f);
        // Mean of 10 * cell number over the cells around the point.
        double sum = 0;
        int count = 0;
        // Point (i, j, k) touches the cells numbered i - 1 and i on each axis, eight at most.
        // Point (1, 0, 0) keeps only cells 0 and 1, so its mean is (0 + 10) / 2 = 5.
        for (int ck = k - 1; ck <= k; ++ck)
          for (int cj = j - 1; cj <= j; ++cj)
            for (int ci = i - 1; ci <= i; ++ci) {
              // The grid has 2 x 3 x 4 cells; neighbours outside it are neither summed nor
              // counted, so border points average fewer cells.
              if (ci < 0 || ci > 1 || cj < 0 || cj > 2 || ck < 0 || ck > 3) continue;
              sum += 10.0 * (ci + 2 * (cj + 3 * ck));
              ++count;
            }
        EXPECT_EQ(row[4], static_cast<float>(sum / count)) << n;
      }
  EXPECT_EQ(m_value_min, (std::vector<float>{0, 0, -59, 0, 0}));
  EXPECT_EQ(m_value_max, (std::vector<float>{59, 59, 0, 29.5f, 230}));
}

// A damaged array is not an error: the read still returns 0 and a message names the array. It
// keeps its place in veclen, so the kinds after it would not shift.
TEST_F(VtkReaderTest, ArrayOfWrongTupleCountIsPassedOverAndItsSlotsStayZero) {
  ASSERT_EQ(open("skipped_array_2x2x2.vtk"), 0) << err();
  ASSERT_EQ(vtk_read_dims(0), 0);
  EXPECT_EQ(Fparam.veclen, 2);  // the short array still counts
  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(m_values[2 * n], n + 1.0f);
    // Zero and not the -1 of the fill, so the reader itself clears the slots it can't supply. The
    // range of that kind is 0 to 0 as well.
    EXPECT_EQ(m_values[2 * n + 1], 0.0f);
  }
  EXPECT_EQ(m_value_min, (std::vector<float>{1, 0}));
  EXPECT_EQ(m_value_max, (std::vector<float>{8, 0}));
  EXPECT_NE(err().find("point data array \"short\" has 3 tuples for 8 points; passed over."), std::string::npos);
}

TEST_F(VtkReaderTest, PerStepFilesNamedByPrefixAndSuffixFromTheOpening) {
  Fparam.in_prefix = "flow_";
  Fparam.in_suffix = "vtk";
  // With an empty file name the input comes from prefix, step and suffix; 3 and 4 are the first
  // and last step.
  ASSERT_EQ(open("", 3, 4), 0) << err();
  EXPECT_EQ(std::string(vtk_current_file_name()), Fparam.in_dir + "/flow_000003.vtk");
  ASSERT_EQ(vtk_read_dims(3), 0);
  alloc_ranges();
  ASSERT_EQ(read_values(3), 0) << err();
  EXPECT_EQ(m_values[7], 307.0f);
  // Renaming the prefixes (as a per-type pass does) does not change the
  // input names.
  Fparam.in_prefix = "07-flow_";
  // A directory that does not exist proves that step 4 is found through the names kept at the
  // opening. If Fparam were consulted again, the next read would fail.
  Fparam.in_dir = "/nonexistent";
  ASSERT_EQ(read_values(4), 0) << err();
  EXPECT_EQ(std::string(vtk_current_file_name()), source_path("input/vtk/fixtures") + "/flow_000004.vtk");
  EXPECT_EQ(m_values[0], 400.0f);
  // With one kind the range arrays hold one entry per step, step 3 first.
  EXPECT_EQ(m_value_min, (std::vector<float>{300, 400}));
  EXPECT_EQ(m_value_max, (std::vector<float>{307, 407}));
}

// A third dimension of 1 makes the grid two-dimensional: quadrilaterals of four nodes, while each
// point keeps its z of 5.
TEST_F(VtkReaderTest, SingleLayerGridIsTwoDimensionalQuads) {
  ASSERT_EQ(open("single_layer_3x2x1.vtk"), 0) << err();
  ASSERT_EQ(vtk_read_dims(0), 0) << err();
  EXPECT_EQ(Fparam.ndim, 2);
  EXPECT_EQ(Fparam.dim1, 3);
  EXPECT_EQ(Fparam.dim2, 2);
  EXPECT_EQ(m_nnodes, 6);
  EXPECT_EQ(m_nelements, 2);
  EXPECT_EQ(m_element_type, 3);
  EXPECT_EQ(m_elemcoms, 4);
  ASSERT_EQ(vtk_structured_coords(), 0);
  EXPECT_EQ(m_coords, (std::vector<float>{0, 0, 5, 1, 0, 5, 2, 0, 5, 0, 2, 5, 1, 2, 5, 2, 2, 5}));
  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();
  // Cell values 4 and 8: the middle column of points touches both cells.
  EXPECT_EQ(m_values, (std::vector<float>{4, 6, 8, 4, 6, 8}));
}

TEST_F(VtkReaderTest, StructuredAndRectilinearGridsUseTheirRealPoints) {
  ASSERT_EQ(open("structured_grid_2x2x2.vtk"), 0) << err();
  EXPECT_EQ(Fparam.datasettype, 2);
  ASSERT_EQ(vtk_read_dims(0), 0);
  ASSERT_EQ(vtk_structured_coords(), 0);
  // Elements 12 to 14 are the coordinates of node 4, the first node of the second layer.
  EXPECT_EQ(std::vector<float>(m_coords.begin() + 12, m_coords.begin() + 15), (std::vector<float>{-1.5f, -1, -3}));
  EXPECT_EQ(std::vector<float>(m_min, m_min + 3), (std::vector<float>{-2, -1, -4}));
  EXPECT_EQ(std::vector<float>(m_max, m_max + 3), (std::vector<float>{-0.5f, 1, -3}));
  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();
  EXPECT_EQ(m_values, std::vector<float>(8, 7.25f));

  // The first data set is closed before the same fixture opens another.
  vtk_close_dataset();
  ASSERT_EQ(open("rectilinear_3x2x2.vtk"), 0) << err();
  EXPECT_EQ(Fparam.datasettype, 1);
  ASSERT_EQ(vtk_read_dims(0), 0);
  EXPECT_EQ(m_nelements, 2);
  ASSERT_EQ(vtk_structured_coords(), 0);
  // Node 11 = (i 2, j 1, k 1).
  EXPECT_EQ(std::vector<float>(m_coords.begin() + 33, m_coords.end()), (std::vector<float>{4, 1, 20}));
  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();
  EXPECT_EQ(m_values[11], 11.0f);
}

TEST_F(VtkReaderTest, StepFileWithAnotherGridIsRefused) {
  TempDir in;
  std::string a = read_file(source_path("input/vtk/fixtures/flow_000003.vtk"));
  write_file(in.file("s_000000.vtk"), a);
  std::string b = a;
  // 2 x 4 x 1 has 8 points, as 2 x 2 x 2 has, so the file's data still fits and a check of the
  // point count alone would not notice. The replacement has the same 16 characters.
  b.replace(b.find("DIMENSIONS 2 2 2"), 16, "DIMENSIONS 2 4 1");
  write_file(in.file("s_000001.vtk"), b);
  Fparam.in_dir = in.path();
  Fparam.in_prefix = "s_";
  Fparam.in_suffix = "vtk";
  // Opening succeeds although step 1 does not match; the difference shows when that step's
  // dimensions are read.
  ASSERT_EQ(open("", 0, 1), 0) << err();
  ASSERT_EQ(vtk_read_dims(0), 0);
  EXPECT_EQ(vtk_read_dims(1), 255);
  EXPECT_NE(err().find("s_000001.vtk: a grid of 2 x 4 x 1 points with 1 value kinds, expected 2 x 2 x 2 with 1."),
            std::string::npos)
      << err();
}

TEST_F(VtkReaderTest, UnusableFilesAreRefusedNamingTheFile) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"missing.vtk", "can not open "},
      {"not_legacy.vtk", "Dataset type of ( "},
      {"truncated.vtk", "can not read VTK file "},
      {"bad_point_id.vtk", ": cell 0 refers to point 7, the data set has 3 points."},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh fixture state. GoogleTest also calls SetUp before the test
    // body and TearDown after it, so both must stand being run repeatedly.
    SetUp();
    // These files already fail at the opening, including the one whose only fault is a cell that
    // refers to point 7 of 3.
    EXPECT_EQ(open(c.file), 255) << c.file;
    std::string e = err();
    EXPECT_NE(e.find(c.message), std::string::npos) << c.file << ": " << e;
    EXPECT_NE(e.find(c.file), std::string::npos) << c.file << ": " << e;
    TearDown();
  }
}

// Neither a file name nor a prefix is set here, so there is nothing to build a name from.
TEST_F(VtkReaderTest, NoFileNameIsReported) {
  EXPECT_EQ(open(""), 255);
  EXPECT_NE(err().find("no input filename."), std::string::npos);
}

TEST_F(VtkReaderTest, RealStructuredFiles) {
  Fparam.in_dir = realdata_path("vtk");
  ASSERT_EQ(open("carotid.vtk"), 0) << err();
  ASSERT_EQ(vtk_read_dims(0), 0);
  EXPECT_EQ(m_nnodes, 167580);
  EXPECT_EQ(Fparam.veclen, 4);
  ASSERT_EQ(vtk_structured_coords(), 0);
  EXPECT_EQ(std::vector<float>(m_min, m_min + 3), (std::vector<float>{100, 80, 1}));
  EXPECT_EQ(std::vector<float>(m_max, m_max + 3), (std::vector<float>{175, 128, 45}));
  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();

  vtk_close_dataset();
  ASSERT_EQ(open("SampleStructGrid.vtk"), 0) << err();
  ASSERT_EQ(vtk_read_dims(0), 0);
  EXPECT_EQ(m_nnodes, 24000);
  // 21489 is 29 * 19 * 39, which fits 30 * 20 * 40 = 24000 points.
  EXPECT_EQ(m_nelements, 21489);
  EXPECT_EQ(Fparam.veclen, 2);
  alloc_ranges();
  ASSERT_EQ(read_values(0), 0) << err();
  // The averaged cell values lie within the cell range.
  for (int n = 0; n < m_nnodes; ++n) {
    // Slot 1 holds the averaged cell values. A mean can't leave the range of its terms, so a value
    // outside it would point to a wrong neighbour or a wrong divisor.
    ASSERT_GE(m_values[2 * n + 1], m_value_min[1]);
    ASSERT_LE(m_values[2 * n + 1], m_value_max[1]);
  }
  // Without a real spread the bounds above would also hold for constant values and prove little.
  EXPECT_LT(m_value_min[1], m_value_max[1]);
}

// Unlike the unusable files, these open without error; the missing coordinates are noticed when
// the dimensions are read.
TEST_F(VtkReaderTest, GridsWithFewerPointsThanTheirDimensionsAreRefused) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"rectilinear_short_x.vtk", "rectilinear_short_x.vtk: 2 x coordinates for a grid of 3 x 2 x 2 points."},
      {"structured_grid_short_points.vtk",
       "structured_grid_short_points.vtk: 6 points for a grid of 2 x 2 x 2 points."},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(open(c.file), 0) << err();
    EXPECT_EQ(vtk_read_dims(0), 255) << c.file;
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
    TearDown();
  }
}

TEST_F(VtkReaderTest, AnySingleLayerAxisGivesQuadsAndALineIsRefused) {
  struct Case {
    const char* dims;
    int status, dim1, dim2;
  };
  // The axis of length 1 is dropped and the other two move up, so 3 1 2 and 1 3 2 both become 3 x
  // 2. With two axes of length 1 only a line is left, which has no quadrilaterals.
  const Case cases[] = {{"3 1 2", 0, 3, 2}, {"1 3 2", 0, 3, 2}, {"4 1 1", 255, 0, 0}};
  for (const Case& c : cases) {
    SetUp();
    TempDir in;
    // The line gets no CELL_DATA section, since the two values written for the other grids have no
    // quadrilaterals to belong to.
    const bool cells = c.status == 0;
    write_file(in.file("g.vtk"), std::string("# vtk DataFile Version 3.0\nsingle layer\nASCII\n") +
                                     "DATASET STRUCTURED_POINTS\nDIMENSIONS " + c.dims +
                                     "\nORIGIN 0 0 0\nSPACING 1 1 1\n" +
                                     (cells ? "CELL_DATA 2\nSCALARS c float 1\nLOOKUP_TABLE default\n4 8\n" : ""));
    Fparam.in_dir = in.path();
    ASSERT_EQ(open("g.vtk"), 0) << err();
    ASSERT_EQ(vtk_read_dims(0), c.status) << c.dims;
    if (!cells) {
      EXPECT_NE(err().find("g.vtk: a structured grid of 4 x 1 x 1 points has no cells to convert."), std::string::npos)
          << err();
      // continue skips the TearDown at the end of the loop, so this branch needs its own to match
      // SetUp.
      TearDown();
      continue;
    }
    EXPECT_EQ(Fparam.ndim, 2) << c.dims;
    EXPECT_EQ(Fparam.dim1, c.dim1) << c.dims;
    EXPECT_EQ(Fparam.dim2, c.dim2) << c.dims;
    EXPECT_EQ(m_nelements, 2) << c.dims;
    alloc_ranges();
    // Six points with one kind. The file has no point arrays, so offset is still 0 when the cell
    // values are read.
    m_values.assign(6, -1.0f);
    int offset = 0;
    ASSERT_EQ(vtk_point_values(offset, 1), 0);
    ASSERT_EQ(vtk_cell_values(offset, 1), 0);
    // The two cells lie side by side along the first remaining axis, so both layouts give the same
    // rows: 4, the mean 6, then 8.
    EXPECT_EQ(m_values, (std::vector<float>{4, 6, 8, 4, 6, 8})) << c.dims;
    TearDown();
  }
}
