// Runs divided among processes that do not hold the whole mesh: each
// process reads a slice of the input, the elements go to the processes
// that own their sub-volumes, and each process then holds only its own
// sub-volumes' elements and nodes. Binary STL surfaces (fixed 50-byte
// facets, three nodes of their own each) and UCD binary meshes
// (rank_ucd_slices.h); the other inputs are read whole by every process.
#pragma once

#include <vector>

// Whether this pass reads its input in slices: a divided run of two or
// more volume groups, of an STL file, converting (not planning). The
// processes of each step group then share the surface among themselves.
bool rank_reads_slices();

// Reads this process's slice of the binary STL file, finds the depth and
// the data extent of the whole surface, deals the sub-volumes to the
// processes by their element counts and sends every facet to the process
// of its sub-volume; the mesh state then holds this process's facets in
// their order in the file. 0 or 255.
int rank_read_stl_slices();
// The same for an ASCII STL file, which process 0 reads whole and hands out
// in the slices of facets a binary file gives. 0 or 255.
int rank_hand_out_stl_ascii();

// Pieces shared by the readers of slices.
// The extent of the whole mesh from every process's m_min / m_max (of its
// nodes, when it has any), combined in process order.
void rank_share_extent(bool have_nodes);
// The depth of the whole mesh of `elements` elements, as the geometry stage
// finds it for a whole mesh; then fixed for the pass.
void rank_fix_depth(long long elements);
// The first sub-volume of every file_type 1 group (the groups as the
// sub-volume stage will make them).
std::vector<int> rank_group_starts(int nvolumes);
// The node and element totals of the whole mesh, while the state holds a
// part of it.
void rank_set_totals(long long nodes, long long elements);

// After the sub-volume lists: the counts of every sub-volume from the
// processes that hold them (each sub-volume's elements are on one process).
void rank_share_counts();

// The node and element totals of the whole mesh (those of the mesh state
// when it is whole).
long long rank_total_nodes();
long long rank_total_elements();

// Runs f() with the mesh state's node and element counts set to the whole
// mesh's, for the writers of the information file and the output checks.
int rank_with_totals(int (*f)());

// Whether the sub-volume lists hold every sub-volume (the mesh is whole
// here) or this process's only.
bool rank_lists_whole();
// Where the list of this process's first sub-volume starts: its own
// sub-volumes' lists begin the lists when the mesh is divided, else the
// lists hold every sub-volume.
int rank_list_base();
