#include "driver/output_plan.h"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "state/mesh_state.h"

namespace {

// Upper sizes of the small files whose text depends on names and numbers.
constexpr long long kDescriptorBytes = 1024;

long long mxv_bytes(long long volumes, long long steps, long long kinds) {
  return 64 + 32 * volumes + 16 * steps * kinds;
}

// The kinds file: its frame and one entry per kind, names of any length
// counted as long ones.
long long kinds_file_bytes(long long kinds) { return 128 + 256 * kinds; }

std::vector<nlohmann::json> g_plans;

// Largest depth whose sub-volume count does not exceed `elements`.
int depth_that_fits(long long elements) {
  int depth = 0;
  for (long long v = 8; depth < 8 && v <= elements; v *= 8) ++depth;
  return depth;
}

long long peak_rss_bytes() {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  return static_cast<long long>(ru.ru_maxrss) * 1024;
}

void record_plan(const OUTPUT_ESTIMATE& est) {
  const int V = m_nvolumes;
  std::vector<int> per(m_elems_per_subvolume.begin(), m_elems_per_subvolume.begin() + V);
  long long empty = 0;
  for (int e : per) empty += e == 0 ? 1 : 0;
  std::sort(per.begin(), per.end());
  const double median =
      per.empty() ? 0.0
                  : (per.size() % 2 ? per[per.size() / 2] : 0.5 * (per[per.size() / 2 - 1] + per[per.size() / 2]));
  // Reading and partitioning are done; the steps add one step's node
  // values and the value blocks made from them.
  const long long values = 2LL * 4 * m_nnodes * std::max(m_nkinds, 0);
  nlohmann::json j = {{"depth", Fparam.n_layer},
                      {"sub_volumes", V},
                      {"nodes", m_nnodes},
                      {"elements", m_nelements},
                      {"steps", m_nsteps},
                      {"elements_per_sub_volume",
                       {{"min", per.empty() ? 0 : per.front()},
                        {"median", median},
                        {"max", per.empty() ? 0 : per.back()},
                        {"empty", empty}}},
                      {"file_type", static_cast<int>(Fparam.file_type)},
                      {"files", est.files},
                      {"bytes", est.bytes},
                      {"peak_memory_bytes", peak_rss_bytes() + values}};
  if (m_nblocks > 1) j["block"] = m_block + 1;
  nlohmann::json types = nlohmann::json::object();
  int ntypes = 0;
  for (int t = 0; t < 16; ++t)
    if (m_types[t] > 0) {
      types[std::to_string(t)] = m_types[t];
      ++ntypes;
    }
  // A mesh converted type by type gets one set per type present, each of
  // the files of its own sub-volumes: planned here as that many times the
  // file count of the whole mesh.
  if (g_report.plan_by_type && ntypes > 1) {
    j["element_types"] = types;
    j["files"] = est.files * ntypes;
  }
  g_plans.push_back(j);
}

}  // namespace

OUTPUT_ESTIMATE estimate_output() {
  const long long V = m_nvolumes, S = std::max(m_nsteps, 0), K = std::max(m_nkinds, 0);
  long long nodes = 0, conns = 0;
  for (int i = 0; i < m_nvolumes; ++i) {
    nodes += std::max(m_nodes_per_subvolume[i], 0);
    conns += std::max(m_conns_per_subvolume[i], 0);
  }
  const long long geometry = 12 * nodes + 4 * conns;
  const long long values = 4 * nodes * K * S;
  OUTPUT_ESTIMATE e;
  switch (Fparam.file_type) {
    case 0:
      e.files = 2 * V + 2 * V * S + 2;
      e.bytes = geometry + values + kDescriptorBytes * V * S;
      break;
    case 1: {
      const long long groups = Fparam.out_num > 0 ? Fparam.out_num : V;
      e.files = groups + 2;
      e.bytes = 8 * groups + geometry + values;
      break;
    }
    default:
      e.files = 2 + S + 2;
      e.bytes = geometry + values;
      break;
  }
  // The information file and the kinds file.
  e.bytes += mxv_bytes(V, S, K) + kinds_file_bytes(K);
  return e;
}

// Elements of the set being converted: the blocks of a PLOT3D data set
// share one set of sub-volumes.
long long set_elements() {
  if (!input_multi_block() || m_nblocks < 2) return m_nelements;
  long long total = 0;
  for (const COORD_BLOCK& b : plot3d_data.coord)
    total += static_cast<long long>(std::max(b.I - 1, 0)) * std::max(b.J - 1, 0) * std::max(b.K - 1, 0);
  return total;
}

int output_plan_check() {
  const long long elements = set_elements();
  if (m_block == 0 && static_cast<long long>(m_nvolumes) > 8LL * elements)
    run_warning("%d sub-volumes for %lld elements (more than 8 to 1): n_layer=%d fits", m_nvolumes, elements,
                depth_that_fits(elements));
  OUTPUT_ESTIMATE est = estimate_output();
  if (g_report.plan) {
    record_plan(est);
    return 0;
  }
  // Later PLOT3D blocks add to the files the first block made.
  if (m_block > 0) est.files = 0;
  struct statvfs fs;
  if (statvfs(Fparam.out_dir.c_str(), &fs) != 0) return 0;  // checked before the run; the writes will tell
  const unsigned long long free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  const bool inodes_short = fs.f_files != 0 && static_cast<unsigned long long>(est.files) > fs.f_favail;
  if (inodes_short || static_cast<unsigned long long>(est.bytes) > free_bytes) {
    filter_log(FILTER_ERR,
               "the output needs about %lld files and %lld bytes; the file system of %s has %llu free inodes and "
               "%llu free bytes.\n",
               est.files, est.bytes, Fparam.out_dir.c_str(), static_cast<unsigned long long>(fs.f_favail), free_bytes);
    return 255;
  }
  return 0;
}

void output_plan_print(bool json) {
  if (json) {
    nlohmann::json doc = g_plans.size() == 1 ? g_plans.front() : nlohmann::json(g_plans);
    std::printf("%s\n", doc.dump(2).c_str());
    return;
  }
  for (const nlohmann::json& j : g_plans) {
    if (j.contains("block")) std::printf("block %d:\n", j["block"].get<int>());
    const nlohmann::json& e = j["elements_per_sub_volume"];
    std::printf("depth                   : %d\n", j["depth"].get<int>());
    std::printf("sub-volumes             : %d\n", j["sub_volumes"].get<int>());
    std::printf("nodes, elements, steps  : %d, %d, %d\n", j["nodes"].get<int>(), j["elements"].get<int>(),
                j["steps"].get<int>());
    std::printf("elements per sub-volume : min %d, median %g, max %d, empty %lld\n", e["min"].get<int>(),
                e["median"].get<double>(), e["max"].get<int>(), e["empty"].get<long long>());
    if (j.contains("element_types")) {
      std::printf("element types           :");
      for (auto it = j["element_types"].begin(); it != j["element_types"].end(); ++it)
        std::printf(" %s: %d", it.key().c_str(), it.value().get<int>());
      std::printf("\n");
    }
    std::printf("files (file_type %d)     : %lld\n", j["file_type"].get<int>(), j["files"].get<long long>());
    std::printf("bytes                   : %lld\n", j["bytes"].get<long long>());
    std::printf("estimated peak memory   : %lld bytes\n", j["peak_memory_bytes"].get<long long>());
  }
}
