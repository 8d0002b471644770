// The processes of one conversion started by an MPI launcher (mpirun).
//
// A run counts as launched when the launcher's environment says so
// (OMPI_COMM_WORLD_SIZE, PMI_SIZE, PMIX_RANK...). Only then is MPI
// initialised; a run without a launcher is one process and never touches
// MPI. This file's .cpp is the only one that includes <mpi.h>; a build
// without MPI has the same functions for one process.
#pragma once

#include <cstddef>
#include <vector>

// Whether the environment shows a launcher, and the size it announces
// (0 when it names none).
bool ranks_launched();
int ranks_launched_size();

// Initialises MPI when launched (and available). Returns 0, or 255 when
// the launcher started the program but MPI can not be used (the message
// is on standard error: the log files are not named yet).
int ranks_start(int* argc, char*** argv);
// Whether MPI was initialised by ranks_start.
bool ranks_active();
// This process's number and the number of processes (0 and 1 without a
// launcher).
int ranks_rank();
int ranks_size();

// Collective calls of all processes (no-ops for one process), or of this
// process's group only while a RanksInGroup lives. The data are exact
// bytes; process numbers (roots, parts) count within the processes the
// call spans.
void ranks_barrier();
void ranks_bcast(void* data, size_t bytes, int root);
// Sum of a 64-bit count over the processes.
long long ranks_sum(long long v);

// Every process's `bytes` bytes at `mine`, in process order, into `all`
// (bytes times the number of processes).
void ranks_allgather(const void* mine, size_t bytes, void* all);
// Element-wise sums of n integers over the processes, in place.
void ranks_sum_in_place(int* v, size_t n);
// All to all from one buffer: bytes out[at[p] .. at[p + 1]) go to process
// p; the bytes from process q arrive in `in` at in[from[q] .. from[q + 1]).
// `out` is released once sent. False when the parts are too large for one
// message (2 GB in all on a process) or `in` can not be allocated.
bool ranks_exchange_flat(std::vector<char>& out, const std::vector<size_t>& at, std::vector<char>& in,
                         std::vector<size_t>& from);
// The same into the `cap` bytes at dst; false (on every process) when
// what arrives here would not fit.
bool ranks_exchange_into(std::vector<char>& out, const std::vector<size_t>& at, void* dst, size_t cap,
                         std::vector<size_t>& from);
// Every process's bytes `mine` to process `root`, into all[q] for process
// q there (`all` is left empty elsewhere). False on every process, with
// nothing sent, when the whole is too large for one message (2 GB).
bool ranks_gather(const std::vector<char>& mine, std::vector<std::vector<char>>& all, int root);

// Splits the run into groups: the processes of the same `color`, in the
// order of their numbers. Called once by every process; a run without MPI
// is a group of its own.
void ranks_make_group(int color);
// While one lives, the collective calls span this process's group (the
// whole run when no group was made). Only the main thread makes them.
class RanksInGroup {
 public:
  RanksInGroup();
  ~RanksInGroup();
  RanksInGroup(const RanksInGroup&) = delete;
  RanksInGroup& operator=(const RanksInGroup&) = delete;
};
// Bytes all[at[q] .. at[q + 1]) of process `root` to every process q, into
// the at[q + 1] - at[q] bytes at `mine` there (`all` is read on `root`
// only; every process passes the same `at`).
void ranks_scatter(const void* all, const std::vector<size_t>& at, void* mine, int root);

// Ends every process of the run with `status` (MPI_Abort); for one
// process, exits with it.
[[noreturn]] void ranks_abort(int status);
// Waits for every process, then ends MPI. Returns nothing; a process that
// failed ends the run through ranks_abort instead.
void ranks_finish();
