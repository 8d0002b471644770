// The line syntax of ASCII STL files shared by the line-by-line reader and
// the reader that parses parts of the file on several threads.
#pragma once

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace stl_ascii {

enum {
  STL_NONE = 0,
  STL_VERTEX = 1,
  STL_FACET_NORMAL = 2,
  STL_ENDLOOP = 3,
  STL_ENDFACET = 4,
  STL_OUTER_LOOP = 5,
  STL_SOLID = 6,
  STL_ENDSOLID = 7
};

struct STL_KEYWORD {
  std::string_view word;
  int code;
};

// Tested in this order; a line matches when it begins with the word in
// any letter case (CAD exporters write "ENDLOOP", "EndFacet"...).
constexpr STL_KEYWORD stl_keywords[] = {
    {"vertex", STL_VERTEX},     {"facet normal", STL_FACET_NORMAL}, {"endloop", STL_ENDLOOP},
    {"endfacet", STL_ENDFACET}, {"outer loop", STL_OUTER_LOOP},     {"solid", STL_SOLID},
    {"endsolid", STL_ENDSOLID},
};

// Longest part of a line quoted in a message.
constexpr int kQuote = 120;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line without its leading blanks and tabs.
inline std::string_view skip_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `s` begins with the lower-case `word` in any letter case.
inline bool starts_with_word(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower_ascii(s[i]) != word[i]) return false;
  return true;
}

// Keyword code of a line that starts with its first non-blank character.
inline int stl_keyword(std::string_view s) {
  if (s.empty()) return STL_NONE;
  const char first = lower_ascii(s[0]);
  for (const STL_KEYWORD& k : stl_keywords) {
    if (first == k.word[0] && starts_with_word(s, k.word)) return k.code;
  }
  return STL_NONE;
}

// Reads three blank-separated decimal numbers from `s` into `out`. Each
// number must end at a blank, a tab or the end of the line, and must be a
// finite single-precision value. Anything after the third number is ignored.
inline bool read_three_floats(std::string_view s, float* out) {
  const char* p = s.data();
  const char* end = p + s.size();
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_blank(*p)) ++p;
    if (p < end && *p == '+' && p + 1 < end && (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '.')) ++p;
    float v;
    auto [q, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // Too small for a float (written at double precision): round to the
      // nearest float, which is 0 or a subnormal; too large is refused.
      double d;
      auto [qd, ecd] = std::from_chars(p, end, d, std::chars_format::general);
      if (ecd != std::errc() || !(std::fabs(d) < FLT_MIN)) return false;
      v = static_cast<float>(d);
      q = qd;
      ec = std::errc();
    }
    if (ec != std::errc() || (q < end && !is_blank(*q)) || !std::isfinite(v)) return false;
    out[i] = v;
    p = q;
  }
  return true;
}

}  // namespace stl_ascii
