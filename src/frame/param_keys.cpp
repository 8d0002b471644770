/*
 * Counts the edits between two words with a rolling distance table and picks the known word that
 * needs the fewest.
 */
#include "frame/param_keys.h"

#include <algorithm>

size_t key_distance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  // Three rows of the distance table: two back, one back, this one.
  std::vector<size_t> back2(m + 1), back1(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) back1[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    row[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({back1[j] + 1, row[j - 1] + 1, back1[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], back2[j - 2] + 1);
    }
    // After both swaps back1 is the row just filled and back2 the one before; `row` gets the
    // oldest buffer, which the next pass overwrites.
    back2.swap(back1);
    back1.swap(row);
  }
  return back1[m];
}

std::string nearest_key(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  size_t best_d = 0;
  for (const std::string& k : known) {
    const size_t d = key_distance(word, k);
    // Strictly less, so the first of equals stays.
    if (best.empty() || d < best_d) {
      best = k;
      best_d = d;
    }
  }
  return best;
}
