/*
 * Derives the cells of a structured grid from its node counts and stores them in Fparam and the
 * mesh globals. struct_cells_of only computes, so a reader can check the counts before
 * set_struct_cells narrows them to int.
 */
#include "state/struct_cells.h"

#include <algorithm>
#include <climits>

#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "state/mesh_state.h"

namespace {

// a * b for counts up to INT_MAX + 1, capped at INT_MAX + 1 (more than any
// count of this converter), so that no product overflows.
long long capped(long long a, long long b) { return std::min(a * b, static_cast<long long>(INT_MAX) + 1); }

}  // namespace

StructCells struct_cells_of(int nx, int ny, int nz) {
  StructCells c;
  if (nx < 1 || ny < 1 || nz < 1) return c;
  const int dims[3] = {nx, ny, nz};
  // Axes of more than one node, in order: 5 x 1 x 7 leaves {5, 7}, hence 4 x 6 = 24
  // quadrilaterals.
  int axes[3], naxes = 0;
  for (int d : dims)
    if (d > 1) axes[naxes++] = d;
  if (naxes == 3) {
    c.ndim = 3;
    c.dims[0] = nx;
    c.dims[1] = ny;
    c.dims[2] = nz;
    // The inner cap keeps the second product below 2^62.
    c.ncells = capped(capped(nx - 1, ny - 1), nz - 1);
    c.elemcoms = 8;
    c.element_type = UCD_HEXA;
  } else if (naxes == 2) {
    c.ndim = 2;
    c.dims[0] = axes[0];
    c.dims[1] = axes[1];
    c.ncells = capped(axes[0] - 1, axes[1] - 1);
    c.elemcoms = 4;
    c.element_type = UCD_QUAD;
  }
  return c;
}

void set_struct_cells(const StructCells& cells) {
  Fparam.ndim = cells.ndim;
  Fparam.dim1 = cells.dims[0];
  Fparam.dim2 = cells.dims[1];
  Fparam.dim3 = cells.dims[2];
  m_element_type = cells.element_type;
  m_elemcoms = cells.elemcoms;
  m_nelements = static_cast<int>(cells.ncells);
  // An int product, so hexahedra must number 268435455 or fewer.
  m_connectsize = m_elemcoms * m_nelements;
}

bool struct_cells_implicit() { return input_structured() && !m_cells_explicit; }
