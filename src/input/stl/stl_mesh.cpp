// The triangle mesh of an STL surface: every facet keeps its own three
// nodes (3f + 1 to 3f + 3), one element per facet, one value kind.
#include <algorithm>
#include <numeric>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_reader.h"
#include "state/mesh_state.h"

int m_nfacets = 0;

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

  if (!try_alloc(m_ids, static_cast<size_t>(m_nnodes))) {
    filter_log(FILTER_ERR, "can not allocate memory for m_ids in function setup_stl_geom .\n");
    return 255;
  }
  if (m_coords.size() < static_cast<size_t>(m_nnodes) * 3) {
    filter_log(FILTER_ERR, "setup_stl_geom: %d facets but coordinates for only %zu nodes.\n", nf,
               m_coords.size() / 3);
    return 255;
  }

  // Bounding box: start from node 0, then widen with every further node.
  const float* c = m_coords.data();
  if (m_nnodes > 0) {
    for (int k = 0; k < 3; ++k) m_min[k] = m_max[k] = c[k];
  }
  for (int n = 1; n < m_nnodes; ++n) {
    const float* p = c + 3L * n;
    for (int k = 0; k < 3; ++k) {
      if (p[k] < m_min[k]) m_min[k] = p[k];
      if (p[k] > m_max[k]) m_max[k] = p[k];
    }
  }
  std::iota(m_ids.begin(), m_ids.end(), 1);

  if (!alloc_array(m_elemids, static_cast<size_t>(nf), "m_elemids") ||
      !alloc_array(m_materials, static_cast<size_t>(nf), "m_materials") ||
      !alloc_array(m_elemtypes, static_cast<size_t>(nf), "m_elemtypes", static_cast<char>(UCD_TRIANGLE))) {
    return 255;
  }
  if (!try_alloc(m_connections, static_cast<size_t>(m_connectsize))) {
    filter_log(FILTER_ERR, "Can not allocate memory for m_connections in function setup_stl_geom.\n");
    return 255;
  }
  std::iota(m_elemids.begin(), m_elemids.end(), 0);
  std::iota(m_connections.begin(), m_connections.end(), 1);
  m_types[UCD_TRIANGLE] = nf;
  filter_log(FILTER_LOG, "NUMBER OF FACETS: %i\n", nf);

  filter_log(FILTER_LOG, "|||| max -> %8.2f, %8.2f, %8.2f\n", m_max[0], m_max[1], m_max[2]);
  filter_log(FILTER_LOG, "|||| min -> %8.2f, %8.2f, %8.2f\n", m_min[0], m_min[1], m_min[2]);
  filter_log(FILTER_LOG, "|||| m_nelements       : %10d\n", m_nelements);
  filter_log(FILTER_LOG, "|||| m_connectsize     : %10d\n", m_connectsize);
  filter_log(FILTER_LOG, "|||| Trai    (type 2)  : %10d\n", m_types[2]);
  filter_log(FILTER_LOG, "|||| Quad    (type 3)  : %10d\n", m_types[3]);
  filter_log(FILTER_LOG, "|||| Tetra   (type 4)  : %10d\n", m_types[4]);
  filter_log(FILTER_LOG, "|||| Pyramid (type 5)  : %10d\n", m_types[5]);
  filter_log(FILTER_LOG, "|||| Prism   (type 6)  : %10d\n", m_types[6]);
  filter_log(FILTER_LOG, "|||| Hexa    (type 7)  : %10d\n", m_types[7]);
  filter_log(FILTER_LOG, "|||| Trai2   (type 9)  : %10d\n", m_types[9]);
  filter_log(FILTER_LOG, "|||| Quad2   (type10)  : %10d\n", m_types[10]);
  filter_log(FILTER_LOG, "|||| Tetra2  (type11)  : %10d\n", m_types[11]);
  filter_log(FILTER_LOG, "|||| Pyramid2(type12)  : %10d\n", m_types[12]);
  filter_log(FILTER_LOG, "|||| Prism2  (type13)  : %10d\n", m_types[13]);
  filter_log(FILTER_LOG, "|||| Hexa2   (type14)  : %10d\n", m_types[14]);
  return 0;
}
