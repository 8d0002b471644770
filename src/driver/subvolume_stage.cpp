// Sub-volume set-up and geometry output: octree, distribution, per-sub-
// volume node lists, the geometry files of the chosen packaging, the boxes
// of structured sub-volumes and the head of the information file.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/coordinate_check.h"
#include "driver/driver_stages.h"
#include "driver/geometry_beside.h"
#include "driver/input_table.h"
#include "driver/local_numbers.h"
#include "driver/multi_block_threads.h"
#include "driver/output_plan.h"
#include "driver/rank_output.h"
#include "driver/rank_plan.h"
#include "driver/rank_slices.h"
#include "driver/rank_struct_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "frame/run_report.h"
#include "output/geometry_writer.h"
#include "output/mxv_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/set_commit.h"
#include "parallel/loop_pool.h"
#include "parallel/ordered_threads.h"
#include "partition/distribution.h"
#include "partition/octree.h"
#include "partition/subvolume_lists.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

namespace {

int leaf(int i) { return m_ntree - m_nvolumes + i; }

// file_type 1: consecutive sub-volume ranges of a round-robin deal over
// the groups.
int make_groups() {
  if (Fparam.out_num < 0) {
    filter_log(FILTER_ERR, "file_number %d is not a number of output files.\n", Fparam.out_num);
    return 255;
  }
  if (Fparam.out_num == 0) Fparam.out_num = m_nvolumes;
  const int G = Fparam.out_num;
  if (!try_alloc(m_vol_start, static_cast<size_t>(G)) || !try_alloc(m_vol_end, static_cast<size_t>(G)) ||
      !try_alloc(m_vol_num, static_cast<size_t>(G))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_vol_num).\n");
    return 255;
  }
  for (int g = 0; g < G; ++g) m_vol_num[g] = m_nvolumes / G + (g < m_nvolumes % G ? 1 : 0);
  int start = 0;
  for (int g = 0; g < G; ++g) {
    m_vol_start[g] = start;
    m_vol_end[g] = start + m_vol_num[g] - 1;
    start = m_vol_end[g] + 1;
  }
  std::vector<int>().swap(m_vol_num);
  return 0;
}

void drop_blocks() {
  std::vector<float>().swap(m_subvolume_coord);
  std::vector<int>().swap(m_subvolume_connect);
}

// Where each sub-volume's nodes and elements start in m_subvolume_nodes
// and m_subvolume_elems.
void subvolume_starts(std::vector<int>& node_start, std::vector<int>& elem_start) {
  const int V = m_nvolumes;
  node_start.assign(static_cast<size_t>(V), 0);
  elem_start.assign(static_cast<size_t>(V), 0);
  for (int i = 0, noff = 0, eoff = 0; i < V; ++i) {
    node_start[i] = noff;
    elem_start[i] = eoff;
    noff += m_nodes_per_subvolume[i];
    eoff += m_elems_per_subvolume[i];
  }
}

// Helper threads may build sub-volumes side by side only in a plain
// single-block pass: PLOT3D blocks carry node offsets across blocks, and
// mixed-type passes group their elements on the way.
bool helpers_may_build() {
  long long total_elems = 0;
  for (int i = 0; i < m_nvolumes; ++i) total_elems += m_elems_per_subvolume[i];
  return !input_multi_block() && Fparam.mult_element_type == 0 &&
         static_cast<long long>(m_subvolume_elems.size()) >= total_elems;
}

// Coordinate and connection files of every sub-volume, written by helper
// threads ahead of the main thread (see run_ordered), which writes the
// progress in sub-volume order and, for a sub-volume that failed in a
// helper, writes it again itself so that the failure is reported as the
// plain loop reports it.
int write_type0_threads(unsigned nthreads, const std::vector<char>& rows) {
  const int V = m_nvolumes;
  std::vector<int> node_start, elem_start;
  subvolume_starts(node_start, elem_start);
  auto write = [&](int i, const LOCAL_NUMBERS& local) {
    return write_geom(i + 1, leaf(i), m_elems_per_subvolume[i], m_nodes_per_subvolume[i], node_start[i], elem_start[i],
                      local);
  };
  return run_ordered(
      V, nthreads,
      [&](int i) {
        return with_local_numbers(
            i, node_start[i], [&](const LOCAL_NUMBERS& local) { return write(i, local); }, elem_start[i], &rows);
      },
      [&](int i, bool done) {
        return commit_subvolume_geom(i, done, node_start[i], [&] { return write(i, LOCAL_NUMBERS()); });
      },
      [&](int j) {
        std::remove(set_file_path(geom_coord_file_name(j + 1, V)).c_str());
        std::remove(set_file_path(geom_connect_file_name(j + 1, V)).c_str());
      });
}

// `rows`: what the list pass found (count_in_all_subvolumes).
int write_type0(const std::vector<char>& rows) {
  filter_log(FILTER_LOG, "|||| output (file_type=0) start.\n");
  // Helper threads need a plain single-block pass: PLOT3D blocks carry node
  // offsets across blocks, and mixed-type passes group their elements on
  // the way.
  long long total_elems = 0;
  for (int i = 0; i < m_nvolumes; ++i) total_elems += m_elems_per_subvolume[i];
  const unsigned nthreads = ranks_divided() ? 0 : ordered_helper_threads(m_nvolumes);
  if (nthreads > 0 && input_multi_block() && Fparam.mult_element_type == 0 &&
      static_cast<long long>(m_subvolume_elems.size()) >= total_elems &&
      m_volume_node_offset.size() >= static_cast<size_t>(m_nvolumes)) {
    if (write_type0_multi_block_threads(nthreads) != 0) return 255;
    filter_log(FILTER_LOG, "|||| output (file_type=0) end.\n");
    return 0;
  }
  if (nthreads > 0 && !input_multi_block() && Fparam.mult_element_type == 0 &&
      static_cast<long long>(m_subvolume_elems.size()) >= total_elems) {
    if (write_type0_threads(nthreads, rows) != 0) return 255;
    filter_log(FILTER_LOG, "|||| output (file_type=0) end.\n");
    return 0;
  }
  int noff = 0, eoff = 0;
  for (int i = 0; i < m_nvolumes; ++i) {
    // A process of a divided run writes the geometry of its own sub-volumes.
    if (ranks_divided() && (!rank_writes_geometry() || !rank_owns_volume(i))) {
      if (rank_lists_whole()) {
        noff += m_nodes_per_subvolume[i];
        eoff += m_elems_per_subvolume[i];
      }
      continue;
    }
    if (!fill_nodes_trans(noff, m_nodes_per_subvolume[i])) return 255;
    if (write_geom(i + 1, leaf(i), m_elems_per_subvolume[i], m_nodes_per_subvolume[i], noff, eoff) != 0) {
      filter_log(FILTER_ERR, "write_geom error.\n");
      return 255;
    }
    progress_subvolumes(i + 1, m_nvolumes);
    noff += m_nodes_per_subvolume[i];
    eoff += m_elems_per_subvolume[i];
  }
  filter_log(FILTER_LOG, "|||| output (file_type=0) end.\n");
  return 0;
}

// One sub-volume's coordinate and connection blocks, built by a helper.
struct GEOM_SLOT {
  std::vector<float> coord;
  std::vector<int> connect;
  size_t nconns = 0;
};

// Sub-volume geometry blocks for the file_type 1 and 2 loops: helper
// threads build them ahead into a ring of slots while the main thread
// writes them in sub-volume order. A sub-volume that a helper could not
// build is built again on the main thread through m_nodes_trans and the
// m_subvolume_* buffers, which reports any failure as the plain loop does.
struct GEOM_BLOCKS {
  explicit GEOM_BLOCKS(const std::vector<char>& found) : rows(found) {}
  const std::vector<char>& rows;  // what the list pass found
  std::vector<int> node_start, elem_start;
  unsigned nthreads = 0;
  int window = 0, grain = 1;
  std::vector<GEOM_SLOT> slots;

  // `items`: the work items of the loop: sub-volumes, or (by_file) groups
  // whose files each helper writes whole itself, needing no ring. 0, or
  // 255 after the allocation message.
  int init(int items, bool by_file) {
    subvolume_starts(node_start, elem_start);
    nthreads = !helpers_may_build() ? 0 : by_file ? ordered_file_threads(items) : ordered_helper_threads(items);
    if (nthreads == 0 || by_file) return 0;
    int64_t most = 0;
    for (int i = 0; i < m_nvolumes; ++i) {
      const int64_t bytes = int64_t(12) * m_nodes_per_subvolume[i] + int64_t(4) * m_conns_per_subvolume[i];
      if (bytes > most) most = bytes;
    }
    int64_t total_nodes = 0;
    for (int i = 0; i < m_nvolumes; ++i) total_nodes += m_nodes_per_subvolume[i];
    grain = ordered_grain(m_nvolumes, total_nodes);
    window = ordered_window(nthreads, most, grain);
    if (!try_alloc(slots, static_cast<size_t>(window))) {
      filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_connect).\n");
      return 255;
    }
    return 0;
  }
  // Helper work: builds sub-volume i's blocks into its slot.
  int build(int i) {
    if (m_nodes_per_subvolume[i] == 0) return 0;
    GEOM_SLOT& slot = slots[static_cast<size_t>(i % window)];
    return with_local_numbers(
        i, node_start[i],
        [&](const LOCAL_NUMBERS& local) {
          return build_geom_blocks(leaf(i), m_nodes_per_subvolume[i], m_elems_per_subvolume[i], node_start[i],
                                   elem_start[i], slot.coord, slot.connect, slot.nconns, local);
        },
        elem_start[i], &rows);
  }
  // The blocks of sub-volume i (nodes > 0) for the main thread to write:
  // the helper's slot, or the m_subvolume_* buffers built here. False after
  // the message of a failed build.
  bool blocks(int i, bool done, const float*& coord, const int*& connect) {
    if (done) {
      const GEOM_SLOT& slot = slots[static_cast<size_t>(i % window)];
      coord = slot.coord.data();
      connect = slot.connect.data();
      return true;
    }
    if (!fill_nodes_trans(node_start[i], m_nodes_per_subvolume[i])) return false;
    if (build_subvolume_blocks(i, node_start[i], elem_start[i]) != 0) return false;
    coord = m_subvolume_coord.data();
    connect = m_subvolume_connect.data();
    return true;
  }
};

int write_coords(OUT_FILE& f, const float* coord, int nnodes) {
  return out_write(f, coord, 3 * static_cast<size_t>(nnodes) * sizeof(float));
}

int write_connects(OUT_FILE& f, const int* connect, int nconns) {
  return out_write(f, connect, static_cast<size_t>(nconns) * sizeof(int));
}

int write_type2(const std::vector<char>& rows) {
  filter_log(FILTER_LOG, "|||| output (file_type=2) start.\n");
  OUT_FILE coord, conn;
  if (out_open(coord, type2_coord_file_name(), false) != 0) return 255;
  if (out_open(conn, type2_connect_file_name(), false) != 0) return 255;
  uint64_t nodes = 0, conns = 0;
  for (int i = 0; i < m_nvolumes; ++i) {
    if (m_nodes_per_subvolume[i] <= 0) continue;
    nodes += static_cast<uint64_t>(m_nodes_per_subvolume[i]);
    conns += static_cast<uint64_t>(std::max(m_conns_per_subvolume[i], 0));
  }
  out_reserve(coord, 3 * sizeof(float) * nodes);
  out_reserve(conn, sizeof(int) * conns);
  GEOM_BLOCKS geom(rows);
  if (geom.init(m_nvolumes, false) != 0) return 255;
  const int rc = run_ordered(
      m_nvolumes, geom.nthreads, [&](int i) { return geom.build(i); },
      [&](int i, bool done) {
        const int nnodes = m_nodes_per_subvolume[i];
        if (nnodes > 0 && done) {
          // A helper's blocks go to the files in their own arrays.
          GEOM_SLOT& slot = geom.slots[static_cast<size_t>(i % geom.window)];
          if (out_write_block(coord, slot.coord, 3 * static_cast<size_t>(nnodes) * sizeof(float)) != 0 ||
              out_write_block(conn, slot.connect, static_cast<size_t>(m_conns_per_subvolume[i]) * sizeof(int)) != 0)
            return false;
        } else if (nnodes > 0) {
          const float* c = nullptr;
          const int* e = nullptr;
          if (!geom.blocks(i, done, c, e)) return false;
          if (write_coords(coord, c, nnodes) != 0 || write_connects(conn, e, m_conns_per_subvolume[i]) != 0)
            return false;
        }
        progress_subvolumes(i + 1, m_nvolumes);
        return true;
      },
      [](int) {}, geom.window, geom.grain);
  if (rc != 0) return 255;
  drop_blocks();
  if (out_close(coord) != 0 || out_close(conn) != 0) return 255;
  filter_log(FILTER_LOG, "|||| output (file_type=2) end.\n");
  return 0;
}

// One group file: its header, then per sub-volume the connection and
// coordinate blocks. On a helper thread (local) the blocks are built with
// the thread's own local numbers; on the main thread through m_nodes_trans,
// with the progress after every sub-volume.
int write_group_file(GEOM_BLOCKS& geom, int g, bool local) {
  OUT_FILE f;
  if (out_open(f, group_file_name(g), false) != 0 || write_group_header(f, g) != 0) return 255;
  thread_local GEOM_SLOT slot;
  for (int i = m_vol_start[g]; i <= m_vol_end[g]; ++i) {
    const int nnodes = m_nodes_per_subvolume[i];
    if (nnodes > 0) {
      const float* c = nullptr;
      const int* e = nullptr;
      if (local) {
        const int rc = with_local_numbers(i, geom.node_start[i], [&](const LOCAL_NUMBERS& local) {
          return build_geom_blocks(leaf(i), nnodes, m_elems_per_subvolume[i], geom.node_start[i], geom.elem_start[i],
                                   slot.coord, slot.connect, slot.nconns, local);
        });
        if (rc != 0) return 255;
        c = slot.coord.data();
        e = slot.connect.data();
      } else if (!geom.blocks(i, false, c, e)) {
        return 255;
      }
      if (write_connects(f, e, m_conns_per_subvolume[i]) != 0 || write_coords(f, c, nnodes) != 0) return 255;
    }
    if (!local) progress_subvolumes(i + 1, m_nvolumes);
  }
  return out_close(f);
}

// file_type 1 with at least two groups per helper thread: every helper writes
// whole group files, side by side with the others, while the main thread
// follows in group order; a group that failed in a helper is written again
// by the main thread, which reports the failure as the plain loop does, and
// the files that helpers wrote for later groups are removed.
int write_type1_by_group(GEOM_BLOCKS& geom) {
  return run_ordered(
      Fparam.out_num, geom.nthreads, [&](int g) { return write_group_file(geom, g, true); },
      [&](int g, bool done) {
        if (!done) return write_group_file(geom, g, false) == 0;
        for (int i = m_vol_start[g]; i <= m_vol_end[g]; ++i) progress_subvolumes(i + 1, m_nvolumes);
        return true;
      },
      [&](int j) { std::remove(set_file_path(group_file_name(j)).c_str()); });
}

int write_type1(const std::vector<char>& rows) {
  filter_log(FILTER_LOG, "|||| output (file_type=1) start.\n");
  GEOM_BLOCKS geom(rows);
  const unsigned helpers = ordered_file_threads(Fparam.out_num);
  const bool by_group = helpers > 0 && Fparam.out_num >= 2 * static_cast<int>(helpers);
  if (geom.init(by_group ? Fparam.out_num : m_nvolumes, by_group) != 0) return 255;
  if (by_group && geom.nthreads > 0) {
    if (write_type1_by_group(geom) != 0) return 255;
    drop_blocks();
    filter_log(FILTER_LOG, "|||| output (file_type=1) end.\n");
    return 0;
  }
  // The group files are written one after the other, each opened with its
  // header before its first sub-volume and closed after its last; groups
  // without sub-volumes get the header alone.
  OUT_FILE f;
  int g = -1;
  auto next_group = [&]() {
    if (g >= 0 && out_close(f) != 0) return false;
    ++g;
    return out_open(f, group_file_name(g), false) == 0 && write_group_header(f, g) == 0;
  };
  const int rc = run_ordered(
      m_nvolumes, geom.nthreads, [&](int i) { return geom.build(i); },
      [&](int i, bool done) {
        while (g < 0 || i > m_vol_end[g])
          if (!next_group()) return false;
        const int nnodes = m_nodes_per_subvolume[i];
        if (nnodes > 0) {
          const float* c = nullptr;
          const int* e = nullptr;
          if (!geom.blocks(i, done, c, e)) return false;
          if (write_connects(f, e, m_conns_per_subvolume[i]) != 0 || write_coords(f, c, nnodes) != 0) return false;
        }
        progress_subvolumes(i + 1, m_nvolumes);
        return true;
      },
      [](int) {}, geom.window, geom.grain);
  if (rc != 0) return 255;
  while (g < Fparam.out_num - 1)
    if (!next_group()) return 255;
  if (out_close(f) != 0) return 255;
  drop_blocks();
  filter_log(FILTER_LOG, "|||| output (file_type=1) end.\n");
  return 0;
}

// Structured sub-volumes: the leaf boxes become the bounding boxes of the
// sub-volumes' nodes (empty sub-volumes get an inverted largest box).
// Consecutive sub-volumes are shared out to several threads; each box is
// made by one of them, over its nodes in order.
void structured_boxes() {
  std::vector<int64_t> first(static_cast<size_t>(m_nvolumes) + 1, 0);
  for (int i = 0; i < m_nvolumes; ++i)
    first[static_cast<size_t>(i) + 1] = first[static_cast<size_t>(i)] + m_nodes_per_subvolume[i];
  const int64_t nodes = first[static_cast<size_t>(m_nvolumes)];
  const int64_t per = m_nvolumes > 0 ? nodes / m_nvolumes : 0;
  const unsigned k = parallel_chunks(m_nvolumes, per > 0 ? std::max<int64_t>(1, (int64_t(1) << 16) / per) : m_nvolumes);
  parallel_for_chunks(m_nvolumes, k, [&first](int64_t b, int64_t e, unsigned) {
    for (int64_t i = b; i < e; ++i) {
      float l[3], h[3];
      subvolume_nodes_box(first[static_cast<size_t>(i)], m_nodes_per_subvolume[i], l, h);
      OCTREE_NODE& node = m_octree[leaf(static_cast<int>(i))];
      for (int a = 0; a < 3; ++a) {
        node.min[a] = l[a];
        node.max[a] = h[a];
      }
    }
  });
}

int write_mxv_of_extent() { return write_mxv(m_min, m_max); }
int write_mxv_multi_of_extent() { return write_mxv_multi(m_min, m_max); }

}  // namespace

// Builds the sub-volume's coordinate and connection blocks in the
// per-sub-volume buffers. The buffers only grow, so that the loop over the
// sub-volumes does not allocate and release (and fault in) them again for
// every sub-volume; the writers take only the sub-volume's own length.
void subvolume_nodes_box(int64_t first, int64_t count, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) lo[a] = FLT_MAX, hi[a] = -FLT_MAX;
  for (int64_t n = first; n < first + count; ++n) {
    const float* c = &m_coords[static_cast<size_t>(m_subvolume_nodes[static_cast<size_t>(n)]) * 3];
    for (int a = 0; a < 3; ++a) {
      if (c[a] < lo[a]) lo[a] = c[a];
      if (c[a] > hi[a]) hi[a] = c[a];
    }
  }
}

int build_subvolume_blocks(int i, int node_start, int elem_start) {
  const int nnodes = m_nodes_per_subvolume[i];
  const size_t ncoords = static_cast<size_t>(nnodes) * 3;
  const size_t nconns = static_cast<size_t>(m_conns_per_subvolume[i]);
  if ((m_subvolume_coord.size() < ncoords && !try_alloc(m_subvolume_coord, ncoords)) ||
      (m_subvolume_connect.size() < nconns && !try_alloc(m_subvolume_connect, nconns))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_connect).\n");
    return 255;
  }
  if (set_geom(leaf(i), nnodes, m_elems_per_subvolume[i], node_start, elem_start) != 0) {
    filter_log(FILTER_ERR, "set_geom error.\n");
    return 255;
  }
  return 0;
}

int subvolume_stage() {
  if (create_tree_struct(Fparam.n_layer, m_min, m_max) != 0) {
    filter_log(FILTER_ERR, "create_tree_struct error.\n");
    return 255;
  }
  if (Fparam.file_type == 1 && make_groups() != 0) return 255;

  // Large arrays get their pages mapped in on several threads before they
  // are filled (reserve_mapped only prepares; failures are reported below).
  (void)reserve_mapped(m_elem_volume, static_cast<size_t>(m_nelements));
  if (!try_alloc(m_elem_volume, static_cast<size_t>(m_nelements)) ||
      !try_alloc(m_elems_per_subvolume, static_cast<size_t>(m_nvolumes))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_octree).\n");
    return 255;
  }
  if (!struct_cells_implicit()) {
    if ((rank_struct_sliced() ? rank_struct_distribution() : distribution_unstructure()) != 0) {
      filter_log(FILTER_ERR, "distribution_unstructure error.\n");
      return 255;
    }
  } else if (distribution_structure() != 0) {
    filter_log(FILTER_ERR, "distribution_structure error.\n");
    return 255;
  }
  std::vector<int>().swap(m_node_volume);

  long long total_elems = 0;
  for (int i = 0; i < m_nvolumes; ++i) total_elems += m_elems_per_subvolume[i];

  // A grid read in slabs keeps its coordinates.
  if (rank_struct_sliced()) {
    rank_struct_again();
  } else if (Fparam.struct_grid == 1 && Fparam.ndim == 3 && input_entries().grid_coords(true) != 0) {
    filter_log(FILTER_ERR, "can not read struct grid.).\n");
    return 255;
  }
  // An irregular grid's coordinates are read only now.
  if (Fparam.struct_grid == 1 && Fparam.ndim == 3 && Fparam.field.find("irregular") != std::string::npos &&
      check_finite_coordinates("") != 0)
    return 255;
  if (!try_alloc(m_conns_per_subvolume, static_cast<size_t>(m_nvolumes)) ||
      !try_alloc(m_nodes_per_subvolume, static_cast<size_t>(m_nvolumes))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_nodes_per_subvolume).\n");
    return 255;
  }
  // The element blocks are kept for mixed meshes too: their writers walk
  // each sub-volume's elements in increasing index.
  prov_len_e = static_cast<int>(total_elems);
  // With one thread of work the lists are flagged in m_nodeflag and every
  // sub-volume is numbered through m_nodes_trans. The threaded passes use
  // flags and numbers of their own: then the two arrays are made only when
  // the main thread has to do such work itself.
  if (parallel_workers() < 2) {
    (void)reserve_mapped(m_nodes_trans, static_cast<size_t>(m_nnodes));
    (void)reserve_mapped(m_nodeflag, static_cast<size_t>(m_nnodes));
    if (!try_alloc(m_nodes_trans, static_cast<size_t>(m_nnodes)) ||
        !try_alloc(m_nodeflag, static_cast<size_t>(m_nnodes))) {
      filter_log(FILTER_ERR, "can not allocate memory(m_nodes_trans & m_nodeflag).\n");
      return 255;
    }
  }

  filter_log(FILTER_LOG, "|||| set sub-volume informations start.\n");
  long long noff = 0, eoff = 0;
  std::vector<char> rows;
  if (count_in_all_subvolumes(noff, eoff, rows) != 0) return 255;
  filter_log(FILTER_LOG, "     rank_nodes  : %lld, rank_elems  : %lld\n", noff, eoff);
  filter_log(FILTER_LOG, "|||| set sub-volume informations end.\n");
  rank_plan_volumes();
  rank_share_counts();
  std::vector<char>().swap(m_nodeflag);
  std::vector<std::vector<int>>().swap(m_volume_elems);

  if (noff >= 1 && noff < prov_len) {
    if (realloc_work(static_cast<int>(noff)) != 0) {
      filter_log(FILTER_ERR, "realloc_work error.\n");
      return 255;
    }
    prov_len = static_cast<int>(noff);
  }
  if (rank_with_totals(output_plan_check) != 0) return 255;
  if (g_report.plan) return 0;

  // The local numbers and element lists are needed only by the geometry
  // files.
  auto drop_lists = [] {
    std::vector<int>().swap(m_nodes_trans);
    std::vector<int>().swap(m_subvolume_trans);
    std::vector<int>().swap(m_subvolume_elems);
    if (Fparam.avsucd == 1) std::vector<int>().swap(m_cell_origin);
  };
  int rc = 0;
  if (ranks_divided() && rank_make_shared_files() != 0) return 255;
  if (Fparam.file_type == 0) {
    rc = write_type0(rows);
  } else if (ranks_divided()) {
    rc = rank_write_geometry();
  } else if (Fparam.file_type == 2 && geometry_beside_allowed()) {
    // The thread takes the list pass's rows and frees the lists itself.
    rc = geometry_beside_start([found = std::move(rows), drop_lists] {
      if (write_type2(found) != 0) return 255;
      drop_lists();
      return 0;
    });
    if (rc != 0) return 255;
  } else if (Fparam.file_type == 2) {
    rc = write_type2(rows);
  } else if (Fparam.file_type == 1) {
    rc = write_type1(rows);
  }
  if (rc != 0) return 255;
  if (!(Fparam.file_type == 2 && geometry_beside_allowed())) drop_lists();

  if (Fparam.struct_grid == 1 && !rank_struct_sliced()) structured_boxes();
  if (Fparam.struct_grid == 1 && rank_struct_sliced() && rank_struct_boxes() != 0) return 255;

  if (!rank_writes_mxv()) return 0;
  filter_log(FILTER_LOG, "|||| output mxv file start.\n");
  int mrc = rank_with_totals(input_multi_block() ? write_mxv_multi_of_extent : write_mxv_of_extent);
  if (mrc != 0) {
    filter_log(FILTER_ERR, "write_mxv error.\n");
    return 255;
  }
  filter_log(FILTER_LOG, "|||| output mxv file end.\n");
  return 0;
}
