#include "driver/rank_plan.h"

#include <cstdint>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"

RANK_PLAN m_rank_plan;

bool ranks_divided() { return m_rank_plan.nranks > 1; }

int rank_plan_divisions(int nranks, int volume_key, int step_key, int& volume_div, int& step_div) {
  // -1 is a key not given.
  volume_div = volume_key;
  step_div = step_key;
  if (volume_key == -1 && step_key == -1) {
    volume_div = nranks;
    step_div = 1;
  } else if (volume_key == -1) {
    volume_div = step_div > 0 && nranks % step_div == 0 ? nranks / step_div : 0;
  } else if (step_key == -1) {
    step_div = volume_div > 0 && nranks % volume_div == 0 ? nranks / volume_div : 0;
  }
  if (volume_div <= 0 || step_div <= 0 ||
      static_cast<long long>(volume_div) * static_cast<long long>(step_div) != nranks) {
    filter_log(FILTER_ERR, "mpi_volume_div %d times mpi_step_div %d is not the %d processes of the run.\n", volume_key,
               step_key, nranks);
    return 255;
  }
  return 0;
}

void rank_plan_start(int nranks, int rank, int volume_div, int step_div) {
  RANK_PLAN& p = m_rank_plan;
  p.nranks = nranks;
  p.rank = rank;
  p.volume_div = volume_div;
  p.step_div = step_div;
  p.volume_group = rank % volume_div;
  p.step_group = rank / volume_div;
  p.volume_bounds.clear();
  p.step_bounds.clear();
  // The processes of a step group divide the memory of the mesh among
  // themselves, as the processes of a run of volume groups alone do.
  if (step_div > 1) ranks_make_group(p.step_group);
}

std::vector<int> rank_volume_bounds(const std::vector<int>& elems, int nvolumes, const std::vector<int>& group_start,
                                    int parts) {
  std::vector<int> bounds(static_cast<size_t>(parts) + 1, nvolumes);
  bounds[0] = 0;
  if (parts <= 1 || nvolumes <= 0) return bounds;
  // Element counts before each sub-volume; without elements, every
  // sub-volume weighs one.
  std::vector<int64_t> before(static_cast<size_t>(nvolumes) + 1, 0);
  for (int i = 0; i < nvolumes; ++i) before[i + 1] = before[i] + (elems.size() > static_cast<size_t>(i) ? elems[i] : 0);
  if (before[nvolumes] == 0)
    for (int i = 0; i <= nvolumes; ++i) before[i] = i;
  // The places a range may start at: the groups' starts when there are
  // enough groups, else every sub-volume; and both ends.
  std::vector<int> cuts{0};
  if (static_cast<int>(group_start.size()) >= parts) {
    for (int g : group_start)
      if (g > cuts.back() && g < nvolumes) cuts.push_back(g);
  } else {
    for (int i = 1; i < nvolumes; ++i) cuts.push_back(i);
  }
  cuts.push_back(nvolumes);
  // Each cut is the place nearest to its share of the elements (the
  // earlier one of two as near); cuts[at] never lies beyond the target.
  const int64_t total = before[nvolumes];
  size_t at = 0;
  for (int k = 1; k < parts; ++k) {
    const int64_t target = total * k / parts;
    while (at + 1 < cuts.size() && before[cuts[at + 1]] <= target) ++at;
    int pick = cuts[at];
    if (at + 1 < cuts.size() && before[cuts[at + 1]] - target < target - before[pick]) pick = cuts[at + 1];
    bounds[k] = pick < bounds[k - 1] ? bounds[k - 1] : pick;
  }
  return bounds;
}

std::vector<int> rank_step_bounds(int first, int last, int parts) {
  std::vector<int> bounds(static_cast<size_t>(parts) + 1, first);
  const int n = last >= first ? last - first + 1 : 0;
  for (int g = 0; g < parts; ++g) bounds[g + 1] = bounds[g] + n / parts + (g < n % parts ? 1 : 0);
  return bounds;
}

void rank_plan_volumes() {
  RANK_PLAN& p = m_rank_plan;
  // The blocks of a PLOT3D set add to the same sub-volume files: they keep
  // the shares of the first block.
  if (m_block > 0 && !p.volume_bounds.empty()) return;
  if (!p.bounds_fixed) {
    std::vector<int> starts;
    if (Fparam.file_type == 1)
      for (int g = 0; g < Fparam.out_num && static_cast<size_t>(g) < m_vol_start.size(); ++g)
        if (m_vol_start[g] <= m_vol_end[g]) starts.push_back(m_vol_start[g]);
    p.volume_bounds = rank_volume_bounds(m_elems_per_subvolume, m_nvolumes, starts, p.volume_div);
    p.step_bounds = rank_step_bounds(Fparam.start_step, Fparam.end_step, p.step_div);
  }
  if (!ranks_divided()) return;
  // Process 0's log has every process's share, the others their own.
  for (int r = 0; r < p.nranks; ++r) {
    if (p.rank != 0 && r != p.rank) continue;
    const int v = r % p.volume_div, g = r / p.volume_div;
    filter_log(FILTER_LOG, "#### rank %d: sub-volumes %d to %d, steps %d to %d\n", r, p.volume_bounds[v],
               p.volume_bounds[v + 1] - 1, p.step_bounds[g], p.step_bounds[g + 1] - 1);
  }
}

int rank_volume_begin() {
  const RANK_PLAN& p = m_rank_plan;
  return p.volume_bounds.empty() ? 0 : p.volume_bounds[p.volume_group];
}

int rank_volume_end() {
  const RANK_PLAN& p = m_rank_plan;
  return p.volume_bounds.empty() ? m_nvolumes : p.volume_bounds[p.volume_group + 1];
}

std::vector<int> rank_volume_owners(int nvolumes) {
  const RANK_PLAN& p = m_rank_plan;
  std::vector<int> owner(static_cast<size_t>(nvolumes), 0);
  for (int v = 0; v + 1 < static_cast<int>(p.volume_bounds.size()); ++v)
    for (int s = p.volume_bounds[static_cast<size_t>(v)]; s < p.volume_bounds[static_cast<size_t>(v) + 1]; ++s)
      owner[static_cast<size_t>(s)] = v;
  return owner;
}

bool rank_owns_volume(int i) { return i >= rank_volume_begin() && i < rank_volume_end(); }

bool rank_owns_step(int s) {
  const RANK_PLAN& p = m_rank_plan;
  if (p.step_bounds.empty()) return true;
  return s >= p.step_bounds[p.step_group] && s < p.step_bounds[p.step_group + 1];
}

int rank_first_step() {
  const RANK_PLAN& p = m_rank_plan;
  return p.step_bounds.empty() ? Fparam.start_step : p.step_bounds[p.step_group];
}

int rank_step_root(int g) { return g * m_rank_plan.volume_div; }

bool rank_writes_geometry() { return m_rank_plan.step_group == 0; }
