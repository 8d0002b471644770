// UCD binary meshes in a run divided among processes: each process reads a
// slice of the node records and of the element records, every element goes
// with its number to the process that owns its sub-volume, and that process
// gathers the nodes its elements use. Per step, each process reads the
// values of its slices; node values go to the processes holding the nodes,
// and element values to the process of each of their nodes' slice, which
// averages them onto the node in the element order of one process.
#pragma once

#include <cstdint>
#include <vector>

#include "input/ucd/ucd_binary_slice.h"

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

// Where the values of a step for the slices come from: read from the step
// files by each process (ucdbin_read_step_slice), or handed out by process
// 0. Same contract as ucdbin_read_step_slice.
using UcdStepPart = int (*)(int step, const UcdBinStepSlice& s, float* node_rows, std::vector<float>& elem_rows);

// A process's slices of a mesh that process 0 read whole: nodes n r / N up
// to n (r + 1) / N of the n of the mesh, elements e r / N up to
// e (r + 1) / N of the e, as a slice read from a file gives them.
struct UcdHandedSlices {
  int64_t nnodes = 0, nelements = 0;
  // The connection entries before the slice's and of the whole mesh.
  int64_t conn_first = 0, connectsize = 0;
  std::vector<int> ids;
  std::vector<float> xyz;
  std::vector<char> types;
  // The slice's connection entries, as node positions plus one.
  std::vector<int> conns;
  // A grid partitioned over an extent of its own (given_extent) rather
  // than its nodes' bounding box, and, when not empty, by other
  // coordinates of the slice's nodes than xyz (a grid placed in index
  // space).
  bool given_extent = false;
  float extent_min[3] = {0.f, 0.f, 0.f}, extent_max[3] = {0.f, 0.f, 0.f};
  std::vector<float> place_xyz;
  // With conns empty: the entries of element e of the mesh, as node
  // positions from 0 into out (8 at most); their count. For cells whose
  // corners follow from their number (a structured grid, without element
  // values).
  int (*corners)(int64_t e, int* out) = nullptr;
};

// Takes the slices (emptied) as rank_read_ucd_slices takes those it reads,
// the component description already in the state; the steps then come
// from step_part. 0, 1 (read whole) or 255.
int rank_ucd_take_slices(UcdHandedSlices& slices, UcdStepPart step_part);
