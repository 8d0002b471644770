/*
 * Writes one process's share of files that several processes fill together, for file types 1 and
 * 2. Each process handles the sub-volumes from rank_volume_begin() up to rank_volume_end() and
 * works out from the node and connection counts at which byte its part starts, so those counts
 * must agree on all processes. rank_make_shared_files() comes first and has process 0 create the
 * files; geometry and step values are then written in place. rank_share_ranges() hands each step
 * group's value ranges to the other processes.
 */
#include "driver/rank_output.h"

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/local_numbers.h"
#include "driver/rank_plan.h"
#include "driver/rank_set.h"
#include "driver/rank_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "output/geometry_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "parallel/ranks.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

namespace {

// A negative count is taken as 0, so it cannot pull a file offset backwards.
int64_t nodes_of(int i) { return m_nodes_per_subvolume[i] > 0 ? m_nodes_per_subvolume[i] : 0; }

// Bytes of sub-volume i's coordinate and connection blocks.
int64_t coord_bytes(int i) { return 12 * nodes_of(i); }
// The geometry writers skip a sub-volume without nodes, connections included. It has to count as 0
// bytes here, or everything behind it would be shifted.
int64_t connect_bytes(int i) { return nodes_of(i) > 0 ? 4 * int64_t(m_conns_per_subvolume[i]) : 0; }

// Where each sub-volume's nodes and elements start in the lists (which
// begin at sub-volume rank_list_base()).
void list_starts(std::vector<int>& node_start, std::vector<int>& elem_start) {
  node_start.assign(static_cast<size_t>(m_nvolumes), 0);
  elem_start.assign(static_cast<size_t>(m_nvolumes), 0);
  // Entries below the base stay 0 and have no meaning. With base 2 and 5 and 7 nodes in
  // sub-volumes 2 and 3, the node starts of 2, 3 and 4 are 0, 5 and 12.
  for (int i = rank_list_base() + 1; i < m_nvolumes; ++i) {
    node_start[i] = node_start[i - 1] + m_nodes_per_subvolume[i - 1];
    elem_start[i] = elem_start[i - 1] + m_elems_per_subvolume[i - 1];
  }
}

// The same sum as in list_starts(), for one sub-volume. i must not lie below the list base.
int node_start_of(int i) {
  int n = 0;
  for (int j = rank_list_base(); j < i; ++j) n += m_nodes_per_subvolume[j];
  return n;
}

// Builds sub-volume i's blocks into m_subvolume_coord and
// m_subvolume_connect. 0 or 255.
int build_blocks(int i, int node_start, int elem_start) {
  if (!fill_nodes_trans(node_start, m_nodes_per_subvolume[i])) return 255;
  return build_subvolume_blocks(i, node_start, elem_start);
}

int write_coords(OUT_FILE& f, int nnodes) {
  return out_write(f, m_subvolume_coord.data(), 3 * static_cast<size_t>(nnodes) * sizeof(float));
}

int write_connects(OUT_FILE& f, int nconns) {
  return out_write(f, m_subvolume_connect.data(), static_cast<size_t>(nconns) * sizeof(int));
}

// The first and one past the last sub-volume of group g.
int group_begin(int g) { return m_vol_start[g]; }
// m_vol_end holds the last sub-volume itself, so one is added to get a half-open range.
int group_end(int g) { return m_vol_end[g] + 1; }

// Bytes of group g's header and geometry.
int64_t group_geometry_bytes(int g) {
  // The 8 bytes are the group's header. One sub-volume with 10 nodes and 40 connections gives 8 +
  // 120 + 160 = 288.
  int64_t b = 8;
  for (int i = group_begin(g); i < group_end(g); ++i) b += coord_bytes(i) + connect_bytes(i);
  return b;
}

int write_type1_geometry() {
  std::vector<int> node_start, elem_start;
  list_starts(node_start, elem_start);
  const int vb = rank_volume_begin(), ve = rank_volume_end();
  for (int g = 0; g < Fparam.out_num; ++g) {
    const int gb = group_begin(g), ge = group_end(g);
    // The header goes with the group's first sub-volume; process 0 writes
    // that of a group without sub-volumes.
    const bool header = gb < ge ? gb >= vb && gb < ve : m_rank_plan.rank == 0;
    // The part of the group this process owns. Group 4 up to 9 and process range 6 up to 20 leave
    // 6 up to 9, that is sub-volumes 6, 7 and 8.
    const int lo = gb > vb ? gb : vb, hi = ge < ve ? ge : ve;
    if (lo >= hi && !header) continue;
    int64_t at = 8;
    for (int i = gb; i < lo; ++i) at += coord_bytes(i) + connect_bytes(i);
    OUT_FILE f;
    // The process with the header starts at 0 and reaches its first sub-volume by writing the
    // header. Any other process starts behind the header and the sub-volumes before lo.
    if (out_open_at(f, group_file_name(g), header ? 0 : static_cast<uint64_t>(at)) != 0) return 255;
    if (header && write_group_header(f, g) != 0) return 255;
    for (int i = lo; i < hi; ++i) {
      const int nnodes = m_nodes_per_subvolume[i];
      if (nnodes <= 0) continue;
      if (build_blocks(i, node_start[i], elem_start[i]) != 0) return 255;
      // In a group file each sub-volume's connections come before its coordinates.
      if (write_connects(f, m_conns_per_subvolume[i]) != 0 || write_coords(f, nnodes) != 0) return 255;
    }
    if (out_close(f) != 0) return 255;
  }
  return 0;
}

int write_type2_geometry() {
  std::vector<int> node_start, elem_start;
  list_starts(node_start, elem_start);
  const int vb = rank_volume_begin(), ve = rank_volume_end();
  int64_t coord_at = 0, connect_at = 0;
  // Coordinates and connections go to separate files, so each has its own offset. Earlier
  // sub-volumes with 100 nodes and 400 connections put them at 1200 and 1600.
  for (int i = 0; i < vb; ++i) {
    coord_at += coord_bytes(i);
    connect_at += connect_bytes(i);
  }
  OUT_FILE coord, conn;
  if (out_open_at(coord, type2_coord_file_name(), static_cast<uint64_t>(coord_at)) != 0 ||
      out_open_at(conn, type2_connect_file_name(), static_cast<uint64_t>(connect_at)) != 0)
    return 255;
  for (int i = vb; i < ve; ++i) {
    const int nnodes = m_nodes_per_subvolume[i];
    if (nnodes <= 0) continue;
    if (build_blocks(i, node_start[i], elem_start[i]) != 0) return 255;
    if (write_coords(coord, nnodes) != 0 || write_connects(conn, m_conns_per_subvolume[i]) != 0) return 255;
  }
  if (out_close(coord) != 0 || out_close(conn) != 0) return 255;
  return 0;
}

int write_type2_step(int s) {
  const int vb = rank_volume_begin(), ve = rank_volume_end();
  const int64_t kinds = m_nkinds > 0 ? m_nkinds : 0;
  int64_t at = 0;
  // One float per kind and node: 3 kinds and 100 earlier nodes give byte 1200.
  for (int i = 0; i < vb; ++i) at += 4 * kinds * m_nodes_per_subvolume[i];
  OUT_FILE f;
  if (out_open_at(f, type2_value_file_name(s), static_cast<uint64_t>(at)) != 0) return 255;
  int node_start = node_start_of(vb);
  for (int i = vb; i < ve; ++i) {
    const int nn = m_nodes_per_subvolume[i];
    const size_t n = static_cast<size_t>(nn) * static_cast<size_t>(kinds);
    // The buffer only grows, so after a larger sub-volume it can be longer than n. The write below
    // therefore goes by n and not by the buffer's size.
    if (m_volume_values.size() < n && !try_alloc(m_volume_values, n)) {
      filter_log(FILTER_ERR, "can not allocate memory(m_volume_values).\n");
      return 255;
    }
    if (set_value(nn, node_start) != 0) {
      filter_log(FILTER_ERR, "set_value error.\n");
      return 255;
    }
    if (out_write(f, m_volume_values.data(), n * sizeof(float)) != 0) return 255;
    node_start += nn;
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<float>().swap(m_volume_values);
  return out_close(f);
}

// Floats a node adds to a file_type 1 value block: the block of one node.
// 0 or 255.
int floats_per_node(int64_t& per) {
  per = 0;
  // Without a listed node there is nothing to measure, and per stays 0.
  if (m_subvolume_nodes.empty()) return 0;
  std::vector<float> one;
  size_t count = 0;
  if (build_subvolume_values(Fparam.component, 1, 0, one, count) != 0) return 255;
  per = static_cast<int64_t>(count);
  return 0;
}

int write_type1_step(int s) {
  auto fail = [] {
    filter_log(FILTER_ERR, "write_value_per_vol error.\n");
    return 255;
  };
  int64_t per = 0;
  if (floats_per_node(per) != 0) return fail();
  const int vb = rank_volume_begin(), ve = rank_volume_end();
  // Runs on from group to group, so the groups must cover the sub-volumes in ascending order
  // without gaps.
  int node_start = node_start_of(vb);
  for (int g = 0; g < Fparam.out_num; ++g) {
    const int gb = group_begin(g), ge = group_end(g);
    const int lo = gb > vb ? gb : vb, hi = ge < ve ? ge : ve;
    if (lo >= hi) continue;
    int64_t step_nodes = 0, before = 0;
    for (int i = gb; i < ge; ++i) {
      step_nodes += nodes_of(i);
      if (i < lo) before += nodes_of(i);
    }
    // Behind the geometry each step holds the values of the whole group. With 288 bytes of
    // geometry, 4 floats per node, 10 nodes in the group and 6 before lo, the second step's part
    // starts at 288 + 4 * 4 * (10 + 6) = 544.
    const int64_t at = group_geometry_bytes(g) + 4 * per * (int64_t(s - Fparam.start_step) * step_nodes + before);
    OUT_FILE f;
    if (out_open_at(f, group_file_name(g), static_cast<uint64_t>(at)) != 0) return fail();
    for (int i = lo; i < hi; ++i) {
      const int nn = m_nodes_per_subvolume[i];
      if (nn > 0 && write_subvolume_values(f, Fparam.component, nn, node_start) != 0) return fail();
      node_start += nn;
    }
    if (out_close(f) != 0) return fail();
  }
  return 0;
}

}  // namespace

int rank_make_shared_files() {
  std::vector<std::string> names;
  if (Fparam.file_type == 1) {
    for (int g = 0; g < Fparam.out_num; ++g) names.push_back(group_file_name(g));
  } else if (Fparam.file_type == 2) {
    names.push_back(type2_coord_file_name());
    names.push_back(type2_connect_file_name());
    for (int s = Fparam.start_step; s <= Fparam.end_step; ++s) names.push_back(type2_value_file_name(s));
  }
  int rc = 0;
  if (m_rank_plan.rank == 0) {
    for (const std::string& name : names) {
      OUT_FILE f;
      if (out_open(f, name, false) != 0 || out_close(f) != 0) {
        // Process 0 leaves the loop instead of returning, so that it still reaches rank_agree()
        // like the others and all of them get its failure.
        rc = 255;
        break;
      }
    }
  }
  // The others open them where process 0 made them, once it has.
  if (rank_agree(rc) != 0) return 255;
  return rank_share_set_files(names);
}

int rank_write_geometry() {
  if (!rank_writes_geometry()) return 0;
  filter_log(FILTER_LOG, "|||| output (file_type=%d) start.\n", Fparam.file_type);
  const int rc = Fparam.file_type == 1 ? write_type1_geometry() : write_type2_geometry();
  // Both block buffers are freed before the result is looked at, so a failed write does not keep
  // them.
  std::vector<float>().swap(m_subvolume_coord);
  std::vector<int>().swap(m_subvolume_connect);
  if (rc != 0) return 255;
  filter_log(FILTER_LOG, "|||| output (file_type=%d) end.\n", Fparam.file_type);
  return 0;
}

int rank_write_step(int s) { return Fparam.file_type == 1 ? write_type1_step(s) : write_type2_step(s); }

void rank_share_ranges() {
  const RANK_PLAN& p = m_rank_plan;
  if (p.step_div < 2 || p.step_bounds.empty()) return;
  const size_t K = static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0);
  const size_t all = static_cast<size_t>(m_nsteps > 0 ? m_nsteps : 0) * K;
  // Arrays too short for all steps and kinds end the exchange before any broadcast.
  if (m_value_min.size() < all || m_value_max.size() < all || mt_nullflag.size() < all || mt_nulldata.size() < all)
    return;
  for (int g = 0; g < p.step_div; ++g) {
    // Values lie step by step with K entries each. With start step 1, bounds 1, 4, 6 and K = 2,
    // group 1 starts at entry 6 and has 4 entries.
    const size_t from = static_cast<size_t>(p.step_bounds[g] - Fparam.start_step) * K;
    const size_t n = static_cast<size_t>(p.step_bounds[g + 1] - p.step_bounds[g]) * K;
    if (n == 0) continue;
    const int root = rank_step_root(g);
    // All processes must go through the groups and these four calls in the same order with the
    // same lengths, or the broadcasts would not match.
    ranks_bcast(m_value_min.data() + from, n * sizeof(float), root);
    ranks_bcast(m_value_max.data() + from, n * sizeof(float), root);
    ranks_bcast(mt_nullflag.data() + from, n * sizeof(int), root);
    ranks_bcast(mt_nulldata.data() + from, n * sizeof(float), root);
  }
}

bool rank_writes_mxv() { return m_rank_plan.rank == 0; }
