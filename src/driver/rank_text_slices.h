// Text meshes in a run divided among processes: process 0 reads the mesh
// whole, as one process does, and hands every process (itself included)
// the slices of nodes and elements it would have read of a binary file;
// the slices then go their way as slices read from a file do
// (rank_ucd_slices.h), and process 0 lets the whole mesh go. Per step,
// process 0 reads the values of all nodes and elements and hands them out
// in the same slices. Process 0 thus holds the whole mesh once, while it
// is handed out, and each step's values while they are. When the steps are
// divided too, "process 0" is the first process of each step group, and
// the slices go to the processes of that group.
#pragma once

// A UCD ASCII mesh handed out in slices, or read whole by every process
// when the slices would not give the output of one process (an empty
// mesh, a coordinate that is not finite, a node id that names no node).
// 0, or 255 after the message (the reader's own on process 0).
int rank_hand_out_ucd_ascii();

// Facets total * part / parts up to total * (part + 1) / parts of an ASCII
// STL file into m_coords and m_nfacets, as stl_bin_read_slice gives those
// of a binary file, from process 0, which reads the file whole; `total`
// receives the file's facet count. 0, or 255 after the reader's message
// (on process 0).
int stl_ascii_hand_out_slice(int part, int parts, int& total);
