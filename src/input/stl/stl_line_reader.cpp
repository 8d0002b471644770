/*
 * Feeds a line splitter with bytes from a C file that the reader owns until it is closed or
 * destroyed; opening and rewinding both start the splitter afresh.
 */
#include "input/stl/stl_line_reader.h"

#include "frame/input_file.h"

StlLineReader::~StlLineReader() {
  if (fp_) std::fclose(fp_);
}

bool StlLineReader::start() {
  FILE* fp = fp_;
  return lines_.start(
      [fp](char* dst, size_t room, bool& error) {
        const size_t got = std::fread(dst, 1, room, fp);
        // A short read also happens at the end of the file; only ferror tells a fault.
        if (got < room && std::ferror(fp)) error = true;
        return got;
      },
      0);
}

bool StlLineReader::open(const std::string& path) {
  close();
  path_ = path;
  fp_ = input_fopen(path, "rb");
  if (!fp_) return false;
  if (!start()) {
    close();
    return false;
  }
  return true;
}

bool StlLineReader::close() {
  if (!fp_) return true;
  int rc = std::fclose(fp_);
  fp_ = nullptr;
  return rc == 0;
}

bool StlLineReader::rewind() {
  if (!fp_) return false;
  if (std::fseek(fp_, 0, SEEK_SET) != 0) return false;
  std::clearerr(fp_);
  return start();
}
