/*
 * Judges a prefix by its text alone, component by component: "a..b" passes, "a/../b" does not.
 */
#include "frame/path_rules.h"

bool prefix_stays_inside(const std::string& prefix) {
  if (!prefix.empty() && prefix.front() == '/') return false;
  size_t begin = 0;
  while (begin <= prefix.size()) {
    size_t end = prefix.find('/', begin);
    if (end == std::string::npos) end = prefix.size();
    if (prefix.compare(begin, end - begin, "..") == 0) return false;
    begin = end + 1;
  }
  return true;
}
