// Per-sub-volume node blocks, element blocks, growth, per-type slots and
// the node-to-element lists.
#include <algorithm>
#include <cstdint>

#include "partition_fixture.h"

using SubvolumeLists = PartitionTest;

namespace {

// As in the distribution tests: node k + 1 at the centre of octant k of
// [0, 2]^3, node 9 on the x = 1 plane.
const std::vector<float> kOctantCentres = {0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f, 0.5f,
                                           0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f,
                                           1.5f, 0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.0f, 0.5f, 0.5f};

// Both ends are included, so iota(0, 7) gives the eight values 0 to 7; the result is empty when
// from exceeds to.
std::vector<int> iota(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

}  // namespace

// The connectivity counts nodes from 1, the blocks from 0. With these meshes an element falls in
// the octant of its first node: 6, 9, 3, 2 goes to octant 5, where node 6 lies.
TEST_F(SubvolumeLists, SharedNodesAppearInEveryBlockThatUsesThem) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  // Tetrahedra in octants 0, 1 and 5, all using node 9; node 5 is unused.
  mesh(kOctantCentres, {1, 9, 4, 8, 2, 9, 3, 7, 6, 9, 3, 2}, 4);
  driver_arrays();
  ASSERT_EQ(distribution_unstructure(), 0);
  // The argument is the starting length of the node arrays, here 9, which is less than the three
  // blocks of four need.
  list_arrays(m_nnodes);
  ASSERT_EQ(count_all(), 0);

  EXPECT_EQ(m_elems_per_subvolume, (std::vector<int>{1, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(m_nodes_per_subvolume, (std::vector<int>{4, 4, 0, 0, 0, 4, 0, 0}));
  EXPECT_EQ(m_conns_per_subvolume, (std::vector<int>{4, 4, 0, 0, 0, 4, 0, 0}));
  // A block lists its nodes in increasing index, not in connectivity order: element 1, 9, 4, 8
  // becomes 0, 3, 7, 8.
  EXPECT_EQ(block(m_subvolume_nodes, 0), (std::vector<int>{0, 3, 7, 8}));
  EXPECT_EQ(block(m_subvolume_nodes, 1), (std::vector<int>{1, 2, 6, 8}));
  EXPECT_EQ(block(m_subvolume_nodes, 5), (std::vector<int>{1, 2, 5, 8}));
  // Local numbers start at 1 again in each block, so node index 8 is local number 4 in all three.
  for (int s : {0, 1, 5}) EXPECT_EQ(block(m_subvolume_trans, s), (std::vector<int>{1, 2, 3, 4})) << s;
  EXPECT_EQ(std::count(m_subvolume_nodes.begin(), m_subvolume_nodes.end(), 4), 0);  // node 5
  EXPECT_EQ(m_subvolume_elems, (std::vector<int>{0, 1, 2}));
  // 12 entries do not fit the first 9: the arrays grew to exactly 12.
  EXPECT_EQ(prov_len, 12);
  EXPECT_EQ(m_subvolume_nodes.size(), 12u);
  EXPECT_EQ(m_subvolume_trans.size(), 12u);
  // The flags must be back at zero after the last block; one left set would put its node into the
  // next block counted.
  EXPECT_EQ(std::count(m_nodeflag.begin(), m_nodeflag.end(), 0), m_nnodes);
}

TEST_F(SubvolumeLists, EmptySubVolumeAppendsNothing) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  mesh(kOctantCentres, {1, 9, 4, 8}, 4);
  driver_arrays();
  ASSERT_EQ(distribution_unstructure(), 0);
  list_arrays(2);
  // Starting from -1 shows that the call itself writes the zeros.
  int ne = -1, nn = -1, nc = -1;
  // Sub-volume 3 is empty; an offset beyond the arrays must not grow them.
  ASSERT_EQ(count_in_subvolume(m_ntree - m_nvolumes + 3, ne, nn, nc, 50, 0), 0);
  EXPECT_EQ((std::vector<int>{ne, nn, nc}), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(prov_len, 2);
  EXPECT_EQ(m_subvolume_nodes, (std::vector<int>{-1, -1}));
}

TEST_F(SubvolumeLists, StructuredCellsUseTheirCornerNodes) {
  struct Case {
    int ndim, d3;
    std::vector<int> nodes;
    int nconns;
  } cases[] = {
      {3, 2, iota(0, 7), 8},  // 2 x 2 x 2 nodes: one hexahedron
      {2, 1, iota(0, 3), 4},  // 2 x 2 nodes: one quadrilateral
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ndim);
    // GoogleTest calls SetUp once per test, so the loop repeats it for each case, before the
    // settings are filled in. The coordinates below are appended, so they need an empty m_coords.
    SetUp();
    Fparam.struct_grid = 1;
    Fparam.ndim = c.ndim;
    Fparam.dim1 = Fparam.dim2 = 2;
    Fparam.dim3 = c.d3;
    tree(1, {0, 0, 0}, {1, 1, 1});
    m_nnodes = 4 * c.d3;
    m_nelements = 1;
    // The bits of n are the grid position: n = 5 gives x = 1, y = 0, z = 1. This makes x run
    // fastest, then y, then z.
    for (int n = 0; n < m_nnodes; ++n)
      m_coords.insert(m_coords.end(), {float(n & 1), float((n >> 1) & 1), float(n >> 2)});
    driver_arrays();
    ASSERT_EQ(distribution_structure(), 0);
    // The origin is the 1-based number of the cell's lowest corner node, hence 1 for the single
    // cell.
    EXPECT_EQ(m_cell_origin, (std::vector<int>{1}));
    list_arrays(m_nnodes);
    ASSERT_EQ(count_all(), 0);
    EXPECT_EQ(block(m_subvolume_nodes, 0), c.nodes);
    EXPECT_EQ(block(m_subvolume_trans, 0), iota(1, static_cast<int>(c.nodes.size())));
    EXPECT_EQ(m_conns_per_subvolume[0], c.nconns);
    EXPECT_EQ(m_subvolume_elems, (std::vector<int>{0}));
  }
}

TEST_F(SubvolumeLists, MixedTypesCountEachElementsOwnNodes) {
  // Triangle in octant 2, hexahedron in octant 6, tetrahedron in octant 5.
  for (int mult : {0, 1}) {
    SCOPED_TRACE(mult);
    SetUp();
    Fparam.mult_element_type = static_cast<signed char>(mult);
    tree(1, {0, 0, 0}, {2, 2, 2});
    // The elements lie one after another with their own lengths, 3 + 8 + 4 = 15 entries, so the
    // hexahedron starts at entry 3 and the tetrahedron at entry 11. Their first nodes 3, 7 and 6
    // choose the octants.
    mesh(kOctantCentres, {3, 1, 2, 7, 1, 2, 3, 4, 5, 6, 8, 6, 1, 2, 3}, 8, {UCD_TRIANGLE, UCD_HEXA, UCD_TETRA});
    driver_arrays();
    ASSERT_EQ(distribution_unstructure(), 0);
    list_arrays(m_nnodes);
    ASSERT_EQ(count_all(), 0);
    EXPECT_EQ(m_conns_per_subvolume, (std::vector<int>{0, 0, 3, 0, 0, 4, 8, 0}));
    EXPECT_EQ(block(m_subvolume_nodes, 2), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(block(m_subvolume_nodes, 5), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(block(m_subvolume_nodes, 6), iota(0, 7));
    // One mixed set keeps each sub-volume's elements in increasing index;
    // the multi-type conversion writes no element block.
    EXPECT_EQ(m_subvolume_elems, mult ? std::vector<int>{} : (std::vector<int>{0, 2, 1}));
  }
}

TEST_F(SubvolumeLists, BlocksMatchAFullScanOfEveryElement) {
  // A scattered mesh: random coordinates and random node numbers, checked
  // against the plain per-sub-volume scan over all elements and all flags.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same mesh on each run.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<float> coords;
  for (int i = 0; i < 3 * 300; ++i) coords.push_back(static_cast<float>(next() % 1000) / 999.f);
  std::vector<int> conns;
  // Numbers run from 1 to 300 and may repeat within an element; a repeated node must still enter a
  // block once.
  for (int i = 0; i < 4 * 400; ++i) conns.push_back(1 + static_cast<int>(next() % 300));
  for (int n_layer : {0, 1, 2}) {
    SCOPED_TRACE(n_layer);
    SetUp();
    tree(n_layer, {0, 0, 0}, {1, 1, 1});
    mesh(coords, conns, 4);
    driver_arrays();
    ASSERT_EQ(distribution_unstructure(), 0);
    list_arrays(m_nnodes);
    ASSERT_EQ(count_all(), 0);
    std::vector<int> want_nodes, want_trans, want_elems;
    for (int s = 0; s < m_nvolumes; ++s) {
      std::vector<char> flag(m_nnodes, 0);
      for (int e = 0; e < m_nelements; ++e) {
        // Elements carry tree numbers, and the sub-volumes are the last m_nvolumes entries of the
        // tree, so sub-volume s is number m_ntree - m_nvolumes + s.
        if (m_elem_volume[e] != m_ntree - m_nvolumes + s) continue;
        want_elems.push_back(e);
        for (int i = 0; i < 4; ++i) flag[m_connections[4 * e + i] - 1] = 1;
      }
      // Walking the flags in index order gives the sorted block without duplicates, and local
      // starts at 1 again for each sub-volume.
      for (int j = 0, local = 1; j < m_nnodes; ++j)
        if (flag[j]) want_nodes.push_back(j), want_trans.push_back(local++);
    }
    const size_t total = want_nodes.size();
    // The ranges below read the first total entries, so a shorter array has to stop the test here.
    ASSERT_LE(total, m_subvolume_nodes.size());
    EXPECT_EQ(std::vector<int>(m_subvolume_nodes.begin(), m_subvolume_nodes.begin() + total), want_nodes);
    EXPECT_EQ(std::vector<int>(m_subvolume_trans.begin(), m_subvolume_trans.begin() + total), want_trans);
    EXPECT_EQ(m_subvolume_elems, want_elems);
    // The length stays at the starting 300 while the blocks fit, as at depth 0, and otherwise
    // grows to exactly their total.
    EXPECT_EQ(prov_len, std::max<int>(m_nnodes, static_cast<int>(total)));
  }
}

TEST_F(SubvolumeLists, BadNodeFailsAndLeavesNoFlags) {
  tree(1, {0, 0, 0}, {2, 2, 2});
  // Both elements start at node 1 and so share a sub-volume; the failure comes after good nodes of
  // that same block.
  mesh(kOctantCentres, {1, 2, 3, 4, 1, 2, 3, 99}, 4);
  driver_arrays();
  ASSERT_EQ(distribution_unstructure(), 0);
  list_arrays(m_nnodes);
  EXPECT_EQ(count_all(), 255);
  // The message counts elements from 1, so index 1 is reported as element 2.
  EXPECT_EQ(err(), " count_in_subvolume: element 2 refers to node 99, expected 1 to 9.\n");
  EXPECT_EQ(std::count(m_nodeflag.begin(), m_nodeflag.end(), 0), m_nnodes);
}

TEST_F(SubvolumeLists, ElementTypeSlots) {
  Fparam.mult_element_type = 1;
  // Tetrahedra 0 and 2, hexahedron 1, triangle 3.
  mesh(kOctantCentres, {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 3, 2, 9, 8, 7}, 4,
       {UCD_TETRA, UCD_HEXA, UCD_TETRA, UCD_TRIANGLE});
  // Integer division makes this 9 / 16 * 2 = 0, so the arrays start with no room and must grow as
  // the slots are filled.
  prov_len = (m_nnodes / 16) * 2;
  // This test skips the distribution and list setup, so it clears the flags itself.
  m_nodeflag.assign(m_nnodes, 0);
  std::vector<int> ne(16), nn(16), nc(16);
  int node_start = 0;
  for (int t = 0; t < 16; ++t) {
    ASSERT_EQ(count_in_elements(t, ne[t], nn[t], nc[t], node_start), 0);
    // Each type's slot begins where the previous one ended: the triangle at 0, the tetrahedra at
    // 3, the hexahedron at 8.
    node_start += nn[t];
  }
  EXPECT_EQ(ne[UCD_TETRA], 2);
  // The two tetrahedra have 8 connectivity entries but share nodes 2, 3 and 4, which leaves 5
  // distinct nodes.
  EXPECT_EQ(nn[UCD_TETRA], 5);
  EXPECT_EQ(nc[UCD_TETRA], 8);
  EXPECT_EQ((std::vector<int>{ne[UCD_HEXA], nn[UCD_HEXA], nc[UCD_HEXA]}), (std::vector<int>{1, 8, 8}));
  EXPECT_EQ((std::vector<int>{ne[UCD_TRIANGLE], nn[UCD_TRIANGLE], nc[UCD_TRIANGLE]}), (std::vector<int>{1, 3, 3}));
  EXPECT_EQ(ne[0] + ne[1] + ne[3] + ne[5] + ne[6] + ne[15], 0);
  // Slots follow each other by type: triangle, tetrahedra, hexahedron.
  EXPECT_EQ(m_subvolume_nodes, (std::vector<int>{6, 7, 8, 0, 1, 2, 3, 8, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m_subvolume_trans, (std::vector<int>{1, 2, 3, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(prov_len, 16);
  const std::string lg = log();
  EXPECT_NE(lg.find(" ||<> elem_id      .:     4\n"
                    " ||<> node_num     .:     5\n"
                    " ||<> nodes    / all nodes    :         5 /         9\n"
                    " ||<> elements / all elements :         2 /         4\n"
                    " ||<> subconnnum              :         8      \n"),
            std::string::npos)
      << lg;
  // A type without elements is still logged, with zero counts.
  EXPECT_NE(lg.find(" ||<> elem_id      .:    15\n ||<> node_num     .:     0\n"), std::string::npos);
}

TEST_F(SubvolumeLists, ReallocWorkKeepsContents) {
  m_subvolume_nodes = {5, 6, 7};
  m_subvolume_trans = {1, 2, 3};
  ASSERT_EQ(realloc_work(5), 0);
  EXPECT_EQ(std::vector<int>(m_subvolume_nodes.begin(), m_subvolume_nodes.begin() + 3), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(m_subvolume_trans.size(), 5u);
  // Shrinking cuts both arrays at the new length and keeps what lies before it.
  ASSERT_EQ(realloc_work(2), 0);
  EXPECT_EQ(m_subvolume_nodes, (std::vector<int>{5, 6}));
  EXPECT_EQ(m_subvolume_trans, (std::vector<int>{1, 2}));
  EXPECT_EQ(realloc_work(-1), 255);
  EXPECT_EQ(err(), " can not allocate memory(m_subvolume_nodes).\n");
  // A failed call must leave the old contents in place.
  EXPECT_EQ(m_subvolume_nodes, (std::vector<int>{5, 6}));
}

TEST_F(SubvolumeLists, NodeToElementLists) {
  // Elements 0 and 2 use node 5; element 2 uses node 7 twice.
  mesh(kOctantCentres, {5, 1, 2, 3, 1, 2, 3, 4, 6, 5, 7, 7}, 4);
  ASSERT_EQ(set_element_in_node(), 0);
  // Uses are counted, not distinct elements: node 7 has 2, both from element 2. The counts add up
  // to the 12 connectivity entries.
  EXPECT_EQ(m_elem_in_node_num, (std::vector<int>{2, 2, 2, 1, 2, 1, 2, 0, 0}));
  // Each address is the sum of the counts before it, so the unused nodes 8 and 9 both point to the
  // end, 12.
  EXPECT_EQ(m_elem_in_node_addr, (std::vector<int>{0, 2, 4, 6, 7, 9, 10, 12, 12}));
  // Node 5 has address 7 and count 2. The list holds element numbers from 1, so elements 0 and 2
  // appear as 1 and 3.
  EXPECT_EQ(std::vector<int>(m_elem_in_node.begin() + 7, m_elem_in_node.begin() + 9), (std::vector<int>{1, 3}));
  EXPECT_EQ(m_elem_in_node, (std::vector<int>{1, 2, 1, 2, 1, 2, 2, 1, 3, 3, 3, 3}));
}

TEST_F(SubvolumeLists, NodeToElementListsOfMixedAndStructuredMeshes) {
  // Mixed: a triangle then a tetrahedron; node 1 is in both.
  mesh(kOctantCentres, {1, 2, 3, 4, 5, 6, 1}, 4, {UCD_TRIANGLE, UCD_TETRA});
  ASSERT_EQ(set_element_in_node(), 0);
  // Node 1 comes first with both elements, then nodes 2 and 3 with the triangle, then nodes 4 to 6
  // with the tetrahedron.
  EXPECT_EQ(m_elem_in_node, (std::vector<int>{1, 2, 1, 1, 2, 2, 2}));

  // Structured: two hexahedra of a 2 x 2 x 3 grid share nodes 4 to 7.
  SetUp();
  Fparam.struct_grid = 1;
  Fparam.ndim = 3;
  Fparam.dim1 = Fparam.dim2 = 2;
  Fparam.dim3 = 3;
  m_nnodes = 12;
  m_nelements = 2;
  // The origins are set by hand because no distribution runs here; the second cell lies one layer
  // of 2 x 2 nodes higher, at 1 + 4 = 5.
  m_cell_origin = {1, 5};
  ASSERT_EQ(set_element_in_node(), 0);
  EXPECT_EQ(m_elem_in_node_num, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1}));
  // Nodes 1 to 4 take one entry each, so the list of node 5, the first shared one, starts at 4.
  EXPECT_EQ(std::vector<int>(m_elem_in_node.begin() + 4, m_elem_in_node.begin() + 6), (std::vector<int>{1, 2}));
}
