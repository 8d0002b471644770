#include "parallel/ordered_threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "frame/filter_log.h"
#include "parallel/loop_pool.h"
#include "parallel/thread_group.h"

namespace {
// More helpers gained nothing measurable on the 2M-cell cases (the main
// thread's writes are the limit) and cost a table per helper.
constexpr unsigned kMaxHelpers = 4;
constexpr int kAheadPerThread = 16;
// Bytes of blocks the helpers may hold for the main thread at once.
constexpr int64_t kWindowBytes = int64_t(16) << 20;
// Nodes a helper's run of small sub-volumes should hold, and the longest run.
constexpr int64_t kRunNodes = 32768;
constexpr int kMaxGrain = 256;
}  // namespace

// kRunNodes, or the MOXI_RUN_NODES environment variable when it is a
// positive number (tests set it small so that short runs and a small window
// meet their small inputs).
int64_t run_nodes() {
  static const int64_t forced = number_from_environment("MOXI_RUN_NODES", 1, INT64_MAX);
  return forced > 0 ? forced : kRunNodes;
}

int ordered_grain(int count, int64_t total_nodes) {
  if (count < 1) return 1;
  const int64_t per_item = total_nodes / count > 0 ? total_nodes / count : 1;
  const int64_t g = run_nodes() / per_item;
  return g < 1 ? 1 : g > kMaxGrain ? kMaxGrain : static_cast<int>(g);
}

int ordered_window(unsigned nthreads, int64_t max_bytes, int grain) {
  const int threads = static_cast<int>(nthreads > 0 ? nthreads : 1);
  int most = kAheadPerThread * threads;
  if (grain > 1 && 2 * grain * threads > most) most = 2 * grain * threads;
  const int64_t fit = max_bytes > 0 ? kWindowBytes / max_bytes : most;
  if (fit < 2) return 2;
  return fit < most ? static_cast<int>(fit) : most;
}

unsigned ordered_helper_threads(int count) {
  const unsigned workers = parallel_workers();
  if (count < 2 || workers < 2) return 0;
  return workers < kMaxHelpers ? workers : kMaxHelpers;
}

unsigned ordered_file_threads(int count) {
  const unsigned workers = parallel_workers();
  return count < 2 || workers < 2 ? 0 : workers;
}

int run_ordered(int count, unsigned nthreads, const std::function<int(int)>& work,
                const std::function<bool(int, bool)>& commit, const std::function<void(int)>& undo, int window,
                int grain) {
  enum : signed char { kPending = 0, kDone = 1, kFailed = 2 };
  std::vector<std::atomic<signed char>> state(static_cast<size_t>(count > 0 ? count : 0));
  for (auto& s : state) s.store(kPending, std::memory_order_relaxed);
  const int ahead = window > 0 ? window : kAheadPerThread * static_cast<int>(nthreads > 0 ? nthreads : 1);
  const int g = grain < 1 ? 1 : grain > ahead ? ahead : grain;
  // Helpers take runs of g items; the main thread sleeps only when the item
  // it needs is not done yet (waiting_for), a helper only when the window
  // has no room for a run, so that short items do not cost a wake-up each.
  // The flags and counters are sequentially consistent: whoever changes one
  // side of a wait condition then reads the other side's flag, so that no
  // wake-up is lost.
  std::mutex mu;
  std::condition_variable done_cv, room_cv;
  std::atomic<int> next{0}, committed{0}, waiting_for{-1}, room_waiters{0};
  std::atomic<bool> stop{false};
  auto run_fits = [&] {
    const int n = next.load();
    const int run = count - n < g ? count - n : g;
    return n + run <= committed.load() + ahead;
  };
  auto wake_helper_if_room = [&] {
    if (room_waiters.load() > 0 && next.load() < count && run_fits()) {
      std::lock_guard<std::mutex> lock(mu);
      room_cv.notify_one();
    }
  };

  auto helper = [&] {
    filter_log_mute_thread(true);
    for (;;) {
      int b, e;
      {
        std::unique_lock<std::mutex> lock(mu);
        auto ready = [&] { return stop.load() || next.load() >= count || run_fits(); };
        if (!ready()) {
          room_waiters.fetch_add(1);
          room_cv.wait(lock, ready);
          room_waiters.fetch_sub(1);
        }
        if (stop.load() || next.load() >= count) break;
        b = next.load();
        const int end = b + g < count ? b + g : count;
        const int room = committed.load() + ahead;
        e = end < room ? end : room;
        next.store(e);
      }
      wake_helper_if_room();
      for (int i = b; i < e && !stop.load(std::memory_order_relaxed); ++i) {
        const int rc = work(i);
        state[i].store(rc == 0 ? kDone : kFailed);
        if (waiting_for.load() == i) {
          std::lock_guard<std::mutex> lock(mu);
          done_cv.notify_one();
        }
      }
    }
    filter_log_mute_thread(false);
  };
  // Fewer threads than asked for share the work; with none, commit does
  // every sub-volume's work itself.
  ThreadGroup helpers;
  helpers.grow(nthreads, [&](unsigned) { helper(); });
  auto finish = [&] { helpers.stop(mu, room_cv, [&] { stop.store(true); }); };

  for (int i = 0; i < count; ++i) {
    bool done = false;
    if (!helpers.empty()) {
      if (state[i].load() == kPending) {
        std::unique_lock<std::mutex> lock(mu);
        waiting_for.store(i);
        done_cv.wait(lock, [&] { return state[i].load() != kPending; });
        waiting_for.store(-1);
      }
      done = state[i].load() == kDone;
    }
    if (!commit(i, done)) {
      finish();
      for (int j = i + 1; j < count; ++j)
        if (state[j].load() != kPending) undo(j);
      return 255;
    }
    committed.store(i + 1);
    wake_helper_if_room();
  }
  finish();
  return 0;
}
