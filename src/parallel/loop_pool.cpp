#include "parallel/loop_pool.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/filter_log.h"
#include "frame/run_report.h"
#include "parallel/thread_group.h"

int64_t number_from_environment(const char* name, int64_t lo, int64_t hi) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  int64_t n = 0;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, n);
  return r.ec == std::errc() && r.ptr == end && n >= lo && n <= hi ? n : 0;
}

void check_environment() {
  struct Knob {
    const char* name;
    int64_t lo, hi;
  };
  static const Knob kKnobs[] = {{"MOXI_THREADS", 1, 64},           {"MOXI_MIN_CHUNK", 1, INT64_MAX},
                                {"MOXI_RUN_NODES", 1, INT64_MAX},  {"MOXI_TABLE_SPAN", 1, INT64_MAX},
                                {"MOXI_TEXT_BLOCK", 1, INT64_MAX}, {"MOXI_ROUND_BYTES", 1, INT64_MAX}};
  for (const Knob& k : kKnobs) {
    const char* text = std::getenv(k.name);
    if (text == nullptr || number_from_environment(k.name, k.lo, k.hi) != 0) continue;
    if (k.hi == INT64_MAX)
      run_warning("%s=%s is not a positive number; the default is used", k.name, text);
    else
      run_warning("%s=%s is not a number from %lld to %lld; the default is used", k.name, text,
                  static_cast<long long>(k.lo), static_cast<long long>(k.hi));
  }
}

namespace {
constexpr unsigned kMaxWorkers = 8;

unsigned workers_from_environment() {
  if (const int64_t n = number_from_environment("MOXI_THREADS", 1, 64)) return static_cast<unsigned>(n);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) return 1;
  return hw < kMaxWorkers ? hw : kMaxWorkers;
}
}  // namespace

unsigned parallel_workers() {
  static const unsigned workers = workers_from_environment();
  return workers;
}

unsigned parallel_chunks(int64_t n, int64_t min_chunk) {
  static const int64_t forced_min = number_from_environment("MOXI_MIN_CHUNK", 1, INT64_MAX);
  if (forced_min > 0) min_chunk = forced_min;
  if (min_chunk < 1) min_chunk = 1;
  const int64_t by_size = n / min_chunk;
  const int64_t k = by_size < static_cast<int64_t>(parallel_workers()) ? by_size : parallel_workers();
  return k < 1 ? 1u : static_cast<unsigned>(k);
}

namespace {

// More chunks than threads are shared out among the threads there are.
constexpr unsigned kMaxPoolThreads = 63;

// Threads kept from one loop to the next, so that a loop costs two wake-ups
// per thread instead of a thread start and join. One loop at a time owns
// them; a loop started while they are owned (a loop inside a loop's body,
// or loops on two threads at once) starts threads of its own.
class ChunkPool {
 public:
  // Lets the threads go and waits for them (at the end of the process).
  ~ChunkPool() {
    threads_.stop(m_, work_cv_, [this] { stop_ = true; });
  }

  // Runs the loop on the pool, the calling thread taking chunk 0 and then
  // chunks as they come like the pool's threads, and returns true; or
  // returns false at once when the pool is owned by another loop.
  bool run(int64_t n, unsigned k, const std::function<void(int64_t, int64_t, unsigned)>& body) {
    std::unique_lock<std::mutex> owner(owner_, std::try_to_lock);
    if (!owner.owns_lock()) return false;
    // In a child forked from the process that started the threads (tests
    // do so) they do not exist: the loop starts threads of its own.
    if (!threads_.in_this_process()) return false;
    threads_.grow(k - 1 < kMaxPoolThreads ? k - 1 : kMaxPoolThreads, [this](unsigned) { work(); });
    {
      std::unique_lock<std::mutex> lock(m_);
      // Every thread out of the previous loop before its counters are reset.
      done_cv_.wait(lock, [&] { return inside_ == 0; });
      body_ = &body;
      n_ = n;
      k_ = k;
      next_.store(1, std::memory_order_relaxed);
      finished_ = 0;
      ++generation_;
    }
    work_cv_.notify_all();
    const bool was = filter_log_mute_thread(true);
    body(chunk_begin(n, k, 0), chunk_begin(n, k, 1), 0);
    unsigned mine = 1;
    for (unsigned c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < k; ++mine)
      body(chunk_begin(n, k, c), chunk_begin(n, k, c + 1), c);
    filter_log_mute_thread(was);
    std::unique_lock<std::mutex> lock(m_);
    finished_ += mine;
    done_cv_.wait(lock, [&] { return finished_ == k_; });
    body_ = nullptr;
    return true;
  }

 private:
  void work() {
    filter_log_mute_thread(true);
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (body_ == nullptr) continue;  // that loop is over already
      const auto* body = body_;
      const int64_t n = n_;
      const unsigned k = k_;
      ++inside_;
      lock.unlock();
      unsigned mine = 0;
      for (unsigned c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < k; ++mine)
        (*body)(chunk_begin(n, k, c), chunk_begin(n, k, c + 1), c);
      lock.lock();
      finished_ += mine;
      --inside_;
      done_cv_.notify_all();
    }
  }

  std::mutex owner_;
  ThreadGroup threads_;  // guarded by owner_
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  uint64_t generation_ = 0;
  const std::function<void(int64_t, int64_t, unsigned)>* body_ = nullptr;
  int64_t n_ = 0;
  unsigned k_ = 0;
  std::atomic<unsigned> next_{0};
  unsigned finished_ = 0;
  unsigned inside_ = 0;
  bool stop_ = false;
};

ChunkPool& chunk_pool() {
  static ChunkPool pool;
  return pool;
}

}  // namespace

void parallel_for_chunks(int64_t n, unsigned k, const std::function<void(int64_t, int64_t, unsigned)>& body) {
  if (k <= 1) {
    const bool was = filter_log_mute_thread(true);
    body(0, n, 0);
    filter_log_mute_thread(was);
    return;
  }
  if (chunk_pool().run(n, k, body)) return;
  // The pool is busy: threads of this loop's own, thread t taking chunk
  // t + 1; the chunks of threads that could not be started run here.
  ThreadGroup threads;
  const size_t started = threads.grow(k - 1, [&body, n, k](unsigned t) {
    const unsigned c = t + 1;
    filter_log_mute_thread(true);
    body(chunk_begin(n, k, c), chunk_begin(n, k, c + 1), c);
    filter_log_mute_thread(false);
  });
  const bool was = filter_log_mute_thread(true);
  body(chunk_begin(n, k, 0), chunk_begin(n, k, 1), 0);
  for (unsigned c = static_cast<unsigned>(started) + 1; c < k; ++c)
    body(chunk_begin(n, k, c), chunk_begin(n, k, c + 1), c);
  filter_log_mute_thread(was);
  threads.join();
}
