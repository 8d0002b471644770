#include "frame/leading_int.h"

#include <climits>

int leading_int(std::string_view text, std::string_view blanks) {
  size_t p = 0;
  while (p < text.size() && blanks.find(text[p]) != std::string_view::npos) ++p;
  bool neg = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) neg = text[p++] == '-';
  long long v = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    // Past 2^40 the value is clamped anyway; stop growing so it cannot overflow.
    if (v < (1LL << 40)) v = v * 10 + (text[p] - '0');
    ++p;
  }
  if (neg) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
