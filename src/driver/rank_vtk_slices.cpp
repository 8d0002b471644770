#include "driver/rank_vtk_slices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/rank_plan.h"
#include "driver/rank_step_ranges.h"
#include "driver/rank_text_slices.h"
#include "driver/rank_ucd_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_state.h"
#include "input/vtk/filter_io_vtk_unstructured.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

namespace {

bool first_of_group() { return m_rank_plan.volume_group == 0; }

// What the steps need of the mesh the first process handed out.
struct VTK_HANDED {
  int64_t nnodes = 0;
  int ucd_type = 0;
  // The value ranges and null records of the step last read, as the reader
  // of one process left them on the first process.
  STEP_RANGES ranges;
};
VTK_HANDED g_vtk;

// Whether the whole mesh in the state (the cells of UCD type u, each with
// corners of its own) gives, in slices, the output of one process: nodes
// and elements of one fixed node count and finite coordinates. The slices
// are partitioned over the reader's extent, which spans the points of all
// the data set's cells (of other types too, and empty cells), as one
// process's is.
bool can_hand_out(int u) {
  if (m_nnodes <= 0 || m_nelements <= 0 || u < 0 || u > 7 || ucd_type_nnodes[u] != m_elemcoms) return false;
  const size_t n = static_cast<size_t>(m_nnodes);
  if (m_coords.size() != 3 * n || m_ids.size() != n || m_connections.size() != n ||
      m_elemtypes.size() != static_cast<size_t>(m_nelements) ||
      static_cast<int64_t>(m_nelements) * m_elemcoms != static_cast<int64_t>(n))
    return false;
  for (const float v : m_coords)
    if (!std::isfinite(v)) return false;
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(m_min[a]) || !std::isfinite(m_max[a])) return false;
  return true;
}

// The values of step `step` for every node of the whole mesh, read by the
// first process as one process reads them (into m_values, for the
// reader's node count), and the value ranges that reading found. 0 or 255.
int read_whole_step(int step, std::vector<float>& whole) {
  const int K = m_nkinds > 0 ? m_nkinds : 0;
  if (!alloc_array(whole, static_cast<size_t>(K) * static_cast<size_t>(g_vtk.nnodes), "values")) return 255;
  const int own = m_nnodes;
  m_nnodes = static_cast<int>(g_vtk.nnodes);
  whole.swap(m_values);
  const int u = g_vtk.ucd_type;
  const int rc = vtk_read_unstructured(step, ucd_to_vtk_type(u)) != 0 || vtk_unstructured_values(u) != 0 ? 255 : 0;
  whole.swap(m_values);
  m_nnodes = own;
  if (rc != 0) return 255;
  return keep_step_ranges(step, g_vtk.ranges);
}

// The node values of step `step` for this process's slices, from the first
// process. VTK gives every kind on the nodes (cell values are averaged
// onto them by the reader): no element values.
int hand_out_step(int step, const UcdBinStepSlice& s, float* node_rows, std::vector<float>& elem_rows) {
  std::vector<float> whole;
  if (first_of_group() && read_whole_step(step, whole) != 0) return 255;
  const size_t K = static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0);
  ranks_scatter(whole.data(), rank_slice_bytes(s.nnodes, K * sizeof(float)), node_rows, 0);
  elem_rows.clear();
  return 0;
}

}  // namespace

bool rank_vtk_from_first() { return ranks_divided() && m_rank_plan.volume_div > 1 && !g_report.plan; }

int rank_vtk_open() {
  const RanksInGroup group;
  // {kind, struct_grid} of the data set, as the first process found them.
  int head[2] = {0, 0};
  if (first_of_group()) {
    if (vtk_open_dataset() != 0) return 255;
    head[0] = Fparam.datasettype;
    head[1] = Fparam.struct_grid;
  }
  ranks_bcast(head, sizeof head, 0);
  if (first_of_group()) return 0;
  return vtk_open_dataset_unread(head[0]);
}

int rank_vtk_scan() {
  const RanksInGroup group;
  struct TYPES {
    int32_t counts[16];
    int32_t element_type, mult_element_type, multi_element, ncell_types;
  } t{};
  if (first_of_group()) {
    if (vtk_scan_cell_types() != 0) return 255;
    for (int u = 0; u < 16; ++u) t.counts[u] = m_types[u];
    t.element_type = m_element_type;
    t.mult_element_type = Fparam.mult_element_type;
    t.multi_element = m_multi_element;
    t.ncell_types = vtk_state.ncell_types;
  }
  ranks_bcast(&t, sizeof t, 0);
  if (first_of_group()) return 0;
  for (int u = 0; u < 16; ++u) m_types[u] = t.counts[u];
  m_element_type = static_cast<char>(t.element_type);
  Fparam.mult_element_type = t.mult_element_type;
  m_multi_element = t.multi_element;
  vtk_state.ncell_types = t.ncell_types;
  return 0;
}

int rank_hand_out_vtk(int u, int (*read)(int u)) {
  const RanksInGroup group;
  // {1 or 0 (handed out or read whole), nodes, elements, nodes per element}
  int64_t head[4] = {0, 0, 0, 0};
  if (first_of_group()) {
    if (read(u) != 0) return 255;
    head[0] = can_hand_out(u) ? 1 : 0;
    head[1] = m_nnodes;
    head[2] = m_nelements;
    head[3] = m_elemcoms;
  }
  ranks_bcast(head, sizeof head, 0);
  if (head[0] == 0) return first_of_group() ? 0 : read(u);
  float extent[6];
  for (int a = 0; a < 3; ++a) extent[a] = m_min[a], extent[3 + a] = m_max[a];
  ranks_bcast(extent, sizeof extent, 0);
  rank_share_description();
  Fparam.veclen = m_nkinds;
  g_vtk = VTK_HANDED();
  g_vtk.nnodes = head[1];
  g_vtk.ucd_type = u;
  // The type counts stay those of the whole data set, as for one process:
  // the passes of a conversion type by type go by them.
  int types[16];
  std::copy(m_types, m_types + 16, types);
  const int rc = rank_hand_out_mesh(head[1], head[2], hand_out_step, extent);
  std::copy(types, types + 16, m_types);
  if (rc != 0) return rc;
  m_element_type = static_cast<char>(u);
  m_elemcoms = static_cast<int>(head[3]);
  Fparam.mult_element_type = 0;
  return 0;
}

int rank_read_vtk_step(int s) {
  if (rank_read_ucd_step(s) != 0) return 255;
  // The ranges of one process are those of the data set's arrays (of all
  // their points, and of the cell values before they are averaged): the
  // first process's replace those the slices found over the nodes.
  share_step_ranges(s, g_vtk.ranges);
  return 0;
}
