/*
 * Starts, signals and joins a set of threads, and builds the single background task on a group of
 * one.
 */
#include "parallel/thread_group.h"

#include <unistd.h>

#include <exception>

#include "frame/filter_log.h"

size_t ThreadGroup::grow(size_t count, const std::function<void(unsigned)>& body) {
  while (threads_.size() < count) {
    const unsigned t = started_;
    try {
      threads_.emplace_back([body, t] { body(t); });
    } catch (const std::exception&) {
      break;  // the work is shared among the threads there are
    }
    ++started_;
    pid_.store(getpid());
  }
  return threads_.size();
}

void ThreadGroup::stop(std::mutex& m, std::condition_variable& cv, const std::function<void()>& signal) {
  {
    // Changing the state under the lock keeps a thread between its test and its wait from missing
    // the wake-up.
    std::lock_guard<std::mutex> lock(m);
    signal();
  }
  cv.notify_all();
  join();
}

void ThreadGroup::join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

bool ThreadGroup::in_this_process() const {
  const pid_t pid = pid_.load();
  return pid == 0 || pid == getpid();
}

bool BackgroundTask::start(const std::function<void()>& work) {
  // The earlier thread must be joined first: grow would otherwise find one thread already and
  // return 1 without running the new work.
  wait();
  return thread_.grow(1, [work](unsigned) {
    filter_log_mute_thread(true);
    work();
  }) == 1;
}
