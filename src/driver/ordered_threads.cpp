/*
 * Runs numbered jobs on helper threads while the calling thread commits them strictly in index
 * order. A helper takes the next index under the mutex, works on it unlocked and marks it done or
 * failed; the caller waits for that mark and passes the outcome to commit. Helpers stay within a
 * window ahead of the last commit. If commit refuses an index, the helpers are joined before undo
 * runs on later ones.
 */
#include "driver/ordered_threads.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/filter_log.h"
#include "frame/parallel.h"

namespace {
// More helpers gained nothing measurable on the 2M-cell cases (the main
// thread's writes are the limit) and cost a table per helper.
constexpr unsigned kMaxHelpers = 4;
constexpr int kAheadPerThread = 16;
// Bytes of blocks the helpers may hold for the main thread at once.
constexpr int64_t kWindowBytes = int64_t(16) << 20;
}  // namespace

// With 2 threads the upper limit is 32. Blocks of 1 MiB then give 16, and blocks of 10 MiB give 1,
// which is raised to 2. A size of 0 or less leaves the upper limit.
int ordered_window(unsigned nthreads, int64_t max_bytes) {
  const int most = kAheadPerThread * static_cast<int>(nthreads > 0 ? nthreads : 1);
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
                const std::function<bool(int, bool)>& commit, const std::function<void(int)>& undo,
                int window) {
  enum : signed char { kPending = 0, kDone = 1, kFailed = 2 };
  std::vector<signed char> state(static_cast<size_t>(count > 0 ? count : 0), kPending);
  std::mutex mu;
  std::condition_variable done_cv, room_cv;
  int next = 0, committed = 0;
  bool stop = false;
  const int ahead = window > 0 ? window : kAheadPerThread * static_cast<int>(nthreads > 0 ? nthreads : 1);

  auto helper = [&] {
    filter_log_mute_thread(true);
    for (;;) {
      int i;
      {
        std::unique_lock<std::mutex> lock(mu);
        // With 5 committed and a window of 32, index 36 is the last one taken.
        room_cv.wait(lock, [&] { return stop || next >= count || next < committed + ahead; });
        if (stop || next >= count) break;
        i = next++;
      }
      const int rc = work(i);
      {
        std::lock_guard<std::mutex> lock(mu);
        state[i] = rc == 0 ? kDone : kFailed;
      }
      done_cv.notify_all();
    }
    filter_log_mute_thread(false);
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned t = 0; t < nthreads; ++t) helpers.emplace_back(helper);
  } catch (const std::exception&) {
    // Fewer threads than asked for: the ones started share the work; with
    // none, commit does every sub-volume's work itself.
  }
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    room_cv.notify_all();
    for (std::thread& t : helpers) t.join();
  };

  for (int i = 0; i < count; ++i) {
    bool done = false;
    if (!helpers.empty()) {
      std::unique_lock<std::mutex> lock(mu);
      done_cv.wait(lock, [&] { return state[i] != kPending; });
      done = state[i] == kDone;
    }
    if (!commit(i, done)) {
      finish();
      // After the join no state changes, so it is read without the lock. Failed jobs are undone
      // too, while indexes still pending were never started.
      for (int j = i + 1; j < count; ++j)
        if (state[j] != kPending) undo(j);
      return 255;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      committed = i + 1;
    }
    room_cv.notify_all();
  }
  finish();
  return 0;
}
