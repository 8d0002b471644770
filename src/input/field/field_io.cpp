/*
 * Turns text files into lines, tokens and numbers, passing views instead of copies:
 * LineReader::next yields a view into its own buffer, which next_token can cut up and the
 * conversions can read. A line and its tokens therefore stay valid only until the reader's next
 * call or its destruction. The leading_ conversions ignore text after the number, whereas
 * whole_real rejects it.
 */
#include "input/field/field_io.h"

#include <stdio.h>  // getline

#include <charconv>
#include <cstdlib>

#include "frame/leading_int.h"

namespace field_io {

bool LineReader::next(std::FILE* f, std::string_view& line) {
  ssize_t n = ::getline(&buf_, &cap_, f);
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  if (len > 0 && buf_[len - 1] == '\n') --len;
  if (len > 0 && buf_[len - 1] == '\r') --len;
  line = std::string_view(buf_, len);
  return true;
}

int leading_int(std::string_view text) { return ::leading_int(text, " \t"); }

double leading_real(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p < text.size() && text[p] == '+') ++p;
  double v = 0.0;
  auto r = std::from_chars(text.data() + p, text.data() + text.size(), v);
  if (r.ec != std::errc()) return r.ec == std::errc::result_out_of_range ? v : 0.0;
  return v;
}

bool whole_real(std::string_view token, double& value) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (b != e && *b == '+') {
    ++b;
    // from_chars takes a minus itself, so "+-5" would otherwise pass as -5.
    if (b != e && *b == '-') return false;
  }
  if (b == e) return false;
  auto r = std::from_chars(b, e, value);
  if (r.ptr != e) return false;
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  // Beyond the double range: take what strtod makes of it (an infinity or
  // a value rounded towards zero).
  char copy[128];
  // strtod needs a terminating zero, which a view lacks; the copy holds at most 127 characters.
  size_t n = static_cast<size_t>(e - b);
  if (n >= sizeof copy) return false;
  for (size_t i = 0; i < n; ++i) copy[i] = b[i];
  copy[n] = 0;
  value = std::strtod(copy, nullptr);
  return true;
}

namespace {
inline bool is_delim(char c, std::string_view delims) {
  for (char d : delims)
    if (c == d) return true;
  return false;
}
}  // namespace

// Runs of delimiters count as one, so no token is empty: with delimiters ", ", "a, b" gives "a"
// (pos 1), then "b" (pos 4).
bool next_token(std::string_view text, size_t& pos, std::string_view delims, std::string_view& token) {
  const size_t n = text.size();
  size_t b = pos;
  while (b < n && is_delim(text[b], delims)) ++b;
  if (b == n) {
    pos = n;
    return false;
  }
  size_t e = b + 1;
  while (e < n && !is_delim(text[e], delims)) ++e;
  token = text.substr(b, e - b);
  pos = e;
  return true;
}

}  // namespace field_io
