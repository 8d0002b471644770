// Threads started together and joined together: the one place the program
// starts threads. The loop pool, the ordered helpers, the file writers and
// the single background tasks all keep their threads in a ThreadGroup, so
// that starting, stopping and joining are written once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Joins the threads still running (their bodies must be on their way out).
  ~ThreadGroup() { join(); }

  // Starts threads until `count` run, thread t (numbered from 0 in the order
  // started, over the group's whole life) running body(t). A thread that
  // can not be started leaves the group smaller; returns its size.
  size_t grow(size_t count, const std::function<void(unsigned)>& body);

  // Makes the threads leave and waits for them: `signal` runs under `m`
  // (it sets what the threads wait for), then every thread waiting on `cv`
  // is woken.
  void stop(std::mutex& m, std::condition_variable& cv, const std::function<void()>& signal);

  // Waits for every thread to return; the group is then empty.
  void join();

  size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }
  // Whether the threads run in this process: a child forked after they
  // were started has none of them.
  bool in_this_process() const;

 private:
  std::vector<std::thread> threads_;
  unsigned started_ = 0;
  std::atomic<pid_t> pid_{0};  // read by any thread of the group's owner
};

// One piece of work run on a thread of its own, its log records muted,
// while the caller goes on; wait() returns once it is done.
class BackgroundTask {
 public:
  ~BackgroundTask() { wait(); }
  // Starts `work`; false when no thread can be started (nothing then runs).
  bool start(const std::function<void()>& work);
  void wait() { thread_.join(); }

 private:
  ThreadGroup thread_;
};
