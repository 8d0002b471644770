// Large arrays whose pages are mapped in on several threads before they
// are filled.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "state/mesh_state.h"

// Asks the kernel to back the `bytes` bytes at `at` with 2 MB pages and to
// map them in now, several threads each mapping one part. Both are hints: a
// kernel that does not take them maps the pages when they are first written.
void prepare_pages(void* at, size_t bytes);

// reserve_mapped makes room for `n` elements; alloc_mapped resizes `v` to
// `n` zero elements (alloc_mapped_filled to `n` copies of `fill`) like
// try_alloc. An array of several megabytes first gets its room reserved and
// its pages prepared with prepare_pages, so that filling it does not stop
// at a page fault every 4 KB on one thread. They return false on
// allocation failure and log nothing.
template <class T>
bool reserve_mapped(std::vector<T>& v, size_t n) {
  constexpr size_t kLarge = size_t{4} << 20;
  if (n < kLarge / sizeof(T) || v.capacity() >= n) return true;
  std::vector<T>().swap(v);
  try {
    v.reserve(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  prepare_pages(v.data(), n * sizeof(T));
  return true;
}

template <class T>
bool alloc_mapped(std::vector<T>& v, size_t n) {
  if (!reserve_mapped(v, n)) return false;
  try {
    v.clear();
    v.resize(n);  // a constant zero: filled by memset
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

template <class T>
bool alloc_mapped_filled(std::vector<T>& v, size_t n, const T& fill) {
  return reserve_mapped(v, n) && try_alloc(v, n, fill);
}
