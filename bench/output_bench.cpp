// Writing speed of the output files: the file_type 0, 1 and 2 geometry and
// one step of values for a 100 x 100 x 100 node grid (1M nodes, 970299
// hexahedra) cut into 512 sub-volumes, against copying the same output
// tree with `cp -r`.
//
// Output goes under $MOXI_BENCH_DIR (default /tmp). The sub-volume lists are
// laid out here the way the partitioning leaves them: 8 x 8 x 8 slabs of
// cells, each with the nodes of its cells in increasing global index.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "output/geometry_writer.h"
#include "output/mxv_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/zorml_writer.h"
#include "state/mesh_state.h"

namespace {

constexpr int kDim = 100;
// Parts per axis. The 99 cells of an axis do not divide evenly by 8, so the slabs differ in
// thickness.
constexpr int kSplit = 8;

std::string g_root;
// Set at the end of set_up_state. The sub-volume lists there grow by push_back, so a second pass
// would append every entry twice.
bool g_ready = false;

// Fills the global state once for all benchmarks. Output of an earlier run is removed here at the
// start, while the files of this run stay after the program ends.
void set_up_state() {
  if (g_ready) return;
  g_root = bench_root("moxi_output_bench");
  std::filesystem::remove_all(g_root);
  std::filesystem::create_directories(g_root);
  setenv("FILTER_LOGFILE", (g_root + "/log").c_str(), 1);
  setenv("FILTER_ERRFILE", (g_root + "/err").c_str(), 1);
  init_state();
  Fparam.struct_grid = 1;
  Fparam.ndim = 3;
  Fparam.dim1 = Fparam.dim2 = Fparam.dim3 = kDim;
  Fparam.out_prefix = "bench";
  Fparam.component = -1;
  m_nnodes = kDim * kDim * kDim;
  m_element_type = 7;
  m_elemcoms = 8;
  m_coords.resize(3 * static_cast<size_t>(m_nnodes));
  for (int k = 0; k < kDim; ++k)
    for (int j = 0; j < kDim; ++j)
      for (int i = 0; i < kDim; ++i) {
        // The x index runs fastest, for example node (1, 2, 3) is 1 + 100 * (2 + 300) = 30201. The
        // cast keeps the arithmetic in size_t.
        size_t g = i + kDim * (j + static_cast<size_t>(kDim) * k);
        m_coords[3 * g] = i * 0.01f;
        m_coords[3 * g + 1] = j * 0.01f;
        m_coords[3 * g + 2] = k * 0.01f;
      }
  const int nc = kDim - 1;
  m_nelements = nc * nc * nc;
  m_cell_origin.resize(m_nelements);
  // Cells count from 0 with 99 per row, but the stored lowest corner is a 1-based node number with
  // 100 per row. Cell (0, 1, 0) has index 99 and origin 101.
  for (int k = 0; k < nc; ++k)
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nc; ++i) m_cell_origin[i + nc * (j + nc * k)] = i + kDim * (j + kDim * k) + 1;
  m_veclens = {1, 3};
  m_ncomponents = 2;
  // Floats per node, the sum of m_veclens: 1 + 3 = 4. The value array and the minimum, maximum and
  // null arrays are sized to match.
  m_nkinds = 4;
  m_values.resize(static_cast<size_t>(m_nnodes) * 4);
  for (size_t v = 0; v < m_values.size(); ++v) m_values[v] = static_cast<float>(v % 1000) * 0.5f;

  m_nvolumes = kSplit * kSplit * kSplit;
  // A full octree of four levels, 585 nodes. The 512 leaves come last, so sub-volume s is tree
  // node 585 - 512 + s = 73 + s.
  m_ntree = 1 + 8 + 64 + 512;
  m_octree.assign(m_ntree, OCTREE_NODE{});
  m_elems_per_subvolume.assign(m_nvolumes, 0);
  m_nodes_per_subvolume.assign(m_nvolumes, 0);
  m_conns_per_subvolume.assign(m_nvolumes, 0);
  m_elem_volume.assign(m_nelements, 0);
  // First cell of slab b by integer division: 0, 12, 24, 37, 49, 61, 74, 86, and 99 as the end.
  // Slabs are therefore 12 or 13 cells thick with no gap or overlap.
  auto lo = [&](int b) { return b * nc / kSplit; };
  for (int bz = 0; bz < kSplit; ++bz)
    for (int by = 0; by < kSplit; ++by)
      for (int bx = 0; bx < kSplit; ++bx) {
        int s = bx + kSplit * (by + kSplit * bz);
        int local = 1;
        // The upper bound is inclusive because a slab has one more node than cells per axis. Nodes
        // on a cut are listed in each sub-volume they touch, so the list is longer than m_nnodes.
        // The k, j, i order gives increasing global indices.
        for (int k = lo(bz); k <= lo(bz + 1); ++k)
          for (int j = lo(by); j <= lo(by + 1); ++j)
            for (int i = lo(bx); i <= lo(bx + 1); ++i) {
              m_subvolume_nodes.push_back(i + kDim * (j + kDim * k));
              // Local node numbers start at 1 again in each sub-volume.
              m_subvolume_trans.push_back(local++);
            }
        int ne = 0;
        for (int k = lo(bz); k < lo(bz + 1); ++k)
          for (int j = lo(by); j < lo(by + 1); ++j)
            for (int i = lo(bx); i < lo(bx + 1); ++i) {
              int e = i + nc * (j + nc * k);
              m_subvolume_elems.push_back(e);
              // Stores the index of the leaf in the octree, not the sub-volume number s.
              m_elem_volume[e] = m_ntree - m_nvolumes + s;
              ++ne;
            }
        // `local` is already the next free number, so the count is one less. The first sub-volume
        // has 13 * 13 * 13 = 2197 nodes and 1728 cells.
        m_nodes_per_subvolume[s] = local - 1;
        m_elems_per_subvolume[s] = ne;
        m_conns_per_subvolume[s] = 8 * ne;
      }
  // Total list lengths, valid only after the loops above: 107 * 107 * 107 = 1225043 node entries,
  // since the 8 slabs of an axis hold 99 + 8 nodes, and 970299 cells.
  prov_len = static_cast<int>(m_subvolume_nodes.size());
  prov_len_e = static_cast<int>(m_subvolume_elems.size());
  m_nodes_trans.assign(m_nnodes, 0);
  m_nsteps = 1;
  m_value_min.assign(4, 0.0f);
  m_value_max.assign(4, 1.0f);
  mt_nullflag.assign(4, 0);
  mt_nulldata.assign(4, 0.0f);
  g_ready = true;
}

// Maps global node indices to the local numbers of sub-volume s, whose list begins at node_start.
// A node on a cut has a different local number in each sub-volume, so this runs again before the
// geometry of each one. Entries of other sub-volumes are left as they were.
void fill_trans(int s, int node_start) {
  for (int k = node_start; k < node_start + m_nodes_per_subvolume[s]; ++k)
    m_nodes_trans[m_subvolume_nodes[k]] = m_subvolume_trans[k];
}

// Also creates the directory, which run_writer removes before every timed write.
std::string out_dir(int type) {
  std::string d = g_root + "/type" + std::to_string(type);
  std::filesystem::create_directories(d);
  return d;
}

// Counts only the files directly in `d` and does not descend into subdirectories.
int64_t dir_bytes(const std::string& d) {
  int64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(d)) n += static_cast<int64_t>(e.file_size());
  return n;
}

// Last step of every writer. The writers' zero for success becomes true here, and the value file
// is skipped if the first one fails.
bool write_mxv_both() {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  return write_mxv(lo, hi) == 0 && write_mxv_value() == 0;
}

// file_type 0: per sub-volume coordinate and connection files, descriptor
// and value file of one step, information file.
bool write_type0() {
  Fparam.out_dir = out_dir(0);
  Fparam.file_type = 0;
  // Running offsets into m_subvolume_nodes and m_subvolume_elems. They must advance by the counts
  // of each sub-volume in order, as the lists are stored back to back.
  int ns = 0, es = 0;
  for (int s = 0; s < m_nvolumes; ++s) {
    fill_trans(s, ns);
    int nn = m_nodes_per_subvolume[s], ne = m_elems_per_subvolume[s];
    // The file number counts from 1 while the octree index counts from 0: s = 0 gives number 1 and
    // leaf 73.
    if (write_geom(s + 1, m_ntree - m_nvolumes + s, ne, nn, ns, es) != 0) return false;
    if (write_zorml_xmls(0, s + 1, m_nvolumes, ne, nn) != 0) return false;
    if (write_zorml_value(0, s + 1, m_nvolumes, nn, ns) != 0) return false;
    ns += nn;
    es += ne;
  }
  return write_mxv_both();
}

// file_type 1: 8 group files of 64 sub-volumes, geometry then one step.
bool write_type1() {
  Fparam.out_dir = out_dir(1);
  Fparam.file_type = 1;
  Fparam.out_num = 8;
  m_vol_start.resize(8);
  m_vol_end.resize(8);
  for (int g = 0; g < 8; ++g) {
    // Both ends are inclusive, so group 1 covers sub-volumes 64 to 127.
    m_vol_start[g] = 64 * g;
    m_vol_end[g] = 64 * g + 63;
  }
  int ns = 0, es = 0;
  for (int g = 0; g < 8; ++g) {
    OUT_FILE f;
    if (out_open(f, group_file_name(g), false) != 0 || write_group_header(f, g) != 0) return false;
    for (int s = m_vol_start[g]; s <= m_vol_end[g]; ++s) {
      fill_trans(s, ns);
      int nn = m_nodes_per_subvolume[s], ne = m_elems_per_subvolume[s];
      // write_group_geom receives only counts and no sub-volume index, so it has to follow the
      // set_geom call for the same sub-volume directly.
      if (set_geom(m_ntree - m_nvolumes + s, nn, ne, ns, es) != 0) return false;
      if (write_group_geom(f, nn, m_conns_per_subvolume[s]) != 0) return false;
      ns += nn;
      es += ne;
    }
    if (out_close(f) != 0) return false;
  }
  // The values walk the same node lists again from the beginning, after all group files are
  // closed.
  ns = 0;
  for (int g = 0; g < 8; ++g)
    for (int s = m_vol_start[g]; s <= m_vol_end[g]; ++s) {
      if (write_value_per_vol(g, m_nodes_per_subvolume[s], ns) != 0) return false;
      ns += m_nodes_per_subvolume[s];
    }
  return write_mxv_both();
}

// file_type 2: one coordinate, one connection and one value file.
bool write_type2() {
  Fparam.out_dir = out_dir(2);
  Fparam.file_type = 2;
  OUT_FILE coord, connect, value;
  if (out_open(coord, type2_coord_file_name(), false) != 0) return false;
  if (out_open(connect, type2_connect_file_name(), false) != 0) return false;
  int ns = 0, es = 0;
  for (int s = 0; s < m_nvolumes; ++s) {
    fill_trans(s, ns);
    int nn = m_nodes_per_subvolume[s], ne = m_elems_per_subvolume[s];
    if (set_geom(m_ntree - m_nvolumes + s, nn, ne, ns, es) != 0) return false;
    // Both files get their blocks in the same sub-volume order, which is why they are open
    // together.
    if (write_coord_block(coord, nn) != 0 || write_connect_block(connect, m_conns_per_subvolume[s]) != 0) return false;
    ns += nn;
    es += ne;
  }
  if (out_close(coord) != 0 || out_close(connect) != 0) return false;
  if (out_open(value, type2_value_file_name(0), false) != 0) return false;
  // Second pass over the node lists, so the offset starts again. As with the geometry, set_value
  // comes before the write for each sub-volume.
  ns = 0;
  for (int s = 0; s < m_nvolumes; ++s) {
    if (set_value(m_nodes_per_subvolume[s], ns) != 0) return false;
    if (write_volume_values(value, m_nodes_per_subvolume[s]) != 0) return false;
    ns += m_nodes_per_subvolume[s];
  }
  return out_close(value) == 0 && write_mxv_both();
}

void run_writer(benchmark::State& state, bool (*write)(), int type) {
  set_up_state();
  for (auto _ : state) {
    // Every run writes new files, as a conversion does (rewriting existing
    // files would add the file system's truncate-and-rewrite flushes).
    state.PauseTiming();
    // Outside the timed part. The write function makes the directory again through out_dir.
    std::filesystem::remove_all(g_root + "/type" + std::to_string(type));
    state.ResumeTiming();
    if (!write()) {
      state.SkipWithError("write failed, see the error file");
      return;
    }
  }
  // Measured once from the last iteration, since each iteration writes the same data.
  int64_t bytes = dir_bytes(out_dir(type));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_WriteType0(benchmark::State& state) { run_writer(state, write_type0, 0); }
void BM_WriteType1(benchmark::State& state) { run_writer(state, write_type1, 1); }
void BM_WriteType2(benchmark::State& state) { run_writer(state, write_type2, 2); }

// `cp -r` of the output tree a writer made, into a fresh directory.
void run_copy(benchmark::State& state, bool (*write)(), int type) {
  set_up_state();
  // Makes the source tree once, outside the timed loop, so this benchmark does not depend on the
  // matching writer having run.
  if (!write()) {
    state.SkipWithError("write failed, see the error file");
    return;
  }
  std::string from = out_dir(type);
  std::string to = g_root + "/copy" + std::to_string(type);
  std::string cmd = "cp -r '" + from + "' '" + to + "'";
  for (auto _ : state) {
    state.PauseTiming();
    // If the target existed, `cp -r` would put the source inside it as a subdirectory instead of
    // making the target itself the copy.
    std::filesystem::remove_all(to);
    state.ResumeTiming();
    // The measured time includes starting the shell and cp.
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp -r failed");
      return;
    }
  }
  int64_t bytes = dir_bytes(from);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_CopyType0(benchmark::State& state) { run_copy(state, write_type0, 0); }
void BM_CopyType1(benchmark::State& state) { run_copy(state, write_type1, 1); }
void BM_CopyType2(benchmark::State& state) { run_copy(state, write_type2, 2); }

}  // namespace

// Wall-clock time is used because cp works in a child process, whose CPU time is not counted for
// the benchmark thread. Each writer is registered next to its copy so that the pair appears
// together in the report.
BENCHMARK(BM_WriteType0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyType0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteType1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyType1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteType2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyType2)->Unit(benchmark::kMillisecond)->UseRealTime();
