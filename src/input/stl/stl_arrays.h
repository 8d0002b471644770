// Allocation of the large arrays of an STL mesh.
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
void stl_prepare_pages(void* at, size_t bytes);

// Resizes `v` to `n` zero elements (`fill` for stl_alloc_filled) like
// try_alloc. An array of several megabytes first gets its room reserved and
// its pages prepared with stl_prepare_pages, so that filling it does not
// stop at a page fault every 4 KB on one thread. Returns false on allocation
// failure; nothing is logged.
template <class T>
bool stl_reserve(std::vector<T>& v, size_t n) {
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
  stl_prepare_pages(v.data(), n * sizeof(T));
  return true;
}

template <class T>
bool stl_alloc(std::vector<T>& v, size_t n) {
  if (!stl_reserve(v, n)) return false;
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
bool stl_alloc_filled(std::vector<T>& v, size_t n, const T& fill) {
  return stl_reserve(v, n) && try_alloc(v, n, fill);
}
