/*
 * Repeats pread until the request is filled, one running count advancing both the buffer position
 * and the file offset.
 */
#include "parallel/positioned_read.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

size_t read_fully_at(int fd, void* dst, size_t n, int64_t at, size_t per_call, bool* error) {
  char* p = static_cast<char*>(dst);
  size_t done = 0;
  while (done < n) {
    size_t want = n - done;
    // With n = 10 and per_call = 4, full reads ask for 4, 4, then 2 bytes.
    if (per_call > 0 && want > per_call) want = per_call;
    const ssize_t got = ::pread(fd, p + done, want, static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file and leaves *error untouched; bytes from earlier calls still count.
    if (got <= 0) {
      if (got < 0 && error != nullptr) *error = true;
      break;
    }
    done += static_cast<size_t>(got);
  }
  return done;
}
