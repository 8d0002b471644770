// The output of one process of a run divided among several (see
// rank_plan.h). The files of file_types 1 and 2 that several processes
// write are made, empty, by process 0 before any of them is written (see
// rank_set.h for the set they go into); every
// process then writes its sub-volumes' parts at the offsets that the
// sub-volume counts give. Process 0 writes the information file.
#pragma once

// Process 0 makes the shared files of the pass (exclusively, in the set
// being written); then every process learns where. 0, or 255 on every
// process after the open's message.
int rank_make_shared_files();

// file_types 1 and 2: this process's part of the geometry files (nothing
// outside step group 0). 0 or 255.
int rank_write_geometry();

// file_types 1 and 2: this process's part of step s's values. 0 or 255.
int rank_write_step(int s);

// The value ranges and null records of every step, from the processes that
// converted them, to every process.
void rank_share_ranges();

// Whether this process writes the information file (process 0).
bool rank_writes_mxv();
