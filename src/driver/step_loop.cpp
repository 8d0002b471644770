// Time-step loop: read every step's values, write them per sub-volume in
// the chosen packaging, and complete the information file with the value
// ranges of all steps.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/geometry_beside.h"
#include "driver/input_table.h"
#include "driver/multi_block_threads.h"
#include "driver/rank_output.h"
#include "driver/rank_plan.h"
#include "driver/rank_slices.h"
#include "driver/rank_ucd_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "input/field/struct_grid.h"
#include "output/geometry_writer.h"
#include "output/kinds_writer.h"
#include "output/mxv_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/set_commit.h"
#include "output/zorml_writer.h"
#include "parallel/loop_pool.h"
#include "parallel/ordered_threads.h"
#include "parallel/ranks.h"
#include "partition/subvolume_lists.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

namespace {

int leaf(int i) { return m_ntree - m_nvolumes + i; }

int read_step(const PASS_INFO& pass, int s) { return input_entries().step(pass, s); }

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
        std::remove(set_file_path(zorml_file_name(s, j + 1, V)).c_str());
        std::remove(set_file_path(zorml_value_file_name(s, j + 1, V)).c_str());
      });
}

int write_step_type0(int s) {
  int noff = 0;
  const bool multi_block = input_multi_block();
  if (ranks_divided()) {
    // A process of a divided run writes its own sub-volumes, in order.
  } else if (!multi_block) {
    const unsigned nthreads = ordered_helper_threads(m_nvolumes);
    if (nthreads > 0) return write_step_type0_threads(s, nthreads);
  } else if (const unsigned nthreads = ordered_helper_threads(m_nvolumes); nthreads > 0) {
    return write_step_type0_multi_block_threads(s, nthreads, log_step_subvolume);
  }
  for (int i = 0; i < m_nvolumes; ++i) {
    const int ne = m_elems_per_subvolume[i], nn = m_nodes_per_subvolume[i];
    if (!rank_owns_volume(i)) {
      if (rank_lists_whole()) noff += nn;
      continue;
    }
    log_step_subvolume(i);
    // The descriptors of PLOT3D blocks take each block's counts in the
    // first step; a process that does not convert it takes them in its own.
    if (multi_block && s != Fparam.start_step && s == rank_first_step() &&
        write_zorml_xmls_multi_counts(Fparam.start_step, i + 1, m_nvolumes, ne, nn) != 0) {
      filter_log(FILTER_ERR, "write_zorml_xmls error.\n");
      return 255;
    }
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

// Value blocks of one step for the file_type 1 and 2 loops: helper threads
// gather them ahead into a ring of buffers while the main thread writes
// them in sub-volume order. A sub-volume that a helper could not gather is
// gathered again by the main thread, which reports any failure as the plain
// loop does.
struct VALUE_BLOCKS {
  std::vector<int> node_start;
  unsigned nthreads = 0;
  int window = 0, grain = 1;
  std::vector<std::vector<float>> slots;
  std::vector<size_t> counts;

  // floats_per_node: the most floats a node adds to a block; `items`: the
  // work items of the loop: sub-volumes, or (by_file) groups whose files
  // each helper appends to whole itself, needing no ring. 0, or 255 after
  // the allocation message.
  int init(int64_t floats_per_node, int items, bool by_file) {
    const int V = m_nvolumes;
    node_start.assign(static_cast<size_t>(V), 0);
    int most = 0;
    total_nodes = 0;
    for (int i = 0, noff = 0; i < V; ++i) {
      node_start[i] = noff;
      noff += m_nodes_per_subvolume[i];
      total_nodes += m_nodes_per_subvolume[i];
      if (m_nodes_per_subvolume[i] > most) most = m_nodes_per_subvolume[i];
    }
    nthreads = input_multi_block() ? 0 : by_file ? ordered_file_threads(items) : ordered_helper_threads(items);
    if (nthreads == 0 || by_file) return 0;
    grain = ordered_grain(V, total_nodes);
    window = ordered_window(nthreads, int64_t(4) * most * (floats_per_node > 0 ? floats_per_node : 1), grain);
    if (!try_alloc(slots, static_cast<size_t>(window)) || !try_alloc(counts, static_cast<size_t>(window))) {
      filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
      return 255;
    }
    return 0;
  }
  std::vector<float>& slot(int i) { return slots[static_cast<size_t>(i % window)]; }
  size_t& count(int i) { return counts[static_cast<size_t>(i % window)]; }
  // Node entries of all sub-volumes (set by init).
  int64_t total_nodes = 0;
};

int write_step_type2(int s) {
  OUT_FILE f;
  if (out_open(f, type2_value_file_name(s), false) != 0) return 255;
  VALUE_BLOCKS values;
  if (values.init(m_nkinds, m_nvolumes, false) != 0) return 255;
  out_reserve(f,
              sizeof(float) * static_cast<uint64_t>(std::max(m_nkinds, 0)) * static_cast<uint64_t>(values.total_nodes));
  const int rc = run_ordered(
      m_nvolumes, values.nthreads,
      [&](int i) { return build_volume_values(m_nodes_per_subvolume[i], values.node_start[i], values.slot(i)); },
      [&](int i, bool done) {
        const int nn = m_nodes_per_subvolume[i];
        const size_t n = static_cast<size_t>(nn) * static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0);
        const float* block = nullptr;
        if (done) {
          // A helper's block goes to the file in its own array.
          if (out_write_block(f, values.slot(i), n * sizeof(float)) != 0) return false;
          progress_subvolumes(i + 1, m_nvolumes);
          return true;
        } else {
          // The buffer only grows over the sub-volumes of the step; the
          // writer takes the sub-volume's own length from it.
          if (m_volume_values.size() < n && !try_alloc(m_volume_values, n)) {
            filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
            return false;
          }
          if (set_value(nn, values.node_start[i]) != 0) {
            filter_log(FILTER_ERR, "set_value error.\n");
            return false;
          }
          block = m_volume_values.data();
        }
        if (out_write(f, block, n * sizeof(float)) != 0) return false;
        progress_subvolumes(i + 1, m_nvolumes);
        return true;
      },
      [](int) {}, values.window, values.grain);
  if (rc != 0) return 255;
  std::vector<float>().swap(m_volume_values);
  return out_close(f);
}

// Appends the value blocks of group g's sub-volumes to its file. On a
// helper thread (ahead) the blocks are gathered into the thread's own
// buffer, and a failed append is cut off again so that the main thread can
// append the group anew; on the main thread each failure gets the driver's
// line and every sub-volume its progress.
int append_group_values(int g, const VALUE_BLOCKS& values, bool ahead) {
  auto fail = [ahead] {
    if (!ahead) filter_log(FILTER_ERR, "write_value_per_vol error.\n");
    return 255;
  };
  if (m_vol_start[g] > m_vol_end[g]) return 0;
  OUT_FILE f;
  if (out_open(f, group_file_name(g), true) != 0) return fail();
  thread_local std::vector<float> buf;
  for (int i = m_vol_start[g]; i <= m_vol_end[g]; ++i) {
    const int nn = m_nodes_per_subvolume[i];
    if (nn > 0) {
      if (ahead) {
        size_t n = 0;
        if (build_subvolume_values(Fparam.component, nn, values.node_start[i], buf, n) != 0 ||
            out_write(f, buf.data(), n * sizeof(float)) != 0)
          return fail();
      } else if (write_subvolume_values(f, Fparam.component, nn, values.node_start[i]) != 0) {
        return fail();
      }
    }
    if (!ahead) progress_subvolumes(i + 1, m_nvolumes);
  }
  return out_close(f) == 0 ? 0 : fail();
}

// Size of a file, or -1 when it does not exist.
int64_t file_size(const std::string& name) {
  struct stat st;
  return stat(set_file_path(name).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Puts a group file back to the size it had before this step's append (or
// removes it when it did not exist).
void restore_group(const std::string& name, int64_t size) {
  if (size < 0) {
    std::remove(set_file_path(name).c_str());
  } else if (truncate(set_file_path(name).c_str(), static_cast<off_t>(size)) != 0) {
    filter_log(FILTER_ERR, "can not write %s.\n", name.c_str());
  }
}

// file_type 1 with at least two groups per helper: every helper appends
// to whole group files, side by side with the others, while the main
// thread follows in group order. A group that failed in a helper is cut
// back and appended again by the main thread, which reports the failure as
// the plain loop does; the groups that helpers appended to beyond it are
// cut back to their size before the step.
int write_step_type1_by_group(const VALUE_BLOCKS& values) {
  const int G = Fparam.out_num;
  std::vector<int64_t> before;
  if (!try_alloc(before, static_cast<size_t>(G), int64_t(-1))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
    return 255;
  }
  return run_ordered(
      G, values.nthreads,
      [&](int g) {
        if (m_vol_start[g] > m_vol_end[g]) return 0;
        const std::string name = group_file_name(g);
        before[g] = file_size(name);
        if (append_group_values(g, values, true) == 0) return 0;
        // Muted here; a failure to cut back shows when the main thread
        // appends the group again.
        restore_group(name, before[g]);
        return 255;
      },
      [&](int g, bool done) {
        if (!done) return append_group_values(g, values, false) == 0;
        for (int i = m_vol_start[g]; i <= m_vol_end[g]; ++i) progress_subvolumes(i + 1, m_nvolumes);
        return true;
      },
      [&](int j) {
        if (m_vol_start[j] <= m_vol_end[j]) restore_group(group_file_name(j), before[j]);
      });
}

// Every sub-volume appends its value block to its group's file; the file
// of a group stays open from its first sub-volume to its last.
int write_step_type1() {
  VALUE_BLOCKS values;
  const unsigned helpers = !input_multi_block() ? ordered_file_threads(Fparam.out_num) : 0;
  if (helpers > 0 && Fparam.out_num >= 2 * static_cast<int>(helpers)) {
    if (values.init(m_nkinds, Fparam.out_num, true) != 0) return 255;
    return write_step_type1_by_group(values);
  }
  if (values.init(m_nkinds, m_nvolumes, false) != 0) return 255;
  OUT_FILE f;
  int g = -1;
  auto fail = [] {
    filter_log(FILTER_ERR, "write_value_per_vol error.\n");
    return false;
  };
  const int rc = run_ordered(
      m_nvolumes, values.nthreads,
      [&](int i) {
        const int nn = m_nodes_per_subvolume[i];
        if (nn == 0) {
          values.count(i) = 0;
          return 0;
        }
        return build_subvolume_values(Fparam.component, nn, values.node_start[i], values.slot(i), values.count(i));
      },
      [&](int i, bool done) {
        if (g < 0 || i > m_vol_end[g]) {
          if (g >= 0 && out_close(f) != 0) return fail();
          while (g < 0 || i > m_vol_end[g]) ++g;
          if (out_open(f, group_file_name(g), true) != 0) return fail();
        }
        const int nn = m_nodes_per_subvolume[i];
        if (nn > 0) {
          if (done) {
            if (out_write(f, values.slot(i).data(), values.count(i) * sizeof(float)) != 0) return fail();
          } else if (write_subvolume_values(f, Fparam.component, nn, values.node_start[i]) != 0) {
            return fail();
          }
        }
        progress_subvolumes(i + 1, m_nvolumes);
        return true;
      },
      [](int) {}, values.window, values.grain);
  if (rc != 0) return 255;
  if (out_close(f) != 0) {
    fail();
    return 255;
  }
  return 0;
}

}  // namespace

int alloc_step_values() {
  const size_t ranges =
      static_cast<size_t>(m_nsteps > 0 ? m_nsteps : 0) * static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0);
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
  // The value array is as large as the mesh's coordinates times the kinds:
  // its pages are mapped in on several threads before it is cleared.
  if (!alloc_array_mapped(m_values, static_cast<size_t>(m_nnodes) * static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0),
                          nullptr)) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return 255;
  }
  return 0;
}

int step_loop(const PASS_INFO& pass) {
  if (alloc_step_values() != 0) return 255;
  filter_log(FILTER_LOG, "|||| m_nelemcomponents.\n");
  // Slices of a UCD binary mesh are averaged where they are read.
  if (m_nelemcomponents >= 1 && !rank_ucd_sliced()) {
    if (!try_alloc(m_elem_in_node_num, static_cast<size_t>(m_nnodes)) ||
        !try_alloc(m_elem_in_node_addr, static_cast<size_t>(m_nnodes)) || set_element_in_node() != 0) {
      filter_log(FILTER_ERR, "set_element_in_node error.\n");
      return 255;
    }
  }
  if (Fparam.struct_grid == 1) create_value_file_slots(m_nkinds);

  for (int s = Fparam.start_step; s <= Fparam.end_step; ++s) {
    if (!rank_owns_step(s)) continue;
    filter_log(FILTER_LOG, ":::: time_step %d start.\n", s);
    progress_step(s, s - Fparam.start_step + 1, m_nsteps);
    filter_log(FILTER_LOG, "|||| read variable data start.\n");
    if (read_step(pass, s) != 0) return 255;
    filter_log(FILTER_LOG, "|||| read variable data end.\n");

    int rc = 0;
    if (Fparam.file_type == 0)
      rc = write_step_type0(s);
    else if (ranks_divided())
      rc = rank_write_step(s);
    else if (Fparam.file_type == 2)
      rc = write_step_type2(s);
    else if (Fparam.file_type == 1)
      rc = write_step_type1();
    if (rc != 0) return 255;

    if (pass.multi && input_row().type_split == KindTypeSplit::FILES && Fparam.temp_delete && !ranks_divided()) {
      // The pass has read this step's intermediate file; it is no longer
      // needed, unless the run has in fact ended at its geometry files.
      if (geometry_beside_settle() != 0) return 255;
      std::string name =
          Fparam.out_dir + "/" + type_prefix(pass.type, pass.saved_prefix) + format_step(s) + Fparam.in_suffix;
      std::remove(name.c_str());
    }
    filter_log(FILTER_LOG, ":::: time_step %d end.\n", s);
  }

  if (ranks_divided()) {
    // Every process has read the pass's intermediate files; process 0
    // removes them once all are done.
    ranks_barrier();
    if (pass.multi && input_row().type_split == KindTypeSplit::FILES && Fparam.temp_delete && rank_writes_mxv())
      for (int s = Fparam.start_step; s <= Fparam.end_step; ++s)
        std::remove(
            (Fparam.out_dir + "/" + type_prefix(pass.type, pass.saved_prefix) + format_step(s) + Fparam.in_suffix)
                .c_str());
    rank_share_ranges();
  }
  if (rank_writes_mxv()) {
    int rc = input_multi_block() ? write_mxv_value_multi() : write_mxv_value();
    if (rc != 0) {
      filter_log(FILTER_ERR, "write_mxv_value error.\n");
      return 255;
    }
  }
  // The names of the kinds go beside the information file once it is whole.
  if (rank_writes_mxv() && (!input_multi_block() || m_block == m_nblocks - 1) && write_kinds_json() != 0) {
    filter_log(FILTER_ERR, "write_kinds_json error.\n");
    return 255;
  }
  filter_log(FILTER_LOG, "Fparam.file_type %d\n", Fparam.file_type);
  filter_log(FILTER_LOG, "mpidiv_v         %d\n", m_rank_plan.volume_div);
  if (Fparam.struct_grid == 1) close_value_file_slots();
  return 0;
}
