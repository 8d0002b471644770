#include "input/stl/stl_line_reader.h"

#include <cstring>

#include "frame/input_file.h"

namespace {
constexpr size_t kChunk = 1 << 20;  // bytes read per fread
}

StlLineReader::~StlLineReader() {
  if (fp_) std::fclose(fp_);
}

bool StlLineReader::open(const std::string& path) {
  close();
  path_ = path;
  fp_ = input_fopen(path, "rb");
  if (!fp_) return false;
  if (buf_.size() < kChunk + kMaxLine + 2) buf_.resize(kChunk + kMaxLine + 2);
  begin_ = end_ = 0;
  eof_ = failed_ = too_long_ = false;
  line_no_ = 0;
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
  begin_ = end_ = 0;
  eof_ = failed_ = too_long_ = false;
  line_no_ = 0;
  return true;
}

// Moves the unread bytes to the front of the buffer and reads more after
// them. Returns false when nothing more could be read.
bool StlLineReader::fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t room = buf_.size() - end_;
  if (room > kChunk) room = kChunk;
  size_t got = std::fread(buf_.data() + end_, 1, room, fp_);
  end_ += got;
  if (got < room) {
    if (std::ferror(fp_))
      failed_ = true;
    else
      eof_ = true;
  }
  return got > 0;
}

bool StlLineReader::next(std::string_view& line) {
  if (!fp_ || too_long_) return false;
  size_t scanned = 0;  // bytes after begin_ already known to hold no line feed
  for (;;) {
    const char* start = buf_.data() + begin_;
    size_t avail = end_ - begin_;
    const char* nl = static_cast<const char*>(std::memchr(start + scanned, '\n', avail - scanned));
    size_t len;
    size_t consumed;
    if (nl) {
      len = static_cast<size_t>(nl - start);
      consumed = len + 1;
    } else {
      scanned = avail;
      if (avail <= kMaxLine + 1 && fill()) continue;
      if (failed_) return false;
      if (avail > kMaxLine + 1) {
        too_long_ = true;
        ++line_no_;
        return false;
      }
      if (avail == 0) return false;  // end of file
      len = avail;                   // last line without a line feed
      consumed = avail;
    }
    // After a refill the bytes may have moved to the front of the buffer.
    start = buf_.data() + begin_;
    if (len > 0 && start[len - 1] == '\r') --len;
    if (len > kMaxLine) {
      too_long_ = true;
      ++line_no_;
      return false;
    }
    line = std::string_view(start, len);
    begin_ += consumed;
    ++line_no_;
    return true;
  }
}
