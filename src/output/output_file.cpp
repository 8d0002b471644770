#include "output/output_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/parallel.h"
#include "frame/run_report.h"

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

// Bytes of a file queued for a writer thread: a full buffer (`data`), or
// a block handed over in its own array (`floats` or `ints`). (Without
// any: the disk space of the file's first `reserve` bytes, to be set aside
// before its writes.)
struct Piece {
  std::unique_ptr<char[]> data;
  size_t bytes = 0;
  uint64_t reserve = 0;
  std::vector<float> floats;
  std::vector<int> ints;

  // The array of a handed block of element type T.
  template <class T>
  std::vector<T>& array() {
    if constexpr (std::is_same_v<T, float>)
      return floats;
    else
      return ints;
  }
  bool has_bytes() const { return data || !floats.empty() || !ints.empty(); }
  const char* at() const {
    if (data) return data.get();
    if (!floats.empty()) return reinterpret_cast<const char*>(floats.data());
    return reinterpret_cast<const char*>(ints.data());
  }
};

// Sets aside the disk space of the file's first `bytes` bytes, leaving its
// size alone: writes into space set aside skip the file system's work of
// finding room block by block. A file system that can not do it, or has
// no room, just goes without.
void reserve_space(int fd, uint64_t bytes) {
  if (fd >= 0 && bytes > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

}  // namespace

// Guarded by the writer threads' lock.
struct OUT_QUEUE {
  int fd = -1;
  std::string name;
  std::deque<Piece> pieces;
  bool active = false;  // waiting for, or taken by, a writer thread
  bool failed = false;  // a write failed; later pieces are dropped
};

namespace {

// Threads that write the queued buffers of output files. A file is taken
// by one writer at a time, which writes its buffers in order until none is
// left, so that its bytes reach it in order; different files are written
// side by side.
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

  // Whether writer threads may be used by this process (none with one
  // thread of work, MOXI_THREADS=1).
  bool enabled() const {
    static const size_t most = parallel_workers() < 2          ? 0
                               : parallel_workers() < kThreads ? parallel_workers()
                                                               : kThreads;
    return most > 0 && ours();
  }

  // A buffer for the caller to fill: a used one or a new one; nullptr when
  // there is no memory for it.
  std::unique_ptr<char[]> buffer() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!pool_.empty()) {
        std::unique_ptr<char[]> b = std::move(pool_.back());
        pool_.pop_back();
        return b;
      }
    }
    try {
      return std::make_unique_for_overwrite<char[]>(kOutBufferBytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // Queues the first n bytes of `data` for q's file, after waiting while
  // the queues are full. False, with `data` left to the caller, when no
  // writer thread can take it.
  bool submit(const std::shared_ptr<OUT_QUEUE>& q, std::unique_ptr<char[]>& data, size_t n) {
    Piece p;
    p.data = std::move(data);
    p.bytes = n;
    if (submit(q, p)) return true;
    data = std::move(p.data);
    return false;
  }
  // The same for any piece with bytes; false with `p` left to the caller.
  bool submit(const std::shared_ptr<OUT_QUEUE>& q, Piece& p) {
    if (!enabled()) return false;
    const size_t n = p.bytes;
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait(lock, [&] { return queued_ + n <= kOutQueueBytes || queued_ == 0; });
    try {
      q->pieces.emplace_back();
    } catch (const std::exception&) {
      return false;
    }
    q->pieces.back() = std::move(p);
    queued_ += n;
    if (!activate(q)) {
      p = std::move(q->pieces.back());
      q->pieces.pop_back();
      queued_ -= n;
      return false;
    }
    return true;
  }

  // An array of a block written before, for the caller to build its next
  // block in (of any size and contents), or an empty one.
  template <class T>
  std::vector<T> used_array() {
    std::vector<T> v;
    if (!ours()) return v;
    std::lock_guard<std::mutex> lock(m_);
    KeptArrays<T>& kept = arrays<T>();
    if (!kept.list.empty()) {
      v.swap(kept.list.back());
      kept.list.pop_back();
      kept.bytes -= v.capacity() * sizeof(T);
    }
    return v;
  }

  // Lets the writer set aside the disk space of q's first `bytes` bytes
  // before its next buffer. False when no writer thread can take it.
  bool reserve(const std::shared_ptr<OUT_QUEUE>& q, uint64_t bytes) {
    if (!enabled()) return false;
    std::lock_guard<std::mutex> lock(m_);
    try {
      q->pieces.emplace_back();
    } catch (const std::exception&) {
      return false;
    }
    q->pieces.back().reserve = bytes;
    if (!activate(q)) {
      q->pieces.pop_back();
      return false;
    }
    return true;
  }

  // Waits until q has no buffer queued or being written; false when a
  // write has failed.
  bool settle(OUT_QUEUE& q) {
    if (!ours()) return !q.failed;
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait(lock, [&] { return !q.active; });
    return !q.failed;
  }

  bool failed(OUT_QUEUE& q) {
    if (!ours()) return q.failed;
    std::lock_guard<std::mutex> lock(m_);
    return q.failed;
  }

 private:
  static constexpr size_t kThreads = 4;

  // The threads belong to the process that started them: in a child forked
  // from it (tests do so) they do not exist, and the lock may be held by
  // one of them, so the child writes everything itself.
  bool ours() const {
    const pid_t owner = owner_.load();
    return owner == 0 || owner == getpid();
  }

  // Puts q on the list of files to write, with a thread to take it.
  // Called with the lock held.
  bool activate(const std::shared_ptr<OUT_QUEUE>& q) {
    if (q->active) return true;
    if (idle_ == 0 && threads_.size() < kThreads) {
      try {
        threads_.emplace_back([this] { work(); });
        owner_.store(getpid());
      } catch (const std::exception&) {
        if (threads_.empty()) return false;
      }
    }
    try {
      ready_.push_back(q);
    } catch (const std::exception&) {
      return false;
    }
    q->active = true;
    work_cv_.notify_one();
    return true;
  }

  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      ++idle_;
      work_cv_.wait(lock, [&] { return stop_ || !ready_.empty(); });
      --idle_;
      if (ready_.empty()) return;
      std::shared_ptr<OUT_QUEUE> q = std::move(ready_.front());
      ready_.pop_front();
      while (!q->pieces.empty()) {
        Piece p = std::move(q->pieces.front());
        q->pieces.pop_front();
        const bool skip = q->failed;
        lock.unlock();
        bool ok = true;
        if (p.has_bytes())
          ok = skip || write_all(q->fd, p.at(), p.bytes);
        else if (!skip)
          reserve_space(q->fd, p.reserve);
        lock.lock();
        if (!ok) q->failed = true;
        queued_ -= p.bytes;
        if (p.data && pool_.size() < kOutQueueBytes / kOutBufferBytes + 2 * kThreads)
          pool_.push_back(std::move(p.data));
        keep(p.floats);
        keep(p.ints);
        done_cv_.notify_all();
      }
      q->active = false;
      done_cv_.notify_all();
    }
  }

  // Arrays of written blocks, kept for later blocks up to a bound of bytes.
  template <class T>
  struct KeptArrays {
    std::vector<std::vector<T>> list;
    size_t bytes = 0;
  };
  static constexpr size_t kKeptBytes = size_t(16) << 20;

  template <class T>
  KeptArrays<T>& arrays() {
    if constexpr (std::is_same_v<T, float>)
      return kept_floats_;
    else
      return kept_ints_;
  }

  // Keeps the array of a written block (or lets it go). Called with the
  // lock held.
  template <class T>
  void keep(std::vector<T>& v) {
    KeptArrays<T>& kept = arrays<T>();
    const size_t bytes = v.capacity() * sizeof(T);
    if (bytes == 0 || kept.bytes + bytes > kKeptBytes) return;
    try {
      kept.list.emplace_back();
    } catch (const std::bad_alloc&) {
      return;
    }
    kept.list.back().swap(v);
    kept.bytes += bytes;
  }

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::shared_ptr<OUT_QUEUE>> ready_;
  std::vector<std::unique_ptr<char[]>> pool_;
  KeptArrays<float> kept_floats_;
  KeptArrays<int> kept_ints_;
  std::vector<std::thread> threads_;
  std::atomic<pid_t> owner_{0};
  size_t queued_ = 0;
  size_t idle_ = 0;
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

// Queues the full fill buffer for a writer thread and takes another one to
// fill; without a writer (or memory for another buffer) the caller writes
// it, after the file's queued buffers.
bool hand_over(OUT_FILE& f) {
  FileWriters& w = file_writers();
  if (w.failed(*f.queue)) return false;
  const size_t n = f.used;
  f.used = 0;
  if (w.enabled()) {
    std::unique_ptr<char[]> next = w.buffer();
    if (next) {
      std::unique_ptr<char[]> full = std::move(f.fill);
      f.fill = std::move(next);
      if (w.submit(f.queue, full, n)) return true;
      f.fill = std::move(full);
    }
  }
  return w.settle(*f.queue) && write_all(f.fd, f.fill.get(), n);
}

// Closes f's descriptor after its queued writes, without a check.
void drop(OUT_FILE& f) {
  if (f.fd < 0) return;
  file_writers().settle(*f.queue);
  ::close(f.fd);
  f.fd = -1;
  f.used = 0;
  f.queue.reset();
}

}  // namespace

OUT_FILE::~OUT_FILE() { drop(*this); }

int out_open(OUT_FILE& f, const std::string& name, bool append) {
  drop(f);
  f.name = name;
  run_note_output(name);
  if (!f.fill) {
    try {
      f.fill = std::make_unique_for_overwrite<char[]>(kOutBufferBytes);
    } catch (const std::bad_alloc&) {
      filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name.c_str());
      return 255;
    }
  }
  try {
    f.queue = std::make_shared<OUT_QUEUE>();
    f.queue->name = name;
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name.c_str());
    return 255;
  }
  f.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (f.fd < 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", name.c_str());
    filter_log_reason(err);
    return 255;
  }
  f.queue->fd = f.fd;
  return 0;
}

int out_open_at(OUT_FILE& f, const std::string& name, uint64_t offset) {
  if (out_open(f, name, true) != 0) return 255;
  // Opened for appending, the file is written at the offset instead.
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_APPEND) != 0 ||
      ::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", name.c_str());
    filter_log_reason(err);
    drop(f);
    return 255;
  }
  return 0;
}

void out_reserve(OUT_FILE& f, uint64_t bytes) {
  if (f.fd < 0 || bytes < kOutBufferBytes) return;
  // Only where the disk has ample room: near a full disk the space is
  // taken block by block as it is written, so that the write that finds
  // the disk full is the one it always was.
  struct statvfs fs {};
  if (::fstatvfs(f.fd, &fs) != 0) return;
  const long double room = static_cast<long double>(fs.f_bavail) * static_cast<long double>(fs.f_frsize);
  if (room < 4.0L * static_cast<long double>(bytes) + static_cast<long double>(uint64_t(1) << 30)) return;
  if (!file_writers().reserve(f.queue, bytes)) reserve_space(f.fd, bytes);
}

int out_write(OUT_FILE& f, const void* data, size_t bytes) {
  if (bytes == 0) return 0;
  if (f.fd < 0) return write_failed(f);
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    if (f.used == 0 && bytes >= kOutBufferBytes) {
      // A block of a buffer or more goes straight to the file from where it
      // lies, after the file's queued writes.
      if (!file_writers().settle(*f.queue) || !write_all(f.fd, p, bytes)) return write_failed(f);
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

namespace {

// Blocks of at least this many bytes are handed to a writer in their own
// array instead of being copied into the buffer. Smaller ones are cheaper
// copied: the copy is quick while the block is fresh in the cache, and the
// block's array stays with its builder instead of being made anew.
constexpr size_t kHandedBlockBytes = size_t(256) << 10;

template <class T>
int write_block(OUT_FILE& f, std::vector<T>& block, size_t bytes) {
  FileWriters& w = file_writers();
  if (bytes > block.size() * sizeof(T)) return write_failed(f);  // more than the block holds
  if (bytes < kHandedBlockBytes || !w.enabled()) return out_write(f, block.data(), bytes);
  if (f.fd < 0) return write_failed(f);
  // What the buffer holds goes first.
  if (f.used > 0 && !hand_over(f)) return write_failed(f);
  if (w.failed(*f.queue)) return write_failed(f);
  Piece p;
  p.bytes = bytes;
  p.array<T>().swap(block);
  if (w.submit(f.queue, p)) {
    block = w.used_array<T>();
    return 0;
  }
  p.array<T>().swap(block);
  if (!w.settle(*f.queue) || !write_all(f.fd, reinterpret_cast<const char*>(block.data()), bytes))
    return write_failed(f);
  return 0;
}

}  // namespace

int out_write_block(OUT_FILE& f, std::vector<float>& block, size_t bytes) { return write_block(f, block, bytes); }
int out_write_block(OUT_FILE& f, std::vector<int>& block, size_t bytes) { return write_block(f, block, bytes); }

int out_close(OUT_FILE& f) {
  if (f.fd < 0) return 0;
  bool ok = file_writers().settle(*f.queue);
  if (ok && f.used > 0) ok = write_all(f.fd, f.fill.get(), f.used);
  f.used = 0;
  const bool closed = ::close(f.fd) == 0;
  f.fd = -1;
  f.queue.reset();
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
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + "_value." + padded(kind, 3) + ".tmp";
}

std::string group_file_name(int group) { return base() + volume_name_part(group + 1, Fparam.out_num) + ".dat"; }

std::string type2_coord_file_name() { return base() + "_coord.dat"; }

std::string type2_connect_file_name() { return base() + "_connect.dat"; }

std::string type2_value_file_name(int step) { return base() + step_name_part(step) + "_value.dat"; }

std::string mxv_file_name() { return base() + ".mxv"; }
