#include "state/mesh_summary.h"

#include "frame/filter_log.h"
#include "state/mesh_state.h"

void coords_bounding_box(size_t nnodes) {
  if (nnodes == 0) return;
  const float* c = m_coords.data();
  for (int a = 0; a < 3; ++a) m_min[a] = m_max[a] = c[a];
  for (size_t n = 1; n < nnodes; ++n) {
    const float* p = c + 3 * n;
    for (int a = 0; a < 3; ++a) {
      if (p[a] < m_min[a]) m_min[a] = p[a];
      if (p[a] > m_max[a]) m_max[a] = p[a];
    }
  }
}

void log_bounding_box(const char* prefix) {
  filter_log(FILTER_LOG, "%smax -> %8.2f, %8.2f, %8.2f\n", prefix, m_max[0], m_max[1], m_max[2]);
  filter_log(FILTER_LOG, "%smin -> %8.2f, %8.2f, %8.2f\n", prefix, m_min[0], m_min[1], m_min[2]);
}

void log_element_counts() {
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
}
