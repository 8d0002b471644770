// Pieces shared by the UCD binary geometry and variable readers.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/ucd/ucd_binary_record.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

// Null value of every component of a sparse (datatype 3 or 4) section.
constexpr float kUcdSparseNull = -100000000.0f;

// Most values per node (or per element) one data section may declare.
constexpr int kUcdMaxKinds = 1 << 24;

// The component headers of one data section (node or element).
struct UcdSection {
  int count = 0;                          // components
  int datatype = 0;                       // 1 dense, 2 kind-planar, 3 sparse records, 4 sparse arrays
  int kinds = 0;                          // sum of the vector lengths
  std::vector<std::string> names, units;  // 16 bytes each
  std::vector<int> veclens, nullflags;
  std::vector<float> nulldatas;
};

// Checks sec.count (read by the caller), reads the datatype when there
// are components and allocates the header tables (failure messages carry
// `table_prefix`, "mn_" or "me_"). The datatype is logged with the
// geometry reader's line when `geom_log` is set, else the step reader's.
bool ucdbin_section_begin(UcdBinFile& f, UcdSection& sec, const char* entity, const char* table_prefix, bool geom_log);

// Reads component header `i` of the section in its datatype's form and
// adds its vector length to sec.kinds.
bool ucdbin_read_header(UcdBinFile& f, UcdSection& sec, int i, const char* entity);

// True when the rest of the file can hold the section's values for
// `nentities` entities (dense datatypes exactly, sparse ones at least their
// count records); otherwise writes the short-file message.
bool ucdbin_section_fits(UcdBinFile& f, const UcdSection& sec, int64_t nentities, const char* entity);

// Copies a section's headers into m_names, m_units, m_veclens from
// component position `comp0` and its null description into m_nullflags,
// m_nulldatas from kind position `kind0`.
void ucdbin_store_section(const UcdSection& sec, int comp0, int kind0);

// True when the rest of the file can hold a node block of `nnodes` nodes in
// the layout of `desctype`: one record per node (desc_type 1) or four
// arrays of one record each; otherwise writes the short-file message.
bool ucdbin_node_block_fits(UcdBinFile& f, int desctype, int64_t nnodes);

// Reads the m_nnodes nodes in the layout of `desctype` into m_ids and m_coords.
bool ucdbin_read_nodes(UcdBinFile& f, int desctype);

// Where the geometry reader found the node block that m_ids and m_coords
// hold: the file (as its stamp), the block's offset and layout. The
// variable reader of the first step reads the same file again; while the
// file is unchanged, its node block is what the arrays already hold.
struct UcdNodeSource {
  bool known = false;
  UcdBinFile::Stamp stamp;
  int64_t offset = 0;
  int headfoot = 0, desctype = 0, nnodes = 0;
};
extern UcdNodeSource g_ucd_node_source;

// Position of the first of the n ids that is not its position plus one,
// or -1 when the ids are 1..n in order.
int64_t ucdbin_first_unnumbered(const int* ids, int64_t n);

// Reads the node and element component descriptions that follow the
// connections (the node values of the geometry file passed over) into the
// state's tables, for a mesh of nnodes nodes and nelements elements.
bool ucdbin_read_sections(UcdBinFile& f, int64_t nnodes, int64_t nelements);

// m_min / m_max from m_coords, logged with `prefix` ("|||| " or "|||+  ").
void ucdbin_bounding_box(const char* prefix);
