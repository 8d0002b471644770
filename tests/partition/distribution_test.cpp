// Assignment of elements to the sub-volume of their first node.
#include "partition_fixture.h"

using Distribution = PartitionTest;

namespace {

// Eight corners of the box [0, 2]^3 and its centre region: with depth 1
// octant k of the box holds node k + 1 (at the octant's centre), and node
// 9 sits on the x = 1 plane below octant 1.
const std::vector<float> kOctantCentres = {0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f, 0.5f,
                                           0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f,
                                           1.5f, 0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.0f, 0.5f, 0.5f};

}  // namespace

TEST_F(Distribution, ElementsGoWholeToTheirFirstNodesSubVolume) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  // Tetrahedra: 0 starts in octant 3 and reaches into 5; 1 and 3 share
  // their first node (octant 5); 2 starts on the x plane (low: octant 0).
  mesh(kOctantCentres, {4, 6, 6, 5, 6, 1, 2, 3, 9, 2, 3, 4, 6, 8, 7, 1}, 4);
  driver_arrays();
  ASSERT_EQ(distribution_unstructure(), 0);
  EXPECT_EQ(m_elem_volume, (std::vector<int>{4, 6, 1, 6}));
  EXPECT_EQ(m_elems_per_subvolume, (std::vector<int>{1, 0, 0, 1, 0, 2, 0, 0}));
  ASSERT_EQ(m_volume_elems.size(), 8u);
  EXPECT_EQ(m_volume_elems[0], (std::vector<int>{2}));
  EXPECT_EQ(m_volume_elems[3], (std::vector<int>{0}));
  EXPECT_EQ(m_volume_elems[5], (std::vector<int>{1, 3}));
  for (int s : {1, 2, 4, 6, 7}) EXPECT_TRUE(m_volume_elems[s].empty()) << s;
}

TEST_F(Distribution, DepthZeroPutsEveryElementInSubVolumeZero) {
  tree(0, {0, 0, 0}, {2, 2, 2});
  mesh(kOctantCentres, {4, 6, 6, 5, 6, 1, 2, 3, 9, 2, 3, 4}, 4);
  driver_arrays();
  ASSERT_EQ(distribution_unstructure(), 0);
  EXPECT_EQ(m_elem_volume, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(m_elems_per_subvolume, (std::vector<int>{3}));
  EXPECT_EQ(m_volume_elems[0], (std::vector<int>{0, 1, 2}));
}

TEST_F(Distribution, MixedTypesTakeTheFirstNodeAtEachElementsOwnOffset) {
  // A triangle, a hexahedron and a tetrahedron: with one node count for all
  // elements the second and third first nodes would be read from the
  // wrong places. Both with and without the multi-type key.
  for (int mult : {0, 1}) {
    SCOPED_TRACE(mult);
    SetUp();
    Fparam.mult_element_type = static_cast<signed char>(mult);
    tree(1, {0, 0, 0}, {2, 2, 2});
    mesh(kOctantCentres, {3, 1, 2, 7, 1, 2, 3, 4, 5, 6, 8, 6, 1, 2, 3}, 8, {UCD_TRIANGLE, UCD_HEXA, UCD_TETRA});
    driver_arrays();
    ASSERT_EQ(distribution_unstructure(), 0);
    EXPECT_EQ(m_elem_volume, (std::vector<int>{3, 7, 6}));
    EXPECT_EQ(m_elem_conn_offset, (std::vector<int>{0, 3, 11, 15}));
  }
}

TEST_F(Distribution, UnusableConnectionsFailWithMessage) {
  struct Case {
    std::vector<int> conns;
    std::vector<char> types;
    std::string message;
  } cases[] = {
      {{1, 2, 3, 4, 10, 1, 2, 3}, {}, " distribution_unstructure: element 2 refers to node 10, expected 1 to 9.\n"},
      {{0, 2, 3, 4}, {}, " distribution_unstructure: element 1 refers to node 0, expected 1 to 9.\n"},
      {{1, 2, 3, 4}, {UCD_TETRA, 15}, " distribution_unstructure: element 2 has element type 15, expected 0 to 14.\n"},
      {{1, 2, 3, 4, 5},
       {UCD_TETRA, UCD_TETRA},
       " distribution_unstructure: 2 elements of 4 nodes need 8 connection entries, the mesh has 5.\n"},
      {{1, 2, 3, 4, 5},
       {UCD_TETRA, UCD_TRIANGLE, UCD_TRIANGLE},
       " distribution_unstructure: the elements' types need more than the 5 connection entries of the mesh.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetUp();
    tree(1, {0, 0, 0}, {2, 2, 2});
    mesh(kOctantCentres, c.conns, 4, c.types);
    driver_arrays();
    EXPECT_EQ(distribution_unstructure(), 255);
    EXPECT_EQ(err(), c.message);
  }
}

namespace {

// Node coordinates (i, j, k) of a d1 x d2 x d3 grid, i fastest.
std::vector<float> grid_coords(int d1, int d2, int d3) {
  std::vector<float> c;
  for (int k = 0; k < d3; ++k)
    for (int j = 0; j < d2; ++j)
      for (int i = 0; i < d1; ++i) c.insert(c.end(), {float(i), float(j), float(k)});
  return c;
}

}  // namespace

class StructuredDistribution : public PartitionTest {
 protected:
  void grid(int ndim, int d1, int d2, int d3, int nelements) {
    Fparam.struct_grid = 1;
    Fparam.ndim = ndim;
    Fparam.dim1 = d1;
    Fparam.dim2 = d2;
    Fparam.dim3 = d3;
    m_coords = grid_coords(d1, d2, d3);
    m_nnodes = d1 * d2 * d3;
    m_nelements = nelements;
    m_cell_origin.assign(nelements, 0);
  }
};

TEST_F(StructuredDistribution, ThreeByThreeByThreeGrid) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  grid(3, 3, 3, 3, 8);
  driver_arrays();
  ASSERT_EQ(distribution_structure(), 0);
  // Cell c's first node is (i, j, k) with c = i + 2 (j + 2 k); cell 7 is
  // (1, 1, 1), node 13, stored 1-based.
  EXPECT_EQ(m_cell_origin, (std::vector<int>{1, 2, 4, 5, 10, 11, 13, 14}));
  // Every first node lies on or below the midplanes: all cells in octant 0.
  EXPECT_EQ(m_elem_volume, std::vector<int>(8, 1));
  EXPECT_EQ(m_volume_elems[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(StructuredDistribution, CellsSpreadOverOctantsInCellOrder) {
  tree(1, {0, 0, 0}, {3, 3, 3});
  grid(3, 4, 4, 4, 27);
  driver_arrays();
  ASSERT_EQ(distribution_structure(), 0);
  // Midplanes at 1.5: first nodes with i = 2 are high on x, and so on.
  EXPECT_EQ(m_elems_per_subvolume, (std::vector<int>{8, 4, 2, 4, 2, 1, 2, 4}));
  EXPECT_EQ(m_volume_elems[5], (std::vector<int>{26}));
  EXPECT_EQ(m_volume_elems[1], (std::vector<int>{2, 5, 11, 14}));
}

TEST_F(StructuredDistribution, TwoDimensionalFormUsesStoredZ) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  grid(2, 3, 3, 1, 4);
  for (int n = 0; n < 9; ++n) m_coords[3 * n + 2] = n >= 4 ? 2.f : 0.f;  // z high from node 4 on
  Fparam.dim3 = 7;                                                       // ignored by the two-dimensional form
  driver_arrays();
  ASSERT_EQ(distribution_structure(), 0);
  EXPECT_EQ(m_cell_origin, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(m_elem_volume, (std::vector<int>{1, 1, 1, 8}));
}

TEST_F(StructuredDistribution, CellCountMismatchGives255) {
  struct Case {
    int ndim, d1, d2, d3, nelements, result;
  } cases[] = {
      {3, 3, 3, 1, 4, 255},  // a flat 3-D grid has no cells
      {3, 3, 3, 1, 0, 0},    // ... which is fine when the mesh has none
      {3, 3, 3, 3, 7, 255},
      {2, 3, 1, 1, 2, 255},  // dimension 1 along j: no cells
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nelements);
    SetUp();
    tree(1, {0, 0, 0}, {2, 2, 2});
    grid(c.ndim, c.d1, c.d2, c.d3, c.nelements);
    driver_arrays();
    EXPECT_EQ(distribution_structure(), c.result);
  }
}

TEST_F(StructuredDistribution, GridLargerThanTheMeshIsRefused) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  grid(3, 3, 3, 3, 8);
  m_nnodes = 20;
  m_coords.resize(60);
  driver_arrays();
  EXPECT_EQ(distribution_structure(), 255);
  EXPECT_EQ(err(), " distribution_structure: a grid of 3 x 3 x 3 nodes, but the mesh has 20 nodes.\n");
}
