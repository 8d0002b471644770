#include "partition/distribution.h"

#include <algorithm>
#include <cstdint>

#include "frame/filter_param.h"
#include "parallel/loop_pool.h"
#include "partition/element_nodes.h"
#include "partition/octree.h"
#include "state/mesh_state.h"

namespace {

// Checks that the octree and the per-sub-volume arrays fit each other and
// sizes the arrays the distribution fills. 0 or 255.
int prepare_outputs(const char* who) {
  if (m_ntree <= 0 || m_octree.size() != static_cast<size_t>(m_ntree) || m_nvolumes <= 0 || m_nvolumes > m_ntree) {
    filter_log(FILTER_ERR, "%s: the octree (%d records) does not hold %d sub-volumes.\n", who, m_ntree, m_nvolumes);
    return 255;
  }
  if (m_elem_volume.size() != static_cast<size_t>(m_nelements) &&
      !alloc_array(m_elem_volume, static_cast<size_t>(m_nelements), "m_elem_volume"))
    return 255;
  if (!alloc_array(m_elems_per_subvolume, static_cast<size_t>(m_nvolumes), "m_elems_per_subvolume")) return 255;
  return 0;
}

// Sub-volume number of a leaf id, or -1 when the id is not a leaf.
inline int volume_of(int id) {
  const int s = id - (m_ntree - m_nvolumes);
  return s >= 0 && s < m_nvolumes ? s : -1;
}

// Sizes the element lists from the counts of the counting pass, checks the
// total against m_nelements and fills the lists in increasing element
// order from m_elem_volume. 0 or 255.
int fill_volume_lists(int64_t counted) {
  try {
    m_volume_elems.assign(static_cast<size_t>(m_nvolumes), std::vector<int>());
    for (int s = 0; s < m_nvolumes; ++s) m_volume_elems[s].resize(m_elems_per_subvolume[s]);
  } catch (const std::exception&) {
    filter_log(FILTER_ERR, "can not allocate memory(m_volume_elems).\n");
    std::vector<std::vector<int>>().swap(m_volume_elems);
    return 255;
  }
  if (counted != m_nelements) return 255;
  const int first_leaf = m_ntree - m_nvolumes;
  for (int s = 0; s < m_nvolumes; ++s) m_elems_per_subvolume[s] = 0;
  for (int e = 0; e < m_nelements; ++e) {
    const int s = m_elem_volume[e] - first_leaf;
    m_volume_elems[s][m_elems_per_subvolume[s]++] = e;
  }
  return 0;
}

// Elements per chunk of the threaded passes. A chunk also holds at least
// as many elements as there are sub-volumes, so that the per-chunk counts
// (chunks times sub-volumes) never outgrow one int per element.
constexpr int64_t kMinChunk = 16384;

// The threaded form of a distribution: locate(b, e, cnt) stores the leaf
// ids of the elements [b, e) in m_elem_volume and counts them per
// sub-volume in cnt, or returns false when an element can not be placed
// (no leaf or no node). Counts per chunk, adds the counts up in chunk order
// and fills every sub-volume's list, each chunk writing its own slots, so
// that the lists hold their elements in increasing order. Returns false
// without logging when a chunk failed or memory ran short: the caller then
// runs the plain loop, which reports the cause, from the start.
template <class LocateRange>
bool distribute_on_threads(const LocateRange& locate) {
  const int V = m_nvolumes, first_leaf = m_ntree - m_nvolumes;
  const unsigned k = parallel_chunks(m_nelements, std::max<int64_t>(kMinChunk, V));
  if (k <= 1) return false;
  // k rows of V: first each chunk's counts, then the first slot of each
  // chunk in each sub-volume's list. Rows start on cache lines of their
  // own, so that chunks counting into few sub-volumes do not share lines.
  const size_t row = (static_cast<size_t>(V) + 15) & ~size_t{15};
  std::vector<int> counts;
  std::vector<char> ok;
  if (!try_alloc(counts, static_cast<size_t>(k) * row + 16) || !try_alloc(ok, k, char{1})) return false;
  int* rows = counts.data();
  while (reinterpret_cast<uintptr_t>(rows) % 64 != 0) ++rows;
  parallel_for_chunks(m_nelements, k, [&](int64_t b, int64_t e, unsigned c) {
    if (!locate(b, e, rows + c * row)) ok[c] = 0;
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
  // Chunk c's slots in sub-volume s start after the earlier chunks' elements.
  for (int s = 0; s < V; ++s) {
    int run = 0;
    for (unsigned c = 0; c < k; ++c) {
      int& n = rows[c * row + s];
      const int t = n;
      n = run;
      run += t;
    }
    m_elems_per_subvolume[s] = run;
  }
  try {
    m_volume_elems.assign(static_cast<size_t>(V), std::vector<int>());
  } catch (const std::exception&) {
    return false;
  }
  const unsigned kv = parallel_chunks(V, 1);
  std::vector<char> sized;
  if (!try_alloc(sized, kv, char{1})) return false;
  parallel_for_chunks(V, kv, [&](int64_t b, int64_t e, unsigned c) {
    try {
      for (int64_t s = b; s < e; ++s) m_volume_elems[s].resize(static_cast<size_t>(m_elems_per_subvolume[s]));
    } catch (const std::exception&) {
      sized[c] = 0;
    }
  });
  if (std::find(sized.begin(), sized.end(), 0) != sized.end()) return false;
  parallel_for_chunks(m_nelements, k, [&](int64_t b, int64_t e, unsigned c) {
    int* slot = rows + c * row;
    for (int64_t x = b; x < e; ++x) {
      const int s = m_elem_volume[x] - first_leaf;
      m_volume_elems[s][slot[s]++] = static_cast<int>(x);
    }
  });
  return true;
}

// Clears what a threaded pass that gave up may have left, before the
// plain loop starts over.
void restart_counts() {
  std::fill(m_elems_per_subvolume.begin(), m_elems_per_subvolume.end(), 0);
  std::vector<std::vector<int>>().swap(m_volume_elems);
}

int bad_leaf(const char* who, int e, int id) {
  filter_log(FILTER_ERR, "%s: element %d located in octree record %d, which is not a sub-volume.\n", who, e + 1, id);
  return 255;
}

}  // namespace

int distribution_structure() {
  const char* who = "distribution_structure";
  const bool two_d = Fparam.ndim == 2;
  const int64_t d1 = Fparam.dim1, d2 = Fparam.dim2, d3 = two_d ? 1 : Fparam.dim3;
  const int64_t c1 = d1 > 1 ? d1 - 1 : 0, c2 = d2 > 1 ? d2 - 1 : 0;
  const int64_t c3 = two_d ? 1 : (d3 > 1 ? d3 - 1 : 0);
  const int64_t ncells = c1 * c2 * c3;
  if (prepare_outputs(who) != 0) return 255;
  // The cells counted must be the elements of the mesh; a grid with cells
  // also needs all of its nodes' coordinates.
  if (ncells != m_nelements) {
    filter_log(FILTER_ERR, "%s: the grid has %lld cells, the mesh %d elements.\n", who, static_cast<long long>(ncells),
               m_nelements);
    return 255;
  }
  if (ncells > 0) {
    const int64_t nodes = d1 * d2 * d3;
    if (nodes > m_nnodes || 3 * nodes > static_cast<int64_t>(m_coords.size())) {
      filter_log(FILTER_ERR, "%s: a grid of %lld x %lld x %lld nodes, but the mesh has %d nodes.\n", who,
                 static_cast<long long>(d1), static_cast<long long>(d2), static_cast<long long>(d3), m_nnodes);
      return 255;
    }
  }
  if (m_cell_origin.size() != static_cast<size_t>(m_nelements) &&
      !alloc_array(m_cell_origin, static_cast<size_t>(m_nelements), "m_cell_origin"))
    return 255;

  // Cell c = i + c1 (j + c2 k) has its first node at i + d1 (j + d2 k).
  auto locate_cells = [&](int64_t b, int64_t e, int* cnt) {
    int64_t i = b % c1, j = (b / c1) % c2, k = b / (c1 * c2);
    for (int64_t c = b; c < e; ++c) {
      const int64_t n = i + d1 * (j + d2 * k);
      const float* p = &m_coords[3 * n];
      const int id = locate_point(p[0], p[1], p[2]);
      const int s = volume_of(id);
      if (s < 0) return false;
      m_elem_volume[c] = id;
      m_cell_origin[c] = static_cast<int>(n + 1);
      ++cnt[s];
      if (++i == c1) {
        i = 0;
        if (++j == c2) j = 0, ++k;
      }
    }
    return true;
  };
  if (ncells > 0 && distribute_on_threads(locate_cells)) return 0;
  restart_counts();

  int64_t c = 0;
  for (int64_t k = 0; k < c3; ++k) {
    for (int64_t j = 0; j < c2; ++j) {
      for (int64_t i = 0; i < c1; ++i, ++c) {
        const int64_t n = i + d1 * (j + d2 * k);
        const float* p = &m_coords[3 * n];
        const int id = locate_point(p[0], p[1], p[2]);
        const int s = volume_of(id);
        if (s < 0) return bad_leaf(who, static_cast<int>(c), id);
        m_elem_volume[c] = id;
        m_cell_origin[c] = static_cast<int>(n + 1);
        ++m_elems_per_subvolume[s];
      }
    }
  }
  return fill_volume_lists(c);
}

int distribution_unstructure() {
  const char* who = "distribution_unstructure";
  if (prepare_outputs(who) != 0) return 255;
  if (prepare_element_layout(who) != 0) return 255;
  if (m_coords.size() < 3 * static_cast<size_t>(m_nnodes)) {
    filter_log(FILTER_ERR, "%s: %zu coordinates for %d nodes.\n", who, m_coords.size(), m_nnodes);
    return 255;
  }
  // Each element's first node is located afresh: a lookup table per node
  // would cost as much memory traffic as the descent of the split table.
  auto locate_elements = [](int64_t b, int64_t e, int* cnt) {
    for (int64_t x = b; x < e; ++x) {
      const int n = m_connections[element_start(static_cast<int>(x))] - 1;
      if (n < 0 || n >= m_nnodes) return false;
      const float* p = &m_coords[3 * static_cast<size_t>(n)];
      const int id = locate_point(p[0], p[1], p[2]);
      const int s = volume_of(id);
      if (s < 0) return false;
      m_elem_volume[x] = id;
      ++cnt[s];
    }
    return true;
  };
  if (distribute_on_threads(locate_elements)) return 0;
  restart_counts();

  for (int e = 0; e < m_nelements; ++e) {
    const int64_t first = element_start(e);
    const int n = m_connections[first] - 1;
    if (n < 0 || n >= m_nnodes) {
      filter_log(FILTER_ERR, "%s: element %d refers to node %d, expected 1 to %d.\n", who, e + 1, n + 1, m_nnodes);
      return 255;
    }
    const float* p = &m_coords[3 * static_cast<size_t>(n)];
    const int id = locate_point(p[0], p[1], p[2]);
    const int s = volume_of(id);
    if (s < 0) return bad_leaf(who, e, id);
    m_elem_volume[e] = id;
    ++m_elems_per_subvolume[s];
  }
  return fill_volume_lists(m_nelements);
}
