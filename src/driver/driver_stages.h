// The stages of one conversion pass, shared by the files of the driver.
#pragma once

#include <cstdint>
#include <string>

// What the pass loop tells the stages about the pass being run.
struct PASS_INFO {
  bool first = true;          // first pass of the call (connect_sort runs here only)
  int type = 0;               // element type converted by this pass (mixed meshes, VTK)
  bool multi = false;         // a pass of a multi-element conversion
  std::string saved_prefix;   // out_prefix before the passes renamed it
  std::string geometry_file;  // the UCD file the mesh comes from, as the user named it
};

// Reads the mesh of an ASCII UCD file from its first step (geometry, then
// the data sections without storing values) and rewinds the control file.
// 0 or 255.
int read_ucd_ascii_mesh();

// Geometry stage: reads the mesh, derives the depth, renumbers connections,
// prepares structured grids and logs the summary. 0 or 255.
int geometry_stage(const PASS_INFO& pass);

// The depth whose sub-volumes hold no more than elem_ave of `elements`
// elements each, into Fparam.n_layer, when no depth was given.
void depth_from_element_average(long long elements);

// Octree, distribution, per-sub-volume lists, geometry files and the head
// of the information file. 0 or 255.
int subvolume_stage();

// Builds sub-volume i's coordinate and connection blocks (its nodes'
// local numbers already in m_nodes_trans) into m_subvolume_coord and
// m_subvolume_connect, whose buffers only grow. 0 or 255.
int build_subvolume_blocks(int i, int node_start, int elem_start);

// The bounding box of the `count` nodes of the sub-volume lists from
// `first` on (an inverted largest box when there are none): a structured
// sub-volume's box.
void subvolume_nodes_box(int64_t first, int64_t count, float lo[3], float hi[3]);

// Allocates the value ranges and null records of m_nsteps steps of m_nkinds
// kinds and the node values of one step. 0 or 255.
int alloc_step_values();

// Reads, writes and ranges every step, then completes the information
// file. 0 or 255.
int step_loop(const PASS_INFO& pass);

// Writes one UCD binary file per element type and step of a mixed mesh.
// 0 or 255.
int split_by_element_type();

// "%02d-%s" of an element type and a prefix.
std::string type_prefix(int type, const std::string& prefix);
