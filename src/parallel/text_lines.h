// Lines of a text read forward through one buffer, without an allocation
// per line: the line-by-line readers and the threaded readers of a range
// of a file take their lines from the same code, so that both see the
// same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class TextLines {
 public:
  // Longest line accepted (without its line end).
  static constexpr size_t kMaxLine = 65536;

  // Reads up to `room` bytes into `dst` and returns how many; fewer at the
  // end of the text, or after a read error, which sets `error`.
  using Source = std::function<size_t(char* dst, size_t room, bool& error)>;

  // Starts reading from `read`, whose first byte is byte `offset` of the
  // text; false when there is no memory for the buffer.
  bool start(Source read, int64_t offset);
  // Lines of `fd` from byte `offset` on, read with positioned reads.
  bool start_at(int fd, int64_t offset);

  // The next line without its line feed (and a carriage return before it)
  // and the offset of its first byte, valid until the next call. False at
  // the end of the text, after a read error (failed() is then true) or at
  // a line longer than kMaxLine (too_long() is then true; the line counts).
  bool next(std::string_view& line, int64_t& at);
  bool next(std::string_view& line) {
    int64_t at;
    return next(line, at);
  }

  bool failed() const { return failed_; }
  bool too_long() const { return too_long_; }
  // 1-based number of the line last returned by next() since start.
  long line_number() const { return line_no_; }

 private:
  bool fill();

  Source read_;
  std::vector<char> buf_;
  int64_t base_ = 0;  // offset of buf_[0] in the text
  size_t begin_ = 0;  // first unread byte in buf_
  size_t end_ = 0;    // end of the valid bytes in buf_
  bool eof_ = false, failed_ = false, too_long_ = false;
  long line_no_ = 0;
};
