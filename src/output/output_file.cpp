#include "output/output_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/parallel.h"

namespace {

// Writes the `n` bytes at `p` to `fd`, however many calls that takes.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Threads that write full buffers of output files. A file has at most one
// write queued or in progress (its `busy` flag), so that its bytes reach it
// in order; writes of different files go on side by side.
class FileWriters {
 public:
  ~FileWriters() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Queues the write of the first n bytes of f.spare. False when no writer
  // thread can be started (the caller then writes them itself).
  bool submit(OUT_FILE& f, size_t n) {
    if (!ours()) return false;
    // One thread of work only (MOXI_THREADS=1): the caller writes.
    static const size_t most = parallel_workers() < 2 ? 0 : parallel_workers() < kThreads ? parallel_workers() : kThreads;
    if (most == 0) return false;
    std::lock_guard<std::mutex> lock(m_);
    if (threads_.size() < most) {
      try {
        threads_.emplace_back([this] { work(); });
        owner_.store(getpid());
      } catch (const std::exception&) {
        if (threads_.empty()) return false;
      }
    }
    try {
      queue_.push_back(Job{&f, n});
    } catch (const std::exception&) {
      return false;
    }
    f.busy = true;
    work_cv_.notify_one();
    return true;
  }

  // Waits until f has no write queued or in progress; false when one of
  // its writes has failed.
  bool settle(OUT_FILE& f) {
    if (!ours()) return !f.failed;
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait(lock, [&] { return !f.busy; });
    return !f.failed;
  }

  // Forgets a failure of f once the file is closed.
  void clear(OUT_FILE& f) {
    if (!ours()) {
      f.failed = false;
      return;
    }
    std::lock_guard<std::mutex> lock(m_);
    f.failed = false;
  }

 private:
  struct Job {
    OUT_FILE* file;
    size_t bytes;
  };
  static constexpr size_t kThreads = 4;

  // The threads belong to the process that started them: in a child forked
  // from it (tests do so) they do not exist, and the lock may be held by
  // one of them, so the child writes everything itself.
  bool ours() const {
    const pid_t owner = owner_.load();
    return owner == 0 || owner == getpid();
  }

  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      const bool ok = write_all(job.file->fd, job.file->spare.get(), job.bytes);
      lock.lock();
      if (!ok) job.file->failed = true;
      job.file->busy = false;
      done_cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::atomic<pid_t> owner_{0};
  bool stop_ = false;
};

FileWriters& file_writers() {
  static FileWriters writers;
  return writers;
}

int write_failed(const OUT_FILE& f) {
  filter_log(FILTER_ERR, "can not write %s.\n", f.name.c_str());
  return 255;
}

// Sends the full fill buffer to a writer thread, once the file's previous
// write is done, and starts filling the other buffer.
bool hand_over(OUT_FILE& f) {
  if (!file_writers().settle(f)) return false;
  if (!f.spare) {
    try {
      f.spare = std::make_unique_for_overwrite<char[]>(kOutBufferBytes);
    } catch (const std::bad_alloc&) {
      // Without a second buffer the calling thread writes this one itself.
      const bool ok = write_all(f.fd, f.fill.get(), f.used);
      f.used = 0;
      return ok;
    }
  }
  std::swap(f.fill, f.spare);
  const size_t n = f.used;
  f.used = 0;
  if (!file_writers().submit(f, n)) return write_all(f.fd, f.spare.get(), n);
  return true;
}

// Closes f's descriptor after its pending write, without a check.
void drop(OUT_FILE& f) {
  if (f.fd < 0) return;
  file_writers().settle(f);
  ::close(f.fd);
  f.fd = -1;
  f.used = 0;
  file_writers().clear(f);
}

}  // namespace

OUT_FILE::~OUT_FILE() { drop(*this); }

int out_open(OUT_FILE& f, const std::string& name, bool append) {
  drop(f);
  f.name = name;
  if (!f.fill) {
    try {
      f.fill = std::make_unique_for_overwrite<char[]>(kOutBufferBytes);
    } catch (const std::bad_alloc&) {
      filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name.c_str());
      return 255;
    }
  }
  f.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (f.fd < 0) {
    filter_log(FILTER_ERR, "can not open %s.\n", name.c_str());
    return 255;
  }
  return 0;
}

int out_write(OUT_FILE& f, const void* data, size_t bytes) {
  if (bytes == 0) return 0;
  if (f.fd < 0) return write_failed(f);
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    if (f.used == 0 && bytes >= kOutBufferBytes) {
      // A block of a buffer or more goes straight to the file from where it
      // lies, after the file's pending write.
      if (!file_writers().settle(f) || !write_all(f.fd, p, bytes)) return write_failed(f);
      return 0;
    }
    const size_t room = kOutBufferBytes - f.used;
    const size_t take = bytes < room ? bytes : room;
    std::memcpy(f.fill.get() + f.used, p, take);
    f.used += take;
    p += take;
    bytes -= take;
    if (f.used == kOutBufferBytes && !hand_over(f)) return write_failed(f);
  }
  return 0;
}

int out_close(OUT_FILE& f) {
  if (f.fd < 0) return 0;
  bool ok = file_writers().settle(f);
  if (ok && f.used > 0) ok = write_all(f.fd, f.fill.get(), f.used);
  f.used = 0;
  const bool closed = ::close(f.fd) == 0;
  f.fd = -1;
  file_writers().clear(f);
  if (!ok || !closed) return write_failed(f);
  return 0;
}

namespace {

// Decimal text of v, zero-padded to at least `width` digits (a wider number
// keeps all its digits).
std::string padded(long v, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*ld", width, v);
  return text;
}

std::string base() { return Fparam.out_dir + "/" + Fparam.out_prefix; }

}  // namespace

std::string volume_name_part(int number, int nvolumes) {
  std::string part = "_";
  part += padded(number, 7);
  part += '_';
  part += padded(nvolumes, 7);
  return part;
}

std::string step_name_part(int step) {
  std::string part = "_";
  part += padded(step, 5);
  return part;
}

std::string zorml_file_name(int step, int number, int nvolumes) {
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + ".zorml";
}

std::string geom_coord_file_name(int number, int nvolumes) {
  return base() + volume_name_part(number, nvolumes) + "_coord.dat";
}

std::string geom_connect_file_name(int number, int nvolumes) {
  return base() + volume_name_part(number, nvolumes) + "_connect.dat";
}

std::string zorml_value_file_name(int step, int number, int nvolumes) {
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + "_value.dat";
}

std::string zorml_value_tmp_file_name(int step, int number, int nvolumes, int kind) {
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + "_value." + padded(kind, 3) +
         ".tmp";
}

std::string group_file_name(int group) { return base() + volume_name_part(group + 1, Fparam.out_num) + ".dat"; }

std::string type2_coord_file_name() { return base() + "_coord.dat"; }

std::string type2_connect_file_name() { return base() + "_connect.dat"; }

std::string type2_value_file_name(int step) { return base() + step_name_part(step) + "_value.dat"; }

std::string mxv_file_name() { return base() + ".mxv"; }
