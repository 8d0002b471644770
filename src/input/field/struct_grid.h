// Structured grid readers: node coordinates of uniform, rectilinear and
// irregular grids (computed, from a binary geometry file or from coordinate
// files) and the node values of each step (per-step value files, or the
// value files of the field file's step table).
#pragma once

// Fills m_coords (3 x m_nnodes, allocated and zeroed by the caller) for
// the current structured grid; for non-uniform grids also m_min / m_max.
// Uniform grids (Fparam.field naming "uniform") are computed; the others
// are read by `coords`, or when it is null from the field's geometry or
// coordinate files. May be called more than once; every call reads anew.
// Returns 0 or the failing reader's code (after "filter_binary error.\n").
int read_struct_grid_with(int (*coords)());
// read_struct_grid_with(nullptr): the field's own grid.
int read_struct_grid();

// The second read of the grid in a pass (after the distribution, which
// only reads m_coords). When the first read of the pass filled m_coords
// from the field's own files or computed it, logged nothing but its
// bounding box, and m_coords is still the same array, its coordinates are
// kept and only the rest of the read is repeated: node numbers, the
// bounding box and the same log records. Otherwise read_struct_grid().
// "Still the same" is told by m_mesh_generation, which whatever replaces or
// refills the mesh bumps.
int read_struct_grid_again();

// Index coordinates (i, j, k) of the nodes of the dim1 x dim2 x dim3 grid
// into m_coords, node n = i + dim1 * (j + dim2 * k), for at most m_nnodes
// nodes (and no more than m_coords holds).
void fill_index_coords();

// Binary geometry file Fparam.geom_file: title, then x, y and z arrays of
// m_nnodes floats each. Returns 0 or 255.
int read_geom_file();

// Coordinate files named by step 0 of Fparam.stepf. Returns 0 or 255.
int read_coord_files();

// Reads the node values of `step` into m_values and the step's entries of
// m_value_min / m_value_max: read_step_value_file when Fparam.in_prefix is
// set, else read_stepf_values(step - start_step). Returns 0 or 255.
int read_variables_per_step(int step);

// Per-step binary value file in_dir/in_prefix<step>in_suffix (one value
// component). Returns 0 or 255.
int read_step_value_file(int step);

// Value files of entry `s` of Fparam.stepf, one per value component; files
// whose entry has close != 1 stay open in their slot for the next step.
// Returns 0 or 255.
int read_stepf_values(int s);

// Empties (closing what they hold) the three coordinate-file slots used
// while coordinate files are read, and forgets the grid kept for
// read_struct_grid_again. The driver calls it in the structured set-up,
// before the first read_struct_grid.
void create_coord_file_slots();

// Closes any value file still held and creates `n` empty value-file slots
// (one per value kind). The driver calls it before the first step.
void create_value_file_slots(int n);

// Closes every value file still held open (end of run).
void close_value_file_slots();
