#include "frame/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/filter_log.h"

namespace {

// Opens `path` for reading without blocking and looks at what was opened:
// the descriptor when it is a regular file; -1 with errno set when it can
// not be opened; -2 after the message when it is something else.
int open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) return fd;
  ::close(fd);
  filter_log(FILTER_ERR, "%s is not a regular file.\n", path.c_str());
  // What the caller reports as the reason, if anything.
  errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
  return -2;
}

}  // namespace

int input_open(const std::string& path) {
  // The file that was looked at is the one read: it is opened once.
  const int fd = open_regular(path);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

FILE* input_fopen(const std::string& path, const char* mode) {
  const int fd = input_open(path);
  if (fd < 0) return nullptr;
  FILE* fp = ::fdopen(fd, mode);
  if (fp == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return fp;
}

bool read_bounded_text(FILE* fp, const std::string& path, std::string& text) {
  text.clear();
  char chunk[64 << 10];
  size_t line = 1, line_length = 0;
  bool too_large = false;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, fp);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] == '\0') {
        log_nul_line(path, static_cast<long long>(line));
        return false;
      }
      if (chunk[i] != '\n') {
        if (++line_length <= kMaxTextLine) continue;
        filter_log(FILTER_ERR, "%s: line %zu is longer than %zu bytes.\n", path.c_str(), line, kMaxTextLine);
        return false;
      }
      // Past the bound, only the end of the line that crossed it is
      // looked for: it tells a long line from a long file.
      if (too_large) {
        filter_log(FILTER_ERR, "%s is larger than %zu bytes.\n", path.c_str(), kMaxTextLine);
        return false;
      }
      ++line;
      line_length = 0;
    }
    if (!too_large) {
      text.append(chunk, got);
      too_large = text.size() > kMaxTextLine;
    }
  }
  if (std::ferror(fp)) {
    filter_log(FILTER_ERR, "can not read %s: %s.\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (too_large) {
    filter_log(FILTER_ERR, "%s is larger than %zu bytes.\n", path.c_str(), kMaxTextLine);
    return false;
  }
  return true;
}

void log_nul_line(const std::string& path, long long line) {
  filter_log(FILTER_ERR, "%s: line %lld holds a NUL byte; the file is damaged or not text.\n", path.c_str(), line);
}
