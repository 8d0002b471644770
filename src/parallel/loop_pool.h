// Data-parallel loops over index ranges.
//
// A loop over n items is cut into a fixed number of contiguous chunks;
// chunk c covers [n * c / k, n * (c + 1) / k). The cut depends only on n and
// the chunk count, never on timing, so that per-chunk partial results
// combined in chunk order give the same result on every run and with any
// number of threads.
#pragma once

#include <cstdint>
#include <functional>

// The environment variable NAME as a number from lo to hi, or 0 when it is
// unset or anything else (tuning and testing knobs).
int64_t number_from_environment(const char* name, int64_t lo, int64_t hi);

// Warns (run_warning) of every knob of the environment (MOXI_THREADS,
// MOXI_MIN_CHUNK, MOXI_RUN_NODES, MOXI_TABLE_SPAN, MOXI_TEXT_BLOCK,
// MOXI_ROUND_BYTES) that is
// set to anything but a number of its range: the default is used instead.
void check_environment();

// Threads a data-parallel loop may use: the hardware threads, at most 8, or
// the MOXI_THREADS environment variable when it is a number from 1 to 64.
// 1 means every loop runs on the calling thread.
unsigned parallel_workers();

// Chunks for a loop over n items of which each chunk should hold at least
// min_chunk: between 1 and parallel_workers(). The MOXI_MIN_CHUNK
// environment variable, when a positive number, replaces min_chunk (tests
// use it to cut small inputs into several chunks).
unsigned parallel_chunks(int64_t n, int64_t min_chunk);

// First item of chunk c of k over n items (chunk_begin(n, k, k) == n).
inline int64_t chunk_begin(int64_t n, unsigned k, unsigned c) {
  return static_cast<int64_t>((static_cast<__int128>(n) * c) / k);
}

// Runs body(begin, end, c) for every chunk c of k over n items and returns
// when all have returned: chunk 0 on the calling thread, the others on the
// threads of a pool kept for the whole run (any chunk on any of them), or,
// while the pool serves another loop, on threads started for this loop.
// The log records of every chunk are muted (the calling thread's only
// while it runs its chunks): a body reports failure through its own result
// slot, and the caller repeats the failing work unmuted to log it as a
// plain loop would. When a thread can not be started its chunks run on the
// threads there are.
void parallel_for_chunks(int64_t n, unsigned k, const std::function<void(int64_t, int64_t, unsigned)>& body);
