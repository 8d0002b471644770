// The partitioning passes on several threads: the distribution and the
// node lists of all sub-volumes against a plain scan of every element, and
// failures reported as the plain loop reports them.
//
// This test program runs its threaded loops on four threads with chunks of
// one item (unless MOXI_THREADS / MOXI_MIN_CHUNK are set when it starts), so
// that the tiny meshes of every partitioning test here are cut into several
// chunks; the hand-derived results of the other partitioning tests must hold
// on that path too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "partition/element_nodes.h"
#include "partition_fixture.h"
#include "state/mesh_summary.h"

namespace {

const bool kThreadedLoops = [] {
  setenv("MOXI_THREADS", "4", 0);
  setenv("MOXI_MIN_CHUNK", "1", 0);
  return true;
}();

class ThreadedLists : public PartitionTest {
 protected:
  // A grid of d1 x d2 x d3 nodes whose spacing grows along each axis, so
  // that the sub-volumes get differing numbers of cells and some none.
  void structured(int ndim, int d1, int d2, int d3) {
    Fparam.struct_grid = 1;
    Fparam.ndim = ndim;
    Fparam.dim1 = d1;
    Fparam.dim2 = d2;
    Fparam.dim3 = d3;
    m_coords.clear();
    for (int k = 0; k < d3; ++k)
      for (int j = 0; j < d2; ++j)
        for (int i = 0; i < d1; ++i)
          m_coords.insert(m_coords.end(), {float(i * i), float(j * j * j), float(ndim == 2 ? 0 : k)});
    m_nnodes = d1 * d2 * d3;
    m_nelements = (d1 - 1) * (d2 - 1) * (ndim == 2 ? 1 : d3 - 1);
    m_elemcoms = ndim == 2 ? 4 : 8;
  }

  // The driver's arrays before the node lists.
  void stage_arrays() {
    m_nodes_per_subvolume.assign(m_nvolumes, -1);
    m_conns_per_subvolume.assign(m_nvolumes, -1);
    prov_len_e = m_nelements;
    m_nodeflag.assign(m_nnodes, 0);
  }

  // 0-based nodes of element e, in its own order.
  std::vector<int> nodes_of(int e) {
    std::vector<int> v;
    if (Fparam.struct_grid) {
      const int g = m_cell_origin[e], d1 = Fparam.dim1, d12 = Fparam.dim1 * Fparam.dim2;
      for (int j : {g - 1, g, g + d1, g - 1 + d1}) v.push_back(j);
      if (Fparam.ndim != 2)
        for (int j : {g - 1, g, g + d1, g - 1 + d1}) v.push_back(j + d12);
      return v;
    }
    for (int i = 0; i < element_nnodes(e); ++i) v.push_back(m_connections[element_start(e) + i] - 1);
    return v;
  }

  // Distribution and node lists, checked against a scan of every element
  // and every node for every sub-volume.
  void expect_lists_of_a_full_scan() {
    driver_arrays();
    if (Fparam.struct_grid)
      ASSERT_EQ(distribution_structure(), 0) << err();
    else
      ASSERT_EQ(distribution_unstructure(), 0) << err();
    stage_arrays();
    long long noff = -1, eoff = -1;
    std::vector<char> rows;
    ASSERT_EQ(count_in_all_subvolumes(noff, eoff, rows), 0) << err();
    std::vector<int> want_nodes, want_trans, want_elems, want_nn, want_ne, want_nc;
    std::vector<char> want_rows;
    for (int s = 0; s < m_nvolumes; ++s) {
      std::vector<char> flag(m_nnodes, 0);
      std::vector<int> row_entries;
      int ne = 0, nc = 0, nn = 0;
      for (int e = 0; e < m_nelements; ++e) {
        if (m_elem_volume[e] != m_ntree - m_nvolumes + s) continue;
        want_elems.push_back(e);
        ++ne;
        for (int j : nodes_of(e)) flag[j] = 1, ++nc, row_entries.push_back(j);
      }
      const size_t first = want_nodes.size();
      for (int j = 0; j < m_nnodes; ++j)
        if (flag[j]) want_nodes.push_back(j), want_trans.push_back(++nn);
      want_nn.push_back(nn);
      want_ne.push_back(ne);
      want_nc.push_back(nc);
      // The node list is the rows one after another.
      want_rows.push_back(
          nn > 0 && std::equal(row_entries.begin(), row_entries.end(), want_nodes.begin() + first, want_nodes.end()));
    }
    // The threaded pass tells which node lists are their elements' rows;
    // the plain loop leaves that to the writers.
    if (!rows.empty()) {
      std::vector<char> found(rows.size());
      std::transform(rows.begin(), rows.end(), found.begin(), [](char r) { return static_cast<char>(r != 0); });
      EXPECT_EQ(found, want_rows);
    }
    EXPECT_EQ(noff, static_cast<long long>(want_nodes.size()));
    EXPECT_EQ(eoff, m_nelements);
    // The plain loop leaves room for m_nnodes entries (the driver trims
    // it); the threaded pass sizes the arrays to the blocks.
    const size_t total = want_nodes.size();
    EXPECT_EQ(static_cast<size_t>(prov_len), m_subvolume_nodes.size());
    EXPECT_EQ(static_cast<size_t>(prov_len), m_subvolume_trans.size());
    ASSERT_GE(m_subvolume_nodes.size(), total);
    ASSERT_GE(m_subvolume_trans.size(), total);
    EXPECT_EQ(std::vector<int>(m_subvolume_nodes.begin(), m_subvolume_nodes.begin() + total), want_nodes);
    EXPECT_EQ(std::vector<int>(m_subvolume_trans.begin(), m_subvolume_trans.begin() + total), want_trans);
    EXPECT_EQ(m_subvolume_elems, want_elems);
    EXPECT_EQ(m_nodes_per_subvolume, want_nn);
    EXPECT_EQ(m_elems_per_subvolume, want_ne);
    EXPECT_EQ(m_conns_per_subvolume, want_nc);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(log(), "");
  }
};

// Random coordinates in the unit cube and random node numbers.
void random_mesh(int nnodes, int nconns, std::vector<float>& coords, std::vector<int>& conns) {
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  coords.clear();
  conns.clear();
  for (int i = 0; i < 3 * nnodes; ++i) coords.push_back(static_cast<float>(next() % 1000) / 999.f);
  for (int i = 0; i < nconns; ++i) conns.push_back(1 + static_cast<int>(next() % nnodes));
}

}  // namespace

TEST_F(ThreadedLists, UnstructuredMeshesMatchAFullScan) {
  ASSERT_TRUE(kThreadedLoops);
  std::vector<float> coords;
  std::vector<int> conns;
  // Tetrahedra over 1 to 64 sub-volumes (many empty at depth 2 with so few
  // elements), then a mixed set whose elements have their own node counts.
  random_mesh(300, 4 * 90, coords, conns);
  for (int n_layer : {0, 1, 2}) {
    SCOPED_TRACE(n_layer);
    SetUp();
    tree(n_layer, {0, 0, 0}, {1, 1, 1});
    mesh(coords, conns, 4);
    expect_lists_of_a_full_scan();
  }
  SetUp();
  random_mesh(200, 3 + 8 + 4 + 1 + 6 + 20 + 8 + 3, coords, conns);
  tree(1, {0, 0, 0}, {1, 1, 1});
  mesh(coords, conns, 8, {UCD_TRIANGLE, UCD_HEXA, UCD_TETRA, UCD_POINT, UCD_PRISM, UCD_HEXA2, UCD_HEXA, UCD_TRIANGLE});
  expect_lists_of_a_full_scan();
}

TEST_F(ThreadedLists, TriangleSoupBesideSharedNodesMatchesAFullScan) {
  // Triangles with nodes of their own (3f + 1 to 3f + 3, whose rows climb
  // from element to element), one of them listed backwards, and triangles
  // on shared nodes: the chunks hold sub-volumes of both kinds, and some
  // sub-volumes mix them.
  std::vector<float> coords;
  std::vector<int> shared;
  random_mesh(300, 3 * 40, coords, shared);
  std::vector<int> conns;
  for (int f = 0; f < 60; ++f)
    for (int r = 1; r <= 3; ++r) conns.push_back(f == 17 ? 3 * f + 4 - r : 3 * f + r);
  for (int c : shared) conns.push_back(c < 181 ? c + 120 : c);
  for (int n_layer : {1, 2}) {
    SCOPED_TRACE(n_layer);
    SetUp();
    tree(n_layer, {0, 0, 0}, {1, 1, 1});
    mesh(coords, conns, 3);
    expect_lists_of_a_full_scan();
  }
}

TEST_F(ThreadedLists, StructuredGridsMatchAFullScan) {
  for (int ndim : {3, 2}) {
    SCOPED_TRACE(ndim);
    SetUp();
    tree(2, {0, 0, 0}, {36, 216, 6});
    structured(ndim, 7, 7, ndim == 2 ? 1 : 7);
    expect_lists_of_a_full_scan();
  }
}

TEST_F(ThreadedLists, BadNodeInALaterChunkIsReportedAsByThePlainLoop) {
  // Element 70 (in some chunk after the first) refers to node 999 at its
  // third place; the first node is good, so the distribution passes.
  std::vector<float> coords;
  std::vector<int> conns;
  random_mesh(300, 4 * 90, coords, conns);
  conns[4 * 69 + 2] = 999;
  tree(1, {0, 0, 0}, {1, 1, 1});
  mesh(coords, conns, 4);
  ASSERT_EQ(distribution_unstructure(), 0);
  stage_arrays();
  long long noff = 0, eoff = 0;
  std::vector<char> rows;
  EXPECT_EQ(count_in_all_subvolumes(noff, eoff, rows), 255);
  EXPECT_EQ(err(),
            " count_in_subvolume: element 70 refers to node 999, expected 1 to 300.\n"
            " count_in_subvolume error.\n");
  EXPECT_EQ(std::count(m_nodeflag.begin(), m_nodeflag.end(), 0), m_nnodes);
}

TEST_F(ThreadedLists, DistributionFailureInALaterChunkIsTheFirstBadElement) {
  // Elements 60 and 80 both start at a node that does not exist: the
  // message names element 60 alone, as the plain loop stops there.
  std::vector<float> coords;
  std::vector<int> conns;
  random_mesh(300, 4 * 90, coords, conns);
  conns[4 * 79] = 301;
  conns[4 * 59] = -4;
  tree(1, {0, 0, 0}, {1, 1, 1});
  mesh(coords, conns, 4);
  driver_arrays();
  EXPECT_EQ(distribution_unstructure(), 255);
  EXPECT_EQ(err(), " distribution_unstructure: element 60 refers to node -4, expected 1 to 300.\n");
}

TEST_F(ThreadedLists, BoundingBoxOfChunksIsThePlainLoops) {
  // Node 0 seeds both bounds, a NaN never widens them, and of equal values
  // (-0 and +0) the first stays: whatever chunk a value falls in.
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<float> x;  // x of each node; y = -x, z = 7
    float min, max;        // of x
  } cases[] = {
      {"numbers", {3, -1, 4, 1, -5, 9, 2, 6}, -5, 9},
      {"NaN first", {nan, -1, 4, 1, -5, 9, 2, 6}, nan, nan},
      {"NaN starting a later chunk", {3, -1, nan, -5, 1, 2, nan, 9}, -5, 9},
      {"+0 before -0", {0.f, 1, 2, -0.f, 3, 0.f, -0.f, 1}, 0.f, 3},
      {"-0 before +0", {1, -0.f, 2, 0.f, -0.f, 3, 0.f, 2}, -0.f, 3},
  };
  auto same = [](float a, float b) { return (a != a && b != b) || (a == b && std::signbit(a) == std::signbit(b)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_coords.clear();
    for (float x : c.x) m_coords.insert(m_coords.end(), {x, -x, 7.f});
    coords_bounding_box(c.x.size());
    EXPECT_TRUE(same(m_min[0], c.min)) << m_min[0];
    EXPECT_TRUE(same(m_max[0], c.max)) << m_max[0];
    EXPECT_TRUE(same(m_min[1], c.max != c.max ? c.max : -c.max)) << m_min[1];
    EXPECT_TRUE(same(m_max[1], c.min != c.min ? c.min : -c.min)) << m_max[1];
    EXPECT_EQ(m_min[2], 7.f);
    EXPECT_EQ(m_max[2], 7.f);
  }
}

TEST_F(ThreadedLists, NodeToElementListsMatchAFullScan) {
  // Every node's elements in increasing number, an element that uses a
  // node twice listed twice; then a reference that is not a node, in a
  // later chunk, reported as the plain loop reports it.
  std::vector<float> coords;
  std::vector<int> conns;
  random_mesh(60, 4 * 200, coords, conns);
  conns[4 * 150 + 1] = conns[4 * 150];
  mesh(coords, conns, 4);
  m_elem_in_node_num.assign(m_nnodes, 0);
  m_elem_in_node_addr.assign(m_nnodes, 0);
  ASSERT_EQ(set_element_in_node(), 0) << err();
  std::vector<int> want_num, want_addr, want_list;
  for (int j = 0; j < m_nnodes; ++j) {
    want_addr.push_back(static_cast<int>(want_list.size()));
    for (int e = 0; e < m_nelements; ++e)
      for (int i = 0; i < 4; ++i)
        if (conns[4 * e + i] == j + 1) want_list.push_back(e + 1);
    want_num.push_back(static_cast<int>(want_list.size()) - want_addr.back());
  }
  EXPECT_EQ(m_elem_in_node_num, want_num);
  EXPECT_EQ(m_elem_in_node_addr, want_addr);
  EXPECT_EQ(m_elem_in_node, want_list);

  SetUp();
  conns[4 * 170 + 3] = 61;
  mesh(coords, conns, 4);
  m_elem_in_node_num.assign(m_nnodes, 0);
  m_elem_in_node_addr.assign(m_nnodes, 0);
  EXPECT_EQ(set_element_in_node(), 255);
  EXPECT_EQ(err(), " set_element_in_node: element 171 refers to node 61, expected 1 to 60.\n");
}

TEST_F(ThreadedLists, ElementTypeBlocksMatchAFullScan) {
  // Tetrahedra, hexahedra and triangles in turn: each type's block holds the
  // nodes its elements use, in increasing index, after the earlier types'
  // blocks. Then a reference that is not a node, reported as the plain
  // code reports it.
  const int per[3] = {4, 8, 3};
  const char kind[3] = {UCD_TETRA, UCD_HEXA, UCD_TRIANGLE};
  std::vector<float> coords;
  std::vector<int> conns, scratch;
  random_mesh(90, 15 * 90, coords, scratch);
  std::vector<char> types;
  for (int e = 0, at = 0; e < 90; ++e) {
    types.push_back(kind[e % 3]);
    for (int i = 0; i < per[e % 3]; ++i) conns.push_back(scratch[at++]);
  }
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    SetUp();
    Fparam.mult_element_type = 1;
    if (broken) conns[4 + 8 + 3 + 4 + 5] = 0;  // element 5, a hexahedron
    mesh(coords, conns, 4, types);
    prov_len = (m_nnodes / 16) * 2;
    m_nodeflag.assign(m_nnodes, 0);
    std::vector<int> want_nodes;
    int node_start = 0;
    for (int t = 0; t < 16; ++t) {
      int ne = -1, nn = -1, nc = -1;
      const int rc = count_in_elements(t, ne, nn, nc, node_start);
      if (broken && t == UCD_HEXA) {
        EXPECT_EQ(rc, 255);
        EXPECT_EQ(err(), " count_in_elements: element 5 refers to node 0, expected 1 to 90.\n");
        break;
      }
      ASSERT_EQ(rc, 0) << t;
      std::vector<char> flag(m_nnodes, 0);
      int want_ne = 0, want_nc = 0;
      for (int e = 0, at = 0; e < 90; at += per[e % 3], ++e) {
        if (types[e] != t) continue;
        ++want_ne;
        want_nc += per[e % 3];
        for (int i = 0; i < per[e % 3]; ++i) flag[conns[at + i] - 1] = 1;
      }
      int want_nn = 0;
      for (int j = 0; j < m_nnodes; ++j)
        if (flag[j]) want_nodes.push_back(j), ++want_nn;
      EXPECT_EQ((std::vector<int>{ne, nn, nc}), (std::vector<int>{want_ne, want_nn, want_nc})) << t;
      for (int i = 0; i < nn; ++i) EXPECT_EQ(m_subvolume_trans[node_start + i], i + 1);
      node_start += nn;
    }
    if (!broken) {
      ASSERT_GE(m_subvolume_nodes.size(), want_nodes.size());
      EXPECT_EQ(std::vector<int>(m_subvolume_nodes.begin(), m_subvolume_nodes.begin() + want_nodes.size()), want_nodes);
      EXPECT_EQ(err(), "");
    }
  }
}
