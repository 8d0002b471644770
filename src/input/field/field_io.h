// Small helpers shared by the field file parser and the structured readers:
// owned C files, whole-line reading, and the number conversions of the
// field file's text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace field_io {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads whole lines of any length into one reusable buffer; the line
// ending ("\n" or "\r\n") is removed. One reader can serve several files
// one after another (it keeps no position of its own).
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { std::free(buf_); }

  // False at the end of the file (or on a read error).
  bool next(std::FILE* f, std::string_view& line);

 private:
  char* buf_ = nullptr;
  size_t cap_ = 0;
};

// Leading decimal integer of `text`: blanks and tabs skipped, an optional
// sign, digits up to the first non-digit; no digits give 0. Values beyond
// the int range are clamped to it.
int leading_int(std::string_view text);

// Leading real number of `text` (blanks and tabs skipped, optional sign),
// read as double; text that does not start with a number gives 0.
double leading_real(std::string_view text);

// The whole of `token` as a real number (an optional leading '+'
// accepted). False when the token is not exactly one number.
bool whole_real(std::string_view token, double& value);

// Next token of `text` at or after `pos`, tokens being separated by any of
// the characters of `delims`. False when no token is left.
bool next_token(std::string_view text, size_t& pos, std::string_view delims, std::string_view& token);

}  // namespace field_io
