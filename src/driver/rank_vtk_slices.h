// VTK unstructured grids and polygonal data (legacy files, and the data
// sets of other VTK formats that come out unstructured) in a run divided
// among two or more volume groups: the first process of each step group
// reads each step's data set through the VTK library as one process does,
// converts the cells of the pass's type into the mesh one process makes
// (the corners of the cells as nodes), and hands every process of its
// group the slices of that mesh (rank_text_slices.h). Per step it reads
// the step's data set as one process does, averages cell values onto the
// nodes with the code of one process, and hands out the node values; the
// value ranges are the ones one process finds (those of the data set's
// arrays). A data set of several cell types is converted type by type as
// one process converts it: each pass's mesh is handed out alike. The other
// processes never read the data set, unless it is to be read whole (a mesh
// whose slices would not give the output of one process).
#pragma once

// Whether the processes of each step group take their VTK data set from
// the group's first process, and each pass's mesh in slices from it: a
// divided run of two or more volume groups, converting (not planning).
bool rank_vtk_from_first();

// Opens the data set (vtk_open_dataset) in such a run: the first process
// opens and reads it and tells the others its kind; the others name it
// without reading it (structured grids are then handed out in slabs,
// rank_struct_slices.h). 0 or 255 (after the message of one process, on the first
// process).
int rank_vtk_open();

// The scan of the cell types (vtk_scan_cell_types) in such a run: the
// first process scans its data set and the others take the type counts
// from it (those of several cell types too, which every pass of the
// conversion type by type hands out). 0 or 255.
int rank_vtk_scan();

// The mesh of UCD type u, read by the first process with `read` (the
// reader of one process, which leaves the whole mesh in the state) and
// handed out in slices; or read whole with `read` by every process when
// the slices would not give the output of one process (no nodes or
// elements, a coordinate that is not finite, a type of no fixed node
// count). The slices are partitioned over the reader's extent.
// 0, or 255 after the message (the reader's own on the first process).
int rank_hand_out_vtk(int u, int (*read)(int u));

// Step s for the slices handed out: the first process reads the step as
// one process does; m_values gets the values of this process's nodes, the
// value ranges of the step those one process finds. 0 or 255.
int rank_read_vtk_step(int s);
