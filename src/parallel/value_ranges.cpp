/*
 * Finds each column's smallest and largest value, either in one pass or in chunks whose partial
 * results are merged on the calling thread. Strict comparisons in both forms keep the earliest of
 * equal values.
 */
#include "parallel/value_ranges.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "parallel/loop_pool.h"

void value_ranges_plain(const float* values, int64_t rows, int kinds, float* lo, float* hi) {
  for (int q = 0; q < kinds; ++q) lo[q] = hi[q] = values[q];
  for (int64_t j = 1; j < rows; ++j) {
    const float* row = values + static_cast<size_t>(j) * kinds;
    for (int q = 0; q < kinds; ++q) {
      if (row[q] < lo[q]) lo[q] = row[q];
      if (row[q] > hi[q]) hi[q] = row[q];
    }
  }
}

bool value_ranges_in_chunks(const float* values, int64_t rows, int kinds, unsigned k, float* lo, float* hi) {
  if (k < 1) k = 1;
  const size_t slots = static_cast<size_t>(k) * kinds;
  std::vector<float> cmin, cmax;
  std::vector<char> cmin_set, cmax_set;
  // All allocation comes before the first write to lo and hi, so a failure leaves them untouched.
  try {
    cmin.resize(slots);
    cmax.resize(slots);
    cmin_set.resize(slots, 0);
    cmax_set.resize(slots, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  parallel_for_chunks(rows, k, [&](int64_t b, int64_t e, unsigned c) {
    float* mn = &cmin[static_cast<size_t>(c) * kinds];
    float* mx = &cmax[static_cast<size_t>(c) * kinds];
    char* mn_set = &cmin_set[static_cast<size_t>(c) * kinds];
    char* mx_set = &cmax_set[static_cast<size_t>(c) * kinds];
    for (int64_t j = b; j < e; ++j) {
      const float* row = values + static_cast<size_t>(j) * kinds;
      for (int q = 0; q < kinds; ++q) {
        const float v = row[q];
        if (std::isnan(v)) continue;
        // The flag marks whether the chunk has met a number yet; a column that is all NaN in this
        // chunk stays unset and is passed over in the merge.
        if (!mn_set[q] || v < mn[q]) {
          mn[q] = v;
          mn_set[q] = 1;
        }
        if (!mx_set[q] || v > mx[q]) {
          mx[q] = v;
          mx_set[q] = 1;
        }
      }
    }
  });
  for (int q = 0; q < kinds; ++q) {
    lo[q] = hi[q] = values[q];
    // A NaN in the first row is the final result, as no comparison with it succeeds in the plain
    // pass. For 3, NaN, 1 in three chunks, lo goes from 3 to 1 and hi stays 3.
    if (std::isnan(values[q])) continue;
    for (unsigned c = 0; c < k; ++c) {
      const size_t at = static_cast<size_t>(c) * kinds + q;
      if (cmin_set[at] && cmin[at] < lo[q]) lo[q] = cmin[at];
      if (cmax_set[at] && cmax[at] > hi[q]) hi[q] = cmax[at];
    }
  }
  return true;
}
