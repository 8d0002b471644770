// Element distribution plus the node and element blocks of every
// sub-volume for a mesh of 100 x 100 x 100 hexahedra, at depths 1 to 6,
// and the node-to-element lists of the same mesh. The per-element time
// should stay flat as the sub-volume count grows. MOXI_THREADS=1 gives the
// plain loops.
//
//   build/bench/partition_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "frame/filter_param.h"
#include "partition/distribution.h"
#include "partition/octree.h"
#include "partition/subvolume_lists.h"
#include "state/mesh_state.h"

namespace {

// Times the partitioning steps on meshes built in memory, with no file input. make_mesh builds the
// grid, load copies it into the global mesh state, and run builds the octree once before timing
// distribution and counting together. The mesh state and Fparam are shared globals, so load must
// precede the timed calls, and the mesh benchmarks release and initialise the state when they
// finish. BM_CreateTree needs no mesh and times the octree alone.
constexpr int kCells = 100;  // per axis
constexpr int kNodes = kCells + 1;

struct Mesh {
  std::vector<float> coords;
  std::vector<int> conns;
};

// Hexahedra of a regular grid; with `shuffled` the node numbers are a
// random permutation, so a sub-volume's nodes are scattered over the
// whole node range.
Mesh make_mesh(bool shuffled) {
  const int nnodes = kNodes * kNodes * kNodes;
  std::vector<int> number(nnodes);
  std::iota(number.begin(), number.end(), 0);
  // The fixed seed gives the same permutation in each run, so timings can be compared between
  // runs.
  if (shuffled) std::shuffle(number.begin(), number.end(), std::mt19937(7));
  Mesh m;
  m.coords.resize(3 * static_cast<size_t>(nnodes));
  for (int k = 0; k < kNodes; ++k)
    for (int j = 0; j < kNodes; ++j)
      for (int i = 0; i < kNodes; ++i) {
        // i runs fastest: grid point (1, 2, 0) has index 1 + 101 * 2 = 203, and number[203] is
        // where its coordinates go.
        const size_t n = number[i + kNodes * (j + kNodes * k)];
        m.coords[3 * n] = static_cast<float>(i);
        m.coords[3 * n + 1] = static_cast<float>(j);
        m.coords[3 * n + 2] = static_cast<float>(k);
      }
  // Connections hold node numbers from 1, while the coordinates are indexed from 0, hence the + 1.
  auto node = [&](int i, int j, int k) { return number[i + kNodes * (j + kNodes * k)] + 1; };
  m.conns.reserve(8 * static_cast<size_t>(kCells) * kCells * kCells);
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i)
        m.conns.insert(m.conns.end(),
                       {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k), node(i, j, k + 1),
                        node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)});
  return m;
}

// Fills the globals a reader would otherwise set. The counts must agree with the arrays: 1,000,000
// elements of 8 nodes give a connection size of 8,000,000.
void load(const Mesh& mesh) {
  init_state();
  Fparam = PARAM();
  m_nnodes = kNodes * kNodes * kNodes;
  m_nelements = kCells * kCells * kCells;
  m_coords = mesh.coords;
  m_connections = mesh.conns;
  m_connectsize = static_cast<int>(mesh.conns.size());
  m_elemcoms = 8;
  m_elemtypes.assign(m_nelements, UCD_HEXA);
  m_type_nnodes = ucd_type_nnodes;
}

void run(benchmark::State& state, const Mesh& mesh) {
  const int n_layer = static_cast<int>(state.range(0));
  load(mesh);
  Fparam.n_layer = n_layer;
  // Each layer splits a box into 8, so the count is 8^n_layer: 8 at depth 1 and 262,144 at depth
  // 6.
  m_nvolumes = 1 << (3 * n_layer);
  // The box matches the coordinate range exactly, so the outermost nodes lie on its faces.
  const float lo[3] = {0, 0, 0}, hi[3] = {kCells, kCells, kCells};
  if (create_tree_struct(n_layer, lo, hi) != 0) return state.SkipWithError("create_tree_struct");
  int64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Reset with the clock paused, so every iteration starts from the same state and the fills are
    // not timed.
    m_elem_volume.assign(m_nelements, 0);
    m_elems_per_subvolume.assign(m_nvolumes, 0);
    m_nodes_per_subvolume.assign(m_nvolumes, 0);
    m_conns_per_subvolume.assign(m_nvolumes, 0);
    prov_len_e = m_nelements;
    m_nodeflag.assign(m_nnodes, 0);
    state.ResumeTiming();

    if (distribution_unstructure() != 0) return state.SkipWithError("distribution_unstructure");
    // Zeroed for each pass, so node_entries reports the total of one pass, not a sum over
    // iterations.
    long long node_start = 0, elem_start = 0;
    std::vector<char> rows;
    if (count_in_all_subvolumes(node_start, elem_start, rows) != 0)
      return state.SkipWithError("count_in_all_subvolumes");
    entries = node_start;
    benchmark::DoNotOptimize(m_subvolume_nodes.data());
  }
  state.counters["subvolumes"] = m_nvolumes;
  state.counters["node_entries"] = static_cast<double>(entries);
  // The rate flag multiplies by the iterations and divides by the time, and kInvert turns that
  // into seconds per element: 0.05 s per pass over 1,000,000 elements shows as 50 ns.
  state.counters["time_per_elem"] =
      benchmark::Counter(m_nelements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  release_state();
  init_state();
}

void BM_PartitionGridNumbered(benchmark::State& state) {
  // The library may call this function several times, for each depth and to settle the iteration
  // count; the static mesh is built once.
  static const Mesh mesh = make_mesh(false);
  run(state, mesh);
}

void BM_PartitionShuffledNodes(benchmark::State& state) {
  static const Mesh mesh = make_mesh(true);
  run(state, mesh);
}

}  // namespace

void BM_ElementInNode(benchmark::State& state) {
  static const Mesh mesh = make_mesh(false);
  load(mesh);
  for (auto _ : state) {
    state.PauseTiming();
    m_elem_in_node_num.assign(m_nnodes, 0);
    m_elem_in_node_addr.assign(m_nnodes, 0);
    state.ResumeTiming();
    if (set_element_in_node() != 0) return state.SkipWithError("set_element_in_node");
    benchmark::DoNotOptimize(m_elem_in_node.data());
  }
  state.counters["time_per_elem"] =
      benchmark::Counter(m_nelements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  release_state();
  init_state();
}

BENCHMARK(BM_PartitionGridNumbered)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionShuffledNodes)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementInNode)->Unit(benchmark::kMillisecond);

namespace {

// Octree construction alone, depths 4 to 7 (depth 8 needs ~1.3 GB).
void BM_CreateTree(benchmark::State& state) {
  const int n_layer = static_cast<int>(state.range(0));
  Fparam.n_layer = n_layer;
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  for (auto _ : state) {
    if (create_tree_struct(n_layer, lo, hi) != 0) return state.SkipWithError("create_tree_struct");
    benchmark::DoNotOptimize(m_octree.data());
  }
  state.counters["records"] = m_ntree;
  state.counters["time_per_record"] =
      benchmark::Counter(m_ntree, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<OCTREE_NODE>().swap(m_octree);
}

}  // namespace

BENCHMARK(BM_CreateTree)->DenseRange(4, 7)->Unit(benchmark::kMillisecond);
