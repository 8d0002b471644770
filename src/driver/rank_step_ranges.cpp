/*
 * Moves one step's value ranges and null records between the mesh state's arrays and a
 * STEP_RANGES, and spreads them within a step group. The arrays hold one row of kinds per step,
 * counted from the start step.
 */
#include "driver/rank_step_ranges.h"

#include <algorithm>
#include <cstddef>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"

namespace {

size_t kinds() { return static_cast<size_t>(m_nkinds > 0 ? m_nkinds : 0); }

}  // namespace

int keep_step_ranges(int step, STEP_RANGES& r) {
  // With start step 1 and 3 kinds, step 3 has entries 6 to 8, so each array needs at least 9.
  const size_t k = kinds(), at = static_cast<size_t>(step - Fparam.start_step) * k;
  if (step < Fparam.start_step || m_value_min.size() < at + k || m_value_max.size() < at + k ||
      mt_nullflag.size() < at + k || mt_nulldata.size() < at + k) {
    filter_log(FILTER_ERR, "step %d is outside the step range set up for the value ranges.\n", step);
    return 255;
  }
  const auto from = static_cast<std::ptrdiff_t>(at), to = static_cast<std::ptrdiff_t>(at + k);
  r.lo.assign(m_value_min.begin() + from, m_value_min.begin() + to);
  r.hi.assign(m_value_max.begin() + from, m_value_max.begin() + to);
  r.nullflag.assign(mt_nullflag.begin() + from, mt_nullflag.begin() + to);
  r.nulldata.assign(mt_nulldata.begin() + from, mt_nulldata.begin() + to);
  return 0;
}

// The step must lie in the range the arrays were sized for, as no check is made here, and the
// kinds must agree across the group.
void share_step_ranges(int step, STEP_RANGES& r) {
  const RanksInGroup group;
  const size_t K = kinds();
  // Makes room on the receiving processes; on the sender, process 0 of the group, a row already K
  // long keeps its values.
  r.lo.resize(K);
  r.hi.resize(K);
  r.nullflag.resize(K);
  r.nulldata.resize(K);
  ranks_bcast(r.lo.data(), K * sizeof(float), 0);
  ranks_bcast(r.hi.data(), K * sizeof(float), 0);
  ranks_bcast(r.nullflag.data(), K * sizeof(int), 0);
  ranks_bcast(r.nulldata.data(), K * sizeof(float), 0);
  const auto at = static_cast<std::ptrdiff_t>(static_cast<size_t>(step - Fparam.start_step) * K);
  std::copy(r.lo.begin(), r.lo.end(), m_value_min.begin() + at);
  std::copy(r.hi.begin(), r.hi.end(), m_value_max.begin() + at);
  std::copy(r.nullflag.begin(), r.nullflag.end(), mt_nullflag.begin() + at);
  std::copy(r.nulldata.begin(), r.nulldata.end(), mt_nulldata.begin() + at);
}
