// UCD binary meshes in a run divided among processes: each process reads a
// slice of the node records and of the element records, every element goes
// with its number to the process that owns its sub-volume, and that process
// gathers the nodes its elements use. Per step, each process reads the
// values of its slices; node values go to the processes holding the nodes,
// and element values to the process of each of their nodes' slice, which
// averages them onto the node in the element order of one process.
#pragma once

// Whether this pass reads its UCD binary mesh in slices: a divided run of
// two or more volume groups, one pass (no split by element type),
// converting. The processes of each step group then share the mesh among
// themselves, each step group reading the values of its own steps.
bool rank_reads_ucd_slices();

// Reads this process's slices of the geometry file and leaves in the mesh
// state its own sub-volumes' elements (in their order in the file) and the
// nodes they use (in their order in the file), with the extent, depth and
// sub-volume shares of the whole mesh. 0; 1 when the mesh is to be read
// whole instead (decided alike by every process: a slice that can not be
// read, a fault the whole reader names, or a form not read in slices);
// 255 after the message.
int rank_read_ucd_slices();

// Whether the mesh state holds slices read by rank_read_ucd_slices.
bool rank_ucd_sliced();
// Forgets the slices of an earlier pass.
void rank_ucd_drop();

// Reads step s for the slices and fills m_values for the nodes this
// process holds, and the value ranges of the whole step. 0 or 255.
int rank_read_ucd_step(int s);
