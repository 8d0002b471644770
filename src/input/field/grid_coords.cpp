// Node coordinates of structured grids: computed for uniform grids, read
// from a binary geometry file or from coordinate files, and the bounding
// box and node numbers that go with them.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/field/struct_grid.h"
#include "input/field/struct_grid_engine.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

using namespace grid_engine;

namespace {

// What the last read of the grid in this pass left in m_coords, for the
// second read of a 3-D grid after the distribution: how it was made and
// the nodes its bounding box covers.
enum class GridSource { NONE, COMPUTED, GEOMETRY_FILE, COORDINATE_FILES };
struct KeptGrid {
  GridSource source = GridSource::NONE;
  unsigned generation = 0;  // m_mesh_generation once m_coords was filled
  size_t boxed = 0;
};
KeptGrid g_kept;
bool g_grid_noted = false;  // the read logged a note beyond its bounding box
size_t g_boxed = 0;         // nodes of the last bounding box

// Node counts along the three axes of the grid (1 along k in 2-D).
std::array<int, 3> grid_dims() { return {Fparam.dim1, Fparam.dim2, Fparam.ndim == 3 ? Fparam.dim3 : 1}; }

// m_coords must hold the grid; the driver allocates it, but a reader never
// writes past it.
int check_coords() {
  std::array<int, 3> d = grid_dims();
  long long n = static_cast<long long>(d[0]) * d[1] * d[2];
  if (d[0] < 1 || d[1] < 1 || d[2] < 1 || n != m_nnodes) {
    filter_log(FILTER_ERR, "grid of %d x %d x %d nodes does not match the node count %d.\n", d[0], d[1], d[2],
               m_nnodes);
    return 255;
  }
  if (m_coords.size() < static_cast<size_t>(m_nnodes) * 3 &&
      !alloc_array(m_coords, static_cast<size_t>(m_nnodes) * 3, "m_coords"))
    return 255;
  return 0;
}

// Smallest and largest coordinates of the first `nodes` nodes into m_min
// and m_max. Each chunk starts from the widest box and the chunks' boxes
// are merged in chunk order with the same comparisons, which gives what
// one pass over all nodes gives (a NaN never enters the box).
void bounding_box(size_t nodes) {
  g_boxed = nodes;
  const unsigned k = parallel_chunks(static_cast<int64_t>(nodes), kMinChunkValues);
  std::vector<std::array<float, 6>> box(k);
  const float* coords = m_coords.data();
  parallel_for_chunks(static_cast<int64_t>(nodes), k, [&](int64_t b, int64_t e, unsigned c) {
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    const float* p = coords + 3 * b;
    for (int64_t n = b; n < e; ++n, p += 3) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    box[c] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  });
  for (int a = 0; a < 3; ++a) {
    m_min[a] = FLT_MAX;
    m_max[a] = -FLT_MAX;
  }
  for (unsigned c = 0; c < k; ++c) {
    for (int a = 0; a < 3; ++a) {
      m_min[a] = std::min(m_min[a], box[c][static_cast<size_t>(a)]);
      m_max[a] = std::max(m_max[a], box[c][static_cast<size_t>(a) + 3]);
    }
  }
  if (nodes == 0)
    for (int c = 0; c < 3; ++c) m_min[c] = m_max[c] = 0.f;
  log_bounding_box("  ");
}

// Calls row(j, k, out, nodes) for every row of nodes (i = 0, 1, ...) of a
// grid of d[0] x d[1] x d[2] nodes, `out` pointing at the row's first node
// in m_coords and `nodes` the row's nodes among the first `max_nodes`.
// Rows are shared out to several threads; each node is written by exactly
// one of them.
template <class Row>
void for_grid_rows(const std::array<int, 3>& d, size_t max_nodes, const Row& row) {
  const int64_t rows = static_cast<int64_t>(d[1]) * d[2];
  const int64_t per = std::max(d[0], 1);
  const unsigned k = parallel_chunks(rows, std::max<int64_t>(1, kMinChunkValues / per));
  float* coords = m_coords.data();
  parallel_for_chunks(rows, k, [&](int64_t b, int64_t e, unsigned) {
    for (int64_t r = b; r < e; ++r) {
      const int64_t first = r * d[0];
      if (first >= static_cast<int64_t>(max_nodes)) break;
      const int nodes = static_cast<int>(std::min<int64_t>(d[0], static_cast<int64_t>(max_nodes) - first));
      row(static_cast<int>(r % d[1]), static_cast<int>(r / d[1]), coords + 3 * first, nodes);
    }
  });
}

// Node numbers 1, 2, ... of the first `nodes` nodes into m_ids.
void number_nodes(size_t nodes) {
  int* ids = m_ids.data();
  parallel_for_chunks(static_cast<int64_t>(nodes), parallel_chunks(static_cast<int64_t>(nodes), kMinChunkValues),
                      [ids](int64_t b, int64_t e, unsigned) {
                        for (int64_t n = b; n < e; ++n) ids[n] = static_cast<int>(n) + 1;
                      });
}

int compute_uniform() {
  if (check_coords() != 0) return 255;
  PARAM& p = Fparam;
  default_uniform_extent();
  std::array<int, 3> d = grid_dims();
  const int64_t nodes[3] = {d[0], d[1], d[2]};
  float spacing[3];
  uniform_spacing(nodes, spacing);
  const bool flat = p.ndim == 2;
  for_grid_rows(d, static_cast<size_t>(m_nnodes), [&](int j, int k, float* out, int nodes) {
    const float z = flat ? 0.f : spacing[2] * static_cast<float>(k) + p.min_ext[2];
    const float y = spacing[1] * static_cast<float>(j) + p.min_ext[1];
    for (int i = 0; i < nodes; ++i) {
      *out++ = spacing[0] * static_cast<float>(i) + p.min_ext[0];
      *out++ = y;
      *out++ = z;
    }
  });
  return 0;
}

// Interleaved x, y, z float triples in node order, read straight into
// m_coords.
int read_interleaved(const STEP_FILE& e) {
  Slot& slot = g_coord_slots[0];
  if (!open_slot(slot, input_path(e.fname))) return 255;
  const size_t want = static_cast<size_t>(m_nnodes) * 3;
  size_t got = read_contiguous(slot.f.get(), DType::FLOAT, want, m_coords.data(), 1);
  if (got != want) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(want));
    filter_log(FILTER_ERR, "(coordinate file %s ends after %zu of its %zu floats)\n", slot.path.c_str(), got, want);
    close_slot(slot);
    return 255;
  }
  return close_slot(slot) ? 0 : 255;
}

}  // namespace

void fill_index_coords() {
  const std::array<int, 3> d = {Fparam.dim1, Fparam.dim2, Fparam.dim3};
  if (d[0] < 1 || d[1] < 1 || d[2] < 1 || m_nnodes < 1) return;
  const size_t nodes = std::min(static_cast<size_t>(m_nnodes), m_coords.size() / 3);
  for_grid_rows(d, nodes, [](int j, int k, float* out, int n) {
    const float y = static_cast<float>(j), z = static_cast<float>(k);
    for (int i = 0; i < n; ++i) {
      *out++ = static_cast<float>(i);
      *out++ = y;
      *out++ = z;
    }
  });
}

int read_struct_grid_with(int (*coords)()) {
  g_kept = KeptGrid();
  g_grid_noted = false;
  GridSource source = GridSource::NONE;
  int result;
  if (contains(Fparam.field, "uniform")) {
    result = compute_uniform();
    source = GridSource::COMPUTED;
  } else {
    filter_log(FILTER_LOG, "|||| read geom data start.\n");
    if (coords) {
      result = coords();
    } else if (!Fparam.coordfile[0].empty()) {
      result = read_coord_files();
      source = GridSource::COORDINATE_FILES;
    } else {
      result = read_geom_file();
      source = GridSource::GEOMETRY_FILE;
    }
    filter_log(FILTER_LOG, "|||| read geom data end.\n");
    if (result != 0) filter_log(FILTER_ERR, "filter_binary error.\n");
  }
  if (result == 0 && source != GridSource::NONE && !g_grid_noted) {
    // Whatever replaces or refills the mesh from here on bumps the
    // generation, and the grid is then read again in full.
    mesh_replaced();
    g_kept.source = source;
    g_kept.generation = m_mesh_generation;
    g_kept.boxed = g_boxed;
  }
  return result;
}

int read_struct_grid() { return read_struct_grid_with(nullptr); }

int read_struct_grid_again() {
  const KeptGrid kept = g_kept;
  if (kept.source == GridSource::NONE || kept.generation != m_mesh_generation) return read_struct_grid();
  // The same coordinates again: only what the read does besides filling
  // them is repeated (node numbers, the bounding box and its records).
  if (kept.source == GridSource::COMPUTED) return 0;
  filter_log(FILTER_LOG, "|||| read geom data start.\n");
  if (kept.source == GridSource::GEOMETRY_FILE && m_ids.size() >= static_cast<size_t>(m_nnodes))
    number_nodes(static_cast<size_t>(m_nnodes));
  bounding_box(kept.boxed);
  filter_log(FILTER_LOG, "|||| read geom data end.\n");
  return 0;
}

int read_geom_file() {
  if (check_coords() != 0) return 255;
  Slot& slot = g_coord_slots[0];
  if (!open_slot(slot, input_path(Fparam.geom_file))) return 255;
  const size_t nodes = static_cast<size_t>(m_nnodes);

  // Nine records before the grid sizes: six 80-byte texts, an int, two
  // more texts; the third text is the title.
  unsigned char head[656];
  if (std::fread(head, 1, sizeof head, slot.f.get()) != sizeof head) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", 0, m_nnodes);
    filter_log(FILTER_ERR, "(geometry file %s is shorter than its 656-byte header)\n", slot.path.c_str());
    close_slot(slot);
    return 255;
  }
  std::memset(m_title, 0, sizeof m_title);
  const char* title = reinterpret_cast<const char*>(head + 160);
  std::memcpy(m_title, title, strnlen(title, sizeof m_title));
  int32_t ijk[3];
  std::memcpy(ijk, head + 644, sizeof ijk);

  for (int c = 0; c < 3; ++c) {
    size_t got = read_contiguous(slot.f.get(), DType::FLOAT, nodes, m_coords.data() + c, 3);
    if (got != nodes) {
      filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), m_nnodes);
      filter_log(FILTER_ERR, "(geometry file %s ends in its %c coordinates)\n", slot.path.c_str(), "xyz"[c]);
      close_slot(slot);
      return 255;
    }
  }
  if (m_ids.size() >= nodes) number_nodes(nodes);

  long long boxed = static_cast<long long>(ijk[0]) * ijk[1] * ijk[2];
  bounding_box(static_cast<size_t>(std::clamp<long long>(boxed, 0, m_nnodes)));
  return close_slot(slot) ? 0 : 255;
}

int read_coord_files() {
  if (check_coords() != 0) return 255;
  const PARAM& p = Fparam;
  if (p.stepf.empty() || p.stepf[0].coord.size() < static_cast<size_t>(p.nspace)) {
    filter_log(FILTER_ERR, "the field file names no coordinate files for its %d axes.\n", p.nspace);
    return 255;
  }
  const std::vector<STEP_FILE>& entries = p.stepf[0].coord;
  const size_t nodes = static_cast<size_t>(m_nnodes);
  const std::array<int, 3> d = grid_dims();

  if (interleaved_layout(entries)) {
    if (read_interleaved(entries[0]) != 0) return 255;
  } else {
    const bool irregular = contains(p.field, "irregular");
    if (!try_alloc(g_coord_buffer, nodes)) {
      filter_log(FILTER_ERR, "can not allocate memory(coord) %s.\n", input_path(p.in_dir, entries[0].fname).c_str());
      return 255;
    }
    for (int e = 0; e < p.nspace; ++e) {
      const STEP_FILE& en = entries[static_cast<size_t>(e)];
      Slot& slot = g_coord_slots[static_cast<size_t>(e)];
      if (!open_slot(slot, input_path(p.in_dir, en.fname))) return 255;
      const size_t want = irregular ? nodes : static_cast<size_t>(d[e]);
      // Binary coordinates of an irregular grid go straight to their
      // place in m_coords; the others pass through one axis buffer.
      bool placed = false;
      size_t got = 0;
      if (contains(en.ftype, "ascii")) {
        std::fill(g_coord_buffer.begin(), g_coord_buffer.begin() + static_cast<long>(want), 0.f);
        if (scan_text(slot, want, en.skip, en.offset, en.stride, g_coord_buffer.data(), 1, got) != 0) return 255;
        if (got < want) {
          filter_log(FILTER_LOG, "coordinate file %s ends after %zu of %zu values; the rest are 0.\n",
                     slot.path.c_str(), got, want);
          g_grid_noted = true;
        }
      } else {
        DType t = coord_dtype(p.data);
        if (t == DType::NONE) {
          filter_log(FILTER_ERR,
                     "coordinate file %s: data type \"%s\" is not one of byte, short, int, float, double.\n",
                     slot.path.c_str(), p.data.c_str());
          close_slot(slot);
          return 255;
        }
        placed = irregular;
        if (placed)
          got = read_strided(slot.f.get(), t, en.skip, en.stride, want, m_coords.data() + e, 3);
        else
          got = read_strided(slot.f.get(), t, en.skip, en.stride, want, g_coord_buffer.data(), 1);
        if (got != want) {
          filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(want));
          filter_log(FILTER_ERR, "(coordinate file %s ends after %zu of its %zu values)\n", slot.path.c_str(), got,
                     want);
          close_slot(slot);
          return 255;
        }
      }
      if (!close_slot(slot)) return 255;
      if (placed) continue;

      const float* v = g_coord_buffer.data();
      for_grid_rows(d, nodes, [&](int j, int k, float* out, int n) {
        if (irregular) {
          const float* row = v + (out - m_coords.data()) / 3;
          for (int i = 0; i < n; ++i) out[3 * i + e] = row[i];
        } else {
          for (int i = 0; i < n; ++i) out[3 * i + e] = v[e == 0 ? i : e == 1 ? j : k];
        }
      });
    }
    // Axes no file provides are 0 (the grid may hold index coordinates
    // from an earlier placement).
    if (p.nspace < 3) {
      for_grid_rows(d, nodes, [&](int, int, float* out, int n) {
        for (int i = 0; i < n; ++i)
          for (int e = p.nspace; e < 3; ++e) out[3 * i + e] = 0.f;
      });
    }
  }
  bounding_box(nodes);
  return 0;
}

void create_coord_file_slots() {
  g_kept = KeptGrid();
  for (Slot& slot : g_coord_slots) close_slot(slot);
}

namespace grid_engine {

bool interleaved_layout(const std::vector<STEP_FILE>& c) {
  if (Fparam.nspace != 3 || c.size() < 3 || Fparam.data != "float") return false;
  for (int e = 0; e < 3; ++e) {
    if (c[e].fname != c[0].fname || !contains(c[e].ftype, "binary") || c[e].stride != 3 || c[e].skip != 4 * e)
      return false;
  }
  return true;
}

void uniform_spacing(const int64_t d[3], float spacing[3]) {
  const PARAM& p = Fparam;
  for (int c = 0; c < 3; ++c)
    spacing[c] = d[c] > 1 ? (p.max_ext[c] - p.min_ext[c]) / static_cast<float>(d[c] - 1) : 0.f;
}

void default_uniform_extent() {
  PARAM& p = Fparam;
  bool all_zero = true;
  for (int c = 0; c < 3; ++c)
    if (p.min_ext[c] != 0.f || p.max_ext[c] != 0.f) all_zero = false;
  if (all_zero) {
    p.min_ext = {0.f, 0.f, 0.f};
    p.max_ext = {static_cast<float>(p.dim1 - 1), static_cast<float>(p.dim2 - 1), static_cast<float>(p.dim3 - 1)};
  }
}

}  // namespace grid_engine
