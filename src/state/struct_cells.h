// The cells of a structured grid of nx x ny x nz nodes, shared by the
// readers of structured input: hexahedra when every axis has two nodes or
// more; quadrilaterals over the other two axes when one axis has a single
// node (a surface grid); none for a line of nodes or a single node.
#pragma once

struct StructCells {
  int ndim = 0;             // 3, 2, or 0 when the grid has no cells
  int dims[3] = {1, 1, 1};  // nodes along the axes of the cell grid (the third is 1 in 2-D)
  long long ncells = 0;     // at most INT_MAX + 1: larger counts are cut there
  int elemcoms = 0;         // nodes per cell
  char element_type = 0;    // UCD type of the cells
};

// An axis of one node adds nothing to a node's place in the node list, so
// the node order of the 2-D grid is the file's order.
StructCells struct_cells_of(int nx, int ny, int nz);

// Fparam's grid (ndim, dim1 to dim3) and the mesh counts (m_element_type,
// m_elemcoms, m_nelements, m_connectsize) from `cells`; the caller has
// checked that the counts fit an int.
void set_struct_cells(const StructCells& cells);

// Whether the cells of the mesh are those of a structured grid placed by
// their first nodes (m_cell_origin): a structured input not held as
// explicit connections.
bool struct_cells_implicit();
