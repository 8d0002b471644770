// Time-step loop: read every step's values, write them per sub-volume in
// the chosen packaging, and complete the information file with the value
// ranges of all steps.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/multi_block_threads.h"
#include "driver/ordered_threads.h"
#include "frame/filter_log.h"
#include "frame/progress.h"
#include "frame/filter_param.h"
#include "input/field/struct_grid.h"
#include "input/plot3d/filter_io_plot3d.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_binary.h"
#include "input/ucd/ucd_control.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_unstructured.h"
#include "output/geometry_writer.h"
#include "output/mxv_writer.h"
#include "output/output_file.h"
#include "output/zorml_writer.h"
#include "partition/subvolume_lists.h"
#include "state/mesh_state.h"

namespace {

int leaf(int i) { return m_ntree - m_nvolumes + i; }

// STL surfaces carry no values: every node gets the smallest normal float.
constexpr float kStlValue = 1.17549435e-38f;

int read_step(const PASS_INFO& pass, int s) {
  const int kind = Fparam.input_format;
  if (kind == 4) {
    m_stepno = s;
    plot3d_getBlockValuesForTstep(s);
    return 0;
  }
  if (kind == 5 && Fparam.struct_grid == 1) {
    if (vtk_read_dims(s) != 0) {
      filter_log(FILTER_ERR, "vtk_read_dims error.\n");
      return 255;
    }
    const int K = Fparam.veclen;
    if (!alloc_array(m_values, static_cast<size_t>(K > 0 ? K : 0) * static_cast<size_t>(m_nnodes), "values"))
      return 255;
    int offset = 0;
    if (vtk_point_values(offset, K) != 0 || vtk_cell_values(offset, K) != 0) {
      filter_log(FILTER_ERR, "vtk_point_values error.\n");
      return 255;
    }
    std::fflush(stdout);
    return 0;
  }
  if (kind == 5) {
    const int K = Fparam.veclen;
    if (!alloc_array(m_values, static_cast<size_t>(K > 0 ? K : 0) * static_cast<size_t>(m_nnodes), "values"))
      return 255;
    if (vtk_read_unstructured(s, ucd_to_vtk_type(pass.type)) != 0 || vtk_unstructured_values(pass.type) != 0) {
      filter_log(FILTER_ERR, "vtk_unstructured_values error.\n");
      return 255;
    }
    return 0;
  }
  if (kind == 2 || kind == 3) {
    filter_log(FILTER_LOG, "ENTER STL BRANCH.\n");
    for (int j = 0; j < m_nnodes && j < static_cast<int>(m_values.size()); ++j) m_values[j] = kStlValue;
    return 0;
  }
  if (Fparam.struct_grid == 1) {
    m_stepno = s;
    if (read_variables_per_step(s) != 0) {
      filter_log(FILTER_ERR, "read_variables_per_step error.\n");
      return 255;
    }
    return 0;
  }
  int rc;
  if (!Fparam.ucd_inp.empty() && m_multi_element == 0 && m_ucdbin == 0) {
    rc = seek_ucd_ascii_step(s);
    if (rc == 0 && (m_ucd_mode == UCD_DATA_GEOM || (m_ucd_mode == UCD_DATA && s == Fparam.start_step)))
      rc = skip_ucd_ascii_geom();
    if (rc == 0) rc = read_ucd_ascii_data(s);
  } else {
    rc = read_ucdbin_data(s);
  }
  if (rc != 0) {
    filter_log(FILTER_ERR, "read_ucdbin_data error.\n");
    return 255;
  }
  return 0;
}

// The five log records that precede a sub-volume's files in a step.
void log_step_subvolume(int i) {
  FilterLogBatch batch;
  filter_log(FILTER_LOG, " ||| volm_loop    : %d\n", i);
  filter_log(FILTER_LOG, " ||| subvolume_id : %d\n", leaf(i));
  filter_log(FILTER_LOG, " |||  subvolume_elems : %d\n", m_elems_per_subvolume[i]);
  filter_log(FILTER_LOG, " |||  subvolume_nodes : %d\n", m_nodes_per_subvolume[i]);
  filter_log(FILTER_LOG, " |||  subvolume_conns : %d\n", m_conns_per_subvolume[i]);
}

// Descriptor and value file of sub-volume i (single-block input). 0, or 255
// after the writer's own message and the driver's line.
int write_subvolume_step(int s, int i, int node_start) {
  const int ne = m_elems_per_subvolume[i], nn = m_nodes_per_subvolume[i];
  if (write_zorml_xmls(s, i + 1, m_nvolumes, ne, nn) != 0) {
    filter_log(FILTER_ERR, "write_zorml_xmls error.\n");
    return 255;
  }
  if (write_zorml_value(s, i + 1, m_nvolumes, nn, node_start) != 0) {
    filter_log(FILTER_ERR, "write_zorml_value error.\n");
    return 255;
  }
  return 0;
}

// file_type 0, single-block input, with helper threads: every
// sub-volume's two files are independent of the others', so helpers write
// them ahead while the main thread follows in sub-volume order and writes
// each sub-volume's log records and progress as the plain loop does. A
// sub-volume that failed in a helper (whose records are muted) is written
// again by the main thread, which reports the failure as the plain loop
// would; the files that the helpers wrote for later sub-volumes are then
// removed, since the plain loop stops before them.
int write_step_type0_threads(int s, unsigned nthreads) {
  const int V = m_nvolumes;
  std::vector<int> node_start(static_cast<size_t>(V));
  for (int i = 0, noff = 0; i < V; ++i) {
    node_start[i] = noff;
    noff += m_nodes_per_subvolume[i];
  }
  return run_ordered(
      V, nthreads, [&](int i) { return write_subvolume_step(s, i, node_start[i]); },
      [&](int i, bool done) {
        log_step_subvolume(i);
        if (!done && write_subvolume_step(s, i, node_start[i]) != 0) return false;
        progress_subvolumes(i + 1, V);
        return true;
      },
      [&](int j) {
        std::remove(zorml_file_name(s, j + 1, V).c_str());
        std::remove(zorml_value_file_name(s, j + 1, V).c_str());
      });
}

int write_step_type0(int s) {
  int noff = 0;
  const bool multi_block = Fparam.input_format == 4;
  if (!multi_block) {
    const unsigned nthreads = ordered_helper_threads(m_nvolumes);
    if (nthreads > 0) return write_step_type0_threads(s, nthreads);
  } else if (const unsigned nthreads = ordered_helper_threads(m_nvolumes); nthreads > 0) {
    return write_step_type0_multi_block_threads(s, nthreads, log_step_subvolume);
  }
  for (int i = 0; i < m_nvolumes; ++i) {
    const int ne = m_elems_per_subvolume[i], nn = m_nodes_per_subvolume[i];
    log_step_subvolume(i);
    int rc = multi_block ? write_zorml_xmls_multi(s, i + 1, m_nvolumes, ne, nn)
                         : write_zorml_xmls(s, i + 1, m_nvolumes, ne, nn);
    if (rc != 0) {
      filter_log(FILTER_ERR, "write_zorml_xmls error.\n");
      return 255;
    }
    rc = multi_block && m_nblocks >= 2 ? write_zorml_value_multi(s, i + 1, m_nvolumes, nn, noff)
                                       : write_zorml_value(s, i + 1, m_nvolumes, nn, noff);
    if (rc != 0) {
      filter_log(FILTER_ERR, "write_zorml_value error.\n");
      return 255;
    }
    progress_subvolumes(i + 1, m_nvolumes);
    noff += nn;
  }
  return 0;
}

int write_step_type2(int s) {
  OUT_FILE f;
  if (out_open(f, type2_value_file_name(s), false) != 0) return 255;
  int noff = 0;
  // The value buffer only grows over the sub-volumes of the step; the
  // writer takes the sub-volume's own length from it.
  for (int i = 0; i < m_nvolumes; ++i) {
    const int nn = m_nodes_per_subvolume[i];
    const size_t need = static_cast<size_t>(nn) * static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0);
    if (m_volume_values.size() < need && !try_alloc(m_volume_values, need)) {
      filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
      return 255;
    }
    if (set_value(nn, noff) != 0) {
      filter_log(FILTER_ERR, "set_value error.\n");
      return 255;
    }
    if (write_volume_values(f, nn) != 0) return 255;
    progress_subvolumes(i + 1, m_nvolumes);
    noff += nn;
  }
  std::vector<float>().swap(m_volume_values);
  return out_close(f);
}

int write_step_type1() {
  int noff = 0;
  for (int g = 0; g < Fparam.out_num; ++g)
    for (int i = m_vol_start[g]; i <= m_vol_end[g]; ++i) {
      const int nn = m_nodes_per_subvolume[i];
      if (write_value_per_vol(g, nn, noff) != 0) {
        filter_log(FILTER_ERR, "write_value_per_vol error.\n");
        return 255;
      }
      progress_subvolumes(i + 1, m_nvolumes);
      noff += nn;
    }
  return 0;
}

}  // namespace

int alloc_step_values() {
  const size_t ranges = static_cast<size_t>(m_nsteps > 0 ? m_nsteps : 0) * static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0);
  if (!try_alloc(m_value_max, ranges) || !try_alloc(m_value_min, ranges)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_value_min).\n");
    return 255;
  }
  if (!try_alloc(mt_nulldata, ranges)) {
    filter_log(FILTER_ERR, "can not allocate memory(mt_nulldata).\n");
    return 255;
  }
  if (!try_alloc(mt_nullflag, ranges)) {
    filter_log(FILTER_ERR, "can not allocate memory(mt_nullflag).\n");
    return 255;
  }
  if (!try_alloc(m_values, static_cast<size_t>(m_nnodes) * static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0))) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return 255;
  }
  return 0;
}

int step_loop(const PASS_INFO& pass) {
  if (alloc_step_values() != 0) return 255;
  filter_log(FILTER_LOG, "|||| m_nelemcomponents.\n");
  if (m_nelemcomponents >= 1) {
    if (!try_alloc(m_elem_in_node_num, static_cast<size_t>(m_nnodes)) ||
        !try_alloc(m_elem_in_node_addr, static_cast<size_t>(m_nnodes)) || set_element_in_node() != 0) {
      filter_log(FILTER_ERR, "set_element_in_node error.\n");
      return 255;
    }
  }
  if (Fparam.struct_grid == 1) create_value_file_slots(m_nkinds);

  for (int s = Fparam.start_step; s <= Fparam.end_step; ++s) {
    filter_log(FILTER_LOG, ":::: time_step %d start.\n", s);
    progress_step(s, s - Fparam.start_step + 1, m_nsteps);
    filter_log(FILTER_LOG, "|||| read variable data start.\n");
    if (read_step(pass, s) != 0) return 255;
    filter_log(FILTER_LOG, "|||| read variable data end.\n");

    int rc = 0;
    if (Fparam.file_type == 0)
      rc = write_step_type0(s);
    else if (Fparam.file_type == 2)
      rc = write_step_type2(s);
    else if (Fparam.file_type == 1)
      rc = write_step_type1();
    if (rc != 0) return 255;

    if (pass.multi && Fparam.input_format != 5 && Fparam.temp_delete) {
      // The pass has read this step's intermediate file; it is no longer needed.
      std::string name = Fparam.out_dir + "/" + type_prefix(pass.type, pass.saved_prefix) + format_step(s) +
                         Fparam.in_suffix;
      std::remove(name.c_str());
    }
    filter_log(FILTER_LOG, ":::: time_step %d end.\n", s);
  }

  int rc = Fparam.input_format == 4 ? write_mxv_value_multi() : write_mxv_value();
  if (rc != 0) {
    filter_log(FILTER_ERR, "write_mxv_value error.\n");
    return 255;
  }
  filter_log(FILTER_LOG, "Fparam.file_type %d\n", Fparam.file_type);
  filter_log(FILTER_LOG, "mpidiv_v         %d\n", 1);
  if (Fparam.struct_grid == 1) close_value_file_slots();
  return 0;
}
