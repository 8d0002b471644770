// AVS UCD binary step files: the geometry reader, the per-step variable
// reader and the per-element-type writer used to split mixed meshes.
#pragma once

// Reads the geometry and the component description from the step file of
// Fparam.start_step into the mesh state. Returns 0, or 255 after writing
// the cause to the error file.
int read_ucdbin_geom();

// Reads the variables of `step` into m_values (element data averaged onto
// the nodes) and records the step's value range per kind. Returns 0, or
// 255 after writing the cause to the error file.
int read_ucdbin_data(int step);

// Writes the elements of UCD type `type` (nelems of them), the nnodes nodes
// they use (entries offset.. of m_subvolume_nodes, numbered through
// m_nodes_trans) and their values of `step` as one UCD binary file without
// record markers. Returns 0, or 255 after writing the cause to the error file.
int write_ucdbin(int step, int type, int nelems, int nnodes, int offset);

// Releases the grouping of the mesh's elements by type that write_ucdbin
// builds on its first call and reuses for every type and step of the same
// mesh (call it when the splitting pass is done).
void write_ucdbin_release();
