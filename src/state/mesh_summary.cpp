#include "state/mesh_summary.h"

#include <array>
#include <cstdint>
#include <vector>

#include "frame/filter_log.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

namespace {

// Smallest and largest of one axis over a run of nodes, NaNs skipped; the
// first of equal values is kept (-0 and +0 compare equal), as a plain loop
// that starts from a number keeps it.
struct AxisRange {
  float lo = 0, hi = 0;
  bool any = false;
  void take(float v) {
    if (v != v) return;
    if (!any) {
      lo = hi = v;
      any = true;
      return;
    }
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  void take(const AxisRange& r) {
    if (!r.any) return;
    if (!any) {
      *this = r;
      return;
    }
    if (r.lo < lo) lo = r.lo;
    if (r.hi > hi) hi = r.hi;
  }
};

}  // namespace

void coords_bounding_box(size_t nnodes) {
  if (nnodes == 0) return;
  const float* c = m_coords.data();
  // Node 0 seeds both bounds and every further node widens them. A NaN can
  // not widen a bound, so the result is node 0's coordinate when that is a
  // NaN, and otherwise the first smallest / largest number among the
  // nodes; chunks of nodes combined in order give exactly that.
  const unsigned k = parallel_chunks(static_cast<int64_t>(nnodes), 65536);
  std::vector<std::array<AxisRange, 3>> part;
  if (k > 1 && try_alloc(part, k)) {
    parallel_for_chunks(static_cast<int64_t>(nnodes), k, [&](int64_t b, int64_t e, unsigned ch) {
      std::array<AxisRange, 3>& r = part[ch];
      for (int64_t n = b; n < e; ++n)
        for (int a = 0; a < 3; ++a) r[a].take(c[3 * n + a]);
    });
    for (int a = 0; a < 3; ++a) {
      AxisRange all;
      for (unsigned ch = 0; ch < k; ++ch) all.take(part[ch][a]);
      const float first = c[a];
      m_min[a] = first != first || !all.any ? first : all.lo;
      m_max[a] = first != first || !all.any ? first : all.hi;
    }
    return;
  }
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
