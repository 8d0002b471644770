// Process-wide mesh, value and sub-volume state of one conversion pass.
// Readers fill the mesh part, the partitioning code the sub-volume part,
// the writers read both. An empty vector is an array not in use.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/filter_log.h"

// UCD element type codes.
enum {
  UCD_POINT = 0,
  UCD_LINE = 1,
  UCD_TRIANGLE = 2,
  UCD_QUAD = 3,
  UCD_TETRA = 4,
  UCD_PYRAMID = 5,
  UCD_PRISM = 6,
  UCD_HEXA = 7,
  UCD_LINE2 = 8,
  UCD_TRIANGLE2 = 9,
  UCD_QUAD2 = 10,
  UCD_TETRA2 = 11,
  UCD_PYRAMID2 = 12,
  UCD_PRISM2 = 13,
  UCD_HEXA2 = 14
};

// Node counts per UCD element type (15 entries) and per VTK cell type
// (20 entries: VTK types 0 to 14, then the quadratic edge, triangle,
// quadrilateral, tetrahedron and hexahedron).
extern const int ucd_type_nnodes[15];
extern const int vtk_type_nnodes[20];

// One octree record.
struct OCTREE_NODE {
  float max[3];
  float min[3];
  int nchild;
  int child[8];
  int parent;
};

// ---- Mesh ----
extern int m_nnodes;
extern int m_nelements;
extern std::vector<float> m_coords;  // 3 x m_nnodes, interleaved x, y, z
extern std::vector<int> m_ids;       // node ids as read
extern int m_connectsize;
extern std::vector<int> m_connections;      // 1-based node numbers (ids before connect_sort)
extern std::vector<int> m_connections_old;  // kept while connect_sort runs
extern std::vector<char> m_elemtypes;       // UCD type of each element
extern std::vector<int> m_materials;
extern std::vector<int> m_elemids;
extern char m_element_type;
extern int m_elemcoms;
extern int m_types[16];
extern const int* m_type_nnodes;        // selected node-count table, or null
extern std::vector<int> m_cell_origin;  // structured: 1-based first node of each cell
// A structured grid whose cells are held with explicit connections (a part
// of the grid, gathered from slabs), not placed by m_cell_origin.
extern bool m_cells_explicit;
extern int m_desctype, m_datatype;
extern int m_headfoot;
extern long m_filesize;
extern float m_min[3], m_max[3];
extern int m_stepno;
extern float m_step_time;
extern char m_title[70];

// ---- Components and values ----
extern int m_nnodecomponents, m_nnodekinds;
extern int m_nelemcomponents, m_nelemkinds;
extern int m_ncomponents;
extern int m_nkinds;
extern std::vector<std::string> m_names;  // exactly 16 characters each, blank-padded
extern std::vector<std::string> m_units;  // same form
extern std::vector<int> m_veclens;
extern std::vector<int> m_nullflags;                 // per kind
extern std::vector<float> m_nulldatas;               // per kind
extern std::vector<float> m_values;                  // m_nnodes x m_nkinds, node-major
extern std::vector<float> m_value_min, m_value_max;  // m_nsteps x m_nkinds
extern std::vector<int> mt_nullflag;
extern std::vector<float> mt_nulldata;
extern std::vector<int> m_elem_in_node_num;
extern std::vector<int> m_elem_in_node_addr;
extern std::vector<int> m_elem_in_node;  // 1-based element numbers, node after node

// ---- Sub-volumes ----
extern int m_nvolumes;
extern int m_ntree;
extern std::vector<OCTREE_NODE> m_octree;
extern std::vector<int> m_node_volume;
extern std::vector<int> m_elem_volume;
extern std::vector<std::vector<int>> m_volume_elems;
extern std::vector<int>
    m_elem_conn_offset;  // unstructured: start of each element in m_connections, m_nelements + 1 entries
extern std::vector<int> m_elems_per_subvolume, m_nodes_per_subvolume, m_conns_per_subvolume;
extern std::vector<int> m_subvolume_nodes;  // 0-based global node indices, prov_len entries
extern std::vector<int> m_subvolume_trans;  // matching 1-based local numbers
extern std::vector<int> m_subvolume_elems;  // 0-based element indices, prov_len_e entries
extern int prov_len, prov_len_e;
extern std::vector<int> m_nodes_trans;
extern std::vector<char> m_nodeflag;
extern std::vector<int> m_vol_start, m_vol_end, m_vol_num;
extern std::vector<float> m_subvolume_coord;
extern std::vector<int> m_subvolume_connect;
extern std::vector<float> m_volume_values;

// ---- Run values ----
extern int m_nsteps;
extern char m_swap;
extern char m_multi_element;
extern char m_ucdbin;
extern int m_block;
extern int m_nblocks;
extern std::vector<int> m_volume_node_offset;  // PLOT3D: nodes written per sub-volume by earlier blocks
extern std::string filename;
extern std::string m_step_str;

// Grows by one every time the mesh arrays are freed (release_state) or may
// have been replaced or refilled (mesh_replaced), so that a cache built
// from the mesh can tell a new mesh from the one it was built on, whatever
// addresses the new arrays got.
extern unsigned m_mesh_generation;

// A reader is about to replace or refill the mesh arrays (coordinates,
// connections, element types): caches built on them are stale, and work
// still reading them beside the reader is finished first (the hook, set by
// whoever starts such work).
void mesh_replaced();
void mesh_set_replace_hook(void (*hook)());

// Resets counts and empties every array of the state (m_types,
// m_element_type, m_min, m_max, m_nvolumes and Fparam are kept).
void init_state();
// Frees every array of the state.
void release_state();

// Resizes `v` to `n` elements (value-initialised, or `fill`). On allocation
// failure logs "can not allocate memory(NAME).\n" to the error file and
// returns false.
template <class T>
bool alloc_array(std::vector<T>& v, size_t n, const char* name, const T& fill = T()) {
  try {
    v.assign(n, fill);
    return true;
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name);
    return false;
  } catch (const std::length_error&) {
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", name);
    return false;
  }
}

// Same, but the caller writes its own failure message; returns false on failure.
template <class T>
bool try_alloc(std::vector<T>& v, size_t n, const T& fill = T()) {
  try {
    v.assign(n, fill);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}
