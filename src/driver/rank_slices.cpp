#include "driver/rank_slices.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/rank_plan.h"
#include "driver/rank_text_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "input/stl/stl_reader.h"
#include "parallel/ranks.h"
#include "partition/octree.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

namespace {

// Totals of the whole mesh while the state holds a part of it (-1: whole).
long long g_total_nodes = -1;
long long g_total_elements = -1;

// One facet on its way to its owner: its number in the file and its nine
// coordinates.
struct FACET_RECORD {
  int32_t number;
  float coords[9];
};

}  // namespace

// The extent of the whole mesh from every process's box, combined in
// process order as the plain pass over all nodes finds it (for finite
// coordinates).
void rank_share_extent(bool have_nodes) {
  struct BOX {
    float min[3], max[3];
    int32_t have;
  } mine{};
  const RanksInGroup group;
  for (int a = 0; a < 3; ++a) mine.min[a] = m_min[a], mine.max[a] = m_max[a];
  mine.have = have_nodes ? 1 : 0;
  std::vector<BOX> boxes(static_cast<size_t>(m_rank_plan.volume_div));
  ranks_allgather(&mine, sizeof mine, boxes.data());
  bool first = true;
  for (const BOX& b : boxes) {
    if (!b.have) continue;
    for (int a = 0; a < 3; ++a) {
      if (first || b.min[a] < m_min[a]) m_min[a] = b.min[a];
      if (first || b.max[a] > m_max[a]) m_max[a] = b.max[a];
    }
    first = false;
  }
}

void rank_fix_depth(long long elements) {
  depth_from_element_average(elements);
  Fparam.n_layer_given = 1;
}

std::vector<int> rank_group_starts(int nvolumes) {
  std::vector<int> starts;
  if (Fparam.file_type != 1 || Fparam.out_num < 0) return starts;
  const int G = Fparam.out_num == 0 ? nvolumes : Fparam.out_num;
  for (int g = 0, at = 0; g < G; ++g) {
    const int n = nvolumes / G + (g < nvolumes % G ? 1 : 0);
    if (n > 0) starts.push_back(at);
    at += n;
  }
  return starts;
}

void rank_set_totals(long long nodes, long long elements) {
  g_total_nodes = nodes;
  g_total_elements = elements;
}

bool rank_reads_slices() {
  const RANK_PLAN& p = m_rank_plan;
  return ranks_divided() && p.volume_div > 1 && !g_report.plan;
}

namespace {

// The slices of an STL surface that read_slice(part, parts, total) gives
// this process, dealt to the processes of their sub-volumes; `input` and
// `reader` name the format and its reader in the log and the messages.
int stl_slices(int (*read_slice)(int, int, int&), const char* input, const char* reader) {
  const RanksInGroup group;
  const RANK_PLAN& plan = m_rank_plan;
  g_total_nodes = g_total_elements = -1;
  filter_log(FILTER_LOG, "INPUT IS %s.\n", input);
  int total = 0;
  if (read_slice(plan.volume_group, plan.volume_div, total) != 0 || setup_stl_geom() != 0) {
    filter_log(FILTER_ERR, "%s error in filter_convert .\n", reader);
    return 255;
  }
  const int first = static_cast<int>(static_cast<long long>(total) * plan.volume_group / plan.volume_div);
  rank_share_extent(m_nfacets > 0);
  rank_fix_depth(total);
  m_nvolumes = 1;
  for (int n = 0; n < Fparam.n_layer; ++n) m_nvolumes *= 8;
  if (create_tree_struct(Fparam.n_layer, m_min, m_max) != 0) {
    filter_log(FILTER_ERR, "create_tree_struct error.\n");
    return 255;
  }
  // Each facet goes where its first node lies; the counts of all
  // processes deal the sub-volumes.
  const int V = m_nvolumes, leaf0 = m_ntree - m_nvolumes;
  std::vector<int> volume_of(static_cast<size_t>(m_nfacets)), counts(static_cast<size_t>(V), 0);
  for (int f = 0; f < m_nfacets; ++f) {
    const float* p = &m_coords[9 * static_cast<size_t>(f)];
    const int s = locate_point(p[0], p[1], p[2]) - leaf0;
    if (s < 0 || s >= V) {
      filter_log(FILTER_ERR, "facet %d lies in no sub-volume.\n", first + f + 1);
      return 255;
    }
    volume_of[f] = s;
    ++counts[s];
  }
  ranks_sum_in_place(counts.data(), counts.size());
  m_rank_plan.volume_bounds = rank_volume_bounds(counts, V, rank_group_starts(V), plan.volume_div);
  m_rank_plan.step_bounds = rank_step_bounds(Fparam.start_step, Fparam.end_step, plan.step_div);
  m_rank_plan.bounds_fixed = true;

  // Each facet's record goes to the process of its sub-volume, the records
  // of each process together in one buffer, in file order.
  const size_t P = static_cast<size_t>(plan.volume_div);
  const std::vector<int> owner = rank_volume_owners(V);
  std::vector<size_t> at(P + 1, 0), from;
  for (int f = 0; f < m_nfacets; ++f) at[static_cast<size_t>(owner[volume_of[f]]) + 1] += sizeof(FACET_RECORD);
  for (size_t p = 0; p < P; ++p) at[p + 1] += at[p];
  std::vector<char> out, in;
  if (!try_alloc(out, at[P])) {
    filter_log(FILTER_ERR, "can not allocate memory(facets).\n");
    return 255;
  }
  std::vector<size_t> cur(at.begin(), at.end() - 1);
  for (int f = 0; f < m_nfacets; ++f) {
    FACET_RECORD r;
    r.number = first + f;
    std::memcpy(r.coords, &m_coords[9 * static_cast<size_t>(f)], sizeof r.coords);
    size_t& to = cur[static_cast<size_t>(owner[volume_of[f]])];
    std::memcpy(out.data() + to, &r, sizeof r);
    to += sizeof r;
  }
  std::vector<int>().swap(volume_of);
  const float min[3] = {m_min[0], m_min[1], m_min[2]}, max[3] = {m_max[0], m_max[1], m_max[2]};
  release_state();
  init_state();
  if (!ranks_exchange_flat(out, at, in, from)) {
    filter_log(FILTER_ERR, "can not send the facets to their processes (a part of more than 2 GB).\n");
    return 255;
  }
  // The slices are in file order, process by process: the facets arrive in
  // file order.
  const size_t n = in.size() / sizeof(FACET_RECORD);
  if (!alloc_mapped(m_coords, n * 9)) {
    filter_log(FILTER_ERR, "Error, allocating memory for the coordinates array size %lld\n",
               static_cast<long long>(n) * 36);
    return 255;
  }
  for (size_t k = 0; k < n; ++k) {
    FACET_RECORD r;
    std::memcpy(&r, in.data() + k * sizeof r, sizeof r);
    std::memcpy(&m_coords[9 * k], r.coords, sizeof r.coords);
  }
  std::vector<char>().swap(in);
  m_nfacets = static_cast<int>(n);
  filter_log(FILTER_LOG, "INPUT IS STL.\n");
  if (setup_stl_geom() != 0) {
    filter_log(FILTER_ERR, "%s error in filter_convert .\n", reader);
    return 255;
  }
  for (int a = 0; a < 3; ++a) m_min[a] = min[a], m_max[a] = max[a];
  g_total_nodes = 3LL * total;
  g_total_elements = total;
  filter_log(FILTER_LOG, "#### rank %d: %d of the %d facets\n", plan.rank, m_nfacets, total);
  return 0;
}

}  // namespace

int rank_read_stl_slices() { return stl_slices(stl_bin_read_slice, "STL BINARY", "stl_bin_read_geom"); }

int rank_hand_out_stl_ascii() { return stl_slices(stl_ascii_hand_out_slice, "STL ASCII", "stl_ascii_read_geom"); }

void rank_share_counts() {
  if (g_total_elements < 0) return;
  const RanksInGroup group;
  const size_t V = static_cast<size_t>(m_nvolumes);
  ranks_sum_in_place(m_elems_per_subvolume.data(), V);
  ranks_sum_in_place(m_nodes_per_subvolume.data(), V);
  ranks_sum_in_place(m_conns_per_subvolume.data(), V);
}

long long rank_total_nodes() { return g_total_nodes >= 0 ? g_total_nodes : m_nnodes; }
long long rank_total_elements() { return g_total_elements >= 0 ? g_total_elements : m_nelements; }

int rank_with_totals(int (*f)()) {
  if (g_total_elements < 0) return f();
  const int nodes = m_nnodes, elements = m_nelements;
  m_nnodes = static_cast<int>(g_total_nodes);
  m_nelements = static_cast<int>(g_total_elements);
  const int rc = f();
  m_nnodes = nodes;
  m_nelements = elements;
  return rc;
}

bool rank_lists_whole() { return g_total_elements < 0; }
int rank_list_base() { return rank_lists_whole() ? 0 : rank_volume_begin(); }
