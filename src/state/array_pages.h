// Large arrays made anew: the old contents of an array too small are let go
// before the new room is taken, so that the two are never held at once and
// nothing is copied that is overwritten anyway.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

#include "frame/filter_log.h"
#include "state/mesh_state.h"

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

// alloc_mapped resizes `v` to `n` zero elements (alloc_mapped_filled to `n`
// copies of `fill`) like try_alloc, after reserve_room. They return false
// on allocation failure and log nothing.
template <class T>
bool alloc_mapped(std::vector<T>& v, size_t n) {
  if (!reserve_room(v, n)) return false;
  try {
    v.clear();
    v.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// alloc_array for large arrays that are filled right after, after
// reserve_room. Logs "can not allocate memory(NAME)." on failure; with a
// null `name` nothing is logged.
template <class T>
bool alloc_array_mapped(std::vector<T>& v, size_t n, const char* name) {
  if (!reserve_room(v, n)) {
    if (name) filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name);
    return false;
  }
  return name ? alloc_array(v, n, name) : try_alloc(v, n);
}

template <class T>
bool alloc_mapped_filled(std::vector<T>& v, size_t n, const T& fill) {
  return reserve_room(v, n) && try_alloc(v, n, fill);
}
