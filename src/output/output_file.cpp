#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "output/set_commit.h"
#include "parallel/file_writers.h"

namespace {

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
  if (!f.fill) {
    try {
      f.fill = std::make_unique_for_overwrite<char[]>(kOutBufferBytes);
    } catch (const std::bad_alloc&) {
      filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name.c_str());
      return 255;
    }
  }
  try {
    f.queue = std::make_shared<FileQueue>();
    f.queue->name = name;
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name.c_str());
    return 255;
  }
  f.fd = set_open(name, append);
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
  WritePiece p;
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
  // The size as the run leaves the file, for the run's closing line.
  struct stat st {};
  const long long size = ok && ::fstat(f.fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  const bool closed = ::close(f.fd) == 0;
  f.fd = -1;
  f.queue.reset();
  if (!ok || !closed) return write_failed(f);
  run_note_output(f.name, size);
  return 0;
}
