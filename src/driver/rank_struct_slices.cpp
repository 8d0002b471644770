#include "driver/rank_struct_slices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/input_table.h"
#include "driver/rank_plan.h"
#include "driver/rank_slices.h"
#include "driver/rank_step_ranges.h"
#include "driver/rank_text_slices.h"
#include "driver/rank_ucd_slices.h"
#include "driver/rank_vtk_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "frame/input_kind.h"
#include "frame/run_report.h"
#include "input/field/field_io.h"
#include "input/field/struct_grid.h"
#include "input/field/struct_grid_engine.h"
#include "input/plot3d/filter_io_file_reader.h"
#include "input/plot3d/filter_io_plot3d.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "input/ucd/ucd_control.h"
#include "input/vtk/filter_io_vtk.h"
#include "parallel/ranks.h"
#include "partition/distribution.h"
#include "partition/octree.h"
#include "state/array_pages.h"
#include "state/kind_labels.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

using namespace grid_engine;

namespace {

// What the divided run keeps of the grid read in slabs.
struct STRUCT_SLABS {
  // The bounding box of the whole grid's coordinates, as the second read
  // of a 3-D grid makes it (only where that read makes one).
  bool box_again = false;
  float box_min[3] = {0.f, 0.f, 0.f}, box_max[3] = {0.f, 0.f, 0.f};
  // Node counts along the declared axes, for the index coordinates.
  int64_t dims[3] = {1, 1, 1};
  bool index_space = false;
  // Each step's values read whole by process 0 and handed out.
  bool hand_values = false;
  // The grid of cells: nodes along its first two axes, cells along them,
  // corners of a cell.
  int64_t d1 = 0, d2 = 0, c1 = 1, c2 = 1;
  int corners = 8;
  // A VTK data set: what process 0's read of the step last handed out
  // found (the value ranges and null records of the step, the extent).
  bool vtk = false;
  STEP_RANGES ranges;
  float step_min[3] = {0.f, 0.f, 0.f}, step_max[3] = {0.f, 0.f, 0.f};
};
STRUCT_SLABS g_slabs;

// Cell c = i + c1 (j + c2 k) has its first node at i + d1 (j + d2 k); its
// corners (node positions from 0) go in the order of the writers.
int grid_corners(int64_t c, int* out) {
  const STRUCT_SLABS& g = g_slabs;
  const int64_t i = c % g.c1, j = c / g.c1 % g.c2, k = c / (g.c1 * g.c2);
  const int64_t f = i + g.d1 * (j + g.d2 * k), d1 = g.d1, p = g.d1 * g.d2;
  const int64_t corner[8] = {f, f + 1, f + 1 + d1, f + d1, f + p, f + p + 1, f + p + 1 + d1, f + p + d1};
  for (int q = 0; q < g.corners; ++q) out[q] = static_cast<int>(corner[q]);
  return g.corners;
}

bool all_agree(bool mine) { return ranks_sum(mine ? 0 : 1) == 0; }

int64_t bound(int64_t n, int q, int P) { return n * q / P; }

bool irregular() { return contains(Fparam.field, "irregular"); }
bool uniform() { return contains(Fparam.field, "uniform"); }
bool from_coordinate_files() { return !Fparam.coordfile[0].empty(); }

// Whether the grid's coordinates are computed or read from binary files,
// in a type the readers know (else process 0 reads them whole and hands
// them out).
bool binary_coordinates() {
  const PARAM& p = Fparam;
  if (uniform() || !from_coordinate_files()) return true;
  if (p.stepf.empty() || p.stepf[0].coord.size() < static_cast<size_t>(p.nspace) || p.nspace < 1 || p.nspace > 3)
    return false;
  const std::vector<STEP_FILE>& c = p.stepf[0].coord;
  if (interleaved_layout(c)) return true;
  if (coord_dtype(p.data) == DType::NONE) return false;
  for (int e = 0; e < p.nspace; ++e)
    if (contains(c[static_cast<size_t>(e)].ftype, "ascii") || c[static_cast<size_t>(e)].stride < 1) return false;
  return true;
}

// Whether every step's values are in binary files of a type the readers
// know (else process 0 reads each step whole and hands it out).
bool binary_values() {
  const PARAM& p = Fparam;
  if (!p.in_prefix.empty()) return true;
  if (value_dtype(p.data) == DType::NONE) return false;
  const size_t steps = static_cast<size_t>(std::max(p.end_step - p.start_step + 1, 0));
  const size_t kinds = static_cast<size_t>(std::max(m_nkinds, 0));
  if (p.stepf.size() < steps) return false;
  for (size_t s = 0; s < steps; ++s) {
    if (p.stepf[s].value.size() < kinds) return false;
    for (size_t t = 0; t < kinds; ++t)
      if (contains(p.stepf[s].value[t].ftype, "ascii")) return false;
  }
  return true;
}

// Node n's place (i, j, k) on the declared axes.
void node_index(int64_t n, int64_t ijk[3]) {
  const int64_t* d = g_slabs.dims;
  ijk[0] = n % d[0];
  ijk[1] = n / d[0] % d[1];
  ijk[2] = n / (d[0] * d[1]);
}

// An open input file, closed when it goes.
using FilePtr = field_io::FilePtr;
FilePtr open_input(const std::string& path) { return FilePtr(input_fopen(path, "rb")); }

// The uniform grid's coordinates of nodes [n0, n0 + count), computed as
// the whole grid's are.
void compute_uniform_slab(int64_t n0, int64_t count, float* xyz) {
  const PARAM& p = Fparam;
  default_uniform_extent();
  float spacing[3];
  uniform_spacing(g_slabs.dims, spacing);
  const bool flat = p.ndim == 2;
  for (int64_t j = 0; j < count; ++j) {
    int64_t ijk[3];
    node_index(n0 + j, ijk);
    float* out = xyz + 3 * j;
    out[0] = spacing[0] * static_cast<float>(static_cast<int>(ijk[0])) + p.min_ext[0];
    out[1] = spacing[1] * static_cast<float>(static_cast<int>(ijk[1])) + p.min_ext[1];
    out[2] = flat ? 0.f : spacing[2] * static_cast<float>(static_cast<int>(ijk[2])) + p.min_ext[2];
  }
}

// The geometry file's x, y and z of nodes [n0, n0 + count); `boxed`: the
// nodes its bounding box covers. False when the file can not give them.
bool read_geom_slab(int64_t N, int64_t n0, int64_t count, float* xyz, int64_t& boxed) {
  FilePtr f = open_input(input_path(Fparam.geom_file));
  if (!f) return false;
  unsigned char head[656];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return false;
  std::memset(m_title, 0, sizeof m_title);
  const char* title = reinterpret_cast<const char*>(head + 160);
  std::memcpy(m_title, title, strnlen(title, sizeof m_title));
  int32_t ijk[3];
  std::memcpy(ijk, head + 644, sizeof ijk);
  boxed = std::clamp<long long>(static_cast<long long>(ijk[0]) * ijk[1] * ijk[2], 0, N);
  for (int c = 0; c < 3; ++c) {
    if (fseeko(f.get(), static_cast<off_t>(656 + 4 * (c * N + n0)), SEEK_SET) != 0) return false;
    if (read_contiguous(f.get(), DType::FLOAT, static_cast<size_t>(count), xyz + c, 3) != static_cast<size_t>(count))
      return false;
  }
  // The whole reader fails on a file that ends in the last slab's z.
  struct stat st;
  return fstat(fileno(f.get()), &st) == 0 && st.st_size >= static_cast<off_t>(656 + 12 * N);
}

// The coordinate files' values of nodes [n0, n0 + count). False when the
// files can not give them.
bool read_coordinate_slab(int64_t n0, int64_t count, float* xyz) {
  const PARAM& p = Fparam;
  const std::vector<STEP_FILE>& c = p.stepf[0].coord;
  const size_t want = static_cast<size_t>(count);
  const int64_t N = m_nnodes;
  if (interleaved_layout(c)) {
    FilePtr f = open_input(input_path(c[0].fname));
    struct stat st;
    if (!f || fstat(fileno(f.get()), &st) != 0 || st.st_size < static_cast<off_t>(12 * N)) return false;
    if (fseeko(f.get(), static_cast<off_t>(12 * n0), SEEK_SET) != 0) return false;
    return read_contiguous(f.get(), DType::FLOAT, 3 * want, xyz, 1) == 3 * want;
  }
  const DType t = coord_dtype(p.data);
  const int64_t size = static_cast<int64_t>(dtype_size(t));
  const bool per_node = irregular();
  std::vector<float> axis;
  for (int e = 0; e < p.nspace; ++e) {
    const STEP_FILE& en = c[static_cast<size_t>(e)];
    FilePtr f = open_input(input_path(p.in_dir, en.fname));
    if (!f) return false;
    const int64_t step = size * en.stride;
    const int64_t values = per_node ? N : g_slabs.dims[e];
    // The last value the whole reader takes must be in the file.
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0 || st.st_size < static_cast<off_t>(en.skip + (values - 1) * step + size))
      return false;
    if (per_node) {
      if (read_strided(f.get(), t, en.skip + n0 * step, en.stride, want, xyz + e, 3) != want) return false;
      continue;
    }
    if (!try_alloc(axis, static_cast<size_t>(values)) ||
        read_strided(f.get(), t, en.skip, en.stride, axis.size(), axis.data(), 1) != axis.size())
      return false;
    for (int64_t j = 0; j < count; ++j) {
      int64_t ijk[3];
      node_index(n0 + j, ijk);
      xyz[3 * j + e] = axis[static_cast<size_t>(ijk[e])];
    }
  }
  for (int e = p.nspace; e < 3; ++e)
    for (size_t j = 0; j < want; ++j) xyz[3 * j + static_cast<size_t>(e)] = 0.f;
  return true;
}

// The bounding box of the first `boxed` nodes of the grid from every
// slab, combined in process order with the comparisons of one pass.
void share_box(const float* xyz, int64_t n0, int64_t count, int64_t boxed) {
  struct BOX {
    float lo[3], hi[3];
  } mine;
  for (int a = 0; a < 3; ++a) mine.lo[a] = FLT_MAX, mine.hi[a] = -FLT_MAX;
  const int64_t end = std::min(n0 + count, boxed);
  for (int64_t n = n0; n < end; ++n)
    for (int a = 0; a < 3; ++a) {
      mine.lo[a] = std::min(mine.lo[a], xyz[3 * (n - n0) + a]);
      mine.hi[a] = std::max(mine.hi[a], xyz[3 * (n - n0) + a]);
    }
  std::vector<BOX> all(static_cast<size_t>(m_rank_plan.volume_div));
  ranks_allgather(&mine, sizeof mine, all.data());
  for (int a = 0; a < 3; ++a) g_slabs.box_min[a] = FLT_MAX, g_slabs.box_max[a] = -FLT_MAX;
  for (const BOX& b : all)
    for (int a = 0; a < 3; ++a) {
      g_slabs.box_min[a] = std::min(g_slabs.box_min[a], b.lo[a]);
      g_slabs.box_max[a] = std::max(g_slabs.box_max[a], b.hi[a]);
    }
  if (boxed == 0)
    for (int a = 0; a < 3; ++a) g_slabs.box_min[a] = g_slabs.box_max[a] = 0.f;
}

// ---- Steps ---------------------------------------------------------------

// Bytes in the file at `path`, or -1 (after the message of one process)
// when it can not be opened.
FilePtr open_values(const std::string& path, int64_t& bytes) {
  FilePtr f = open_input(path);
  bytes = -1;
  if (!f) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", path.c_str());
    filter_log_reason(err);
    return f;
  }
  struct stat st;
  if (fstat(fileno(f.get()), &st) == 0) bytes = static_cast<int64_t>(st.st_size);
  return f;
}

// The values a whole read of `n` values of `size` bytes from `start` would
// take whole from a file of `bytes` bytes.
int64_t whole_values(int64_t bytes, int64_t start, int64_t n, int64_t size) {
  if (bytes <= start) return 0;
  return std::min(n, (bytes - start) / size);
}

// The slab's values of `type` from the value file `path` (of `bytes`
// bytes) open in f, whose values of all N nodes start at `start`, into
// rows[0], rows[stride], ... The messages of one process when the file
// ends before the last node's value. 0 or 255.
int read_slab_values(std::FILE* f, const std::string& path, int64_t bytes, int64_t start, DType type,
                     const UcdBinStepSlice& s, float* rows, size_t stride) {
  const int64_t size = static_cast<int64_t>(dtype_size(type)), N = s.nnodes;
  const int64_t got = whole_values(bytes, start, N, size);
  if (got != N) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(N));
    filter_log(FILTER_ERR, "(value file %s ends early)\n", path.c_str());
    return 255;
  }
  const size_t n = static_cast<size_t>(s.node_count);
  if (fseeko(f, static_cast<off_t>(start + s.node_first * size), SEEK_SET) != 0 ||
      read_contiguous(f, type, n, rows, stride) != n) {
    filter_log(FILTER_ERR, "can not read %s.\n", path.c_str());
    return 255;
  }
  return 0;
}

// A per-step value file (one value kind).
int step_file_part(int step, const UcdBinStepSlice& s, float* rows) {
  m_step_str = format_step(step);
  const std::string path = step_file_name(step);
  int64_t bytes = 0;
  FilePtr f = open_values(path, bytes);
  if (!f) return 255;
  return read_slab_values(f.get(), path, bytes, 244, DType::FLOAT, s, rows, 1);
}

// The values of kind t for step index si of the field file's step table:
// a file kept open from step to step is read on from where the step before
// ended, as one process reads it (whichever steps this process reads).
int table_kind_part(int si, size_t t, const UcdBinStepSlice& s, float* rows, size_t K) {
  const PARAM& p = Fparam;
  const DType type = value_dtype(p.data);
  const int64_t size = static_cast<int64_t>(dtype_size(type)), N = s.nnodes;
  // The step that opened the file, and where this step's values start.
  int first = si;
  while (first > 0 && p.stepf[static_cast<size_t>(first) - 1].value[t].close != 1) --first;
  int64_t start = 0;
  for (int q = first; q < si; ++q) start += p.stepf[static_cast<size_t>(q)].value[t].skip + N * size;
  const STEP_FILE& e = p.stepf[static_cast<size_t>(si)].value[t];
  start += e.skip;
  const STEP_FILE& opened = p.stepf[static_cast<size_t>(first)].value[t];
  const std::string path = input_path(p.in_dir, opened.fname);
  if (opened.fname.empty()) {
    filter_log(FILTER_ERR, "can not open %s.\n", path.c_str());
    filter_log(FILTER_ERR, "(the field file names no file for value %zu of step index %d)\n", t + 1, first);
    return 255;
  }
  int64_t bytes = 0;
  FilePtr f = open_values(path, bytes);
  if (!f) return 255;
  return read_slab_values(f.get(), path, bytes, start, type, s, rows + t, K);
}

// Step `step` of a VTK data set read whole as one process reads it (into
// m_values), keeping what the read finds besides the values; the grid's
// counts of this process stay. 0 or 255 after the message.
int vtk_whole_step(int step) {
  const StructCells held{Fparam.ndim, {Fparam.dim1, Fparam.dim2, Fparam.dim3}, m_nelements, m_elemcoms, m_element_type};
  const int connectsize = m_connectsize;
  float lo[3], hi[3];
  std::memcpy(lo, m_min, sizeof lo);
  std::memcpy(hi, m_max, sizeof hi);
  const int rc = vtk_structured_step(step);
  STRUCT_SLABS& g = g_slabs;
  std::memcpy(g.step_min, m_min, sizeof g.step_min);
  std::memcpy(g.step_max, m_max, sizeof g.step_max);
  std::memcpy(m_min, lo, sizeof lo);
  std::memcpy(m_max, hi, sizeof hi);
  set_struct_cells(held);
  m_connectsize = connectsize;
  if (rc != 0) return 255;
  return keep_step_ranges(step, g.ranges);
}

// Step `step` read whole by process 0 as one process reads it (a fault
// ends the run with its message), each slab's rows handed out.
int hand_out_step(int step, const UcdBinStepSlice& s, float* rows) {
  const size_t K = static_cast<size_t>(std::max(m_nkinds, 0));
  std::vector<float> whole;
  if (m_rank_plan.volume_group == 0) {
    if (!try_alloc(whole, static_cast<size_t>(s.nnodes) * K)) {
      filter_log(FILTER_ERR, "can not allocate memory(values).\n");
      return 255;
    }
    const int held = m_nnodes;
    m_nnodes = static_cast<int>(s.nnodes);
    m_values.swap(whole);
    const int rc = g_slabs.vtk ? vtk_whole_step(step) : read_variables_per_step(step);
    m_values.swap(whole);
    m_nnodes = held;
    if (rc != 0) return 255;
  }
  ranks_scatter(whole.data(), rank_slice_bytes(s.nnodes, K * sizeof(float)), rows, 0);
  return 0;
}

// The node values of the slab for step `step` (structured grids have no
// cell values).
int field_step_part(int step, const UcdBinStepSlice& s, float* node_rows, std::vector<float>& elem_rows) {
  elem_rows.clear();
  if (g_slabs.hand_values) return hand_out_step(step, s, node_rows);
  const PARAM& p = Fparam;
  if (!p.in_prefix.empty()) return step_file_part(step, s, node_rows);
  const int si = step - p.start_step;
  if (si < 0 || static_cast<size_t>(si) >= p.stepf.size()) {
    filter_log(FILTER_ERR, "step index %d has no entry in the field file's step table (%zu entries).\n", si,
               p.stepf.size());
    return 255;
  }
  const size_t K = static_cast<size_t>(std::max(m_nkinds, 0));
  for (size_t t = 0; t < K; ++t)
    if (table_kind_part(si, t, s, node_rows, K) != 0) return 255;
  return 0;
}

// ---- PLOT3D ----------------------------------------------------------------

// The slabs of the grid's blocks as plot3d_read_datasets read them: each
// block gets the extremes of all its nodes, from every slab's first
// smallest and last largest value combined in process order (as the
// chunks of one pass are). False (on every process) when the grid is to be
// read whole: a value that is not finite, coordinates kept as doubles,
// solution files of other than five variables.
bool settle_plot3d_slabs(PLOT3D_DATA& d) {
  const RanksInGroup group;
  const int S = plot3d_solution_config.configured ? plot3d_solution_config.num_vars : 0;
  bool ok = S == 0 || S == 5;
  for (const COORD_BLOCK& blk : d.coord)
    for (const VAR_ARRAY& a : blk.xyz.arrays) {
      ok = ok && a.type == PLOT3D_TYPE_CODE::FLOAT && a.f.size() == static_cast<size_t>(a.n);
      for (size_t i = 0; ok && i < a.f.size(); ++i) ok = std::isfinite(a.f[i]);
    }
  if (!all_agree(ok)) return false;
  struct EXTREMES {
    double lo[3], hi[3];
    int32_t have;
  };
  std::vector<EXTREMES> all(static_cast<size_t>(m_rank_plan.volume_div));
  for (COORD_BLOCK& blk : d.coord) {
    EXTREMES mine{};
    for (int e = 0; e < 3; ++e) mine.lo[e] = blk.lo[e], mine.hi[e] = blk.hi[e];
    mine.have = blk.xyz.arrays.empty() || blk.xyz.arrays[0].n == 0 ? 0 : 1;
    ranks_allgather(&mine, sizeof mine, all.data());
    bool first = true;
    for (const EXTREMES& q : all) {
      if (!q.have) continue;
      for (int e = 0; e < 3; ++e) {
        if (first || q.lo[e] < blk.lo[e]) blk.lo[e] = q.lo[e];
        if (first || !(q.hi[e] < blk.hi[e])) blk.hi[e] = q.hi[e];
      }
      first = false;
    }
  }
  return true;
}

// What the processes other than 0 learn of a text grid that process 0
// read: every block's size and extremes, the step files' layouts.
struct BLOCK_META {
  int32_t I, J, K, V;
  int64_t N;
  double lo[3], hi[3];
  int32_t iblank, solution, function;
};
struct SET_META {
  int32_t nblocks, nsteps, cell_ndim, ok;
};

// A text grid read whole by process 0 (with the step files' layouts),
// handed out: every process gets the description of the set and the
// slabs of its blocks, which process 0 keeps of its own. False (on every
// process) when the grid is to be read whole by each: a value that is not
// finite, coordinates kept as doubles, solution files of other than five
// variables.
bool hand_out_plot3d(PLOT3D_DATA& d) {
  const RanksInGroup group;
  const int P = m_rank_plan.volume_div, r = m_rank_plan.volume_group;
  SET_META set{d.nblocks, d.nsteps, d.cell_ndim, 1};
  std::vector<BLOCK_META> blocks;
  if (r == 0) {
    const int S = plot3d_solution_config.configured ? plot3d_solution_config.num_vars : 0;
    bool ok = S == 0 || S == 5;
    for (size_t b = 0; b < d.coord.size(); ++b) {
      const COORD_BLOCK& c = d.coord[b];
      for (const VAR_ARRAY& a : c.xyz.arrays) {
        ok = ok && a.type == PLOT3D_TYPE_CODE::FLOAT && a.f.size() == static_cast<size_t>(c.N);
        for (size_t i = 0; ok && i < a.f.size(); ++i) ok = std::isfinite(a.f[i]);
      }
      BLOCK_META m{c.I, c.J, c.K, 0, c.N, {}, {}, c.iblank, b < d.solution.size(), b < d.function.size()};
      if (b < d.function.size()) m.V = d.function[b].V;
      for (int e = 0; e < 3; ++e) m.lo[e] = c.lo[e], m.hi[e] = c.hi[e];
      blocks.push_back(m);
    }
    set.ok = ok ? 1 : 0;
  }
  ranks_bcast(&set, sizeof set, 0);
  if (!set.ok) return false;
  rank_share_vector(blocks);
  rank_share_vector(d.solution_offset);
  rank_share_vector(d.function_offset);
  if (r != 0) {
    d.nblocks = set.nblocks;
    d.nsteps = set.nsteps;
    d.cell_ndim = set.cell_ndim;
    d.coord.assign(blocks.size(), COORD_BLOCK{});
    for (size_t b = 0; b < blocks.size(); ++b) {
      const BLOCK_META& m = blocks[b];
      COORD_BLOCK& c = d.coord[b];
      c.I = m.I, c.J = m.J, c.K = m.K, c.N = m.N, c.iblank = static_cast<char>(m.iblank);
      for (int e = 0; e < 3; ++e) c.lo[e] = m.lo[e], c.hi[e] = m.hi[e];
      if (m.solution) d.solution.push_back(SOLUTION_BLOCK{m.I, m.J, m.K, m.N, 0, 0, 0, 0, {}});
      if (m.function) d.function.push_back(FUNCTION_BLOCK{m.I, m.J, m.K, m.N, m.V, {}});
    }
  }
  // Each block's x, y and z in slabs; process 0 keeps its own.
  for (COORD_BLOCK& c : d.coord) {
    const int64_t n0 = bound(c.N, r, P), nn = bound(c.N, r + 1, P) - n0;
    std::vector<VAR_ARRAY> mine(3);
    for (size_t e = 0; e < 3; ++e) {
      VAR_ARRAY& a = mine[e];
      a.type = PLOT3D_TYPE_CODE::FLOAT;
      a.n = nn;
      try {
        a.f.resize(static_cast<size_t>(nn));
      } catch (const std::exception&) {
        filter_log(FILTER_ERR, "can not allocate memory(m_coords).\n");
        return false;
      }
      ranks_scatter(r == 0 ? c.xyz.arrays[e].f.data() : nullptr, rank_slice_bytes(c.N, sizeof(float)), a.f.data(), 0);
    }
    c.xyz.arrays.swap(mine);
    c.first = n0;
  }
  return true;
}

// Reads n reals of `type` at byte `at` of the open file into dst[0],
// dst[stride], ... False when they can not be read.
bool read_reals_at(FILE_READER& r, int64_t at, PLOT3D_TYPE_CODE type, int64_t n, float* dst, size_t stride) {
  if (n <= 0) return true;
  if (reader_seek(r, at) != 0) return false;
  if (type == PLOT3D_TYPE_CODE::DOUBLE) {
    std::vector<double> v;
    if (!try_alloc(v, static_cast<size_t>(n)) || filter_io_readBuffer(r, v.data(), 8, n) != 0) return false;
    for (int64_t i = 0; i < n; ++i)
      dst[static_cast<size_t>(i) * stride] = static_cast<float>(v[static_cast<size_t>(i)]);
    return true;
  }
  std::vector<float> v;
  if (!try_alloc(v, static_cast<size_t>(n)) || filter_io_readBuffer(r, v.data(), 4, n) != 0) return false;
  for (int64_t i = 0; i < n; ++i) dst[static_cast<size_t>(i) * stride] = v[static_cast<size_t>(i)];
  return true;
}

// The 4-byte record marker at byte `at`, or -1.
int64_t marker_at(FILE_READER& r, int64_t at) {
  int32_t m = 0;
  if (reader_seek(r, at) != 0 || filter_io_readBuffer(r, &m, 4, 1) != 0) return -1;
  return m;
}

// One group's arrays of block b for the slab: `records` the records before
// the arrays' (of `before` bytes of data each), `narrays` arrays of the
// block's N reals, into rows from column `column` on. False when the file
// does not hold them as the layout says (the whole reader then reads the
// block, or names what is wrong).
bool read_group_slab(const PLOT3D_FILE_CONFIG& c, int si, int64_t base, int64_t before, int narrays,
                     const UcdBinStepSlice& s, float* rows, size_t K, size_t column) {
  const PLOT3D_TYPE_CODE type = c.mode_precision == static_cast<int>(PLOT3D_TYPE_CODE::FLOAT)
                                    ? PLOT3D_TYPE_CODE::FLOAT
                                    : PLOT3D_TYPE_CODE::DOUBLE;
  const int64_t size = plot3d_type(type).file_size, N = s.nnodes;
  const int64_t M = c.mode_usebytecount ? 4 : 0;
  FILE_READER r;
  READER_GUARD guard(r);
  const std::string path = plot3d_step_file_name(c, static_cast<long>(Fparam.start_step) + si);
  if (reader_open(r, path, c) != 0) return false;
  int64_t at = base;
  if (before > 0) {
    if (M && marker_at(r, at) != before) return false;
    at += before + 2 * M;
  }
  const int64_t data = static_cast<int64_t>(narrays) * N * size;
  if (r.file_length < at + data + 2 * M) return false;
  if (M && marker_at(r, at) != data) return false;
  at += M;
  for (int j = 0; j < narrays; ++j)
    if (!read_reals_at(r, at + (j * N + s.node_first) * size, type, s.node_count, rows + column + j, K)) return false;
  return true;
}

// Step `step` of block m_block read whole by the reader of one process
// into `whole` (which ends the run with its message when it can not).
int read_block_whole(int step, const UcdBinStepSlice& s, size_t K, std::vector<float>& whole) {
  if (!try_alloc(whole, static_cast<size_t>(s.nnodes) * K)) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return 255;
  }
  std::vector<float> keep_min(m_value_min), keep_max(m_value_max);
  m_values.swap(whole);
  const int rc = plot3d_read_step(step);
  m_values.swap(whole);
  m_value_min.swap(keep_min);
  m_value_max.swap(keep_max);
  return rc;
}

// The values of the slab for step `step` of block m_block: function
// variables after the solution's five, as the whole block reader places
// them. Where a step file does not hold the block as the layout says, the
// whole reader reads the block (and ends the run with the message of one
// process when it can not), and the slab's rows are taken from it.
int plot3d_step_part(int step, const UcdBinStepSlice& s, float* rows, std::vector<float>& elem_rows) {
  elem_rows.clear();
  const PLOT3D_DATA& d = plot3d_data;
  m_min[0] = d.min_x, m_min[1] = d.min_y, m_min[2] = d.min_z;
  m_max[0] = d.max_x, m_max[1] = d.max_y, m_max[2] = d.max_z;
  const int si = step - Fparam.start_step, b = m_block;
  if (si < 0 || si >= d.nsteps || b < 0 || b >= d.nblocks) {
    filter_log(FILTER_ERR, "plot3d_read_step: step %d of block %d is outside the data set.\n", step, b);
    return 255;
  }
  const PLOT3D_FILE_CONFIG& sc = plot3d_solution_config;
  const PLOT3D_FILE_CONFIG& fc = plot3d_function_config;
  const int S = sc.configured ? 5 : 0;
  const int V = fc.configured && !d.function.empty() ? d.function[static_cast<size_t>(b)].V : 0;
  const size_t K = static_cast<size_t>(std::max(m_nkinds, 0));
  const int64_t size_s = sc.mode_precision == static_cast<int>(PLOT3D_TYPE_CODE::FLOAT) ? 4 : 8;
  // Text step files: process 0 reads the block whole and hands out the
  // slabs' rows.
  if ((sc.configured && sc.read_mode == 0) || (fc.configured && fc.read_mode == 0)) {
    std::vector<float> whole;
    if (m_rank_plan.volume_group == 0 && read_block_whole(step, s, K, whole) != 0) return 255;
    ranks_scatter(whole.data(), rank_slice_bytes(s.nnodes, K * sizeof(float)), rows, 0);
    return 0;
  }
  bool ok = static_cast<size_t>(S + V) == K;
  if (ok && fc.configured)
    ok = read_group_slab(fc, si, d.function_offset[static_cast<size_t>(b)], 0, V, s, rows, K, static_cast<size_t>(S));
  if (ok && sc.configured)
    ok = read_group_slab(sc, si, d.solution_offset[static_cast<size_t>(b)], 4 * size_s, 5, s, rows, K, 0);
  if (ok) return 0;
  std::vector<float> whole;
  if (read_block_whole(step, s, K, whole) != 0) return 255;
  std::memcpy(rows, whole.data() + static_cast<size_t>(s.node_first) * K,
              static_cast<size_t>(s.node_count) * K * sizeof(float));
  return 0;
}

}  // namespace

bool rank_reads_struct_slabs() {
  if (!rank_reads_ucd_slices() || Fparam.struct_grid != 1 || Fparam.avsucd != 0) return false;
  if (Fparam.input_format == InputKind::PLOT3D) return plot3d_in_slabs() && !uniform();
  if (Fparam.input_format == InputKind::VTK) return rank_vtk_from_first();
  return Fparam.input_format == InputKind::FIELD;
}

namespace {

// Process 0's labels of the value kinds to every process of the group.
void share_kind_labels() {
  std::vector<char> b;
  const bool first = m_rank_plan.volume_group == 0;
  if (first) {
    rank_put(b, static_cast<int32_t>(m_kind_labels.size()));
    for (const KIND_LABEL& l : m_kind_labels) {
      rank_put_text(b, l.name);
      rank_put_text(b, l.unit);
      rank_put_text(b, l.component);
      rank_put(b, static_cast<int32_t>(l.component_number));
      rank_put(b, static_cast<int32_t>(l.index));
    }
  }
  rank_share_vector(b);
  if (first) return;
  size_t at = 0;
  const int32_t n = rank_take<int32_t>(b, at);
  m_kind_labels.clear();
  for (int32_t i = 0; i < n; ++i) {
    KIND_LABEL l;
    l.name = rank_take_text(b, at);
    l.unit = rank_take_text(b, at);
    l.component = rank_take_text(b, at);
    l.component_number = rank_take<int32_t>(b, at);
    l.index = rank_take<int32_t>(b, at);
    m_kind_labels.push_back(l);
  }
}

}  // namespace

namespace {

// What the read of a structured VTK data set's dimensions sets, in the
// order process 0 sends it.
std::vector<int*> dims_ints() {
  return {&m_nnodes,    &Fparam.ndim,       &Fparam.dim1,  &Fparam.dim2,       &Fparam.dim3,   &m_elemcoms,
          &m_nelements, &m_connectsize,     &m_desctype,   &m_datatype,        &Fparam.veclen, &m_ncomponents,
          &m_nkinds,    &m_nnodecomponents, &m_nnodekinds, &m_nelemcomponents, &m_nelemkinds};
}
std::vector<float*> dims_triples() { return {Fparam.min_ext.data(), Fparam.max_ext.data(), m_min, m_max}; }

}  // namespace

int rank_vtk_struct_dims() {
  const RanksInGroup group;
  const bool first = m_rank_plan.volume_group == 0;
  const std::vector<int*> ints = dims_ints();
  const std::vector<float*> triples = dims_triples();
  // Whether the read succeeded, the cells' element type, the counts, the
  // extents.
  std::vector<int> counts(ints.size() + 2);
  std::vector<float> extents(3 * triples.size());
  if (first) {
    counts[0] = vtk_read_dims(Fparam.start_step) == 0 ? 1 : 0;
    if (counts[0] == 0) filter_log(FILTER_ERR, "vtk_read_dims error.\n");
    counts[1] = m_element_type;
    for (size_t i = 0; i < ints.size(); ++i) counts[i + 2] = *ints[i];
    for (size_t i = 0; i < extents.size(); ++i) extents[i] = triples[i / 3][i % 3];
  }
  ranks_bcast(counts.data(), counts.size() * sizeof(int), 0);
  if (counts[0] == 0) return 255;
  ranks_bcast(extents.data(), extents.size() * sizeof(float), 0);
  share_kind_labels();
  if (first) return 0;
  m_element_type = static_cast<char>(counts[1]);
  for (size_t i = 0; i < ints.size(); ++i) *ints[i] = counts[i + 2];
  for (size_t i = 0; i < extents.size(); ++i) triples[i / 3][i % 3] = extents[i];
  return 0;
}

int rank_read_vtk_struct_step(int s) {
  if (rank_read_ucd_step(s) != 0) {
    filter_log(FILTER_ERR, "vtk_point_values error.\n");
    return 255;
  }
  // The ranges of one process are those of the data set's arrays (of the
  // cell values before they are averaged), and the extent that of the
  // step's points: process 0's replace those the slabs found.
  share_step_ranges(s, g_slabs.ranges);
  const RanksInGroup group;
  STRUCT_SLABS& g = g_slabs;
  ranks_bcast(g.step_min, sizeof g.step_min, 0);
  ranks_bcast(g.step_max, sizeof g.step_max, 0);
  std::memcpy(m_min, g.step_min, sizeof g.step_min);
  std::memcpy(m_max, g.step_max, sizeof g.step_max);
  return 0;
}

void rank_plot3d_slabs() {
  if (ranks_divided() && m_rank_plan.volume_div > 1 && !g_report.plan) {
    plot3d_set_slabs(m_rank_plan.volume_group, m_rank_plan.volume_div, settle_plot3d_slabs);
    plot3d_set_hand_out(hand_out_plot3d);
  } else
    plot3d_set_slabs(0, 1, nullptr);
}

bool rank_struct_sliced() { return m_cells_explicit && rank_ucd_sliced(); }

int rank_read_field_slabs() {
  const RanksInGroup group;
  g_slabs = STRUCT_SLABS();
  g_slabs.vtk = Fparam.input_format == InputKind::VTK;
  const PARAM& p = Fparam;
  const int P = m_rank_plan.volume_div, r = m_rank_plan.volume_group;
  g_slabs.dims[0] = p.dim1;
  g_slabs.dims[1] = p.dim2;
  g_slabs.dims[2] = p.ndim == 3 ? p.dim3 : 1;
  const int64_t N = m_nnodes;
  const bool layer = p.ndim == 3 && m_elemcoms == 4;
  g_slabs.index_space = p.ndim == 3 && !layer && irregular();

  // The slab's coordinates.
  UcdHandedSlices h;
  h.nnodes = N;
  const int64_t n0 = bound(N, r, P), nn = bound(N, r + 1, P) - n0;
  if (!try_alloc(h.xyz, 3 * static_cast<size_t>(nn)) || !try_alloc(h.ids, static_cast<size_t>(nn))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_coords).\n");
    return 255;
  }
  int64_t boxed = N;
  bool ok = true, handed = false;
  const bool plot3d = Fparam.input_format == InputKind::PLOT3D;
  COORD_BLOCK* block = plot3d ? &plot3d_data.coord[static_cast<size_t>(m_block)] : nullptr;
  if (plot3d) {
    // The block's slab, read with the grid.
    const std::vector<VAR_ARRAY>& a = block->xyz.arrays;
    ok = block->first == n0 && a.size() == 3;
    for (size_t e = 0; ok && e < 3; ++e) {
      ok = a[e].f.size() == static_cast<size_t>(nn);
      for (int64_t j = 0; ok && j < nn; ++j) h.xyz[static_cast<size_t>(3 * j) + e] = a[e].f[static_cast<size_t>(j)];
    }
    if (!ok) {
      filter_log(FILTER_ERR, "PLOT3D block %d does not hold the slab of nodes %lld to %lld.\n", m_block + 1,
                 static_cast<long long>(n0 + 1), static_cast<long long>(n0 + nn));
      return 255;
    }
    std::vector<VAR_ARRAY>().swap(block->xyz.arrays);
  } else if (g_slabs.vtk || !binary_coordinates()) {
    // Process 0 reads the coordinates whole as one process does (a fault
    // ends the run with its message) and hands out the slabs.
    if (r == 0) {
      if (!alloc_array(m_coords, 3 * static_cast<size_t>(N), "m_coords")) return 255;
      if ((g_slabs.vtk ? input_entries().grid_coords(false) : read_struct_grid()) != 0) {
        filter_log(FILTER_ERR, "can not read struct grid.).\n");
        return 255;
      }
      for (int a = 0; a < 3; ++a) g_slabs.box_min[a] = m_min[a], g_slabs.box_max[a] = m_max[a];
    }
    ranks_scatter(m_coords.data(), rank_slice_bytes(N, 3 * sizeof(float)), h.xyz.data(), 0);
    std::vector<float>().swap(m_coords);
    // What the read left is not to be taken for the grid by a later read.
    mesh_replaced();
    ranks_bcast(g_slabs.box_min, sizeof g_slabs.box_min, 0);
    ranks_bcast(g_slabs.box_max, sizeof g_slabs.box_max, 0);
    handed = true;
  } else if (uniform()) {
    compute_uniform_slab(n0, nn, h.xyz.data());
  } else if (from_coordinate_files()) {
    ok = read_coordinate_slab(n0, nn, h.xyz.data());
  } else {
    ok = read_geom_slab(N, n0, nn, h.xyz.data(), boxed);
  }
  for (const float v : h.xyz) ok = ok && std::isfinite(v);
  for (int a = 0; a < 3; ++a) ok = ok && std::isfinite(p.min_ext[a]) && std::isfinite(p.max_ext[a]);
  if (!all_agree(ok)) {
    // Read whole by every process: the others open the data set too.
    if (g_slabs.vtk && r != 0 && vtk_read_dims(p.start_step) != 0) return 255;
    return 1;
  }
  g_slabs.hand_values = g_slabs.vtk || (!plot3d && !binary_values());
  // A 3-D grid read from files is read again after the distribution, which
  // leaves its bounding box as the extent of the information file.
  g_slabs.box_again = !uniform() && !layer && p.ndim == 3;
  if (plot3d) {
    // The second read leaves the extent of all blocks, which the declared
    // extent is.
    g_slabs.box_again = true;
    for (int a = 0; a < 3; ++a) g_slabs.box_min[a] = p.min_ext[a], g_slabs.box_max[a] = p.max_ext[a];
  } else if (g_slabs.box_again && !handed) {
    share_box(h.xyz.data(), n0, nn, boxed);
  }
  for (int64_t j = 0; j < nn; ++j) h.ids[static_cast<size_t>(j)] = static_cast<int>(n0 + j + 1);

  // Irregular grids are partitioned in index space, VTK grids over the
  // bounding box of their points, the others over their declared extent.
  h.given_extent = true;
  for (int a = 0; a < 3; ++a) {
    h.extent_min[a] = g_slabs.index_space ? 0.f : g_slabs.vtk ? g_slabs.box_min[a] : p.min_ext[a];
    h.extent_max[a] = g_slabs.index_space ? static_cast<float>(g_slabs.dims[a] - 1)
                      : g_slabs.vtk       ? g_slabs.box_max[a]
                                          : p.max_ext[a];
  }
  if (g_slabs.index_space) {
    if (!try_alloc(h.place_xyz, h.xyz.size())) {
      filter_log(FILTER_ERR, "can not allocate memory(m_coords).\n");
      return 255;
    }
    for (int64_t j = 0; j < nn; ++j) {
      int64_t ijk[3];
      node_index(n0 + j, ijk);
      for (int a = 0; a < 3; ++a) h.place_xyz[static_cast<size_t>(3 * j + a)] = static_cast<float>(ijk[a]);
    }
  }

  // The cells of the slab, as the grid of cells a single layer makes.
  if (layer) set_struct_cells(struct_cells_of(p.dim1, p.dim2, p.dim3));
  const bool two_d = Fparam.ndim == 2;
  g_slabs.d1 = Fparam.dim1;
  g_slabs.d2 = Fparam.dim2;
  g_slabs.c1 = Fparam.dim1 > 1 ? Fparam.dim1 - 1 : 1;
  g_slabs.c2 = Fparam.dim2 > 1 ? Fparam.dim2 - 1 : 1;
  g_slabs.corners = two_d ? 4 : 8;
  const int64_t E = m_nelements;
  const char type = two_d ? UCD_QUAD : UCD_HEXA;
  h.nelements = E;
  h.connectsize = E * g_slabs.corners;
  const int64_t e0 = bound(E, r, P), ne = bound(E, r + 1, P) - e0;
  h.conn_first = e0 * g_slabs.corners;
  // The cells' corners follow from their numbers: none are stored.
  h.corners = grid_corners;
  if (!try_alloc(h.types, static_cast<size_t>(ne), type)) {
    filter_log(FILTER_ERR, "can not allocate memory(connections).\n");
    return 255;
  }

  // The grid's cell type stays, also for a block without cells.
  const char type_of_cells = m_element_type;
  const int corners_of_cells = m_elemcoms;
  const int rc = rank_ucd_take_slices(h, plot3d ? plot3d_step_part : field_step_part);
  m_element_type = type_of_cells;
  m_elemcoms = corners_of_cells;
  if (rc == 1) {
    filter_log(FILTER_ERR, "the cells of the grid's slabs name nodes of no slab.\n");
    return 255;
  }
  if (rc != 0) return rc;
  m_cells_explicit = true;
  return 0;
}

int rank_struct_distribution() {
  if (!g_slabs.index_space) return distribution_unstructure();
  // The cells go where their first nodes lie in index space: the index
  // coordinates stand in for the real ones while they are placed.
  std::vector<float> index;
  if (!try_alloc(index, m_coords.size())) {
    filter_log(FILTER_ERR, "can not allocate memory(m_coords).\n");
    return 255;
  }
  for (size_t j = 0; j < m_coords.size() / 3 && j < m_ids.size(); ++j) {
    int64_t ijk[3];
    node_index(static_cast<int64_t>(m_ids[j]) - 1, ijk);
    for (int a = 0; a < 3; ++a) index[3 * j + static_cast<size_t>(a)] = static_cast<float>(ijk[a]);
  }
  m_coords.swap(index);
  const int rc = distribution_unstructure();
  m_coords.swap(index);
  return rc;
}

void rank_struct_again() {
  if (!g_slabs.box_again) return;
  for (int a = 0; a < 3; ++a) m_min[a] = g_slabs.box_min[a], m_max[a] = g_slabs.box_max[a];
}

int rank_struct_boxes() {
  const RanksInGroup group;
  // This process's sub-volumes' lists start the lists.
  const int b = rank_volume_begin(), e = rank_volume_end();
  std::vector<char> mine;
  const bool room = try_alloc(mine, static_cast<size_t>(e - b) * 6 * sizeof(float));
  if (!all_agree(room)) {
    filter_log(FILTER_ERR, "can not allocate memory(sub-volume boxes).\n");
    return 255;
  }
  int64_t at = 0;
  for (int i = b; i < e; ++i) {
    float box[6];
    subvolume_nodes_box(at, m_nodes_per_subvolume[i], box, box + 3);
    at += m_nodes_per_subvolume[i];
    std::memcpy(mine.data() + static_cast<size_t>(i - b) * sizeof box, box, sizeof box);
  }
  std::vector<std::vector<char>> all;
  if (!ranks_gather(mine, all, 0)) {
    filter_log(FILTER_ERR, "can not send the sub-volume boxes to process 0 (more than 2 GB).\n");
    return 255;
  }
  if (m_rank_plan.volume_group != 0) return 0;
  const std::vector<int> owner = rank_volume_owners(m_nvolumes);
  std::vector<size_t> next(all.size(), 0);
  for (int i = 0; i < m_nvolumes; ++i) {
    const size_t q = static_cast<size_t>(owner[static_cast<size_t>(i)]);
    float box[6];
    if (q >= all.size() || next[q] + sizeof box > all[q].size()) {
      filter_log(FILTER_ERR, "the box of sub-volume %d did not come from its process.\n", i + 1);
      return 255;
    }
    std::memcpy(box, all[q].data() + next[q], sizeof box);
    next[q] += sizeof box;
    OCTREE_NODE& node = m_octree[static_cast<size_t>(m_ntree - m_nvolumes + i)];
    for (int a = 0; a < 3; ++a) node.min[a] = box[a], node.max[a] = box[3 + a];
  }
  return 0;
}
