/*
 * Defines the globals that readers, partitioning code and writers share, and the functions that
 * empty them. init_state zeroes the counts and then calls release_state, which frees the arrays;
 * mesh_replaced serves a reader that is about to refill arrays without freeing them first. Both
 * release_state and mesh_replaced advance m_mesh_generation, the number a cache compares to learn
 * that its mesh is gone.
 */
#include "state/mesh_state.h"

#include <cstring>

#include "state/kind_labels.h"

// Indexed by the UCD_ codes: UCD_HEXA is 7 and entry 7 is 8 nodes, UCD_PYRAMID2 is 12 and entry 12
// is 13.
const int ucd_type_nnodes[15] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20};
// Entries 0 to 14 are indexed by the VTK type itself, but VTK numbers the quadratic cells from 21,
// so those need 6 taken off: quadratic tetrahedron 24 is entry 18, 10 nodes. A 0 marks the empty
// cell and the types whose node count varies from cell to cell, such as the polygon (7).
const int vtk_type_nnodes[20] = {0, 1, 0, 2, 0, 3, 0, 0, 4, 4, 4, 8, 8, 6, 5, 3, 6, 8, 10, 20};

int m_nnodes = 0;
int m_nelements = 0;
std::vector<float> m_coords;
std::vector<int> m_ids;
int m_connectsize = 0;
std::vector<int> m_connections;
std::vector<int> m_connections_old;
std::vector<char> m_elemtypes;
std::vector<int> m_materials;
std::vector<int> m_elemids;
char m_element_type = 0;
int m_elemcoms = 0;
int m_types[16] = {};
const int* m_type_nnodes = nullptr;
std::vector<int> m_cell_origin;
bool m_cells_explicit = false;
int m_desctype = 0, m_datatype = 0;
int m_headfoot = 0;
long m_filesize = 0;
float m_min[3] = {0, 0, 0}, m_max[3] = {0, 0, 0};
int m_stepno = 0;
float m_step_time = 0;
char m_title[70] = {};

int m_nnodecomponents = 0, m_nnodekinds = 0;
int m_nelemcomponents = 0, m_nelemkinds = 0;
int m_ncomponents = 0;
int m_nkinds = 0;
std::vector<std::string> m_names;
std::vector<std::string> m_units;
std::vector<int> m_veclens;
std::vector<int> m_nullflags;
std::vector<float> m_nulldatas;
std::vector<float> m_values;
std::vector<float> m_value_min, m_value_max;
std::vector<int> mt_nullflag;
std::vector<float> mt_nulldata;
std::vector<int> m_elem_in_node_num;
std::vector<int> m_elem_in_node_addr;
std::vector<int> m_elem_in_node;

int m_nvolumes = 0;
int m_ntree = 0;
std::vector<OCTREE_NODE> m_octree;
std::vector<int> m_node_volume;
std::vector<int> m_elem_volume;
std::vector<std::vector<int>> m_volume_elems;
std::vector<int> m_elem_conn_offset;
std::vector<int> m_elems_per_subvolume, m_nodes_per_subvolume, m_conns_per_subvolume;
std::vector<int> m_subvolume_nodes;
std::vector<int> m_subvolume_trans;
std::vector<int> m_subvolume_elems;
int prov_len = 0, prov_len_e = 0;
std::vector<int> m_nodes_trans;
std::vector<char> m_nodeflag;
std::vector<int> m_vol_start, m_vol_end, m_vol_num;
std::vector<float> m_subvolume_coord;
std::vector<int> m_subvolume_connect;
std::vector<float> m_volume_values;

int m_nsteps = 0;
char m_swap = 0;
char m_multi_element = 0;
char m_ucdbin = 0;
int m_block = 0;
int m_nblocks = 0;
std::vector<int> m_volume_node_offset;
std::string filename;
std::string m_step_str;

namespace {
// Swapping with an empty temporary hands it the buffer, which is freed when the statement ends;
// clear() would keep the capacity.
template <class T>
void drop(std::vector<T>& v) {
  std::vector<T>().swap(v);
}
}  // namespace

// Unsigned, so it wraps round instead of overflowing; compare it for equality, not for order.
unsigned m_mesh_generation = 0;

namespace {
// A single slot: null means nothing has to be finished before a refill.
void (*g_replace_hook)() = nullptr;
}

// The hook runs before the number moves, so work still reading the old mesh ends while the
// generation it started from is in force.
void mesh_replaced() {
  if (g_replace_hook) g_replace_hook();
  ++m_mesh_generation;
}

// Replaces the hook set before; null turns it off.
void mesh_set_replace_hook(void (*hook)()) { g_replace_hook = hook; }

// Leaves the counts alone, so after a direct call m_nnodes can be non-zero beside an empty
// m_coords. The hook is not run here, so work that still reads these arrays has to be ended by the
// caller.
void release_state() {
  ++m_mesh_generation;
  drop(m_coords);
  drop(m_ids);
  drop(m_connections);
  drop(m_connections_old);
  drop(m_elemtypes);
  drop(m_materials);
  drop(m_elemids);
  drop(m_cell_origin);
  m_cells_explicit = false;
  drop(m_names);
  drop(m_units);
  drop(m_veclens);
  drop(m_kind_labels);
  drop(m_nullflags);
  drop(m_nulldatas);
  drop(m_values);
  drop(m_value_min);
  drop(m_value_max);
  drop(mt_nullflag);
  drop(mt_nulldata);
  drop(m_elem_in_node_num);
  drop(m_elem_in_node_addr);
  drop(m_elem_in_node);
  drop(m_octree);
  drop(m_node_volume);
  drop(m_elem_volume);
  drop(m_volume_elems);
  drop(m_elem_conn_offset);
  drop(m_elems_per_subvolume);
  drop(m_nodes_per_subvolume);
  drop(m_conns_per_subvolume);
  drop(m_subvolume_nodes);
  drop(m_subvolume_trans);
  drop(m_subvolume_elems);
  drop(m_nodes_trans);
  drop(m_nodeflag);
  drop(m_vol_start);
  drop(m_vol_end);
  drop(m_vol_num);
  drop(m_subvolume_coord);
  drop(m_subvolume_connect);
  drop(m_volume_values);
}

// Calling it twice in a row does no harm: the counts are zero already and freeing empty vectors
// does nothing, though the generation still moves on.
void init_state() {
  m_ntree = 0;
  m_stepno = 0;
  m_nnodes = 0;
  m_step_time = 0;
  m_nelements = 0;
  m_nnodekinds = 0;
  m_nelemkinds = 0;
  m_nkinds = 0;
  m_nnodecomponents = 0;
  m_nelemcomponents = 0;
  m_ncomponents = 0;
  m_elemcoms = 0;
  m_desctype = 0;
  m_datatype = 0;
  m_headfoot = 0;
  m_filesize = 0;
  m_connectsize = 0;
  prov_len = 0;
  prov_len_e = 0;
  // Arrays are emptied; a vector that keeps its capacity would hold on to
  // memory of the previous pass, so they are released as well.
  release_state();
}
