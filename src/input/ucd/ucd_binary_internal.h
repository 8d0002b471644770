// Pieces shared by the UCD binary geometry and variable readers.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/ucd/ucd_binary_record.h"
#include "state/mesh_state.h"

// Null value of every component of a sparse (datatype 3 or 4) section.
constexpr float kUcdSparseNull = -100000000.0f;

// The component headers of one data section (node or element).
struct UcdSection {
  int count = 0;     // components
  int datatype = 0;  // 1 dense, 2 kind-planar, 3 sparse records, 4 sparse arrays
  int kinds = 0;     // sum of the vector lengths
  std::vector<std::string> names, units;  // 16 bytes each
  std::vector<int> veclens, nullflags;
  std::vector<float> nulldatas;
};

// Checks sec.count (read by the caller), reads the datatype when there
// are components and allocates the header tables (failure messages carry
// `table_prefix`, "mn_" or "me_"). The datatype is logged with the
// geometry reader's line when `geom_log` is set, else the step reader's.
bool ucdbin_section_begin(UcdBinFile& f, UcdSection& sec, const char* entity, const char* table_prefix,
                          bool geom_log);

// Reads component header `i` of the section in its datatype's form and
// adds its vector length to sec.kinds.
bool ucdbin_read_header(UcdBinFile& f, UcdSection& sec, int i, const char* entity);

// True when the rest of the file can hold the section's values for
// `nentities` entities (dense datatypes exactly, sparse ones at least their
// count records); otherwise writes the short-file message.
bool ucdbin_section_fits(UcdBinFile& f, const UcdSection& sec, int64_t nentities, const char* entity);

// Copies a section's headers into m_names, m_units, m_veclens from
// component position `comp0` and its null description into m_nullflags,
// m_nulldatas from kind position `kind0`.
void ucdbin_store_section(const UcdSection& sec, int comp0, int kind0);

// Reads the m_nnodes nodes in the layout of `desctype` into m_ids and m_coords.
bool ucdbin_read_nodes(UcdBinFile& f, int desctype);

// Position of the first of the n ids that is not its position plus one,
// or -1 when the ids are 1..n in order.
int64_t ucdbin_first_unnumbered(const int* ids, int64_t n);

// m_min / m_max from m_coords, logged with `prefix` ("|||| " or "|||+  ").
void ucdbin_bounding_box(const char* prefix);

// Writes to one byte of every memory page of [p, p + bytes) on several
// threads, so that the pages of a new array are mapped in parallel rather
// than one by one by the thread that fills it.
void ucdbin_touch_pages(void* p, size_t bytes);

// alloc_array for the big arrays the readers fill from the file: a new
// array of at least 2 MB gets its pages mapped by ucdbin_touch_pages
// before it is filled, and the old contents are freed first (they are
// overwritten anyway). Same message on failure.
// With a null `name` nothing is logged on failure.
template <class T>
bool ucdbin_alloc(std::vector<T>& v, size_t n, const char* name) {
  if (n > v.capacity() && n >= (size_t(2) << 20) / sizeof(T)) {
    v = std::vector<T>();
    bool reserved = true;
    try {
      v.reserve(n);
    } catch (const std::bad_alloc&) {
      reserved = false;
    } catch (const std::length_error&) {
      reserved = false;
    }
    if (!reserved) {
      if (name) filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name);
      return false;
    }
    ucdbin_touch_pages(v.data(), n * sizeof(T));
  }
  return name ? alloc_array(v, n, name) : try_alloc(v, n);
}
