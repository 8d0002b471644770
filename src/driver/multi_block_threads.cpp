#include "driver/multi_block_threads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/local_numbers.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "output/geometry_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/zorml_writer.h"
#include "parallel/ordered_threads.h"
#include "state/mesh_state.h"

namespace {

int leaf(int i) { return m_ntree - m_nvolumes + i; }

// What a file was before a sub-volume's work touched it: its length when
// the work appends to it, or nothing (the work creates it anew).
struct FILE_MARK {
  std::string name;
  int64_t length = -1;  // -1: the file is removed to undo the work
};

void mark_file(std::vector<FILE_MARK>& marks, std::string name, bool append) {
  FILE_MARK m;
  m.name = std::move(name);
  struct stat st;
  if (append && stat(m.name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m.length = static_cast<int64_t>(st.st_size);
  marks.push_back(std::move(m));
}

// Puts the marked files back: appended files to their earlier length,
// created files away.
void restore_files(const std::vector<FILE_MARK>& marks) {
  for (const FILE_MARK& m : marks) {
    // unlink leaves a directory of that name in place, as the failed
    // open did.
    if (m.length < 0)
      unlink(m.name.c_str());
    else if (truncate(m.name.c_str(), static_cast<off_t>(m.length)) != 0)
      filter_log(FILTER_ERR, "can not restore %s to %lld bytes.\n", m.name.c_str(), static_cast<long long>(m.length));
  }
}

}  // namespace

int write_type0_multi_block_threads(unsigned nthreads) {
  const int V = m_nvolumes;
  std::vector<int> node_start(static_cast<size_t>(V)), elem_start(static_cast<size_t>(V));
  for (int i = 0, noff = 0, eoff = 0; i < V; ++i) {
    node_start[i] = noff;
    elem_start[i] = eoff;
    noff += m_nodes_per_subvolume[i];
    eoff += m_elems_per_subvolume[i];
  }
  const bool append = m_block > 0;
  const std::vector<int> offset_before(m_volume_node_offset.begin(), m_volume_node_offset.begin() + V);
  std::vector<std::vector<FILE_MARK>> marks(static_cast<size_t>(V));
  auto write = [&](int i, const LOCAL_NUMBERS& local) {
    return write_geom(i + 1, leaf(i), m_elems_per_subvolume[i], m_nodes_per_subvolume[i], node_start[i], elem_start[i],
                      local);
  };
  auto undo = [&](int i) {
    restore_files(marks[i]);
    m_volume_node_offset[i] = offset_before[i];
  };
  // A helper takes the sub-volume's local numbers from a table of its own,
  // since m_nodes_trans is the main thread's.
  auto helper_write = [&](int i) {
    mark_file(marks[i], geom_coord_file_name(i + 1, V), append);
    mark_file(marks[i], geom_connect_file_name(i + 1, V), append);
    const int rc = with_local_numbers(i, node_start[i], [&](const LOCAL_NUMBERS& local) { return write(i, local); });
    if (rc != 0) undo(i);
    return rc;
  };
  return run_ordered(
      V, nthreads, helper_write,
      [&](int i, bool done) {
        return commit_subvolume_geom(i, done, node_start[i], [&] { return write(i, LOCAL_NUMBERS()); });
      },
      undo);
}

int write_step_type0_multi_block_threads(int s, unsigned nthreads, void (*log_subvolume)(int)) {
  const int V = m_nvolumes;
  std::vector<int> node_start(static_cast<size_t>(V));
  for (int i = 0, noff = 0; i < V; ++i) {
    node_start[i] = noff;
    noff += m_nodes_per_subvolume[i];
  }
  // Two or more blocks gather each sub-volume's values in temporary files
  // (one per kind, or one for a selected component), appended to by every
  // block; the last block also writes the value file from them.
  const bool merged = m_nblocks >= 2;
  const bool last = m_block == m_nblocks - 1;
  const int ntmp = Fparam.component < 0 ? m_nkinds : (m_nkinds > 0 ? 1 : 0);
  std::vector<std::vector<FILE_MARK>> marks(static_cast<size_t>(V));
  auto write_values = [&](int i, bool quiet) {
    const int nn = m_nodes_per_subvolume[i];
    if (!merged) return write_zorml_value(s, i + 1, V, nn, node_start[i]);
    return quiet ? write_zorml_value_multi_quiet(s, i + 1, V, nn, node_start[i])
                 : write_zorml_value_multi(s, i + 1, V, nn, node_start[i]);
  };
  // While the last of two or more blocks is converted, helpers also write
  // the descriptors (from the totals of the earlier blocks), and the main
  // thread only adds the block's counts to the totals.
  const bool descriptors_ahead = merged && last && m_block >= 1;
  auto helper_write = [&](int i) {
    std::vector<FILE_MARK>& m = marks[i];
    if (descriptors_ahead) {
      mark_file(m, zorml_file_name(s, i + 1, V), false);
      if (write_zorml_xmls_multi_ahead(s, i + 1, V, m_elems_per_subvolume[i], m_nodes_per_subvolume[i]) != 0) {
        restore_files(m);
        return 255;
      }
    }
    if (merged)
      for (int k = 0; k < ntmp; ++k) mark_file(m, zorml_value_tmp_file_name(s, i + 1, V, k), m_block > 0);
    if (!merged || last) mark_file(m, zorml_value_file_name(s, i + 1, V), false);
    const int rc = write_values(i, true);
    if (rc != 0) restore_files(m);
    return rc;
  };
  return run_ordered(
      V, nthreads, helper_write,
      [&](int i, bool done) {
        log_subvolume(i);
        const int ne = m_elems_per_subvolume[i], nn = m_nodes_per_subvolume[i];
        const int rc = done && descriptors_ahead ? write_zorml_xmls_multi_counts(s, i + 1, V, ne, nn)
                                                 : write_zorml_xmls_multi(s, i + 1, V, ne, nn);
        if (rc != 0) {
          // The plain loop stops before this sub-volume's values.
          if (done) restore_files(marks[i]);
          filter_log(FILTER_ERR, "write_zorml_xmls error.\n");
          return false;
        }
        if (done) {
          if (merged && last) std::fputs("\nConcatenating multi grid components...\n", stdout);
        } else if (write_values(i, false) != 0) {
          filter_log(FILTER_ERR, "write_zorml_value error.\n");
          return false;
        }
        progress_subvolumes(i + 1, V);
        return true;
      },
      [&](int j) { restore_files(marks[j]); });
}
