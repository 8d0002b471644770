/*
 * Writes queued pieces of output files on a few background threads. A file's pieces wait in its
 * FileQueue, and a queue with work stands in ready_ until one thread takes it and drains it from
 * front to back, so a file's bytes keep their order while different files proceed side by side.
 * The mutex m_ guards the queues, counters and kept buffers, and is let go during the disk calls.
 * When submit or reserve returns false nothing was queued, and settle waits until a file's queue
 * is drained.
 */
#include "parallel/file_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "parallel/loop_pool.h"

// A short write is carried on from where it stopped: if 4 of 10 bytes go out, the next call gets p
// + 4 and 6. A return of 0 counts as failure, since retrying it could loop forever.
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

// Allocates disk blocks without changing the file's length. The result is ignored because writing
// works without the reservation.
void reserve_space(int fd, uint64_t bytes) {
  if (fd >= 0 && bytes > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

namespace {
// Limit for the kept arrays of each element type, 16 MiB for float and another 16 MiB for int.
constexpr size_t kKeptBytes = size_t(16) << 20;
}

// Threads leave work() only once ready_ is empty, so pieces already queued are still written after
// stop_ is set.
FileWriters::~FileWriters() {
  threads_.stop(m_, work_cv_, [this] { stop_ = true; });
}

bool FileWriters::enabled() const {
  static const size_t most = parallel_workers() < 2 ? 0 : parallel_workers() < kThreads ? parallel_workers() : kThreads;
  return most > 0 && ours();
}

// The bytes are uninitialised or left from earlier use. Allocation happens outside the lock, and
// null means memory is short.
std::unique_ptr<char[]> FileWriters::buffer() {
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

// On failure `data` gets its buffer back, so the caller can still write it.
bool FileWriters::submit(const std::shared_ptr<FileQueue>& q, std::unique_ptr<char[]>& data, size_t n) {
  WritePiece p;
  p.data = std::move(data);
  p.bytes = n;
  if (submit(q, p)) return true;
  data = std::move(p.data);
  return false;
}

bool FileWriters::submit(const std::shared_ptr<FileQueue>& q, WritePiece& p) {
  if (!enabled()) return false;
  const size_t n = p.bytes;
  std::unique_lock<std::mutex> lock(m_);
  // Holds the caller back while the queues are full. The test for 0 lets a piece larger than
  // kOutQueueBytes through, which would otherwise wait forever.
  done_cv_.wait(lock, [&] { return queued_ + n <= kOutQueueBytes || queued_ == 0; });
  try {
    // The empty slot is made before `p` is moved, so a failed allocation leaves the caller's piece
    // whole.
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

// The array comes back with its old size and contents, so the caller must set both.
template <class T>
std::vector<T> FileWriters::used_array() {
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
template std::vector<float> FileWriters::used_array<float>();
template std::vector<int> FileWriters::used_array<int>();

bool FileWriters::reserve(const std::shared_ptr<FileQueue>& q, uint64_t bytes) {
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

bool FileWriters::settle(FileQueue& q) {
  if (!ours()) return !q.failed;
  std::unique_lock<std::mutex> lock(m_);
  done_cv_.wait(lock, [&] { return !q.active; });
  return !q.failed;
}

bool FileWriters::failed(FileQueue& q) {
  if (!ours()) return q.failed;
  std::lock_guard<std::mutex> lock(m_);
  return q.failed;
}

// Called with m_ held. A queue already active is not listed again, which keeps two threads from
// writing one file at once.
bool FileWriters::activate(const std::shared_ptr<FileQueue>& q) {
  if (q->active) return true;
  // One more thread while none is idle; without any the caller writes.
  if (idle_ == 0 && threads_.size() < kThreads && threads_.grow(threads_.size() + 1, [this](unsigned) { work(); }) == 0)
    return false;
  try {
    ready_.push_back(q);
  } catch (const std::exception&) {
    return false;
  }
  q->active = true;
  work_cv_.notify_one();
  return true;
}

void FileWriters::work() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lock, [&] { return stop_ || !ready_.empty(); });
    --idle_;
    // Nothing ready after the wait means stop_ was set.
    if (ready_.empty()) return;
    std::shared_ptr<FileQueue> q = std::move(ready_.front());
    ready_.pop_front();
    while (!q->pieces.empty()) {
      WritePiece p = std::move(q->pieces.front());
      q->pieces.pop_front();
      // After a failure the file's remaining pieces are dropped, but still pass through the
      // accounting below so that waiting callers move on.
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
      if (p.data && pool_.size() < kOutQueueBytes / kOutBufferBytes + 2 * kThreads) pool_.push_back(std::move(p.data));
      keep(p.floats);
      keep(p.ints);
      // Wakes all waiters, since submit and settle wait on the same condition variable for
      // different things.
      done_cv_.notify_all();
    }
    // Cleared under the same lock hold that found the queue empty, so a piece submitted later sees
    // it inactive and lists the queue again.
    q->active = false;
    done_cv_.notify_all();
  }
}

template <class T>
FileWriters::KeptArrays<T>& FileWriters::arrays() {
  if constexpr (std::is_same_v<T, float>)
    return kept_floats_;
  else
    return kept_ints_;
}

// An array over the limit stays in `v` and is freed with its piece.
template <class T>
void FileWriters::keep(std::vector<T>& v) {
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

FileWriters& file_writers() {
  static FileWriters writers;
  return writers;
}
