// Checked binary writes of output files (their names are built in
// output/output_names.h).
//
// OUT_FILE wraps an open file with checked writes: a failed open logs
// "can not open NAME.\n", a failed or short write and a failed close log
// "can not write NAME.\n" to the error file; the call then returns 255.
// The driver uses it for the files it keeps open across its sub-volume loop
// (the file_type 1 group files while their geometry is written, the
// file_type 2 coordinate, connection and per-step value files).
//
// Writes are gathered in a buffer of kOutBufferBytes. A full buffer is
// queued for a writer thread (up to four, no more than parallel_workers(),
// none when that is 1) and the caller fills another one, so that the
// caller does not wait for the kernel and several files are written at
// once; the buffers of a file reach it in order, and all queues together
// hold at most kOutQueueBytes (a caller past that waits). A write that fails
// there is reported by the next out_write or by out_close of the file. A
// file that never fills its buffer is written by out_close on the calling
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parallel/file_writers.h"

struct OUT_FILE {
  int fd = -1;
  std::string name;
  // The buffer being filled, kept from one file to the next.
  std::unique_ptr<char[]> fill;
  size_t used = 0;
  std::shared_ptr<FileQueue> queue;  // its queued buffers, shared with the writer threads

  OUT_FILE() = default;
  OUT_FILE(const OUT_FILE&) = delete;
  OUT_FILE& operator=(const OUT_FILE&) = delete;
  // A file still open here was abandoned on an error path: it is closed
  // without a check (the failure has already been reported).
  ~OUT_FILE();
};

// Creates (append false) or opens for appending (append true) the binary
// file `name`. Returns 0, or 255 after "can not open NAME.\n".
int out_open(OUT_FILE& f, const std::string& name, bool append);
// Opens the file `name` (made when missing) for writing from byte `offset`
// on, leaving its other bytes as they are: for files whose parts several
// processes write. Returns 0, or 255 after "can not open NAME.\n".
int out_open_at(OUT_FILE& f, const std::string& name, uint64_t offset);
// Announces that the new file just opened will hold `bytes` bytes: their
// disk space is set aside (on the writer thread, before the first write),
// which makes the writes cheaper; the file's size and contents are not
// changed, and nothing is reported when the space can not be had.
void out_reserve(OUT_FILE& f, uint64_t bytes);
// Writes `bytes` bytes. Returns 0, or 255 after "can not write NAME.\n".
int out_write(OUT_FILE& f, const void* data, size_t bytes);
// Writes the first `bytes` bytes of the elements of `block`, a block built
// for this write: a large one is handed to a writer thread in its own
// array, which saves copying it, and `block` gets another array back, of
// any size and contents, to build the next block in. The result is that
// of out_write.
int out_write_block(OUT_FILE& f, std::vector<float>& block, size_t bytes);
int out_write_block(OUT_FILE& f, std::vector<int>& block, size_t bytes);
// Writes what is buffered and closes the file. Returns 0, or 255 after
// "can not write NAME.\n" (data that could not reach the disk). Closing a
// closed file is 0.
int out_close(OUT_FILE& f);
