// Positioned reads: a file read at given offsets without moving its
// offset, so that several threads may read one descriptor side by side.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to `n` bytes at offset `at` of `fd` into `dst`, however many
// calls that takes, each of at most `per_call` bytes (0: no limit); a call
// interrupted by a signal is made again. Returns the bytes read: fewer than
// `n` only at the end of the file or after a read error, which sets
// `*error` (when given; it is left alone otherwise).
size_t read_fully_at(int fd, void* dst, size_t n, int64_t at, size_t per_call = 0, bool* error = nullptr);
