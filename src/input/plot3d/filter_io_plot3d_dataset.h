// PLOT3D data sets: the grid blocks (read once and kept), and the block
// layout of the per-step solution and function files, whose blocks are read
// one at a time into m_values.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "input/plot3d/filter_io_file_reader.h"

// Allocator whose vectors leave new elements uninitialised: the arrays of
// a block are read from the file right after they are made, so filling
// them with zeros first would only touch the memory twice.
template <class T>
struct UNINIT_ALLOC : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UNINIT_ALLOC<U>;
  };
  UNINIT_ALLOC() = default;
  template <class U>
  UNINIT_ALLOC(const UNINIT_ALLOC<U>&)
  noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One variable over the points of a block, in the file's precision.
struct VAR_ARRAY {
  PLOT3D_TYPE_CODE type = PLOT3D_TYPE_CODE::FLOAT;
  int64_t n = 0;
  std::vector<float, UNINIT_ALLOC<float>> f;    // FLOAT arrays
  std::vector<double, UNINIT_ALLOC<double>> d;  // DOUBLE arrays
  float min = 0.f, max = 0.f;
  float get(int64_t i) const {
    return type == PLOT3D_TYPE_CODE::DOUBLE ? static_cast<float>(d[static_cast<size_t>(i)]) : f[static_cast<size_t>(i)];
  }
  void* data() {
    return type == PLOT3D_TYPE_CODE::DOUBLE ? static_cast<void*>(d.data()) : static_cast<void*>(f.data());
  }
};

// Arrays of the same point count, in creation order.
struct VAR_SET {
  std::vector<VAR_ARRAY> arrays;
};

struct COORD_BLOCK {
  int I = 0, J = 0, K = 0;
  int64_t N = 0;
  // The nodes the arrays hold: first .. first + xyz's arrays' n - 1 (all
  // of them unless the grid is read in slabs).
  int64_t first = 0;
  char iblank = 0;
  VAR_SET xyz;  // x, y, z, kept in single precision once the extents are taken
  float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};  // extents of x, y, z in the file's precision
};

struct SOLUTION_BLOCK {
  int I = 0, J = 0, K = 0;
  int64_t N = 0;
  double mach = 0, alpha = 0, reyn = 0, time = 0;
  VAR_SET vars;  // five arrays while a block is read
};

struct FUNCTION_BLOCK {
  int I = 0, J = 0, K = 0;
  int64_t N = 0;
  int V = 0;
  VAR_SET vars;  // V arrays while a block is read
};

struct PLOT3D_DATA {
  std::vector<COORD_BLOCK> coord;
  std::vector<SOLUTION_BLOCK> solution;  // configured solution group only
  std::vector<FUNCTION_BLOCK> function;  // configured function group only
  std::vector<int64_t> solution_offset;  // binary: byte offset of each block's first record
  std::vector<int64_t> function_offset;
  // Text step files: byte position of each block's first value per step
  // index, learnt while reading (-1 while unknown; entry B is the end).
  std::vector<std::vector<int64_t>> solution_text_pos;
  std::vector<std::vector<int64_t>> function_text_pos;
  int nsteps = 0;
  int nblocks = 0;
  // The blocks that give cells: those of three axes of two nodes or more
  // (3, hexahedra), or, in a set without any, the single-layer blocks (2,
  // quadrilaterals over their other two axes).
  int cell_ndim = 3;
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 0;
};

extern PLOT3D_DATA plot3d_data;

// Reads the grid (all blocks), its extents and the solution and function
// layouts. Returns 0; ends the run on any failure.
int plot3d_read_datasets();

// Slabs of a binary grid: with parts of 2 or more, plot3d_read_datasets
// keeps of each block of N nodes only nodes N part / parts up to
// N (part + 1) / parts, and their extremes. `settle` then gets the blocks
// so read and gives each block the extremes of all its nodes (false: the
// grid is read again whole, as without slabs).
void plot3d_set_slabs(int part, int parts, bool (*settle)(PLOT3D_DATA& data));
// Whether the blocks hold slabs.
bool plot3d_in_slabs();
// Slabs of a text grid: with parts of 2 or more, part 0 alone reads the
// grid and the step files' layouts as one process does; `hand_out` then
// runs on every part and gives each the data set's description and the
// slabs of its blocks (false: every part reads the whole grid).
void plot3d_set_hand_out(bool (*hand_out)(PLOT3D_DATA& data));

// Reads block b of step index s into `values` (node-major, leading gap 0,
// five solution variables, then `trailing` free slots) and writes the step
// extremes. Ends the run on failure.
void plot3d_read_solution_block(std::vector<float>& values, int s, int b, int trailing);
// Reads block b of step index s into `values` (`leading` free slots, then
// the block's V function variables) and writes the step extremes.
void plot3d_read_function_block(std::vector<float>& values, int s, int b, int leading);

// Element i of array j goes to values[i * (leading + arrays + trailing) + leading + j].
void var_set_copy_out(const VAR_SET& set, std::vector<float>& values, int leading, int trailing);
// Array j's minimum and maximum go to m_value_min/m_value_max[first + j].
void var_set_step_extremes(const VAR_SET& set, int64_t first);

// Releases everything plot3d_read_datasets allocated.
void plot3d_release();
