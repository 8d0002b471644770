// Threads that write the queued buffers of open files.
//
// A file's queue is taken by one writer at a time, which writes its pieces
// in order until none is left, so that its bytes reach it in order;
// different files are written side by side. All queues together hold at
// most kOutQueueBytes (a caller past that waits). A write that fails marks
// the queue failed, and its later pieces are dropped; the caller learns of
// it from failed() or settle().
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "parallel/thread_group.h"

// Bytes of an open output file's write buffer, and of all writer queues.
constexpr size_t kOutBufferBytes = size_t(1) << 20;
constexpr size_t kOutQueueBytes = size_t(32) << 20;

// Writes the `n` bytes at `p` to `fd`, however many calls that takes.
bool write_all(int fd, const char* p, size_t n);

// Sets aside the disk space of the file's first `bytes` bytes, leaving its
// size alone: writes into space set aside skip the file system's work of
// finding room block by block. A file system that can not do it, or has
// no room, just goes without.
void reserve_space(int fd, uint64_t bytes);

// Bytes of a file queued for a writer thread: a full buffer (`data`), or
// a block handed over in its own array (`floats` or `ints`). (Without
// any: the disk space of the file's first `reserve` bytes, to be set aside
// before its writes.)
struct WritePiece {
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

// The queued pieces of an open file, guarded by the writers' lock.
struct FileQueue {
  int fd = -1;
  std::string name;
  std::deque<WritePiece> pieces;
  bool active = false;  // waiting for, or taken by, a writer thread
  bool failed = false;  // a write failed; later pieces are dropped
};

class FileWriters {
 public:
  FileWriters() = default;
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;
  ~FileWriters();

  // Whether writer threads may be used by this process (none with one
  // thread of work, MOXI_THREADS=1).
  bool enabled() const;

  // A buffer of kOutBufferBytes for the caller to fill: a used one or a new
  // one; nullptr when there is no memory for it.
  std::unique_ptr<char[]> buffer();

  // Queues the first n bytes of `data` for q's file, after waiting while
  // the queues are full. False, with `data` left to the caller, when no
  // writer thread can take it.
  bool submit(const std::shared_ptr<FileQueue>& q, std::unique_ptr<char[]>& data, size_t n);
  // The same for any piece with bytes; false with `p` left to the caller.
  bool submit(const std::shared_ptr<FileQueue>& q, WritePiece& p);

  // An array of a block written before, for the caller to build its next
  // block in (of any size and contents), or an empty one. T is float or int.
  template <class T>
  std::vector<T> used_array();

  // Lets the writer set aside the disk space of q's first `bytes` bytes
  // before its next piece. False when no writer thread can take it.
  bool reserve(const std::shared_ptr<FileQueue>& q, uint64_t bytes);

  // Waits until q has no piece queued or being written; false when a write
  // has failed.
  bool settle(FileQueue& q);
  bool failed(FileQueue& q);

 private:
  static constexpr size_t kThreads = 4;

  // Arrays of written blocks, kept for later blocks up to a bound of bytes.
  template <class T>
  struct KeptArrays {
    std::vector<std::vector<T>> list;
    size_t bytes = 0;
  };

  // The threads belong to the process that started them: in a child forked
  // from it (tests do so) they do not exist, and the lock may be held by
  // one of them, so the child writes everything itself.
  bool ours() const { return threads_.in_this_process(); }
  // Puts q on the list of files to write, with a thread to take it. Called
  // with the lock held.
  bool activate(const std::shared_ptr<FileQueue>& q);
  void work();
  template <class T>
  KeptArrays<T>& arrays();
  // Keeps the array of a written block (or lets it go). Called with the
  // lock held.
  template <class T>
  void keep(std::vector<T>& v);

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::shared_ptr<FileQueue>> ready_;
  std::vector<std::unique_ptr<char[]>> pool_;
  KeptArrays<float> kept_floats_;
  KeptArrays<int> kept_ints_;
  ThreadGroup threads_;
  size_t queued_ = 0;
  size_t idle_ = 0;
  bool stop_ = false;
};

// The writers of the process.
FileWriters& file_writers();
