// Splitting pass of a mesh that mixes element types: the whole mesh is
// read once, and for every step each element type present gets a UCD
// binary file of its own elements and the nodes they use. The passes of
// the conversion then read these files back one type at a time.
#include <string>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/filter_convert.h"
#include "driver/rank_output.h"
#include "driver/rank_plan.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_binary.h"
#include "input/ucd/ucd_control.h"
#include "partition/subvolume_lists.h"
#include "state/mesh_state.h"

namespace {

// m_ucdbin picks the binary or the ASCII reader. A failure of either ends in the same log line and
// 255, so that line does not tell which reader ran.
int read_mixed_mesh() {
  filter_log(FILTER_LOG, "|||| read multi ucd binary data start.\n");
  int rc;
  if (m_ucdbin) {
    rc = read_ucdbin_geom();
  } else {
    rc = read_ucd_ascii_mesh();
  }
  if (rc != 0) {
    filter_log(FILTER_ERR, "read_ucd_ascii_geom error.\n");
    return 255;
  }
  filter_log(FILTER_LOG, "|||| read multi ucd binary data end.\n");
  return 0;
}

// Reads each step once and writes one file per element type present. node_start[t] is where type
// t's nodes begin in m_subvolume_nodes and m_subvolume_trans, as laid out by split_pass().
int split_steps(const int* node_start) {
  // In a divided run, process 0 writes the split files for all.
  if (ranks_divided() && !rank_writes_mxv()) return 0;
  for (int s = Fparam.start_step; s <= Fparam.end_step; ++s) {
    filter_log(FILTER_LOG, "<><> time_step %d start.\n", s);
    int rc;
    if (Fparam.ucd_inp.empty() || m_ucdbin) {
      rc = read_ucdbin_data(s);
    } else {
      rc = seek_ucd_ascii_step(s);
      // With UCD_DATA_GEOM the geometry is skipped ahead of every step's data, with UCD_DATA only
      // ahead of the first step converted. For steps 5 to 7 that is three skips against one.
      if (rc == 0 && (m_ucd_mode == UCD_DATA_GEOM || (m_ucd_mode == UCD_DATA && s == Fparam.start_step)))
        rc = skip_ucd_ascii_geom();
      if (rc == 0) rc = read_ucd_ascii_data(s);
    }
    if (rc != 0) {
      filter_log(FILTER_ERR, "read_ucdbin_data error.\n");
      return 255;
    }
    for (int t = 0; t < 16; ++t) {
      const int from = node_start[t], n = m_nodes_per_subvolume[t];
      // A node used by two types is listed in both ranges and may have a different number in each,
      // so the table is loaded just before that type's file is written. With from = 100 and n = 3,
      // entries 100 to 102 are taken.
      for (int k = from; k < from + n; ++k) m_nodes_trans[m_subvolume_nodes[k]] = m_subvolume_trans[k];
      if (m_types[t] != 0 && write_ucdbin(s, t, m_elems_per_subvolume[t], n, from) != 0) {
        filter_log(FILTER_ERR, "write_ucdbin error.\n");
        return 255;
      }
      // Only this type's entries were set, so only they are cleared.
      for (int k = from; k < from + n; ++k) m_nodes_trans[m_subvolume_nodes[k]] = 0;
    }
    filter_log(FILTER_LOG, "<><> time_step %d ended.\n", s);
  }
  write_ucdbin_release();
  return 0;
}

// Reads the mesh, lists the elements and nodes of each type, then writes the steps. The first
// failure returns 255 without freeing anything, since split_by_element_type() releases the state
// on both outcomes.
int split_pass() {
  if (read_mixed_mesh() != 0) return 255;
  if (Fparam.nodesearch) {
    if (connect_sort() != 0) {
      filter_log(FILTER_ERR, "connect_sort error.\n");
      return 255;
    }
    // Cleared once the sort is done, so that a later test of the flag does not ask for it again.
    Fparam.nodesearch = 0;
  }
  long long total = 0;
  for (int t = 0; t < 16; ++t) total += m_types[t];
  filter_log(FILTER_LOG, "|||  rank_elems = %lld\n", total);
  if (total == 0) {
    // Every pass is named after an element type present; with none there
    // would be no pass and no output at all.
    const std::string name = m_ucdbin ? step_file_name(Fparam.start_step) : Fparam.in_dir + "/" + Fparam.ucd_inp;
    filter_log(FILTER_ERR, "%s: the mesh has %d nodes and no cells, so there is no element type to convert by.\n",
               name.c_str(), m_nnodes);
    return 255;
  }

  // In this pass the per-sub-volume arrays are indexed by element type, 0 to 15, and not by
  // sub-volume.
  if (!try_alloc(m_elems_per_subvolume, 16)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_elems_per_subvolume).\n");
    return 255;
  }
  if (!try_alloc(m_conns_per_subvolume, 16)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_conns_per_subvolume).\n");
    return 255;
  }
  if (!try_alloc(m_nodes_per_subvolume, 16)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_nodes_per_subvolume).\n");
    return 255;
  }
  // The division comes first and drops the remainder: 1000 nodes give 62 * 2 = 124, and fewer than
  // 16 nodes give 0.
  prov_len = (m_nnodes / 16) * 2;
  filter_log(FILTER_LOG, "|||  prov_len = %d\n", prov_len);
  if (!alloc_array(m_subvolume_nodes, static_cast<size_t>(prov_len), "m_subvolume_nodes") ||
      !alloc_array(m_subvolume_trans, static_cast<size_t>(prov_len), "m_subvolume_trans"))
    return 255;
  // The element list needs one entry per element summed over the types, so its length is known
  // before counting.
  prov_len_e = static_cast<int>(total);
  filter_log(FILTER_LOG, "|||  Fparam.mult_element_type   = %d\n", Fparam.mult_element_type);
  filter_log(FILTER_LOG, "|||  prov_len_e = %d\n", prov_len_e);
  if (!alloc_array(m_subvolume_elems, static_cast<size_t>(prov_len_e), "m_subvolume_elems") ||
      !alloc_array(m_nodes_trans, static_cast<size_t>(m_nnodes), "m_nodes_trans") ||
      !alloc_array(m_nodeflag, static_cast<size_t>(m_nnodes), "m_nodeflag"))
    return 255;

  filter_log(FILTER_LOG, "|||  count_in_elements start.\n");
  int node_start[16];
  long long noff = 0;
  // The types' node lists lie one after another. If types 0, 1 and 2 use 0, 10 and 5 nodes, then
  // types 0 to 3 start at 0, 0, 10 and 15.
  for (int t = 0; t < 16; ++t) {
    int ne = 0, nn = 0, nc = 0;
    node_start[t] = static_cast<int>(noff);
    // noff is 64 bits wide so that a sum beyond the int range is seen here. The start stored above
    // is then not used, because the pass ends.
    if (noff > 2147483647LL || count_in_elements(t, ne, nn, nc, static_cast<int>(noff)) != 0) {
      filter_log(FILTER_ERR, "count_in_subvolume error.\n");
      return 255;
    }
    filter_log(FILTER_LOG, "|||   elem_loop : %7d , subvolume_elems : %7d\n", t, ne);
    m_elems_per_subvolume[t] = ne;
    m_nodes_per_subvolume[t] = nn;
    m_conns_per_subvolume[t] = nc;
    noff += nn;
  }
  filter_log(FILTER_LOG, "|||  count_in_elements ended.\n");

  // Both end steps are converted, so steps 3 to 7 make 5.
  m_nsteps = Fparam.end_step - Fparam.start_step + 1;
  if (alloc_step_values() != 0) return 255;
  if (m_nelemcomponents >= 1) {
    filter_log(FILTER_LOG, "|||  set_element_in_node start.\n");
    if (!try_alloc(m_elem_in_node_num, static_cast<size_t>(m_nnodes)) ||
        !try_alloc(m_elem_in_node_addr, static_cast<size_t>(m_nnodes)) || set_element_in_node() != 0) {
      filter_log(FILTER_ERR, "set_element_in_node error.\n");
      return 255;
    }
    filter_log(FILTER_LOG, "|||  set_element_in_node ended.\n");
  }
  return split_steps(node_start);
}

}  // namespace

// The result is kept while the state is released and set up anew, after a failure as well, so the
// caller does not go on with arrays still indexed by element type.
int split_by_element_type() {
  int rc = split_pass();
  release_state();
  init_state();
  return rc;
}
