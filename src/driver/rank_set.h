// The output set of a run divided among several processes (see
// output/set_commit.h for the set of one process). Process 0 takes the
// set's lock and begins the set before any process writes; every process
// then writes its files into that uncommitted set; once all have finished,
// process 0 gathers their lists of files and commits the whole. Each call
// is collective in a divided run and the call of one process otherwise.
//
// A step that fails on some process is agreed on by all of them: every
// process ends with status 1 (rank_failed_together), the failing one's
// error file has the cause, process 0's names the failing process, and no
// process waits for another.
#pragma once

#include <string>
#include <vector>

// `status`, this process's outcome of a step every process takes: 0 when
// it is 0 on every process; else non-zero on all of them, after the records
// above. For one process, `status` itself.
int rank_agree(int status);

// The same for the steps every process takes before the division is
// planned (reading the parameter file, planning the division): 0 when
// `status` is 0 on every process launched; else `status` where it is not
// 0, and 255 on the others after a record naming the first process that
// failed. Without a launcher, `status` itself.
int rank_agree_before_plan(int status);

// Whether the processes agreed that the run failed (rank_agree): each then
// ends on its own, without ending the others.
bool rank_failed_together();

// A failing process's word to the others' user: a line on standard error
// (not from process 0, which says it in its closing line) and one in
// process 0's error file naming this process and its error file.
void rank_tell_failure(int status);

// Process 0 takes the lock of the set `stem` (set_lock). 0, or 1 on every
// process when it can not.
int rank_set_lock(const std::string& stem);

// Process 0 begins the set `stem` (set_begin), whose lock it holds; the
// others join it. 0, or 255 on every process.
int rank_set_begin(const std::string& stem);

// Tells the other processes where process 0 made the files `names` of the
// set being written (under their names or their temporary names), so that
// they write into those. 0, or 255 on every process.
int rank_share_set_files(const std::vector<std::string>& names);

// Commits the set once every process has written its part: process 0 takes
// in the other processes' files and commits (set_commit); the others leave
// the set. 0, or 255 on every process.
int rank_set_commit();
