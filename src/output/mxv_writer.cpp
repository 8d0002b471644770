/*
 * Gathers the mesh head and the value ranges from the shared state into byte records and writes
 * them in two stages: the head creates the file and the ranges are appended later, so the head
 * call must come first. For PLOT3D the multi variants merge each block into totals that outlive
 * the call, begun at block 0, then written and released at block m_nblocks - 1. The blocks of one
 * merge must agree in their sub-volume count and their number of ranges.
 */
#include "output/mxv_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "state/mesh_state.h"

namespace {

// Little-endian record builder (the machine is little-endian).
struct Record {
  std::string bytes;
  // Copies the four bytes as they lie in memory, with no padding between fields, so the order of
  // the calls is the layout of the file.
  void i32(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
};

// What the head of the file describes: the mesh of one block, or the
// totals of all PLOT3D blocks.
struct Head {
  int nnodes = 0;
  int nelements = 0;
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  std::vector<int> nodes;    // per sub-volume
  std::vector<int> elems;    // per sub-volume
  std::vector<float> boxes;  // per sub-volume: min x, y, z, max x, y, z
};

void log_triple(const float v[3]) { filter_log(FILTER_LOG, "%20.8f,%20.8f,%20.8f\n", v[0], v[1], v[2]); }

// The current pass's head: counts from the state, boxes from the leaves.
bool current_head(const char* who, const float min[3], const float max[3], Head& h) {
  const size_t V = static_cast<size_t>(m_nvolumes < 0 ? 0 : m_nvolumes);
  // These tests cover the reads below: both count arrays need an entry per sub-volume, the tree at
  // least as many nodes as there are sub-volumes, and m_octree all m_ntree nodes.
  if (m_elems_per_subvolume.size() < V || m_nodes_per_subvolume.size() < V || m_ntree < m_nvolumes ||
      m_octree.size() < static_cast<size_t>(m_ntree)) {
    filter_log(FILTER_ERR, "%s: the sub-volumes have not been set up.\n", who);
    return false;
  }
  h.nnodes = m_nnodes;
  h.nelements = m_nelements;
  for (int a = 0; a < 3; ++a) {
    h.min[a] = min[a];
    h.max[a] = max[a];
  }
  h.nodes.assign(m_nodes_per_subvolume.begin(), m_nodes_per_subvolume.begin() + V);
  h.elems.assign(m_elems_per_subvolume.begin(), m_elems_per_subvolume.begin() + V);
  h.boxes.resize(6 * V);
  // The leaves are the last m_nvolumes nodes of the tree: with 9 nodes and 8 sub-volumes,
  // sub-volume 0 is node 1 and sub-volume 7 is node 8.
  const size_t leaf0 = static_cast<size_t>(m_ntree - m_nvolumes);
  for (size_t s = 0; s < V; ++s) {
    const OCTREE_NODE& leaf = m_octree[leaf0 + s];
    std::memcpy(&h.boxes[6 * s], leaf.min, sizeof leaf.min);
    std::memcpy(&h.boxes[6 * s + 3], leaf.max, sizeof leaf.max);
  }
  return true;
}

// Writes everything up to the sub-volume boxes, with the log lines.
int write_head(OUT_FILE& f, const Head& h) {
  FilterLogBatch batch;  // three records per sub-volume
  const int V = static_cast<int>(h.nodes.size());
  int element_type = m_element_type;
  // For an unstructured grid the first element's type stands for the whole file; m_element_type
  // serves structured grids and the case where no element types are listed.
  if (!Fparam.struct_grid && !m_elemtypes.empty()) element_type = m_elemtypes[0];
  Record r;
  // Nine integers and six floats make 60 bytes, and each sub-volume adds two counts and six
  // floats, 32 bytes. With 8 sub-volumes the head is 60 + 256 = 316 bytes.
  r.bytes.reserve(60 + 32 * static_cast<size_t>(V));
  r.i32(h.nnodes);
  r.i32(h.nelements);
  r.i32(element_type);
  r.i32(Fparam.file_type == 0 ? 0 : Fparam.file_type == 1 ? 1 : 2);
  r.i32(Fparam.out_num);
  r.i32(m_nkinds);
  r.i32(Fparam.start_step);
  r.i32(Fparam.end_step);
  r.i32(V);
  filter_log(FILTER_LOG, "all min-max\n");
  log_triple(h.min);
  log_triple(h.max);
  for (int a = 0; a < 3; ++a) r.f32(h.min[a]);
  for (int a = 0; a < 3; ++a) r.f32(h.max[a]);
  for (int s = 0; s < V; ++s) r.i32(h.nodes[s]);
  for (int s = 0; s < V; ++s) r.i32(h.elems[s]);
  for (int s = 0; s < V; ++s) {
    const float* box = &h.boxes[6 * static_cast<size_t>(s)];
    // The logged number is the leaf's index in the tree, not the sub-volume number.
    filter_log(FILTER_LOG, "min-max %04d:\n", m_ntree - V + s);
    log_triple(box);
    log_triple(box + 3);
    for (int i = 0; i < 6; ++i) r.f32(box[i]);
  }
  return out_write(f, r.bytes.data(), r.bytes.size());
}

// Appends the value ranges of every step and kind, with the log lines.
int write_ranges(OUT_FILE& f, const std::vector<float>& vmin, const std::vector<float>& vmax) {
  const size_t K = static_cast<size_t>(m_nkinds < 0 ? 0 : m_nkinds);
  const size_t S = static_cast<size_t>(m_nsteps < 0 ? 0 : m_nsteps);
  if (vmin.size() < K * S || vmax.size() < K * S) {
    filter_log(FILTER_ERR, "%s: value ranges of %zu steps and %zu kinds are not set.\n", f.name.c_str(), S, K);
    return 255;
  }
  // The null flags and data go to the log only, so their absence is no error and zeros are logged
  // in their place.
  const bool nulls = mt_nullflag.size() >= K * S && mt_nulldata.size() >= K * S;
  FilterLogBatch batch;  // two records per step and kind
  Record r;
  r.bytes.reserve(8 * K * S);
  for (size_t i = 0; i < S; ++i) {
    filter_log(FILTER_LOG, "step:%i\n", static_cast<int>(i));
    for (size_t k = 0; k < K; ++k) {
      // Kinds vary fastest: with 4 kinds, step 2 and kind 1 give 2 * 4 + 1 = 9. The file's pairs
      // follow the same order.
      size_t at = i * K + k;
      filter_log(FILTER_LOG, "flag :  %19d, data : %20.12f\n", nulls ? mt_nullflag[at] : 0,
                 nulls ? mt_nulldata[at] : 0.0);
      filter_log(FILTER_LOG, "[%i] maxv : %20.12f, minv : %20.12f\n", static_cast<int>(at), vmax[at], vmin[at]);
      r.f32(vmin[at]);
      r.f32(vmax[at]);
    }
  }
  return out_write(f, r.bytes.data(), r.bytes.size());
}

// Totals of the PLOT3D blocks converted so far.
bool g_have_head = false;
Head g_head;
bool g_have_ranges = false;
std::vector<float> g_range_min, g_range_max;

void release_head() {
  g_have_head = false;
  g_head = Head();
}

void release_ranges() {
  g_have_ranges = false;
  std::vector<float>().swap(g_range_min);
  std::vector<float>().swap(g_range_max);
}

}  // namespace

int write_mxv(const float min[3], const float max[3]) {
  Head h;
  if (!current_head("write_mxv", min, max, h)) return 255;
  OUT_FILE f;
  if (out_open(f, mxv_file_name(), false) != 0) return 255;
  if (write_head(f, h) != 0) return 255;
  return out_close(f);
}

int write_mxv_value() {
  OUT_FILE f;
  if (out_open(f, mxv_file_name(), true) != 0) return 255;
  if (write_ranges(f, m_value_min, m_value_max) != 0) return 255;
  return out_close(f);
}

int write_mxv_multi(const float min[3], const float max[3]) {
  Head h;
  if (!current_head("write_mxv_multi", min, max, h)) return 255;
  // Block 0 starts new totals even when those of an unfinished merge are still held; later blocks
  // need totals to add to.
  if (m_block == 0 || !g_have_head) {
    if (m_block != 0) {
      filter_log(FILTER_ERR, "write_mxv_multi: block %d without the totals of block 0.\n", m_block);
      return 255;
    }
    g_head = std::move(h);
    g_have_head = true;
  } else {
    if (h.nodes.size() != g_head.nodes.size()) {
      filter_log(FILTER_ERR, "write_mxv_multi: block %d has %zu sub-volumes, the first block %zu.\n", m_block,
                 h.nodes.size(), g_head.nodes.size());
      // With the totals dropped, the following blocks are refused too, until a block 0 starts
      // afresh.
      release_head();
      return 255;
    }
    g_head.nnodes += h.nnodes;
    g_head.nelements += h.nelements;
    for (int a = 0; a < 3; ++a) {
      if (h.min[a] < g_head.min[a]) g_head.min[a] = h.min[a];
      if (h.max[a] > g_head.max[a]) g_head.max[a] = h.max[a];
    }
    // Sub-volume s of every block goes into the same slot s: counts add up and the box grows to
    // enclose both. Minimum x values 0.5 and 0.2 give 0.2, while maximum x values 1.0 and 0.8 stay
    // at 1.0.
    for (size_t s = 0; s < h.nodes.size(); ++s) {
      g_head.nodes[s] += h.nodes[s];
      g_head.elems[s] += h.elems[s];
      float* box = &g_head.boxes[6 * s];
      const float* add = &h.boxes[6 * s];
      for (int a = 0; a < 3; ++a) {
        if (add[a] < box[a]) box[a] = add[a];
        if (add[3 + a] > box[3 + a]) box[3 + a] = add[3 + a];
      }
    }
  }
  OUT_FILE f;
  // Each block creates the file anew, and it stays empty until the last block writes the merged
  // head. Ranges must therefore be appended after the last block's call, or creating the file
  // again would discard them.
  if (out_open(f, mxv_file_name(), false) != 0) return 255;
  if (m_block == m_nblocks - 1) {
    if (write_head(f, g_head) != 0) return 255;
    filter_log(FILTER_ERR, "write_mxv_multi ONE TIME FREE\n");
    release_head();
  }
  return out_close(f);
}

int write_mxv_value_multi() {
  const size_t n = static_cast<size_t>(m_nsteps < 0 ? 0 : m_nsteps) * static_cast<size_t>(m_nkinds < 0 ? 0 : m_nkinds);
  if (m_value_min.size() < n || m_value_max.size() < n) {
    filter_log(FILTER_ERR, "write_mxv_value_multi: value ranges of block %d are not set.\n", m_block);
    return 255;
  }
  if (m_block == 0 || !g_have_ranges) {
    if (m_block != 0) {
      filter_log(FILTER_ERR, "write_mxv_value_multi: block %d without the ranges of block 0.\n", m_block);
      return 255;
    }
    g_range_min.assign(m_value_min.begin(), m_value_min.begin() + n);
    g_range_max.assign(m_value_max.begin(), m_value_max.begin() + n);
    g_have_ranges = true;
  } else {
    if (g_range_min.size() != n) {
      filter_log(FILTER_ERR, "write_mxv_value_multi: block %d has %zu ranges, the first block %zu.\n", m_block, n,
                 g_range_min.size());
      release_ranges();
      return 255;
    }
    for (size_t i = 0; i < n; ++i) {
      if (m_value_min[i] < g_range_min[i]) g_range_min[i] = m_value_min[i];
      if (m_value_max[i] > g_range_max[i]) g_range_max[i] = m_value_max[i];
    }
  }
  // Up to the last block the ranges are merged in memory only, and the file is not touched.
  if (m_block != m_nblocks - 1) return 0;
  std::string name = mxv_file_name();
  filter_log(FILTER_ERR, "Write_mxv_value %s.\n", name.c_str());
  OUT_FILE f;
  if (out_open(f, name, true) != 0) return 255;
  if (write_ranges(f, g_range_min, g_range_max) != 0) return 255;
  filter_log(FILTER_ERR, "write_mxv_value_multi ONE TIME FREE\n");
  release_ranges();
  return out_close(f);
}
