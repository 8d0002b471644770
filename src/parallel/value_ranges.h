// Ranges of the columns of a table of values, found on several threads
// with the same result as one pass.
#pragma once

#include <cstdint>

// Smallest and largest value of each of the `kinds` columns of `rows` rows
// (row j's value q at values[j * kinds + q]) into lo[q] and hi[q], as one
// pass from the first row on finds them: both start from the first row's
// value, and a later value replaces them only when it is smaller (larger).
// So a NaN in the first row stays, later NaNs never count, and of equal
// values (0 and -0) the first stays. rows > 0.
void value_ranges_plain(const float* values, int64_t rows, int kinds, float* lo, float* hi);

// The same, the rows cut into k chunks that run on several threads: each
// chunk starts from its first value that is not NaN, and the chunks'
// results are taken in chunk order by the same rule, which gives the plain
// pass's result for any k. False, with nothing stored, when there is no
// memory for the chunks' results.
bool value_ranges_in_chunks(const float* values, int64_t rows, int kinds, unsigned k, float* lo, float* hi);
