#include "frame/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
