// Structured grids in a run divided among processes: each process reads
// (or computes) a slab of the grid's nodes, nodes n r / N up to
// n (r + 1) / N in file order, and makes the cells e r / N up to
// e (r + 1) / N explicit: their corners as node positions, in the corner
// order of the writers. The slabs then go their way as slices of an
// unstructured mesh do (rank_ucd_slices.h); the owners hold their cells
// with explicit connections, and everything the output says of the grid
// (element type, sub-volume boxes, extent) stays that of the whole grid.
// Per step, each process reads the values of its slab at their offsets.
#pragma once

// Whether this pass reads its structured grid in slabs: a divided run of
// two or more volume groups, converting, of an AVS field grid whose
// coordinates are computed or read from binary files and whose values are
// binary, or of a binary PLOT3D block read in slabs.
bool rank_reads_struct_slabs();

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
