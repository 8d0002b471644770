// Structured grids in a run divided among processes: each process reads
// (or computes) a slab of the grid's nodes, nodes n r / N up to
// n (r + 1) / N in file order, and makes the cells e r / N up to
// e (r + 1) / N explicit: their corners as node positions, in the corner
// order of the writers. The slabs then go their way as slices of an
// unstructured mesh do (rank_ucd_slices.h); the owners hold their cells
// with explicit connections, and everything the output says of the grid
// (element type, sub-volume boxes, extent) stays that of the whole grid.
// Per step, each process reads the values of its slab at their offsets.
//
// A structured VTK data set is read by the first process of each step
// group as by one process: it hands out the slabs of the grid, and per step
// the slabs' node values, with the value ranges it found; the others never
// read the data set.
#pragma once

// Whether this pass reads its structured grid in slabs: a divided run of
// two or more volume groups, converting, of an AVS field grid whose
// coordinates are computed or read from binary files and whose values are
// binary, or of a binary PLOT3D block read in slabs, or of a structured
// VTK data set.
bool rank_reads_struct_slabs();

// The dimensions of a structured VTK data set (vtk_read_dims of the first
// step), read by the first process of the step group, which tells the
// others what that read found. 0 or 255 (after the reader's message on the
// first process).
int rank_vtk_struct_dims();

// Step s of a structured VTK data set read in slabs: the first process
// reads the step as one process does and hands out the slabs' node values;
// the value ranges, null records and extent are those it found. 0 or 255.
int rank_read_vtk_struct_step(int s);

// Before a PLOT3D data set is opened: whether its binary grid is read in
// slabs (by a divided run of two or more volume groups, converting).
void rank_plot3d_slabs();

// In the structured set-up, once the component table is made: reads this
// process's slab and leaves in the mesh state its own sub-volumes' cells
// and nodes, with the extent and depth of the whole grid. 0; 1 when the
// grid is to be read whole instead (decided alike by every process: a slab
// that can not be read, a coordinate that is not finite); 255 after the
// message.
int rank_read_field_slabs();

// Whether the mesh state holds a structured grid gathered from slabs.
bool rank_struct_sliced();

// The cells' sub-volumes, placed as one process places them (an irregular
// grid by its nodes' index coordinates). 0 or 255.
int rank_struct_distribution();

// What the second read of a 3-D grid after the distribution leaves: the
// bounding box of the whole grid's coordinates where that read makes one.
void rank_struct_again();

// The sub-volume boxes of the information file from the nodes of each
// sub-volume, made by the process holding it and sent to process 0. 0 or
// 255 after the message.
int rank_struct_boxes();
