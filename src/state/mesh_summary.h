// Bounding box of the mesh's nodes and the summary lines the readers log
// once the geometry is in.
#pragma once

#include <cstddef>

// Sets m_min / m_max to the smallest and largest coordinate on each axis
// over the first `nnodes` nodes of m_coords: node 0 seeds both, every
// further node widens them. With no nodes both are left as they are.
void coords_bounding_box(size_t nnodes);

// Logs "max -> x, y, z" and "min -> x, y, z" of m_max / m_min, each line
// after `prefix`.
void log_bounding_box(const char* prefix);

// Logs m_nelements, m_connectsize and the count of each element type from
// the triangle on ("|||| " lines).
void log_element_counts();
