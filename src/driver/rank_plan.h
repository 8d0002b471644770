// Who does what in a run of several processes: the processes form
// volume_div groups that divide the sub-volumes, times step_div groups that
// divide the steps. Process r is in volume group r % volume_div and step
// group r / volume_div. Each process writes the files (or the parts of
// shared files) of its sub-volumes and steps; the geometry is written once,
// by step group 0. The volume_div processes of a step group, in the order
// of their volume groups, are the group of the ranks layer
// (RanksInGroup): where they read the mesh in slices, they share it among
// themselves as the processes of a run without step division do.
#pragma once

#include <vector>

struct RANK_PLAN {
  int nranks = 1;
  int rank = 0;
  int volume_div = 1;
  int step_div = 1;
  int volume_group = 0;
  int step_group = 0;
  // Sub-volumes [volume_bounds[v], volume_bounds[v + 1]) belong to volume
  // group v; steps [step_bounds[g], step_bounds[g + 1]) to step group g.
  std::vector<int> volume_bounds;
  std::vector<int> step_bounds;
  // Set when the bounds were dealt before the pass's sub-volume stage.
  bool bounds_fixed = false;
  // Set when every process knows that the run failed (rank_agree): each
  // then ends on its own with status 1.
  bool failed_together = false;
};

// The plan of this process; one process owns everything.
extern RANK_PLAN m_rank_plan;

// Whether the work is divided among two or more processes.
bool ranks_divided();

// The group counts for `nranks` processes from the parameter keys (-1 when
// not given): neither key gives nranks volume groups; one key alone leaves
// the rest of nranks to the other. 0, or 255 after the error record when
// the product is not nranks (a count below 1 included).
int rank_plan_divisions(int nranks, int volume_key, int step_key, int& volume_div, int& step_div);

// Sets m_rank_plan's groups for process `rank` of `nranks`, and with more
// than one step group makes the step groups the groups of the ranks layer
// (called by every process).
void rank_plan_start(int nranks, int rank, int volume_div, int step_div);

// Divides sub-volumes 0 .. nvolumes - 1 into `parts` contiguous ranges
// balanced by element count (`elems` per sub-volume); the cuts fall on
// group starts when there are at least `parts` groups (group_start: the
// first sub-volume of each group, increasing; may be empty). Returns the
// parts + 1 bounds.
std::vector<int> rank_volume_bounds(const std::vector<int>& elems, int nvolumes, const std::vector<int>& group_start,
                                    int parts);
// Divides steps first .. last into `parts` contiguous ranges of sizes that
// differ by one at most, the larger first. Returns the parts + 1 bounds
// (last + 1 at the end).
std::vector<int> rank_step_bounds(int first, int last, int parts);

// Sets the volume bounds of the pass from the sub-volume counts (and the
// groups of file_type 1) and logs this process's share.
void rank_plan_volumes();

// This process's sub-volumes [begin, end) and steps [first, last].
int rank_volume_begin();
int rank_volume_end();
bool rank_owns_volume(int i);
// The volume group of each of the nvolumes sub-volumes, from the bounds.
std::vector<int> rank_volume_owners(int nvolumes);
bool rank_owns_step(int s);
int rank_first_step();
// The first process of step group g (volume group 0).
int rank_step_root(int g);
// Whether this process writes geometry files (step group 0).
bool rank_writes_geometry();
