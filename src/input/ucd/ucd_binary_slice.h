// Parts of a UCD binary mesh for one process of several: each reads a
// slice of the node records (or arrays) and of the element records at
// offsets computed from the counts, and per step the values of its slices.
// The reads of the geometry file are silent: a slice that can not be read
// is reported as such, and the caller then reads the whole file, which
// names the fault as one process would.
#pragma once

#include <cstdint>
#include <vector>

#include "input/ucd/ucd_binary_record.h"

// Element codes the UCD binary readers accept.
bool ucdbin_accepted_code(int code);

// The geometry file as its head describes it.
struct UcdBinGeomFile {
  UcdBinFile f;
  int64_t nnodes = 0, nelements = 0;
  int desctype = 0;
  int64_t nodes_at = 0;  // the node block
  int64_t elems_at = 0;  // the element id record, after the element count
};

// Opens the step file of Fparam.start_step and reads its head into `g`
// and the state (title, step number and time, markers, layout). False when
// the file can not be opened or is too short for its counts.
bool ucdbin_slice_open(UcdBinGeomFile& g);

// Nodes first .. first + n - 1: ids and coordinate triples.
bool ucdbin_slice_nodes(const UcdBinGeomFile& g, int64_t first, int64_t n, int* ids, float* xyz);
// Elements first .. first + n - 1: ids and type codes.
bool ucdbin_slice_elements(const UcdBinGeomFile& g, int64_t first, int64_t n, int* ids, char* types);
// Connection entries first .. first + n - 1.
bool ucdbin_slice_connections(const UcdBinGeomFile& g, int64_t first, int64_t n, int* conns);
// The component descriptions after the connectsize connection entries, into
// the state's tables and m_filesize. False after the reader's message.
bool ucdbin_slice_sections(UcdBinGeomFile& g, int64_t connectsize);

// This process's part of a step: the nodes and elements of its slices of a
// mesh of nnodes nodes, nelements elements and connectsize connection
// entries, whose element ids are 1 .. nelements.
struct UcdBinStepSlice {
  int64_t nnodes = 0, nelements = 0, connectsize = 0;
  int64_t node_first = 0, node_count = 0, elem_first = 0, elem_count = 0;
};

// Reads step `step` for the slices: the node values into node_rows
// (node_count rows of m_nkinds floats, the node kinds first) and the
// element values into elem_rows (elem_count rows of m_nelemkinds floats),
// with the checks of the whole step's reader. 0, or 255 after the message.
int ucdbin_read_step_slice(int step, const UcdBinStepSlice& s, float* node_rows, std::vector<float>& elem_rows);
