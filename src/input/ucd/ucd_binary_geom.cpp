// Geometry reader of UCD binary step files: header, nodes, elements and
// the description of the node and element components of the first step.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_binary.h"
#include "input/ucd/ucd_binary_internal.h"
#include "input/ucd/ucd_binary_record.h"
#include "parallel/loop_pool.h"
#include "parallel/thread_group.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

// Element codes this reader accepts: the linear and the quadratic surface
// and volume elements, except the quadratic pyramid and prism.
bool ucdbin_accepted_code(int code) {
  switch (code) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 14:
      return true;
    default:
      return false;
  }
}

namespace {

// Reads one data section's component headers into `sec`, logging each
// component of a dense section.
bool read_section_headers(UcdBinFile& f, UcdSection& sec, const char* entity, bool log_components) {
  for (int i = 0; i < sec.count; ++i) {
    if (!ucdbin_read_header(f, sec, i, entity)) return false;
    if (log_components && sec.datatype == 1) {
      filter_log(FILTER_LOG, "||||  i  : %2d\n", i);
      filter_log(FILTER_LOG, "||||  component_name    : %.16s\n", sec.names[i].c_str());
      filter_log(FILTER_LOG, "||||  unit              : %.16s\n", sec.units[i].c_str());
      filter_log(FILTER_LOG, "||||  veclen            : %10d\n", sec.veclens[i]);
      filter_log(FILTER_LOG, "||||  null_flag         : %10d\n", sec.nullflags[i]);
      filter_log(FILTER_LOG, "||||  null_data         : %10.5f\n", sec.nulldatas[i]);
    }
  }
  return true;
}

// Passes over the node values of a section without reading them.
bool skip_section_values(UcdBinFile& f, const UcdSection& sec, int64_t nentities) {
  switch (sec.datatype) {
    case 1:
      return f.skip(nentities, 4 * int64_t(sec.kinds), "node value record");
    case 2:
      return f.skip(sec.kinds, 4 * nentities, "node value record");
    default:
      for (int i = 0; i < sec.count; ++i) {
        int32_t n;
        if (!f.read_int(n, "node value count")) return false;
        if (n < 0) {
          f.fail("node values of component %d: negative count %d.\n", i, n);
          return false;
        }
        if (sec.datatype == 3) {
          if (!f.skip(n, 4 * (int64_t(sec.veclens[i]) + 1), "node value record")) return false;
        } else {
          if (!f.skip(int64_t(sec.veclens[i]) + 1, 4 * int64_t(n), "node value record")) return false;
        }
      }
      return true;
  }
}

// Element counts per type of the element type codes, whether more than one
// type occurs, and the connection entries they need. The chunks count on
// their own and their sums are added in chunk order; the first code this
// reader does not accept is reported by the plain loop, which also leaves
// the counts as far as it got.
bool count_element_types(int64_t& connectsize) {
  const int64_t ne = m_nelements;
  const unsigned char first = static_cast<unsigned char>(m_element_type);
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(m_elemtypes.data());
  struct Part {
    int64_t types[256] = {};
    bool mixed = false;
  };
  const unsigned k = parallel_chunks(ne, int64_t(1) << 18);
  std::vector<Part> parts;
  if (k > 1 && !try_alloc(parts, k)) parts.clear();
  if (!parts.empty()) {
    parallel_for_chunks(ne, k, [&](int64_t b, int64_t e, unsigned c) {
      Part& part = parts[c];
      for (int64_t i = b; i < e; ++i) ++part.types[codes[i]];
      part.mixed = part.types[first] != e - b;
    });
    int64_t total[256] = {};
    bool mixed = false;
    for (const Part& part : parts) {
      for (int t = 0; t < 256; ++t) total[t] += part.types[t];
      mixed = mixed || part.mixed;
    }
    bool all_accepted = true;
    for (int t = 0; t < 256; ++t) all_accepted = all_accepted && (total[t] == 0 || ucdbin_accepted_code(t));
    if (all_accepted) {
      if (mixed) Fparam.mult_element_type = 1;
      for (int t = 0; t < 15; ++t) {
        m_types[t] += static_cast<int>(total[t]);
        connectsize += total[t] * ucd_type_nnodes[t];
      }
      return true;
    }
  }
  for (int64_t e = 0; e < ne; ++e) {
    const int code = codes[e];
    if (code != first) Fparam.mult_element_type = 1;
    if (!ucdbin_accepted_code(code)) {
      filter_log(FILTER_ERR, "Unkown element type : %d\n", code);
      return false;
    }
    ++m_types[code];
    connectsize += ucd_type_nnodes[code];
  }
  return true;
}

// Position of the first connection entry that is not a node number 1 to
// m_nnodes, or -1.
int64_t first_connection_outside(int64_t n) {
  const int* conn = m_connections.data();
  const unsigned nn = static_cast<unsigned>(m_nnodes);
  const unsigned k = parallel_chunks(n, int64_t(1) << 20);
  std::vector<int64_t> first(k, -1);
  parallel_for_chunks(n, k, [&](int64_t b, int64_t e, unsigned c) {
    // One unsigned comparison per entry (id - 1 wraps for ids below 1),
    // over blocks; only a block with a bad entry is searched for it.
    for (int64_t i = b; i < e; i += 4096) {
      const int64_t end = e - i < 4096 ? e : i + 4096;
      bool bad = false;
      for (int64_t j = i; j < end; ++j) bad |= static_cast<unsigned>(conn[j]) - 1u >= nn;
      if (!bad) continue;
      for (int64_t j = i; j < end; ++j)
        if (static_cast<unsigned>(conn[j]) - 1u >= nn) {
          first[c] = j;
          return;
        }
    }
  });
  for (int64_t j : first)
    if (j >= 0) return j;
  return -1;
}

// The connection array of the file, set up by a helper thread while the
// reader works through the node block: the helper looks ahead at the
// element count and types (at the places the file layout puts them, with
// its own positioned reads), adds up the connection entries they need and
// allocates and maps an array of that size. The reader takes it when the
// count it finds itself is the same; otherwise, or when the helper could
// not look ahead or allocate, the reader allocates as it would without the
// helper. The helper writes nothing to the log and touches no state of the
// program but its own.
class ConnectionsAhead {
 public:
  ConnectionsAhead() = default;
  ConnectionsAhead(const ConnectionsAhead&) = delete;
  ConnectionsAhead& operator=(const ConnectionsAhead&) = delete;
  ~ConnectionsAhead() { finish(); }

  // Starts the helper for a file whose element count record starts at byte
  // `elements_at`.
  // Without a thread for it the reader allocates by itself.
  void start(const UcdBinFile& f, int64_t elements_at) {
    helper_.start([this, &f, elements_at] { prepare(f, elements_at); });
  }

  // Moves the prepared array of `connectsize` entries into `v`; false when
  // there is none of that size.
  bool take(int64_t connectsize, std::vector<int>& v) {
    finish();
    const bool fits = ready_ && connectsize == count_;
    if (fits) v.swap(conns_);
    std::vector<int>().swap(conns_);
    return fits;
  }

  void finish() { helper_.wait(); }

 private:
  void prepare(const UcdBinFile& f, int64_t at) {
    const int64_t h = f.headfoot();
    int32_t ne = 0;
    if (!f.peek(&ne, 4, at + 4 * h) || ne <= 0) return;
    // Element ids and materials, then the types.
    const int64_t types_at = at + (4 + 8 * h) + 2 * (4 * int64_t(ne) + 8 * h) + 4 * h;
    if (int64_t(ne) > f.size() - types_at) return;
    std::vector<unsigned char> types;
    if (!try_alloc(types, size_t(ne)) || !f.peek(types.data(), size_t(ne), types_at)) return;
    int64_t count = 0;
    for (const unsigned char t : types) {
      if (!ucdbin_accepted_code(t)) return;
      count += ucd_type_nnodes[t];
    }
    if (count > std::numeric_limits<int32_t>::max()) return;
    std::vector<unsigned char>().swap(types);
    if (!alloc_array_mapped(conns_, size_t(count), nullptr)) return;
    count_ = count;
    ready_ = true;
  }

  BackgroundTask helper_;
  std::vector<int> conns_;
  int64_t count_ = -1;
  bool ready_ = false;
};

bool read_geom(UcdBinFile& f) {
  const int h = f.headfoot();
  char keyword[8] = {};
  float version = 0;
  if (!f.record(keyword, 7, "keyword") || !f.read_float(version, "version") ||
      !f.record(m_title, sizeof m_title, "title") || !f.read_int(m_stepno, "step_no") ||
      !f.read_float(m_step_time, "step_time") || !f.read_int(m_nnodes, "nnodes") ||
      !f.read_int(m_desctype, "desc_type"))
    return false;
  filter_log(FILTER_LOG, "|||| keyword           : %s\n", keyword);
  filter_log(FILTER_LOG, "|||| version           : %10.3f\n", version);
  filter_log(FILTER_LOG, "|||| step_no           : %10d\n", m_stepno);
  filter_log(FILTER_LOG, "|||| step_time         : %10.3f\n", m_step_time);
  filter_log(FILTER_LOG, "|||| m_nnodes          : %10d\n", m_nnodes);
  filter_log(FILTER_LOG, "|||| m_desctype        : %10d\n", m_desctype);

  if (m_nnodes < 0) {
    f.fail("negative node count %d.\n", m_nnodes);
    return false;
  }
  if (!ucdbin_node_block_fits(f, m_desctype, m_nnodes)) return false;
  // The element count record follows the node block.
  ConnectionsAhead ahead;
  if (parallel_chunks(m_nnodes, int64_t(1) << 18) > 1) {
    const int64_t n = m_nnodes;
    const int64_t node_block = m_desctype == 1 ? f.span(n, 16) : 4 * f.span(1, 4 * n);
    ahead.start(f, f.pos() + node_block);
  }
  const size_t nn = size_t(m_nnodes);
  if (!alloc_array_mapped(m_coords, 3 * nn, "coords") || !alloc_array_mapped(m_ids, nn, "ids")) return false;
  g_ucd_node_source.known = false;
  const int64_t node_offset = f.pos();
  if (!ucdbin_read_nodes(f, m_desctype)) return false;
  UcdNodeSource& source = g_ucd_node_source;
  source.known = f.stamp(source.stamp);
  source.offset = node_offset;
  source.headfoot = f.headfoot();
  source.desctype = m_desctype;
  source.nnodes = m_nnodes;

  if (const int64_t j = ucdbin_first_unnumbered(m_ids.data(), m_nnodes); j >= 0) {
    Fparam.nodesearch = 1;
    filter_log(FILTER_LOG, "     mids[%10d]        : %d\n", static_cast<int>(j), m_ids[size_t(j)]);
    filter_log(FILTER_LOG, "     Fparam.nodesearch : %d\n", Fparam.nodesearch);
  }
  ucdbin_bounding_box("|||| ");

  if (!f.read_int(m_nelements, "nelements")) return false;
  filter_log(FILTER_LOG, "|||| m_nelements       : %10d\n", m_nelements);
  if (m_nelements < 0) {
    f.fail("negative element count %d.\n", m_nelements);
    return false;
  }
  const int64_t ne = m_nelements;
  // Ids, materials and types must all be in the file before anything is
  // allocated for them.
  if (!f.fits(1, 9 * ne + 16 * h, "element ids, materials and types")) return false;
  if (!alloc_array_mapped(m_elemids, size_t(ne), "elemids")) return false;
  if (!f.record(m_elemids.data(), 4 * size_t(ne), "element ids", 4)) return false;
  filter_log(FILTER_LOG, "|||| element id read         \n");
  if (!alloc_array_mapped(m_materials, size_t(ne), "materials")) return false;
  if (!f.record(m_materials.data(), 4 * size_t(ne), "element materials", 4)) return false;
  filter_log(FILTER_LOG, "|||| element material read   \n");
  if (!alloc_array_mapped(m_elemtypes, size_t(ne), "elemtypes")) return false;
  if (!f.record(m_elemtypes.data(), size_t(ne), "element types")) return false;

  m_connectsize = 0;
  if (ne > 0) {
    const int code0 = static_cast<unsigned char>(m_elemtypes[0]);
    if (!ucdbin_accepted_code(code0)) {
      filter_log(FILTER_ERR, "Unkown element type : %d\n", code0);
      return false;
    }
    m_element_type = static_cast<char>(code0);
    m_elemcoms = ucd_type_nnodes[code0];
    filter_log(FILTER_LOG, "|||| element_type      : %10d\n", code0);
    filter_log(FILTER_LOG, "|||| m_element_type    : %10d\n", code0);
    filter_log(FILTER_LOG, "|||| m_elemcoms        : %10d\n", m_elemcoms);
  }
  Fparam.mult_element_type = 0;
  int64_t connectsize = 0;
  if (!count_element_types(connectsize)) return false;
  if (connectsize > std::numeric_limits<int32_t>::max()) {
    f.fail("the elements need %lld connection entries, more than this program can hold.\n",
           static_cast<long long>(connectsize));
    return false;
  }
  m_connectsize = static_cast<int>(connectsize);
  log_element_counts();

  if (!f.fits(1, 4 * connectsize, "connections")) return false;
  if (!ahead.take(connectsize, m_connections) && !alloc_array_mapped(m_connections, size_t(connectsize), "connections"))
    return false;
  if (!f.record(m_connections.data(), 4 * size_t(connectsize), "connections", 4)) return false;
  if (!Fparam.nodesearch) {
    // Node ids are the node numbers 1..n, so every connection must be one.
    const int64_t k = first_connection_outside(connectsize);
    if (k >= 0) {
      f.fail("connection entry %lld is node %d, outside 1 to %d.\n", static_cast<long long>(k),
             m_connections[size_t(k)], m_nnodes);
      return false;
    }
  }

  if (!ucdbin_read_sections(f, m_nnodes, m_nelements)) return false;
  m_filesize = static_cast<long>(f.size());
  filter_log(FILTER_LOG, "|||| m_filesize        : %10ld\n", m_filesize);
  return true;
}

}  // namespace

bool ucdbin_read_sections(UcdBinFile& f, int64_t nnodes, int64_t nelements) {
  UcdSection nodes, elems;
  if (!f.read_int(nodes.count, "node component count")) return false;
  m_nnodecomponents = nodes.count;
  filter_log(FILTER_LOG, "|||| m_nnodecomponents : %10d\n", m_nnodecomponents);
  if (!ucdbin_section_begin(f, nodes, "node", "mn_", true)) return false;
  if (nodes.count > 0) {
    m_datatype = nodes.datatype;
    if (!read_section_headers(f, nodes, "node", true)) return false;
  }
  m_nnodekinds = nodes.kinds;
  filter_log(FILTER_LOG, "|||| m_nnodekinds      : %10d\n", m_nnodekinds);
  if (nodes.count > 0 && !skip_section_values(f, nodes, nnodes)) return false;

  if (!f.read_int(elems.count, "element component count")) return false;
  m_nelemcomponents = elems.count;
  filter_log(FILTER_LOG, "|||| m_nelemcomponents : %10d\n", m_nelemcomponents);
  if (!ucdbin_section_begin(f, elems, "element", "me_", true)) return false;
  if (elems.count > 0) {
    m_datatype = elems.datatype;
    if (!read_section_headers(f, elems, "element", true)) return false;
  }
  m_nelemkinds = elems.kinds;
  // The element values are read per step; here only their size is checked.
  if (!ucdbin_section_fits(f, elems, nelements, "element")) return false;

  if (int64_t(m_nnodekinds) + m_nelemkinds > std::numeric_limits<int32_t>::max()) {
    f.fail("%lld value kinds, more than this program can hold.\n",
           static_cast<long long>(int64_t(m_nnodekinds) + m_nelemkinds));
    return false;
  }
  m_ncomponents = m_nnodecomponents + m_nelemcomponents;
  m_nkinds = m_nnodekinds + m_nelemkinds;
  filter_log(FILTER_LOG, "|||| m_nelemkinds      : %10d\n", m_nelemkinds);
  filter_log(FILTER_LOG, "|||| m_ncomponents     : %10d\n", m_ncomponents);
  filter_log(FILTER_LOG, "|||| m_nkinds          : %10d\n", m_nkinds);

  if (m_ncomponents > 0) {
    if (!alloc_array(m_names, size_t(m_ncomponents), "m_names") ||
        !alloc_array(m_units, size_t(m_ncomponents), "m_units") ||
        !alloc_array(m_veclens, size_t(m_ncomponents), "m_veclens") ||
        !alloc_array(m_nullflags, size_t(m_nkinds), "m_nullflags") ||
        !alloc_array(m_nulldatas, size_t(m_nkinds), "m_nulldatas"))
      return false;
    ucdbin_store_section(nodes, 0, 0);
    ucdbin_store_section(elems, m_nnodecomponents, m_nnodekinds);
  }

  return true;
}

int read_ucdbin_geom() {
  m_step_str = format_step(Fparam.start_step);
  filename = step_file_name(Fparam.start_step);
  UcdBinFile f;
  if (!f.open(filename)) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s .\n", filename.c_str());
    filter_log_reason(err);
    return 255;
  }
  int32_t first = 0;
  if (!f.raw(&first, 4, "first record")) return 255;
  filter_log(FILTER_LOG, "|||| headder           : %10d\n", first);
  m_headfoot = first == 7 ? 1 : 0;
  f.set_headfoot(m_headfoot);
  if (!f.seek(0)) return 255;
  filter_log(FILTER_LOG, "|||| filename          : %s\n", filename.c_str());
  filter_log(FILTER_LOG, "|||| m_headfoot        : %10d\n", m_headfoot);
  if (!read_geom(f)) return 255;
  return f.close() ? 0 : 255;
}
