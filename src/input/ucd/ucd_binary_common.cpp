/*
 * Shared steps for reading UCD binary files: component sections, the node block, the id numbering
 * check and the bounding box. A section goes through in a fixed order: the begin step reads the
 * datatype and sizes the tables, one header read per component fills them and adds up the kinds,
 * and only then can the size check and the copy into the mesh-wide tables use that total. Failures
 * are reported through the file object and returned as false.
 */
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/filter_log.h"
#include "input/ucd/ucd_binary_internal.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

bool ucdbin_section_begin(UcdBinFile& f, UcdSection& sec, const char* entity, const char* table_prefix, bool geom_log) {
  sec.kinds = 0;
  if (sec.count < 0) {
    f.fail("negative %s component count %d.\n", entity, sec.count);
    return false;
  }
  // An empty section has no datatype or headers in the file, so nothing more is read and the
  // tables stay unallocated.
  if (sec.count == 0) return true;
  if (!f.read_int(sec.datatype, "datatype")) return false;
  if (geom_log)
    filter_log(FILTER_LOG, "||||  m_datatype        : %10d\n", sec.datatype);
  else
    filter_log(FILTER_LOG, "|||+ datatype          : %10d\n", sec.datatype);
  if (sec.datatype < 1 || sec.datatype > 4) {
    f.fail("%s data section has datatype %d, expected 1 to 4.\n", entity, sec.datatype);
    return false;
  }
  // Two 16-byte strings and the vector length make 36 bytes; datatypes 1 and 2 add a null flag and
  // a null value, giving 44.
  const int64_t header = sec.datatype <= 2 ? 44 : 36;
  if (!f.fits(sec.count, header, "component header")) return false;
  const size_t n = static_cast<size_t>(sec.count);
  const std::string p = table_prefix;
  if (!alloc_array(sec.names, n, (p + "name").c_str()) || !alloc_array(sec.units, n, (p + "unit").c_str()) ||
      !alloc_array(sec.veclens, n, (p + "veclen").c_str()) ||
      !alloc_array(sec.nullflags, n, (p + "nullflag").c_str()) ||
      !alloc_array(sec.nulldatas, n, (p + "nulldata").c_str()))
    return false;
  return true;
}

bool ucdbin_read_header(UcdBinFile& f, UcdSection& sec, int i, const char* entity) {
  char h[44];
  const bool dense = sec.datatype <= 2;
  if (!f.record(h, dense ? 44 : 36, "component header")) return false;
  sec.names[i].assign(h, 16);
  sec.units[i].assign(h + 16, 16);
  int32_t veclen;
  std::memcpy(&veclen, h + 32, 4);
  if (dense) {
    int32_t flag;
    float null;
    std::memcpy(&flag, h + 36, 4);
    std::memcpy(&null, h + 40, 4);
    sec.nullflags[i] = flag;
    sec.nulldatas[i] = null;
  } else {
    // Sparse headers carry no null fields. The flag is forced on so that entities without a
    // record, which the reader fills with this value, are left out of averages and ranges.
    sec.nullflags[i] = 1;
    sec.nulldatas[i] = kUcdSparseNull;
  }
  if (veclen < 0) {
    f.fail("%s component %d has vector length %d.\n", entity, i, veclen);
    return false;
  }
  // The file size bounds the values only where there are entities to hold
  // them; a section's per-kind tables are bounded here.
  if (int64_t(sec.kinds) + veclen > kUcdMaxKinds) {
    f.fail("%s component %d has vector length %d: the %s components would hold more than %d values per %s.\n", entity,
           i, veclen, entity, kUcdMaxKinds, entity);
    return false;
  }
  sec.veclens[i] = veclen;
  sec.kinds += veclen;
  return true;
}

// Needs all headers read, since it relies on the summed kinds. With 10 nodes and 4 kinds, datatype
// 1 is 10 records of 16 bytes and datatype 2 is 4 records of 40.
bool ucdbin_section_fits(UcdBinFile& f, const UcdSection& sec, int64_t nentities, const char* entity) {
  if (sec.count <= 0) return true;
  const std::string what = std::string(entity) + (sec.datatype <= 2 ? " value records" : " value counts");
  if (sec.datatype == 1) return f.fits(nentities, 4 * int64_t(sec.kinds), what.c_str());
  if (sec.datatype == 2) return f.fits(sec.kinds, 4 * nentities, what.c_str());
  // Sparse sections state their sizes as they go, so only one 4-byte count per component can be
  // required up front.
  return f.fits(sec.count, 4, what.c_str());
}

// Null settings are per component in the file but per kind in the mesh: vector lengths 3 and 1
// with kind0 0 put component 0 in kinds 0 to 2 and component 1 in kind 3. The mesh tables must
// already be large enough.
void ucdbin_store_section(const UcdSection& sec, int comp0, int kind0) {
  int k = kind0;
  for (int i = 0; i < sec.count; ++i) {
    m_names[comp0 + i] = sec.names[i];
    m_units[comp0 + i] = sec.units[i];
    m_veclens[comp0 + i] = sec.veclens[i];
    for (int l = 0; l < sec.veclens[i]; ++l, ++k) {
      m_nullflags[k] = sec.nullflags[i];
      m_nulldatas[k] = sec.nulldatas[i];
    }
  }
}

// Tells read_geometry_part which file state and offset the node arrays came from; it clears the
// known flag after one comparison.
UcdNodeSource g_ucd_node_source;

bool ucdbin_node_block_fits(UcdBinFile& f, int desctype, int64_t nnodes) {
  if (desctype == 1) return f.fits(nnodes, 16, "node block");
  return f.fits(4, 4 * nnodes, "node block");
}

// The id and coordinate arrays must already hold m_nnodes and 3 * m_nnodes entries.
bool ucdbin_read_nodes(UcdBinFile& f, int desctype) {
  int* ids = m_ids.data();
  float* xyz = m_coords.data();
  if (desctype == 1) {
    return f.records_par(m_nnodes, 16, "node record", [&](const char* p, int64_t j) {
      std::memcpy(ids + j, p, 4);
      std::memcpy(xyz + 3 * j, p + 4, 12);
    });
  }
  if (!f.fits(1, 4 * int64_t(m_nnodes), "node ids")) return false;
  if (!f.record(ids, 4 * size_t(m_nnodes), "node ids", 4)) return false;
  static const char* const axis_name[3] = {"node x coordinates", "node y coordinates", "node z coordinates"};
  for (int a = 0; a < 3; ++a) {
    bool ok = f.record_pieces_par(m_nnodes, 4, axis_name[a], [&](const char* p, int64_t first, size_t n) {
      // Interleaves one axis into the xyz triples: the y value of row 2 lands at 3 * 2 + 1 = 7.
      float* dst = xyz + 3 * first + a;
      for (size_t i = 0; i < n; ++i) std::memcpy(dst + 3 * i, p + 4 * i, 4);
    });
    if (!ok) return false;
  }
  return true;
}

// Returns the lowest row whose id is not row + 1, or -1; ids 1, 2, 4 give 2.
int64_t ucdbin_first_unnumbered(const int* ids, int64_t n) {
  const unsigned k = parallel_chunks(n, int64_t(1) << 18);
  std::vector<int64_t> first(k, -1);
  parallel_for_chunks(n, k, [&](int64_t b, int64_t e, unsigned c) {
    for (int64_t j = b; j < e; ++j)
      if (ids[j] != j + 1) {
        first[c] = j;
        // Ends this chunk only; the scan below takes the earliest chunk with a hit.
        return;
      }
  });
  for (int64_t j : first)
    if (j >= 0) return j;
  return -1;
}

void ucdbin_bounding_box(const char* prefix) {
  coords_bounding_box(static_cast<size_t>(m_nnodes));
  log_bounding_box(prefix);
}
