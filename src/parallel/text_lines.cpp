#include "parallel/text_lines.h"

#include <cstring>
#include <new>
#include <utility>

#include "parallel/positioned_read.h"

namespace {
constexpr size_t kRead = size_t{1} << 20;  // bytes asked for at a time
}

bool TextLines::start(Source read, int64_t offset) {
  read_ = std::move(read);
  if (buf_.size() < kRead + kMaxLine + 2) {
    try {
      buf_.resize(kRead + kMaxLine + 2);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  base_ = offset;
  begin_ = end_ = 0;
  eof_ = failed_ = too_long_ = false;
  line_no_ = 0;
  return true;
}

bool TextLines::start_at(int fd, int64_t offset) {
  return start(
      [fd, pos = offset](char* dst, size_t room, bool& error) mutable {
        const size_t got = read_fully_at(fd, dst, room, pos, 0, &error);
        pos += static_cast<int64_t>(got);
        return got;
      },
      offset);
}

// Moves the unread bytes to the front of the buffer and reads more after
// them. Returns false when nothing more could be read.
bool TextLines::fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    base_ += static_cast<int64_t>(begin_);
    begin_ = 0;
  }
  const size_t room = std::min(buf_.size() - end_, kRead);
  bool error = false;
  const size_t got = read_(buf_.data() + end_, room, error);
  end_ += got;
  if (error)
    failed_ = true;
  else if (got < room)
    eof_ = true;
  return got > 0;
}

bool TextLines::next(std::string_view& line, int64_t& at) {
  if (too_long_ || buf_.empty()) return false;
  size_t scanned = 0;  // bytes after begin_ already known to hold no line feed
  for (;;) {
    const char* start = buf_.data() + begin_;
    const size_t avail = end_ - begin_;
    const char* nl = static_cast<const char*>(std::memchr(start + scanned, '\n', avail - scanned));
    size_t len, consumed;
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
      if (avail == 0) return false;  // end of the text
      len = consumed = avail;        // last line without a line feed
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
    at = base_ + static_cast<int64_t>(begin_);
    begin_ += consumed;
    ++line_no_;
    return true;
  }
}
