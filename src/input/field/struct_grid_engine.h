// The read engines of the structured grid readers, shared by the grid
// coordinates (grid_coords.cpp) and the grid values (grid_values.cpp):
// binary values of several types converted to float, read in bulk on
// several threads from regular files, and numbers of text files.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/filter_param.h"
#include "input/field/field_io.h"

namespace grid_engine {

// ---- Data types of binary files ----

enum class DType { BYTE, SHORT, INT32, FLOAT, DOUBLE, NONE };

// Coordinate files know "int" for 32-bit integers, value files "integer".
DType coord_dtype(const std::string& w);
DType value_dtype(const std::string& w);
// Bytes of one value of the type in a file (0 for NONE).
size_t dtype_size(DType t);

// Whether the coordinate entries hold x, y, z float triples in node order
// in one binary file.
bool interleaved_layout(const std::vector<STEP_FILE>& c);

// A uniform grid declared without an extent spans its node indices: the
// extent becomes 0 to dim - 1 along each axis.
void default_uniform_extent();
// The uniform grid's spacing along each axis for `d` nodes along them
// (0 along an axis of one node, which sits at min_ext).
void uniform_spacing(const int64_t d[3], float spacing[3]);

// One open data file with what its messages need.
struct Slot {
  field_io::FilePtr f;
  std::string path;
  long lineno = 0;  // text lines consumed so far
};

// The files of the three coordinates and of the value kinds.
extern std::array<Slot, 3> g_coord_slots;
extern std::vector<Slot> g_value_slots;
extern std::vector<float> g_coord_buffer;  // one component of coordinates

// Fewest values worth a thread of their own.
constexpr int64_t kMinChunkValues = int64_t(1) << 18;

bool contains(const std::string& s, const char* w);

// Opens `path` for reading into the slot; false after "can not open".
bool open_slot(Slot& slot, const std::string& path);
// Closes the slot's file when it holds one; false after "can not close".
bool close_slot(Slot& slot);

// Smallest and largest value of a run of values, as one pass from the
// first value on finds them: both start from the first value, and a later
// value replaces them only when it is smaller (larger). A part of the run
// other than its start begins from the infinities instead (`first` false);
// parts merged in order with the same comparisons then give the range of
// the whole run (a leading NaN stays, a later NaN never enters).
struct ValueRange {
  bool set = false;
  float lo = HUGE_VALF, hi = -HUGE_VALF;

  void start(bool first, float v0) {
    set = true;
    lo = first ? v0 : HUGE_VALF;
    hi = first ? v0 : -HUGE_VALF;
  }
  void add(const float* v, size_t n, size_t stride) {
    float l = lo, h = hi;
    for (size_t i = 0; i < n; ++i) {
      const float x = v[i * stride];
      if (x < l) l = x;
      if (x > h) h = x;
    }
    lo = l;
    hi = h;
  }
  void merge(const ValueRange& later) {
    if (!later.set) return;
    if (later.lo < lo) lo = later.lo;
    if (later.hi > hi) hi = later.hi;
  }
};

// Reads up to `n` consecutive values of type `t` from the file's position
// into dst[0], dst[stride], ...; returns how many were read whole. With
// `range`, also their range when all were read.
size_t read_contiguous(std::FILE* f, DType t, size_t n, float* dst, size_t stride, ValueRange* range = nullptr);
// Passes over `skip` bytes, then takes one value out of every `stride`
// into dst[0], dst[stride_out], ...; returns how many were read whole.
size_t read_strided(std::FILE* f, DType t, long long skip, int stride, size_t n, float* dst, size_t stride_out);

// Text scanning: passes over `skip` lines, then takes every `stride`-th
// number after the first `offset` numbers, into dst[0], dst[stride_out], ...
// until `want` numbers are stored or the file ends. `got` receives the count
// stored. Returns 0, or 255 after its message (the slot is then closed when
// the file ended while skipping).
int scan_text(Slot& slot, size_t want, int skip, int offset, int stride, float* dst, size_t stride_out, size_t& got);

}  // namespace grid_engine
