/*
 * Turns one process's outcome into an outcome shared by the run, and builds the life of a divided
 * run's output set on that. Statuses travel by an allgather, so the processes must reach these
 * calls in the same order. The set goes through lock, begin, sharing of file names and commit;
 * process 0 does the work on the set itself, and an agreement after each stage makes all of them
 * go on or stop together. Failure records pass through the processes' error files.
 */
#include "driver/rank_set.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "driver/rank_plan.h"
#include "frame/filter_log.h"
#include "output/set_commit.h"
#include "parallel/ranks.h"

namespace {

// The record in this process's error file that names the failed process
// `failed`.
void log_failed_process(int failed, int status) {
  filter_log(FILTER_ERR, "process %d of %d failed (status %d); the cause is in %s.\n", failed, ranks_size(), status,
             filter_log_file_name(FILTER_ERR, failed).c_str());
}

// Every process's `status`, in process order, and the first process whose
// status is not 0 (-1 when none). Ends the run with `abort_status` when
// there is no memory for them.
int first_failed(int status, int abort_status, std::vector<int>& all) {
  // Returning early here would leave the other processes waiting in the allgather below, so a lack
  // of memory ends the run.
  try {
    all.assign(static_cast<size_t>(ranks_size()), 0);
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(the outcomes of the processes).\n");
    if (ranks_divided()) rank_tell_failure(abort_status);
    ranks_abort(abort_status);
  }
  ranks_allgather(&status, sizeof status, all.data());
  // The lowest failing rank wins, so all processes name the same one.
  for (size_t r = 0; r < all.size(); ++r)
    if (all[r] != 0) return static_cast<int>(r);
  return -1;
}

}  // namespace

void rank_tell_failure(int status) {
  const int rank = ranks_rank();
  const std::string mine = filter_log_file_name(FILTER_ERR, rank);
  if (rank != 0) {
    const std::string& first = filter_log_first_error();
    std::fprintf(stderr, "moxi_filter: process %d: %s (details: %s)\n", rank,
                 first.empty() ? "the run failed" : first.c_str(), mine.c_str());
  }
  const std::string zero = filter_log_file_name(FILTER_ERR, 0);
  // Append mode keeps the records already in process 0's file; when it can not be opened, this
  // line is left out.
  if (FILE* fp = std::fopen(zero.c_str(), "a")) {
    std::fprintf(fp, " process %d of %d failed (status %d); the cause is in %s.\n", rank, ranks_size(), status,
                 mine.c_str());
    std::fclose(fp);
  }
}

int rank_agree(int status) {
  if (!ranks_divided()) return status;
  const int rank = m_rank_plan.rank;
  std::vector<int> all;
  const int first = first_failed(status, 1, all);
  if (first < 0) return 0;
  // With statuses 0, 0, 255, 0, process 2 reports itself and returns 255, while 1 and 3 log a
  // record naming process 2 and return 1. Process 0 also returns 1 but logs nothing, since process
  // 2 appends the line to its file.
  m_rank_plan.failed_together = true;
  // A process ends with status 1 after any failed step.
  if (status != 0 && rank != 0)
    rank_tell_failure(1);
  else if (status == 0 && rank != 0)
    log_failed_process(first, 1);
  return status != 0 ? status : 1;
}

int rank_agree_before_plan(int status) {
  if (!ranks_active()) return status;
  std::vector<int> all;
  const int first = first_failed(status, 255, all);
  // A failing process keeps its own status and adds no record here.
  if (status != 0 || first < 0) return status;
  log_failed_process(first, all[static_cast<size_t>(first)]);
  return 255;
}

bool rank_failed_together() { return m_rank_plan.failed_together; }

int rank_set_lock(const std::string& stem) {
  // The others enter the agreement with 0, so its result is that of process 0's lock.
  const int rc = ranks_rank() == 0 ? set_lock(stem) : 0;
  return rank_agree(rc) != 0 ? 1 : 0;
}

int rank_set_begin(const std::string& stem) {
  if (!ranks_divided()) return set_begin(stem);
  int rc = 0, fresh = 0;
  if (m_rank_plan.rank == 0) {
    rc = set_begin(stem);
    fresh = set_fresh() ? 1 : 0;
  }
  // Agreeing comes before the broadcast: after a failed begin all processes return here and none
  // waits for `fresh`.
  if (rank_agree(rc) != 0) return 255;
  ranks_bcast(&fresh, sizeof fresh, 0);
  if (m_rank_plan.rank != 0) set_join(stem, fresh != 0);
  return 0;
}

// The flags are matched to `names` by index, so every process must pass the same names in the same
// order.
int rank_share_set_files(const std::vector<std::string>& names) {
  if (!ranks_divided() || names.empty()) return 0;
  std::vector<char> temporary;
  try {
    temporary.assign(names.size(), 0);
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(the names of the shared files).\n");
    rank_tell_failure(1);
    ranks_abort(1);
  }
  if (m_rank_plan.rank == 0)
    for (size_t i = 0; i < names.size(); ++i) temporary[i] = set_file_path(names[i]) != names[i] ? 1 : 0;
  ranks_bcast(temporary.data(), temporary.size(), 0);
  int rc = 0;
  if (m_rank_plan.rank != 0)
    for (size_t i = 0; i < names.size() && rc == 0; ++i)
      if (!set_note_file(names[i], temporary[i] != 0)) {
        filter_log(FILTER_ERR, "can not allocate memory(%s).\n", names[i].c_str());
        rc = 255;
      }
  return rank_agree(rc) != 0 ? 255 : 0;
}

int rank_set_commit() {
  if (!ranks_divided()) return set_commit();
  // Every process comes here with its part written: one that failed has
  // ended the run instead (ranks_abort), so nothing is committed then.
  const std::string stem = output_stem();
  std::vector<char> mine;
  int rc = 0;
  if (!set_list_files(mine)) {
    filter_log(FILTER_ERR, "can not allocate memory(the list of the files of %s).\n", stem.c_str());
    rc = 255;
  }
  if (rank_agree(rc) != 0) {
    set_abandon();
    return 255;
  }
  std::vector<std::vector<char>> lists;
  if (!ranks_gather(mine, lists, 0)) {
    // Too many names for one message, or memory short on one process: the
    // run ends here on every process.
    filter_log(FILTER_ERR, "can not gather the lists of the files of %s from the processes.\n", stem.c_str());
    set_abandon();
    return 255;
  }
  std::vector<char>().swap(mine);
  if (m_rank_plan.rank == 0) {
    // Starts at 1 because process 0's own files are already in its set.
    for (size_t q = 1; q < lists.size() && rc == 0; ++q)
      if (!set_add_files(lists[q])) {
        filter_log(FILTER_ERR, "can not allocate memory(the list of the files of %s).\n", stem.c_str());
        rc = 255;
      }
    std::vector<std::vector<char>>().swap(lists);
    if (rc == 0)
      rc = set_commit();
    else
      set_abandon();
  } else {
    set_abandon();
  }
  // The others bring 0, so this spreads the outcome of process 0's merge and commit.
  return rank_agree(rc) != 0 ? 255 : 0;
}
