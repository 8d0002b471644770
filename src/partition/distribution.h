// Assignment of every element to the sub-volume holding its first node.
//
// Both operations read m_octree and the mesh, and expect the driver to
// have sized m_elem_volume (m_nelements) and m_elems_per_subvolume
// (m_nvolumes, zeroed); the structured form also fills m_cell_origin,
// which it sizes itself when the driver has not. Large meshes are located
// on several threads (see parallel.h); the results and the messages are
// those of the plain loop whatever the thread count. They leave:
//   m_elem_volume[e]          sub-volume id (octree index) of element e
//   m_elems_per_subvolume[s]  number of elements of sub-volume number s
//   m_volume_elems[s]         0-based indices of those elements, increasing
//   m_cell_origin[c]          structured: 1-based number of cell c's first node
//   m_elem_conn_offset        unstructured meshes whose elements have
//                             differing node counts (UCD element types
//                             mixed, with or without mult_element_type):
//                             start of element e's nodes in m_connections,
//                             m_nelements + 1 entries, the last one the
//                             total, so element e has m_elem_conn_offset[e + 1]
//                             - m_elem_conn_offset[e] = m_type_nnodes[type]
//                             nodes. Empty for a mesh of one node count:
//                             element e then starts at e * m_elemcoms.
#pragma once

// Structured grids (Fparam.dim1..dim3, two-dimensional form when
// Fparam.ndim is 2). Returns 0, or 255 when the cells counted differ from
// m_nelements or the grid does not match the mesh arrays.
int distribution_structure();

// Unstructured meshes, one element type or mixed types. Returns 0, or 255
// when the counts do not add up or the connections are not usable.
int distribution_unstructure();
