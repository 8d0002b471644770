// Sub-volume loops shared between helper threads and the main thread.
//
// Some loops of the driver write every sub-volume's own files, independent
// of the other sub-volumes'. run_ordered lets helper threads do that work
// ahead of the main thread while the main thread goes through the
// sub-volumes in order, so that everything the loop shows (log records,
// progress, the point where a failure stops it) is what the plain loop
// shows.
#pragma once

#include <cstdint>
#include <functional>

// Helper threads for such a loop over `count` sub-volumes: up to four,
// none (0) when the machine or the loop is too small to gain from them.
unsigned ordered_helper_threads(int count);
// Helper threads for a loop whose helpers each write whole files of their
// own (writes to different files go on side by side, those to one file do
// not): up to parallel_workers(), none when the loop is too small.
unsigned ordered_file_threads(int count);

// Sub-volumes a helper takes at a time (see run_ordered) in a loop over
// `count` sub-volumes of `total_nodes` nodes in all, so that a run holds
// some thirty thousand nodes: 1 for large sub-volumes, up to 256.
int ordered_grain(int count, int64_t total_nodes);

// How far helpers may run ahead of the main thread (see run_ordered) when
// each sub-volume's work leaves a block of at most `max_bytes` bytes for
// the main thread to write and helpers take `grain` at a time: as many
// sub-volumes as fit in a fixed budget, at least 2, and at most the default
// of run_ordered or two runs per helper, whichever is more.
int ordered_window(unsigned nthreads, int64_t max_bytes, int grain);

// Runs work(i) for i = 0 to count - 1 on `nthreads` helper threads, their
// log records muted, and commit(i, done) on the calling thread in
// increasing i, each once work(i) has returned; `done` is work(i) == 0.
// When nthreads is 0 or no thread can be started, commit(i, false) is
// called for every i without work (commit then does the work itself).
// commit returns false to stop the loop: the helpers take no further work,
// undo(j) is called for every j > i whose work has run, and the result is
// 255. Otherwise the result is 0. work(i) starts only while i < c + window,
// where c is the number of commits that have returned (window 0: 16 per
// thread), so that at most `window` sub-volumes lie between work and
// commit at once and slots indexed by i % window are never shared. Each
// helper takes `grain` consecutive sub-volumes at a time (at most the
// window): more than 1 for loops whose sub-volumes are too small to be
// worth a hand-over each.
int run_ordered(int count, unsigned nthreads, const std::function<int(int)>& work,
                const std::function<bool(int, bool)>& commit, const std::function<void(int)>& undo, int window = 0,
                int grain = 1);
