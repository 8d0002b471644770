// VTK legacy input: polygonal data and unstructured grids, converted one
// cell type at a time into a mesh whose nodes are the corners of the cells.
#pragma once

// Reads the file of `step`. In the geometry stage (no mesh yet) it also sets
// the counts for VTK cell type t; later it refreshes only the value kinds.
// 0, or 255 when the kind is not polygonal / unstructured or the file
// cannot be read.
int vtk_read_unstructured(int step, int t);

// m_min / m_max over the points of all cells of the data set. 0 or 255.
int vtk_unstructured_bounds();

// Builds the mesh of the cells of VTK type t: corners as nodes,
// m_connections 1..n, m_coords, m_ids. 0 or 255.
int vtk_unstructured_connect(int t);

// Fills m_values (K floats per corner) and the step's value ranges for the
// cells of UCD type u. 0 or 255.
int vtk_unstructured_values(int u);
