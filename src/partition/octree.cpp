#include "partition/octree.h"

#include <climits>
#include <cstdint>

#include "frame/filter_param.h"
#include "state/mesh_state.h"

namespace {

// Which half each octant takes on x, y and z (1 = high half).
constexpr int kOctantHigh[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};

// Octant of a (high x, high y, high z) triple, indexed hx + 2 hy + 4 hz.
constexpr int kOctantOf[8] = {0, 1, 3, 2, 7, 6, 4, 5};

// Midpoint of one axis. The sum is rounded to float before halving, and
// construction and descent both use this function on the stored corners,
// so a child's bounds and the descent's tests agree bit for bit.
inline float axis_mid(float lo, float hi) {
  const float sum = lo + hi;
  return sum * 0.5f;
}

// The boxes of the octree are products of intervals: a child's interval
// on an axis depends only on its parent's interval on that axis. So the
// split values of each axis form a small binary tree (node i has children
// 2i, low, and 2i + 1, high), computed with the same midpoint rule from the
// same corners, and descending it gives exactly the choices that
// descending m_octree gives, without touching the large records.
struct AxisSplits {
  std::vector<float> split[3];        // index 1 .. 2^depth - 1
  int depth = -1;                     // -1: no table
  const OCTREE_NODE* tree = nullptr;  // the m_octree it was built for
  size_t ntree = 0;
};
AxisSplits g_splits;

bool build_axis_splits(int depth, const float min[3], const float max[3]) {
  g_splits.depth = -1;
  const size_t inner = (size_t{1} << depth);
  for (int a = 0; a < 3; ++a) {
    std::vector<float> lo, hi;
    if (!try_alloc(g_splits.split[a], inner) || !try_alloc(lo, 2 * inner) || !try_alloc(hi, 2 * inner)) return false;
    lo[1] = min[a];
    hi[1] = max[a];
    for (size_t i = 1; i < inner; ++i) {
      const float mid = axis_mid(lo[i], hi[i]);
      g_splits.split[a][i] = mid;
      lo[2 * i] = lo[i];
      hi[2 * i] = mid;
      lo[2 * i + 1] = mid;
      hi[2 * i + 1] = hi[i];
    }
  }
  g_splits.depth = depth;
  g_splits.tree = m_octree.data();
  g_splits.ntree = m_octree.size();
  return true;
}

}  // namespace

int create_tree_struct(int n_layer, const float min[3], const float max[3]) {
  const int depth = n_layer < 0 ? 0 : n_layer;
  // 1 + 8 + ... + 8^depth, in 64 bits: a depth beyond what an int count
  // can hold is an allocation that cannot be made.
  int64_t ntree = 0;
  int64_t level = 1;
  for (int l = 0; l <= depth && ntree <= INT_MAX; ++l, level *= 8) ntree += level;
  if (ntree > INT_MAX || !try_alloc(m_octree, static_cast<size_t>(ntree))) {
    filter_log(FILTER_ERR, "can not allocate memory(tree).\n");
    std::vector<OCTREE_NODE>().swap(m_octree);
    m_ntree = 0;
    return 255;
  }
  m_ntree = static_cast<int>(ntree);

  OCTREE_NODE& root = m_octree[0];
  for (int a = 0; a < 3; ++a) {
    root.max[a] = max[a];
    root.min[a] = min[a];
  }
  root.parent = -1;
  root.nchild = 0;
  for (int& c : root.child) c = 0;

  // Breadth-first: nodes are split in index order and the children of p
  // are 8p+1 .. 8p+8, so the index itself is the work queue.
  for (int p = 0, next = 1; next < m_ntree; ++p) {
    OCTREE_NODE& node = m_octree[p];
    node.nchild = 8;
    float mid[3];
    for (int a = 0; a < 3; ++a) mid[a] = axis_mid(node.min[a], node.max[a]);
    for (int k = 0; k < 8; ++k, ++next) {
      OCTREE_NODE& child = m_octree[next];
      node.child[k] = next;
      child.parent = p;
      child.nchild = 0;
      for (int& c : child.child) c = 0;
      for (int a = 0; a < 3; ++a) {
        if (kOctantHigh[k][a]) {
          child.min[a] = mid[a];
          child.max[a] = node.max[a];
        } else {
          child.min[a] = node.min[a];
          child.max[a] = mid[a];
        }
      }
    }
  }
  if (!build_axis_splits(depth, min, max)) {
    filter_log(FILTER_ERR, "can not allocate memory(tree).\n");
    std::vector<OCTREE_NODE>().swap(m_octree);
    m_ntree = 0;
    return 255;
  }
  return 0;
}

int locate_point(float x, float y, float z) {
  int node = 0;
  if (m_octree.empty()) return 0;
  // Strict comparisons: a coordinate on the plane, or a NaN, goes low.
  if (g_splits.depth >= 0 && g_splits.tree == m_octree.data() && g_splits.ntree == m_octree.size()) {
    const int levels = Fparam.n_layer < g_splits.depth ? Fparam.n_layer : g_splits.depth;
    const float* sx = g_splits.split[0].data();
    const float* sy = g_splits.split[1].data();
    const float* sz = g_splits.split[2].data();
    unsigned ix = 1, iy = 1, iz = 1;
    for (int l = 0; l < levels; ++l) {
      const unsigned hx = x > sx[ix], hy = y > sy[iy], hz = z > sz[iz];
      ix = 2 * ix + hx;
      iy = 2 * iy + hy;
      iz = 2 * iz + hz;
      node = 8 * node + 1 + kOctantOf[hx + 2 * hy + 4 * hz];
    }
    return node;
  }
  // Stops at a leaf even when Fparam.n_layer asks for more levels than
  // the tree has.
  for (int l = 0; l < Fparam.n_layer && m_octree[node].nchild == 8; ++l) {
    const OCTREE_NODE& n = m_octree[node];
    const int hx = x > axis_mid(n.min[0], n.max[0]);
    const int hy = y > axis_mid(n.min[1], n.max[1]);
    const int hz = z > axis_mid(n.min[2], n.max[2]);
    node = n.child[kOctantOf[hx + 2 * hy + 4 * hz]];
  }
  return node;
}
