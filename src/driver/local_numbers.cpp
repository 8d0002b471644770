#include "driver/local_numbers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/filter_log.h"
#include "frame/progress.h"
#include "output/geometry_writer.h"
#include "parallel/loop_pool.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/node_id_map.h"

namespace {

// Widest node span (entries) for which a helper takes its local numbers
// from a table: a quarter of the mesh's nodes, so that a helper's table
// holds at most one byte per node of the mesh (at least 4096 entries), or
// the MOXI_TABLE_SPAN environment variable when it is a positive number
// (tests set it to 1 so that the map is used on small meshes).
size_t dense_span() {
  static const int64_t forced = number_from_environment("MOXI_TABLE_SPAN", 1, INT64_MAX);
  if (forced > 0) return static_cast<size_t>(forced);
  const size_t quarter = static_cast<size_t>(m_nnodes > 0 ? m_nnodes : 0) / 4;
  return quarter > 4096 ? quarter : 4096;
}

}  // namespace

bool fill_nodes_trans(int node_start, int nnodes) {
  if (m_nodes_trans.size() != static_cast<size_t>(m_nnodes) &&
      !alloc_array_mapped(m_nodes_trans, static_cast<size_t>(m_nnodes), "m_nodes_trans"))
    return false;
  for (int k = node_start; k < node_start + nnodes; ++k) m_nodes_trans[m_subvolume_nodes[k]] = m_subvolume_trans[k];
  return true;
}

int with_local_numbers(int i, int node_start, const std::function<int(const LOCAL_NUMBERS&)>& f, int elem_start,
                       const std::vector<char>* rows) {
  thread_local std::vector<int> table;
  thread_local NodeIdMap map;
  const int* nodes = m_subvolume_nodes.data() + node_start;
  const int nn = m_nodes_per_subvolume[i];
  // Nodes that are just the elements' rows one after another need neither
  // table nor map: their local numbers are their places. The threaded list
  // pass may have found that out already; else it is looked at here.
  const bool marked = rows && rows->size() == static_cast<size_t>(m_nvolumes) && i >= 0 && i < m_nvolumes;
  const bool are_rows =
      elem_start >= 0 && (marked ? (*rows)[static_cast<size_t>(i)] != 0
                                 : rows_are_node_list(i, nn, m_elems_per_subvolume[i], node_start, elem_start));
  LOCAL_NUMBERS local;
  if (are_rows) {
    local.identity = true;
    return f(local);
  }
  int lo = 0, hi = -1;
  for (int k = 0; k < nn; ++k) {
    if (k == 0 || nodes[k] < lo) lo = nodes[k];
    if (k == 0 || nodes[k] > hi) hi = nodes[k];
  }
  const size_t span = static_cast<size_t>(static_cast<int64_t>(hi) - lo + 1);
  // The map costs some 32 bytes per sub-volume node, the table 4 per node
  // of the span.
  if (span > dense_span() && span > 8 * static_cast<size_t>(nn)) {
    if (!map.build(nodes, nn)) return 255;
    local.map = &map;
    local.numbers = m_subvolume_trans.data() + node_start;
    return f(local);
  }
  if (table.size() < span && !try_alloc(table, span)) return 255;
  for (int k = 0; k < nn; ++k) table[static_cast<size_t>(nodes[k] - lo)] = m_subvolume_trans[node_start + k];
  local.table = table.data();
  local.base = lo;
  local.size = static_cast<int64_t>(span);
  const int rc = f(local);
  for (int k = 0; k < nn; ++k) table[static_cast<size_t>(nodes[k] - lo)] = 0;
  return rc;
}

bool commit_subvolume_geom(int i, bool done, int node_start, const std::function<int()>& write) {
  if (!done) {
    if (!fill_nodes_trans(node_start, m_nodes_per_subvolume[i])) return false;
    if (write() != 0) {
      filter_log(FILTER_ERR, "write_geom error.\n");
      return false;
    }
  }
  progress_subvolumes(i + 1, m_nvolumes);
  return true;
}
