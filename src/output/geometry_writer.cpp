/*
 * Gathers the coordinates, connections and values of one sub-volume from the global mesh arrays
 * into contiguous blocks and writes them to files or leaves them in memory. A sub-volume is a
 * slice of m_subvolume_nodes plus a list of elements, and global node numbers become local ones
 * through the LOCAL_NUMBERS passed in. set_geom and set_value fill shared buffers that the block
 * writers at the end send out, so they must run first for the same sub-volume. With multi-block
 * input the blocks must come in order, as m_volume_node_offset adds up the nodes of earlier ones.
 */
#include "output/geometry_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "output/output_names.h"
#include "output/set_commit.h"
#include "partition/element_nodes.h"
#include "state/mesh_state.h"
#include "state/node_id_map.h"
#include "state/struct_cells.h"

namespace {

// Block buffers, reused from one sub-volume to the next (per thread: the
// driver may write sub-volumes from helper threads).
thread_local std::vector<float> g_coord_buf;
// The buffers are enlarged when too small and not shrunk here, so their size can exceed the
// current block; the length is handed on separately.
thread_local std::vector<int> g_connect_buf;

// The value buffer is per thread: the step loop may write sub-volumes from
// helper threads.
thread_local std::vector<float> g_value_buf;

// Elements of every sub-volume grouped from m_elem_volume, for the passes
// whose partitioning leaves no element block (mixed element types with
// Fparam.mult_element_type set). Built once per pass, on the first
// sub-volume or when the mesh it was built from has changed.
struct ElemIndex {
  bool built = false;
  unsigned generation = 0;  // m_mesh_generation it was built on
  int ntree = -1;
  int nvolumes = -1;
  std::vector<int> start;  // m_nvolumes + 1 entries
  std::vector<int> elems;  // element indices, sub-volume after sub-volume
};
// Unlike the buffers above this is one object for all threads, and a rebuild rewrites it in place.
ElemIndex g_index;

// A counting sort of the elements by sub-volume: count, turn the counts into start positions, then
// place. built is cleared first, so a failure on the way leaves an index that subvolume_elements
// will not use.
bool build_elem_index(const char* who) {
  g_index.built = false;
  // The leaves have the last m_nvolumes ids of the octree. With m_ntree 73 and 64 sub-volumes
  // leaf0 is 9, and id 11 is sub-volume 2.
  int leaf0 = m_ntree - m_nvolumes;
  size_t ne = static_cast<size_t>(m_nelements);
  if (m_nvolumes < 1 || m_elem_volume.size() < ne) {
    filter_log(FILTER_ERR, "%s: the elements have not been distributed to sub-volumes.\n", who);
    return false;
  }
  if (!alloc_array(g_index.start, static_cast<size_t>(m_nvolumes) + 1, "element index") ||
      !alloc_array(g_index.elems, ne, "element index"))
    return false;
  for (size_t e = 0; e < ne; ++e) {
    int s = m_elem_volume[e] - leaf0;
    if (s < 0 || s >= m_nvolumes) {
      filter_log(FILTER_ERR, "%s: element %zu lies in sub-volume id %d, not a leaf.\n", who, e, m_elem_volume[e]);
      return false;
    }
    // Counted one place further on, so that the running sum below yields start positions: counts
    // 2, 0, 3 become 0, 2, 2, 5. start has to begin as zeros for this.
    ++g_index.start[s + 1];
  }
  for (int s = 0; s < m_nvolumes; ++s) g_index.start[s + 1] += g_index.start[s];
  std::vector<int> fill;
  if (!alloc_array(fill, static_cast<size_t>(m_nvolumes), "element index")) return false;
  // A separate copy serves as write cursors, because start must keep the positions for later
  // lookups.
  std::copy(g_index.start.begin(), g_index.start.end() - 1, fill.begin());
  // Going through the elements in increasing order keeps them increasing within a sub-volume.
  for (size_t e = 0; e < ne; ++e) g_index.elems[fill[m_elem_volume[e] - leaf0]++] = static_cast<int>(e);
  g_index.built = true;
  // These stamps let subvolume_elements notice that the mesh or the tree has changed since.
  g_index.generation = m_mesh_generation;
  g_index.ntree = m_ntree;
  g_index.nvolumes = m_nvolumes;
  return true;
}

// The sub-volume's elements in increasing index: its block of
// m_subvolume_elems, or its part of the element index.
bool subvolume_elements(const char* who, int s, int nelems, int elem_start, const int*& list) {
  // An empty sub-volume gets a null list, which build_connections does not read because it returns
  // early for zero elements.
  if (nelems == 0) {
    list = nullptr;
    return true;
  }
  if (nelems < 0 || elem_start < 0) {
    filter_log(FILTER_ERR, "%s: invalid element range %d + %d.\n", who, elem_start, nelems);
    return false;
  }
  // The partitioning's own element block is used when there are no mixed element types and the
  // range fits inside it; otherwise the index takes over.
  if (Fparam.mult_element_type == 0 &&
      static_cast<int64_t>(elem_start) + nelems <= static_cast<int64_t>(m_subvolume_elems.size())) {
    list = m_subvolume_elems.data() + elem_start;
    return true;
  }
  // Sub-volume 0 starts a new pass and forces a rebuild; the stamps catch changes in between.
  if (s == 0 || !g_index.built || g_index.generation != m_mesh_generation || g_index.ntree != m_ntree ||
      g_index.nvolumes != m_nvolumes) {
    if (!build_elem_index(who)) return false;
  }
  // nelems was counted elsewhere, and a mismatch would give a connection block that contradicts
  // the recorded counts.
  int count = g_index.start[s + 1] - g_index.start[s];
  if (count != nelems) {
    filter_log(FILTER_ERR, "%s: sub-volume %d has %d elements, %d were counted.\n", who, s + 1, count, nelems);
    return false;
  }
  list = g_index.elems.data() + g_index.start[s];
  return true;
}

// The sum is formed in 64 bits, since node_start + nnodes could overflow an int and pass as a
// small number.
bool check_node_range(const char* who, int nnodes, int node_start) {
  if (nnodes < 0 || node_start < 0 ||
      static_cast<int64_t>(node_start) + nnodes > static_cast<int64_t>(m_subvolume_nodes.size())) {
    filter_log(FILTER_ERR, "%s: node range %d + %d lies outside the node lists (%zu entries).\n", who, node_start,
               nnodes, m_subvolume_nodes.size());
    return false;
  }
  return true;
}

// Coordinate block of the nodes at node_start into `out` (3 * nnodes floats).
bool build_coords(const char* who, std::vector<float>& out, int nnodes, int node_start) {
  if (!check_node_range(who, nnodes, node_start)) return false;
  size_t need = 3 * static_cast<size_t>(nnodes);
  if (out.size() < need && !try_alloc(out, need)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_coord).\n");
    return false;
  }
  // The limit is the smaller of the node count and the number of complete coordinate triples, so
  // neither a short array nor entries beyond m_nnodes are used.
  size_t ncoords = m_coords.size() / 3;
  if (static_cast<size_t>(m_nnodes) < ncoords) ncoords = static_cast<size_t>(m_nnodes);
  const int* nodes = m_subvolume_nodes.data() + node_start;
  float* dst = out.data();
  for (int t = 0; t < nnodes; ++t) {
    int g = nodes[t];
    if (g < 0 || static_cast<size_t>(g) >= ncoords) {
      filter_log(FILTER_ERR, "%s: node index %d outside the %zu nodes with coordinates.\n", who, g, ncoords);
      return false;
    }
    const float* src = m_coords.data() + 3 * static_cast<size_t>(g);
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst += 3;
  }
  return true;
}

// Connection block of sub-volume number s (0-based) into `out`; `count`
// receives the number of entries. Structured cells are shifted by `offset`.
bool build_connections(const char* who, std::vector<int>& out, size_t& count, int s, int nelems, int elem_start,
                       int offset, const LOCAL_NUMBERS& ln) {
  count = 0;
  const int* list = nullptr;
  if (!subvolume_elements(who, s, nelems, elem_start, list)) return false;
  if (nelems == 0) return true;
  size_t nn = static_cast<size_t>(m_nnodes);
  // The table holds the local numbers of global nodes base to base + tsize - 1.
  const int* trans = ln.table;
  int64_t base = ln.base, tsize = ln.size;
  const NodeIdMap* map = ln.map;
  // Without a table, a map or the identity flag, the numbers come from m_nodes_trans, which is
  // indexed by global node and therefore has base 0 and must cover m_nnodes entries.
  if (!trans && !map && !ln.identity) {
    if (m_nodes_trans.size() < nn) {
      filter_log(FILTER_ERR, "%s: local node numbers are not set.\n", who);
      return false;
    }
    trans = m_nodes_trans.data();
    base = 0;
    tsize = static_cast<int64_t>(nn);
  }
  // Local index of 0-based global node g, or -1 when g is not a node of the
  // sub-volume.
  auto local = [&](int64_t g) -> int {
    if (g < 0 || static_cast<size_t>(g) >= nn) return -1;
    // A map takes precedence over the table. Both hold local numbers from 1, reduced by one here;
    // a table entry below 1 marks a node outside the sub-volume.
    if (map) {
      const int k = map->find(static_cast<int>(g));
      return k < 0 ? -1 : ln.numbers[k] - 1;
    }
    if (g < base || g - base >= tsize) return -1;
    int t = trans[g - base];
    return t >= 1 ? t - 1 : -1;
  };
  // Returns false so that callers can log and leave in one statement; the node is printed counting
  // from 1.
  auto bad_node = [&](int e, int64_t g) {
    filter_log(FILTER_ERR, "%s: element %d uses node %lld, which is not a node of sub-volume %d.\n", who, e,
               static_cast<long long>(g) + 1, s + 1);
    return false;
  };
  // Implicit structured cells have no connection array: the corners follow from the cell's first
  // node and the grid dimensions. This branch reads a map or a table and has no identity case.
  if (struct_cells_implicit()) {
    const bool two_d = Fparam.ndim == 2;
    const int per = two_d ? 4 : 8;
    const int64_t d1 = Fparam.dim1;
    const int64_t p = static_cast<int64_t>(Fparam.dim1) * Fparam.dim2;
    size_t need = static_cast<size_t>(nelems) * per;
    if (out.size() < need && !try_alloc(out, need)) {
      filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_connect).\n");
      return false;
    }
    int* dst = out.data();
    for (int k = 0; k < nelems; ++k) {
      int e = list[k];
      if (e < 0 || static_cast<size_t>(e) >= m_cell_origin.size()) {
        filter_log(FILTER_ERR, "%s: cell %d has no first node.\n", who, e);
        return false;
      }
      int64_t f = static_cast<int64_t>(m_cell_origin[e]) - 1;
      // d1 is the step to the next row and p the step to the next layer. With dim1 4, dim2 3 and a
      // first node of 6, f is 5, the lower face is 5, 6, 10, 9 and the upper one 17, 18, 22, 21.
      // In two dimensions the first four are used.
      int64_t corner[8] = {f, f + 1, f + 1 + d1, f + d1, f + p, f + p + 1, f + p + 1 + d1, f + p + d1};
      if (map) {
        for (int i = 0; i < per; ++i) {
          const int t = local(corner[i]);
          if (t < 0) return bad_node(e, corner[i]);
          dst[i] = t + offset;
        }
        dst += per;
        continue;
      }
      // The corners lie between f and the last one listed; with both inside
      // the grid every lookup is, and a corner outside the sub-volume shows
      // as a local number below 1.
      const int64_t last = per == 8 ? f + p + 1 + d1 : f + 1 + d1;
      // f and last are corners themselves, so when either is out of range the loop is sure to meet
      // a failing lookup and return; the direct table reads below are then within bounds.
      if (f < base || static_cast<size_t>(last) >= nn || last - base >= tsize) {
        for (int i = 0; i < per; ++i)
          if (local(corner[i]) < 0) return bad_node(e, corner[i]);
      }
      // The smallest local number is tracked instead of testing corner by corner, and the slower
      // search for the offending corner runs when it drops below 1.
      int lowest = 1;
      for (int i = 0; i < per; ++i) {
        int t = trans[corner[i] - base];
        lowest = t < lowest ? t : lowest;
        dst[i] = t - 1 + offset;
      }
      if (lowest < 1) {
        for (int i = 0; i < per; ++i)
          if (local(corner[i]) < 0) return bad_node(e, corner[i]);
      }
      dst += per;
    }
    count = need;
    return true;
  }
  // With an offset array, elements may differ in length and row e runs from offset e to offset e +
  // 1; without it an element has m_elemcoms entries.
  const bool by_offset = m_elem_conn_offset.size() == static_cast<size_t>(m_nelements) + 1;
  size_t nconn = m_connections.size();
  // Entries first, then fill.
  size_t need = 0;
  // This pass validates the element indices and row bounds and finds the exact size, so the
  // filling loops below can read and write without further bounds tests.
  for (int k = 0; k < nelems; ++k) {
    int e = list[k];
    if (e < 0 || e >= m_nelements) {
      filter_log(FILTER_ERR, "%s: element index %d outside the %d elements.\n", who, e, m_nelements);
      return false;
    }
    int64_t first = by_offset ? m_elem_conn_offset[e] : static_cast<int64_t>(e) * m_elemcoms;
    int64_t n = by_offset ? m_elem_conn_offset[e + 1] - m_elem_conn_offset[e] : m_elemcoms;
    if (n < 0 || first < 0 || static_cast<uint64_t>(first + n) > nconn) {
      filter_log(FILTER_ERR, "%s: element %d has no complete node list.\n", who, e);
      return false;
    }
    need += static_cast<size_t>(n);
  }
  if (out.size() < need && !try_alloc(out, need)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_connect).\n");
    return false;
  }
  int* dst = out.data();
  // Local numbers follow those of the earlier blocks of a PLOT3D set (an
  // offset of 0 otherwise).
  if (ln.identity) {
    // The local number equals the position in the block: two tetrahedra without shared nodes give
    // 0 to 7, or 100 to 107 with an offset of 100. rows_are_node_list tests for this arrangement.
    for (size_t j = 0; j < need; ++j) dst[j] = static_cast<int>(j) + offset;
    count = need;
    return true;
  }
  // The sub-volume's elements lie in runs scattered over the connection
  // array: the rows a few elements ahead are fetched while this one is
  // translated.
  constexpr int kAhead = 8;
  for (int k = 0; k < nelems; ++k) {
    // The look-ahead stops before the end of the list, as list[k + kAhead] would otherwise be read
    // past it.
    if (k + kAhead < nelems) {
      const int a = list[k + kAhead];
      __builtin_prefetch(m_connections.data() +
                         (by_offset ? m_elem_conn_offset[a] : static_cast<int64_t>(a) * m_elemcoms));
    }
    int e = list[k];
    int64_t first = by_offset ? m_elem_conn_offset[e] : static_cast<int64_t>(e) * m_elemcoms;
    int64_t n = by_offset ? m_elem_conn_offset[e + 1] - m_elem_conn_offset[e] : m_elemcoms;
    const int* v = m_connections.data() + first;
    for (int64_t i = 0; i < n; ++i) {
      // m_connections counts nodes from 1, while local() expects a global index from 0.
      int t = local(static_cast<int64_t>(v[i]) - 1);
      if (t < 0) return bad_node(e, static_cast<int64_t>(v[i]) - 1);
      *dst++ = t + offset;
    }
  }
  count = need;
  return true;
}

// Sub-volume number of an octree index.
bool subvolume_of(const char* who, int id, int& s) {
  // The inverse of the leaf numbering used in build_elem_index; inner tree nodes give a negative s
  // and are refused.
  s = id - (m_ntree - m_nvolumes);
  if (s < 0 || s >= m_nvolumes) {
    filter_log(FILTER_ERR, "%s: %d is not the id of a sub-volume.\n", who, id);
    return false;
  }
  return true;
}

// PLOT3D: the shift of sub-volume s's local indices for the current block.
bool plot3d_offset(const char* who, int s, int& offset) {
  offset = 0;
  if (!input_multi_block()) return true;
  // The offsets are created with the first block. If they are missing in a later one, the node
  // counts of the blocks before it are lost and indices would point at the wrong nodes, so this
  // fails.
  if (m_volume_node_offset.size() < static_cast<size_t>(m_nvolumes)) {
    if (m_block > 0) {
      filter_log(FILTER_ERR, "%s: no node offsets of the earlier blocks.\n", who);
      return false;
    }
    if (!alloc_array(m_volume_node_offset, m_nvolumes, "m_volume_node_offset")) return false;
  }
  offset = m_volume_node_offset[s];
  return true;
}

// Which kinds a value block holds and how: all kinds planar (c < 0), the
// kinds of component c node-major, or all kinds node-major.
struct Selection {
  bool planar;
  int first;
  int count;
};

// The kinds of the components lie one after another, so the first kind is the sum of the vector
// lengths before the component: lengths 1, 3, 1 and component 1 select kinds 1 to 3. A component
// number of m_ncomponents or more keeps the whole range, node-major.
bool select_kinds(const char* who, int component, Selection& sel) {
  sel = {component < 0, 0, m_nkinds};
  if (component >= 0 && component < m_ncomponents) {
    if (static_cast<int>(m_veclens.size()) < m_ncomponents) {
      filter_log(FILTER_ERR, "%s: vector lengths of the components are not set.\n", who);
      return false;
    }
    int first = 0;
    for (int c = 0; c < component; ++c) first += m_veclens[c];
    sel.first = first;
    sel.count = m_veclens[component];
  }
  if (sel.first < 0 || sel.count < 0 || sel.first + sel.count > m_nkinds) {
    filter_log(FILTER_ERR, "%s: component %d selects kinds %d to %d of %d.\n", who, component, sel.first,
               sel.first + sel.count - 1, m_nkinds);
    return false;
  }
  return true;
}

// The nodes of the slice must have their rows in m_values.
bool check_values(const char* who, int nnodes, int node_start) {
  if (!check_node_range(who, nnodes, node_start)) return false;
  // The product is formed in 64 bits because nodes times kinds can exceed an int.
  if (static_cast<uint64_t>(m_nnodes) * static_cast<uint64_t>(m_nkinds) > m_values.size()) {
    filter_log(FILTER_ERR, "%s: the step's values are not set.\n", who);
    return false;
  }
  const int* nodes = m_subvolume_nodes.data() + node_start;
  // The gather functions index m_values without tests of their own, so every node of the slice is
  // checked before they run.
  for (int t = 0; t < nnodes; ++t) {
    if (nodes[t] < 0 || nodes[t] >= m_nnodes) {
      filter_log(FILTER_ERR, "%s: node index %d outside the %d nodes.\n", who, nodes[t], m_nnodes);
      return false;
    }
  }
  return true;
}

// Node-major: for each node the `count` kinds from `first`.
void gather_node_major(float* dst, int nnodes, int node_start, int first, int count) {
  const int* nodes = m_subvolume_nodes.data() + node_start;
  const size_t K = static_cast<size_t>(m_nkinds);
  // m_values has a row of K kinds per node, so a row is copied in one piece. Two nodes a and b
  // with kinds 0 and 1 come out as a0 a1 b0 b1, where the planar layout gives a0 b0 a1 b1.
  for (int t = 0; t < nnodes; ++t) {
    const float* row = m_values.data() + static_cast<size_t>(nodes[t]) * K + first;
    for (int k = 0; k < count; ++k) *dst++ = row[k];
  }
}

// One kind for every node in local order.
void gather_kind(float* dst, int nnodes, int node_start, int kind) {
  const int* nodes = m_subvolume_nodes.data() + node_start;
  const size_t K = static_cast<size_t>(m_nkinds);
  for (int t = 0; t < nnodes; ++t) dst[t] = m_values[static_cast<size_t>(nodes[t]) * K + kind];
}

bool reserve_values(size_t n) {
  if (g_value_buf.size() < n && !try_alloc(g_value_buf, n)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
    return false;
  }
  return true;
}

// Appends the whole file `from` to the open file `to`, 1 MB at a time
// through the value buffer (kept across calls: this runs for every kind of
// every sub-volume and step).
int append_file(OUT_FILE& to, const std::string& from) {
  constexpr size_t kChunk = size_t(1) << 20;
  // This overwrites g_value_buf, so values gathered there must have been written out before the
  // call.
  if (!reserve_values(kChunk / sizeof(float))) return 255;
  char* buf = reinterpret_cast<char*>(g_value_buf.data());
  FILE* in = std::fopen(set_file_path(from).c_str(), "rb");
  if (!in) {
    // errno is saved first because the logging call may change it before the reason is printed.
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", from.c_str());
    filter_log_reason(err);
    return 255;
  }
  int result = 0;
  for (;;) {
    size_t n = std::fread(buf, 1, kChunk, in);
    if (n > 0 && out_write(to, buf, n) != 0) {
      result = 255;
      break;
    }
    // A short read means the end or an error, and ferror decides which. A file that is an exact
    // multiple of the chunk size takes one more read, which returns 0 bytes.
    if (n < kChunk) {
      if (std::ferror(in)) {
        filter_log(FILTER_ERR, "can not read %s.\n", from.c_str());
        result = 255;
      }
      break;
    }
  }
  std::fclose(in);
  return result;
}

}  // namespace

// Tells whether the element rows, read one after another, are the node list itself with local
// numbers 1, 2, 3 and so on. Rows (5,6,7) and (9,10,11) qualify for the list 4, 5, 6, 8, 9, 10; a
// node shared by two elements breaks the match. Invalid ranges give false without a log entry,
// since this is a question and not a failure.
bool rows_are_node_list(int s, int nnodes, int nelems, int node_start, int elem_start) {
  if (struct_cells_implicit() || nnodes <= 0 || nelems <= 0 || s < 0 || s >= m_nvolumes) return false;
  if (node_start < 0 || elem_start < 0 ||
      static_cast<size_t>(node_start) + static_cast<size_t>(nnodes) > m_subvolume_nodes.size() ||
      static_cast<size_t>(node_start) + static_cast<size_t>(nnodes) > m_subvolume_trans.size() ||
      static_cast<size_t>(elem_start) + static_cast<size_t>(nelems) > m_subvolume_elems.size())
    return false;
  const int* nodes = m_subvolume_nodes.data() + node_start;
  const int* trans = m_subvolume_trans.data() + node_start;
  const int* list = m_subvolume_elems.data() + elem_start;
  const int64_t nconn = static_cast<int64_t>(m_connections.size());
  int64_t at = 0;
  for (int k = 0; k < nelems; ++k) {
    const int e = list[k];
    if (e < 0 || e >= m_nelements) return false;
    const int64_t first = element_start(e);
    const int64_t n = element_nnodes(e);
    // at + n is compared before the row is read, so nodes[at] and trans[at] stay inside the slice.
    if (n < 0 || first < 0 || first + n > nconn || at + n > nnodes) return false;
    const int* v = m_connections.data() + first;
    for (int64_t i = 0; i < n; ++i, ++at)
      if (v[i] - 1 != nodes[at] || trans[at] != at + 1) return false;
  }
  // The rows must also use up the list; nodes left over would mean that it holds more than the
  // elements refer to.
  return at == nnodes;
}

// Writes the coordinate file and then the connection file of one sub-volume. number counts from 1
// and id is the octree id; both are passed and must name the same sub-volume.
int write_geom(int number, int id, int nelems, int nnodes, int node_start, int elem_start, const LOCAL_NUMBERS& local) {
  const char* who = "write_geom";
  int s = 0;
  if (!subvolume_of(who, id, s)) return 255;
  if (s != number - 1) {
    filter_log(FILTER_ERR, "write_geom: sub-volume number %d does not match id %d.\n", number, id);
    return 255;
  }
  int offset = 0;
  if (!plot3d_offset(who, s, offset)) return 255;
  // The first block starts the files afresh and later blocks of a multi-block input are added
  // behind it.
  const bool append = input_multi_block() && m_block > 0;

  OUT_FILE coord;
  // Opened even when there are no nodes, so an empty sub-volume still gets its file, with no bytes
  // in it.
  if (out_open(coord, geom_coord_file_name(number, m_nvolumes), append) != 0) return 255;
  if (nnodes > 0) {
    if (!build_coords(who, g_coord_buf, nnodes, node_start)) return 255;
    if (out_write(coord, g_coord_buf.data(), 3 * static_cast<size_t>(nnodes) * sizeof(float)) != 0) return 255;
  }
  if (out_close(coord) != 0) return 255;

  OUT_FILE connect;
  if (out_open(connect, geom_connect_file_name(number, m_nvolumes), append) != 0) return 255;
  if (nnodes > 0) {
    size_t count = 0;
    if (!build_connections(who, g_connect_buf, count, s, nelems, elem_start, offset, local)) return 255;
    if (out_write(connect, g_connect_buf.data(), count * sizeof(int)) != 0) return 255;
  }
  // Advanced after the connections were built with the old offset. If block 0 brought 50 nodes to
  // this sub-volume, local node 0 of block 1 is written as 50.
  if (input_multi_block()) m_volume_node_offset[s] += nnodes;
  return out_close(connect);
}

namespace {

// The in-memory counterpart of write_geom, shared by set_geom and build_geom_blocks. It advances
// the same node offsets, so a block must go through one of the two ways once, not both.
int geom_blocks(const char* who, int id, int nnodes, int nelems, int node_start, int elem_start,
                std::vector<float>& coord, std::vector<int>& connect, size_t& count, const LOCAL_NUMBERS& local) {
  int s = 0;
  if (!subvolume_of(who, id, s)) return 255;
  int offset = 0;
  if (!plot3d_offset(who, s, offset)) return 255;
  if (!build_coords(who, coord, nnodes, node_start)) return 255;
  count = 0;
  if (!build_connections(who, connect, count, s, nelems, elem_start, offset, local)) return 255;
  // Compared with the count made earlier when there is one, so that sizes or offsets derived from
  // that count stay in step with the block.
  if (s < static_cast<int>(m_conns_per_subvolume.size()) && static_cast<size_t>(m_conns_per_subvolume[s]) != count) {
    filter_log(FILTER_ERR, "%s: sub-volume %d has %zu connection entries, %d were counted.\n", who, s + 1, count,
               m_conns_per_subvolume[s]);
    return 255;
  }
  if (input_multi_block()) m_volume_node_offset[s] += nnodes;
  return 0;
}

}  // namespace

// Fills the shared buffers that write_coord_block and write_connect_block read; the next call
// overwrites them.
int set_geom(int id, int nnodes, int nelems, int node_start, int elem_start, const LOCAL_NUMBERS& local) {
  size_t count = 0;
  return geom_blocks("set_geom", id, nnodes, nelems, node_start, elem_start, m_subvolume_coord, m_subvolume_connect,
                     count, local);
}

// Uses buffers supplied by the caller instead of the shared ones. Messages carry the name set_geom
// here too.
int build_geom_blocks(int id, int nnodes, int nelems, int node_start, int elem_start, std::vector<float>& coord,
                      std::vector<int>& connect, size_t& nconns, const LOCAL_NUMBERS& local) {
  return geom_blocks("set_geom", id, nnodes, nelems, node_start, elem_start, coord, connect, nconns, local);
}

// Lays out m_nkinds planes of nnodes values even when a component is selected, which keeps the
// block size independent of the selection.
int build_volume_values(int nnodes, int node_start, std::vector<float>& out) {
  const char* who = "set_value";
  Selection sel;
  if (!select_kinds(who, Fparam.component, sel)) return 255;
  if (!check_values(who, nnodes, node_start)) return 255;
  size_t n = static_cast<size_t>(nnodes);
  size_t need = static_cast<size_t>(m_nkinds) * n;
  if (out.size() < need && !try_alloc(out, need)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
    return 255;
  }
  float* dst = out.data();
  // Planes outside the selection must read as zero and not as values left from the previous
  // sub-volume. With 5 kinds, 10 nodes and kinds 1 to 3 selected, entries 10 to 39 are filled and
  // the others stay 0.
  if (sel.count < m_nkinds) std::fill(dst, dst + need, 0.0f);
  for (int k = sel.first; k < sel.first + sel.count; ++k) gather_kind(dst + k * n, nnodes, node_start, k);
  return 0;
}

int set_value(int nnodes, int node_start) { return build_volume_values(nnodes, node_start, m_volume_values); }

namespace {

// Packs just the selected kinds, so a block has sel.count values per node and no zero planes,
// unlike build_volume_values. total gives its length, as out may be larger.
bool subvolume_values(const char* who, int component, int nnodes, int node_start, std::vector<float>& out,
                      size_t& total) {
  Selection sel;
  total = 0;
  if (!select_kinds(who, component, sel)) return false;
  if (!check_values(who, nnodes, node_start)) return false;
  size_t n = static_cast<size_t>(nnodes);
  total = static_cast<size_t>(sel.count) * n;
  if (out.size() < total && !try_alloc(out, total)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
    return false;
  }
  float* dst = out.data();
  if (sel.planar) {
    for (int k = 0; k < sel.count; ++k) gather_kind(dst + k * n, nnodes, node_start, sel.first + k);
  } else {
    gather_node_major(dst, nnodes, node_start, sel.first, sel.count);
  }
  return true;
}

}  // namespace

int write_subvolume_values(OUT_FILE& f, int component, int nnodes, int node_start) {
  size_t total = 0;
  if (!subvolume_values("write_subvolume_values", component, nnodes, node_start, g_value_buf, total)) return 255;
  return out_write(f, g_value_buf.data(), total * sizeof(float));
}

int build_subvolume_values(int component, int nnodes, int node_start, std::vector<float>& out, size_t& count) {
  return subvolume_values("write_subvolume_values", component, nnodes, node_start, out, count) ? 0 : 255;
}

// Reports the selection that the value writers use for the same component, so a description of the
// blocks can not drift from their contents.
int value_block_kinds(int component, int& first, int& count, bool& by_kind) {
  Selection sel;
  if (!select_kinds("value_block_kinds", component, sel)) return 255;
  first = sel.first;
  count = sel.count;
  by_kind = sel.planar;
  return 0;
}

int write_subvolume_kind(OUT_FILE& f, int component, int nnodes, int node_start, int kind) {
  // A selected component is written as one node-major block, and kind is not used in that case.
  if (component >= 0) return write_subvolume_values(f, component, nnodes, node_start);
  const char* who = "write_subvolume_kind";
  if (kind < 0 || kind >= m_nkinds) {
    filter_log(FILTER_ERR, "%s: kind %d outside 0 to %d.\n", who, kind, m_nkinds - 1);
    return 255;
  }
  if (!check_values(who, nnodes, node_start)) return 255;
  if (!reserve_values(static_cast<size_t>(nnodes))) return 255;
  gather_kind(g_value_buf.data(), nnodes, node_start, kind);
  return out_write(f, g_value_buf.data(), static_cast<size_t>(nnodes) * sizeof(float));
}

int write_zorml_value(int step, int number, int nvolumes, int nnodes, int node_start) {
  OUT_FILE f;
  if (out_open(f, zorml_value_file_name(step, number, nvolumes), false) != 0) return 255;
  // Without nodes the file is still created and closed, which leaves it empty.
  if (nnodes > 0 && write_subvolume_values(f, Fparam.component, nnodes, node_start) != 0) return 255;
  return out_close(f);
}

namespace {

// The body of write_zorml_value_multi; `announce` prints the line that
// tells that the blocks are being put together.
int value_multi(int step, int number, int nvolumes, int nnodes, int node_start, bool announce) {
  const int c = Fparam.component;
  // One temporary file per kind for the planar layout; the node-major data
  // of a selected component goes to a single one.
  const int ntmp = c < 0 ? m_nkinds : (m_nkinds > 0 ? 1 : 0);
  // Blocks arrive one at a time, but the planar layout needs kind 0 of the whole sub-volume before
  // kind 1. The temporary files collect a kind across blocks: for blocks A and B with two kinds
  // the result is A0 B0 A1 B1.
  const bool append = m_block > 0;
  for (int k = 0; k < ntmp; ++k) {
    OUT_FILE tmp;
    if (out_open(tmp, zorml_value_tmp_file_name(step, number, nvolumes, k), append) != 0) return 255;
    if (nnodes > 0 && write_subvolume_kind(tmp, c, nnodes, node_start, k) != 0) return 255;
    if (out_close(tmp) != 0) return 255;
  }
  // The value file can be put together once the last block has added its part; earlier blocks end
  // here.
  if (m_block != m_nblocks - 1) return 0;
  if (announce) std::fputs("\nConcatenating multi grid components...\n", stdout);
  OUT_FILE value;
  if (out_open(value, zorml_value_file_name(step, number, nvolumes), false) != 0) return 255;
  for (int k = 0; k < ntmp; ++k) {
    if (append_file(value, zorml_value_tmp_file_name(step, number, nvolumes, k)) != 0) return 255;
  }
  return out_close(value);
}

}  // namespace

int write_zorml_value_multi(int step, int number, int nvolumes, int nnodes, int node_start) {
  return value_multi(step, number, nvolumes, nnodes, node_start, true);
}

int write_zorml_value_multi_quiet(int step, int number, int nvolumes, int nnodes, int node_start) {
  return value_multi(step, number, nvolumes, nnodes, node_start, false);
}

// Appends to the group file, so the order of the calls is the order of the blocks in it, and the
// header and geometry must be there before the first call. SetReader expects the sub-volumes in
// ascending order within a step, step after step.
int write_value_per_vol(int group, int nnodes, int node_start) {
  OUT_FILE f;
  if (out_open(f, group_file_name(group), true) != 0) return 255;
  if (nnodes > 0 && write_subvolume_values(f, Fparam.component, nnodes, node_start) != 0) return 255;
  return out_close(f);
}

int write_group_header(OUT_FILE& f, int group) {
  if (group < 0 || static_cast<size_t>(group) >= m_vol_start.size() || static_cast<size_t>(group) >= m_vol_end.size()) {
    filter_log(FILTER_ERR, "write_group_header: group %d has no sub-volume range.\n", group);
    return 255;
  }
  // First and last sub-volume of the group, both 0-based and inclusive, as SetReader::open reads
  // them back.
  int32_t header[2] = {m_vol_start[group], m_vol_end[group]};
  return out_write(f, header, sizeof header);
}

// nnodes must be the count given to set_geom for this sub-volume. The test catches a buffer that
// is too short; it can not tell whether the contents belong to another sub-volume.
int write_coord_block(OUT_FILE& f, int nnodes) {
  size_t n = 3 * static_cast<size_t>(nnodes < 0 ? 0 : nnodes);
  if (n > m_subvolume_coord.size()) {
    filter_log(FILTER_ERR, "write_coord_block: %d nodes, %zu coordinates built.\n", nnodes, m_subvolume_coord.size());
    return 255;
  }
  return out_write(f, m_subvolume_coord.data(), n * sizeof(float));
}

int write_connect_block(OUT_FILE& f, int nconns) {
  size_t n = static_cast<size_t>(nconns < 0 ? 0 : nconns);
  if (n > m_subvolume_connect.size()) {
    filter_log(FILTER_ERR, "write_connect_block: %d entries, %zu built.\n", nconns, m_subvolume_connect.size());
    return 255;
  }
  return out_write(f, m_subvolume_connect.data(), n * sizeof(int));
}

// Connections go before coordinates, the order in which SetReader::open adds up the block offsets
// of a group file.
int write_group_geom(OUT_FILE& f, int nnodes, int nconns) {
  if (write_connect_block(f, nconns) != 0) return 255;
  return write_coord_block(f, nnodes);
}

// Sends out what set_value built. The planes are nnodes long, so the same nnodes must be passed
// here or values would end up with the wrong node and kind.
int write_volume_values(OUT_FILE& f, int nnodes) {
  size_t n = static_cast<size_t>(m_nkinds) * static_cast<size_t>(nnodes < 0 ? 0 : nnodes);
  if (n > m_volume_values.size()) {
    filter_log(FILTER_ERR, "write_volume_values: %d nodes, %zu values built.\n", nnodes, m_volume_values.size());
    return 255;
  }
  return out_write(f, m_volume_values.data(), n * sizeof(float));
}
