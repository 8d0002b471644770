#include "frame/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/filter_log.h"

bool input_is_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) filter_log(FILTER_ERR, "%s is not a regular file.\n", path.c_str());
  return regular;
}

FILE* input_fopen(const std::string& path, const char* mode) {
  if (!input_is_regular(path)) return nullptr;
  return std::fopen(path.c_str(), mode);
}

bool read_bounded_text(FILE* fp, const std::string& path, std::string& text) {
  text.clear();
  char chunk[64 << 10];
  // One byte past the bound tells a file at the bound from a longer one.
  while (text.size() <= kMaxTextLine) {
    const size_t want = kMaxTextLine + 1 - text.size();
    const size_t got = std::fread(chunk, 1, want < sizeof chunk ? want : sizeof chunk, fp);
    text.append(chunk, got);
    if (got == 0) break;
  }
  if (std::ferror(fp)) {
    filter_log(FILTER_ERR, "can not read %s: %s.\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (text.size() <= kMaxTextLine) return true;
  const size_t last_nl = text.rfind('\n');
  const size_t last_line = last_nl == std::string::npos ? text.size() : text.size() - last_nl - 1;
  if (last_line > kMaxTextLine) {
    const size_t line = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    filter_log(FILTER_ERR, "%s: line %zu is longer than %zu bytes.\n", path.c_str(), line, kMaxTextLine);
  } else {
    filter_log(FILTER_ERR, "%s is larger than %zu bytes.\n", path.c_str(), kMaxTextLine);
  }
  return false;
}
