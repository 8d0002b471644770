// Line-by-line reading of a text file through one large buffer, for the
// STL ASCII reader: no per-line allocation, line numbers for messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "parallel/text_lines.h"

class StlLineReader {
 public:
  // Longest line accepted (without its line end).
  static constexpr size_t kMaxLine = TextLines::kMaxLine;

  StlLineReader() = default;
  ~StlLineReader();
  StlLineReader(const StlLineReader&) = delete;
  StlLineReader& operator=(const StlLineReader&) = delete;

  // Opens `path` for reading; false when it can not be opened.
  bool open(const std::string& path);
  // Closes the file; false when closing failed.
  bool close();
  // Goes back to the first line; false on failure.
  bool rewind();

  // Stores the next line without its line feed (and without a carriage
  // return before it) in `line`, valid until the next call. Returns false
  // at the end of the file, after a read error (failed() is then true) or
  // at a line longer than kMaxLine (too_long() is then true).
  bool next(std::string_view& line) { return fp_ != nullptr && lines_.next(line); }

  bool failed() const { return lines_.failed(); }
  bool too_long() const { return lines_.too_long(); }
  // 1-based number of the line last returned by next().
  long line_number() const { return lines_.line_number(); }
  const std::string& path() const { return path_; }

 private:
  // Lines from the file's current position (its first byte).
  bool start();

  FILE* fp_ = nullptr;
  std::string path_;
  TextLines lines_;
};
