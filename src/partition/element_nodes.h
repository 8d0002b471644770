// Where each element's nodes sit in m_connections. A mesh of one element
// type keeps m_elemcoms nodes per element; a mesh whose elements have
// differing node counts (mixed types) gets m_elem_conn_offset, the start
// of every element plus the total at the end, computed once per mesh.
#pragma once

#include <cstdint>

#include "state/mesh_state.h"

// Makes the element layout usable: validates it against m_connections and,
// when elements have their own node counts, fills m_elem_conn_offset (kept
// when already filled for this mesh). `who` names the caller in messages.
// Returns 0, or 255 after logging what is wrong.
int prepare_element_layout(const char* who);

// True when m_elem_conn_offset describes the current mesh.
inline bool elements_have_own_counts() {
  return m_nelements > 0 && m_elem_conn_offset.size() == static_cast<size_t>(m_nelements) + 1;
}

// First entry and node count of element e (after prepare_element_layout).
inline int64_t element_start(int e) {
  return elements_have_own_counts() ? m_elem_conn_offset[e] : static_cast<int64_t>(e) * m_elemcoms;
}
inline int element_nnodes(int e) {
  return elements_have_own_counts() ? m_elem_conn_offset[e + 1] - m_elem_conn_offset[e] : m_elemcoms;
}
