// Large arrays whose pages are mapped in on several threads before they
// are filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "frame/filter_log.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

// Maps in the pages of the `bytes` bytes at `at` (the reserved room of a
// vector, say) on several threads, so that the pages of a large new array
// are not faulted in one by one by the single thread that fills it; whole
// 2 MB stretches are asked for as 2 MB pages while the kernel has plenty of
// those free. Nothing is read or written there: the room beyond a vector's
// size() may be handed over as it is.
void prepare_pages(void* at, size_t bytes);

// Free 2 MB pages the kernel could hand out without moving memory, from
// the text of /proc/buddyinfo; 0 for text it does not know.
int64_t large_pages_free(const char* buddyinfo);

// Room for `n` elements in `v` without touching its pages: an array too
// small has its contents let go first. False on allocation failure.
template <class T>
bool reserve_room(std::vector<T>& v, size_t n) {
  if (v.capacity() >= n) return true;
  std::vector<T>().swap(v);
  try {
    v.reserve(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// reserve_mapped makes room for `n` elements; alloc_mapped resizes `v` to
// `n` zero elements (alloc_mapped_filled to `n` copies of `fill`) like
// try_alloc. An array of several megabytes first gets its room reserved and
// its pages prepared with prepare_pages, so that filling it does not stop
// at a page fault every 4 KB on one thread. They return false on
// allocation failure and log nothing.
template <class T>
bool reserve_mapped(std::vector<T>& v, size_t n) {
  constexpr size_t kLarge = size_t{2} << 20;
  if (n < kLarge / sizeof(T) || v.capacity() >= n) return true;
  if (!reserve_room(v, n)) return false;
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

// alloc_array for large arrays that are filled right after: a new array of
// at least 2 MB has its old contents freed first (they are overwritten
// anyway) and its pages mapped in by prepare_pages. Logs "can not allocate
// memory(NAME)." on failure; with a null `name` nothing is logged.
template <class T>
bool alloc_array_mapped(std::vector<T>& v, size_t n, const char* name) {
  if (!reserve_mapped(v, n)) {
    if (name) filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name);
    return false;
  }
  return name ? alloc_array(v, n, name) : try_alloc(v, n);
}

template <class T>
bool alloc_mapped_filled(std::vector<T>& v, size_t n, const T& fill) {
  return reserve_mapped(v, n) && try_alloc(v, n, fill);
}
