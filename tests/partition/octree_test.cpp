// Octree construction and point location.
#include <cmath>
#include <cstdint>
#include <limits>

#include "partition_fixture.h"

using Octree = PartitionTest;

TEST_F(Octree, RecordCountsAndBreadthFirstLinks) {
  const int expected_ntree[] = {1, 9, 73, 585, 4681};
  for (int n = 0; n <= 4; ++n) {
    SCOPED_TRACE(n);
    tree(n, {0, 0, 0}, {1, 1, 1});
    ASSERT_EQ(m_ntree, expected_ntree[n]);
    ASSERT_EQ(m_octree.size(), static_cast<size_t>(m_ntree));
    EXPECT_EQ(m_octree[0].parent, -1);
    const int first_leaf = m_ntree - m_nvolumes;
    for (int p = 0; p < m_ntree; ++p) {
      if (p < first_leaf) {
        ASSERT_EQ(m_octree[p].nchild, 8) << p;
        for (int k = 0; k < 8; ++k) {
          ASSERT_EQ(m_octree[p].child[k], 8 * p + 1 + k);
          ASSERT_EQ(m_octree[8 * p + 1 + k].parent, p);
        }
      } else {
        ASSERT_EQ(m_octree[p].nchild, 0) << p;
      }
    }
  }
  // A negative depth is the root alone.
  tree(-3, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(m_ntree, 1);
}

TEST_F(Octree, DepthZeroIsOneLeafWithIdZero) {
  tree(0, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(m_octree[0].nchild, 0);
  for (float v : {-10.f, 0.f, 0.5f, 1.f, 99.f}) EXPECT_EQ(locate_point(v, v, v), 0);
}

TEST_F(Octree, OctantBoxesAndLocationAtDepthOne) {
  tree(1, {0, 0, 0}, {2, 4, 8});
  // Lower corner of octant k, as (x, y, z) halves (0 low, 1 high).
  const int half[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};
  const float size[3] = {1, 2, 4};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const OCTREE_NODE& c = m_octree[1 + k];
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(c.min[a], half[k][a] * size[a]);
      EXPECT_EQ(c.max[a], (half[k][a] + 1) * size[a]);
    }
    EXPECT_EQ(locate_point(c.min[0] + 0.5f, c.min[1] + 1.f, c.min[2] + 2.f), 1 + k);
  }
}

TEST_F(Octree, SubVolume13AtDepthTwoIsIndex22) {
  tree(2, {0, 0, 0}, {4, 4, 4});
  const int id = m_ntree - m_nvolumes + 13;
  ASSERT_EQ(id, 22);
  // Octal 15: octant 1 of the root (x high), then its octant 5 (all high).
  EXPECT_EQ(m_octree[0].child[1], 2);
  EXPECT_EQ(m_octree[2].child[5], 22);
  EXPECT_EQ(m_octree[22].parent, 2);
  const OCTREE_NODE& leaf = m_octree[22];
  EXPECT_EQ((std::vector<float>{leaf.min[0], leaf.min[1], leaf.min[2], leaf.max[0], leaf.max[1], leaf.max[2]}),
            (std::vector<float>{3, 1, 1, 4, 2, 2}));
  EXPECT_EQ(locate_point(3.5f, 1.5f, 1.5f), 22);
}

TEST_F(Octree, PlanesNaNAndOutsidePoints) {
  tree(2, {0, 0, 0}, {4, 4, 4});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, z;
    int id;
  } cases[] = {
      {2, 2, 2, 14},        // on the root planes: octant 0, then above its planes: octant 5
      {1, 1, 1, 9},         // on the planes of both levels: the minimum-corner leaf
      {3, 1, 2, 24},        // root octant 1 (z on its plane: low); then x and y on planes, z high: octant 7
      {nan, nan, nan, 9},   // NaN compares low everywhere
      {-5, -5, -5, 9},      // below the box: leaf at the minimum corner
      {100, -1, 0.5f, 18},  // beyond max x, below min y: boundary leaf
      {1e30f, 1e30f, 1e30f, 8 * 6 + 1 + 5},  // beyond max on all axes: the maximum-corner leaf
  };
  for (const Case& c : cases) EXPECT_EQ(locate_point(c.x, c.y, c.z), c.id) << c.x << " " << c.y << " " << c.z;
}

TEST_F(Octree, MidpointIsRoundedToFloatBeforeHalving) {
  // (1 + (1 + 3 ulp)) rounds to 2 + 4 ulp of 1 in float, so the midpoint is
  // 1 + 2 ulp, not the exact 1 + 1.5 ulp. A point at 1 + 2 ulp therefore
  // lies on the plane and goes low, and the child bounds agree with that.
  const float ulp = std::nextafter(1.f, 2.f) - 1.f;
  const float hi = 1.f + 3 * ulp;
  const float mid = 1.f + 2 * ulp;
  tree(1, {1, 0, 0}, {hi, 1, 1});
  EXPECT_EQ(m_octree[1].max[0], mid);
  EXPECT_EQ(m_octree[2].min[0], mid);
  EXPECT_EQ(locate_point(mid, 0.25f, 0.25f), 1);
  EXPECT_EQ(locate_point(hi, 0.25f, 0.25f), 2);
}

TEST_F(Octree, FlatBoxSendsEveryPointToTheLowHalf) {
  tree(1, {0, 0, 5}, {2, 2, 5});
  bool seen[9] = {};
  for (float x : {0.f, 0.5f, 1.f, 1.5f, 2.f})
    for (float y : {0.f, 0.5f, 1.f, 1.5f, 2.f}) seen[locate_point(x, y, 5.f)] = true;
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(seen[1 + k]) << "octant " << k;
  for (int k = 4; k < 8; ++k) EXPECT_FALSE(seen[1 + k]) << "octant " << k;
}

TEST_F(Octree, DepthBeyondAnIntCountFailsWithMessage) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  EXPECT_EQ(create_tree_struct(12, lo, hi), 255);
  EXPECT_EQ(err(), " can not allocate memory(tree).\n");
  EXPECT_TRUE(m_octree.empty());
}

TEST_F(Octree, SplitTableAndRecordDescentAgree) {
  // locate_point descends a per-axis table of split values built with the
  // tree; a copy of the records (not built here) is walked record by
  // record. Both must agree everywhere, on the planes above all.
  tree(3, {-1.3f, 0.1f, 7.f}, {2.9f, 0.7f, 1000.f});
  std::vector<std::array<float, 3>> points;
  for (int p = m_ntree - m_nvolumes; p < m_ntree; ++p) {
    const OCTREE_NODE& n = m_octree[p];
    points.push_back({n.min[0], n.min[1], n.min[2]});
    points.push_back({n.max[0], n.max[1], n.max[2]});
    points.push_back({std::nextafter(n.min[0], 1e9f), n.min[1], std::nextafter(n.max[2], -1e9f)});
  }
  uint32_t seed = 99;
  for (int i = 0; i < 500; ++i) {
    std::array<float, 3> q;
    for (float& v : q) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) % 20000) * 0.06f - 100.f;
    points.push_back(q);
  }
  std::vector<int> by_table;
  for (const auto& q : points) by_table.push_back(locate_point(q[0], q[1], q[2]));
  std::vector<OCTREE_NODE> copy = m_octree;
  m_octree.swap(copy);
  for (size_t i = 0; i < points.size(); ++i)
    ASSERT_EQ(locate_point(points[i][0], points[i][1], points[i][2]), by_table[i]) << i;
  // Every leaf is reached from its own lower corner nudged inside.
  for (int p = m_ntree - m_nvolumes; p < m_ntree; ++p) {
    const OCTREE_NODE& n = m_octree[p];
    EXPECT_EQ(
        locate_point(std::nextafter(n.min[0], 1e9f), std::nextafter(n.min[1], 1e9f), std::nextafter(n.min[2], 1e9f)),
        p);
  }
}
