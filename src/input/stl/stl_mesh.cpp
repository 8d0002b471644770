// The triangle mesh of an STL surface: every facet keeps its own three
// nodes (3f + 1 to 3f + 3), one element per facet, one value kind.
#include <algorithm>
#include <numeric>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_reader.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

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

  coords_bounding_box(static_cast<size_t>(m_nnodes));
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

  log_bounding_box("|||| ");
  log_element_counts();
  return 0;
}
