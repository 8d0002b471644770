// The triangle mesh of an STL surface: every facet keeps its own three
// nodes (3f + 1 to 3f + 3), one element per facet, one value kind.
#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_reader.h"
#include "parallel/loop_pool.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

int m_nfacets = 0;

namespace {

// Fewest facets worth a thread of their own.
constexpr int64_t kFacetsPerChunk = 1 << 15;

// Bounding box of a run of nodes. The box of the whole mesh starts from node
// 0 and takes a node's coordinate only where it is smaller (larger) than the
// box so far; a coordinate that is not a number never enters it, and of equal
// values (0 and -0) the first one stays. A run after the first starts empty
// and takes its first node that is a number on each axis, so that the runs
// combined in order give the box of the plain loop over all nodes.
struct Box {
  float min[3], max[3];
  bool empty[3];
};

void grow_box(Box& box, const float* p) {
  for (int a = 0; a < 3; ++a) {
    const float v = p[a];
    if (box.empty[a]) {
      if (!std::isnan(v)) box.min[a] = box.max[a] = v, box.empty[a] = false;
      continue;
    }
    if (v < box.min[a]) box.min[a] = v;
    if (v > box.max[a]) box.max[a] = v;
  }
}

Box box_of_nodes(const float* c, int64_t first, int64_t end) {
  Box box{};
  for (int a = 0; a < 3; ++a) box.empty[a] = true;
  if (first >= end) return box;
  const float* p = c + 3 * first;
  if (first != 0 && (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]))) {
    for (int64_t n = first; n < end; ++n) grow_box(box, c + 3 * n);
    return box;
  }
  float x0 = p[0], y0 = p[1], z0 = p[2], x1 = p[0], y1 = p[1], z1 = p[2];
  for (int64_t n = first + 1; n < end; ++n) {
    p = c + 3 * n;
    x0 = p[0] < x0 ? p[0] : x0, y0 = p[1] < y0 ? p[1] : y0, z0 = p[2] < z0 ? p[2] : z0;
    x1 = p[0] > x1 ? p[0] : x1, y1 = p[1] > y1 ? p[1] : y1, z1 = p[2] > z1 ? p[2] : z1;
  }
  box = Box{{x0, y0, z0}, {x1, y1, z1}, {false, false, false}};
  return box;
}

// Node ids 1 to m_nnodes and the bounding box of the nodes, chunk by chunk.
void number_nodes_and_box() {
  const int64_t nf = m_nfacets;
  const unsigned k = parallel_chunks(nf, kFacetsPerChunk);
  std::vector<Box> boxes(k);
  const float* c = m_coords.data();
  int* ids = m_ids.data();
  parallel_for_chunks(nf, k, [&](int64_t begin, int64_t end, unsigned chunk) {
    for (int64_t i = 3 * begin; i < 3 * end; ++i) ids[i] = static_cast<int>(i + 1);
    boxes[chunk] = box_of_nodes(c, 3 * begin, 3 * end);
  });
  Box box = boxes[0];
  for (unsigned b = 1; b < k; ++b) {
    for (int a = 0; a < 3; ++a) {
      if (boxes[b].empty[a]) continue;
      if (box.empty[a]) {
        box.min[a] = boxes[b].min[a], box.max[a] = boxes[b].max[a], box.empty[a] = false;
        continue;
      }
      if (boxes[b].min[a] < box.min[a]) box.min[a] = boxes[b].min[a];
      if (boxes[b].max[a] > box.max[a]) box.max[a] = boxes[b].max[a];
    }
  }
  if (nf == 0) return;  // no nodes: the box stays as it was
  for (int a = 0; a < 3; ++a) m_min[a] = box.min[a], m_max[a] = box.max[a];
}

// Element ids 0 to m_nelements - 1 and connections 1 to m_connectsize.
void number_elements() {
  const int64_t nf = m_nfacets;
  int* elemids = m_elemids.data();
  int* conn = m_connections.data();
  parallel_for_chunks(nf, parallel_chunks(nf, kFacetsPerChunk), [&](int64_t begin, int64_t end, unsigned) {
    for (int64_t f = begin; f < end; ++f) elemids[f] = static_cast<int>(f);
    for (int64_t i = 3 * begin; i < 3 * end; ++i) conn[i] = static_cast<int>(i + 1);
  });
}

}  // namespace

int setup_stl_geom() {
  const int nf = m_nfacets;
  m_nelements = nf;
  m_nnodes = 3 * nf;
  m_connectsize = 3 * nf;
  m_elemcoms = 3;
  m_element_type = UCD_TRIANGLE;
  m_nkinds = 1;
  Fparam.mult_element_type = 0;
  Fparam.nodesearch = 0;
  filter_log(FILTER_LOG, "Try to allocate %i (m_ids).\n", m_nnodes);

  if (!alloc_mapped(m_ids, static_cast<size_t>(m_nnodes))) {
    filter_log(FILTER_ERR, "can not allocate memory for m_ids in function setup_stl_geom .\n");
    return 255;
  }
  if (m_coords.size() < static_cast<size_t>(m_nnodes) * 3) {
    filter_log(FILTER_ERR, "setup_stl_geom: %d facets but coordinates for only %zu nodes.\n", nf, m_coords.size() / 3);
    return 255;
  }

  number_nodes_and_box();

  const struct {
    std::vector<int>* array;
    const char* name;
  } per_element[] = {{&m_elemids, "m_elemids"}, {&m_materials, "m_materials"}};
  for (const auto& a : per_element) {
    if (!alloc_mapped(*a.array, static_cast<size_t>(nf))) {
      filter_log(FILTER_ERR, "can not allocate memory(%s).\n", a.name);
      return 255;
    }
  }
  if (!alloc_mapped_filled(m_elemtypes, static_cast<size_t>(nf), static_cast<char>(UCD_TRIANGLE))) {
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", "m_elemtypes");
    return 255;
  }
  if (!alloc_mapped(m_connections, static_cast<size_t>(m_connectsize))) {
    filter_log(FILTER_ERR, "Can not allocate memory for m_connections in function setup_stl_geom.\n");
    return 255;
  }
  number_elements();
  m_types[UCD_TRIANGLE] = nf;
  filter_log(FILTER_LOG, "NUMBER OF FACETS: %i\n", nf);

  log_bounding_box("|||| ");
  log_element_counts();
  return 0;
}
