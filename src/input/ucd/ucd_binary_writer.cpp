// Writer of one element type's share of a mixed mesh as a UCD binary step
// file without record markers: its nodes renumbered from 1, its elements,
// and every value kind of the step written as node data.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_binary.h"
#include "input/ucd/ucd_binary_internal.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

namespace {

// Output buffer flushed to the file in large blocks.
class BlockWriter {
 public:
  // Allocates the buffer; false when there is no memory for it.
  bool ready() { return try_alloc(buf_, kBlock); }
  void attach(FILE* fp) { fp_ = fp; }
  void bytes(const void* p, size_t n) {
    if (!ok_) return;
    if (used_ + n > kBlock) flush();
    if (n >= kBlock) {
      ok_ = std::fwrite(p, 1, n, fp_) == n;
      return;
    }
    std::memcpy(buf_.data() + used_, p, n);
    used_ += n;
  }
  void i32(int32_t v) { bytes(&v, 4); }
  void f32(float v) { bytes(&v, 4); }
  // `s` cut or blank-padded to exactly n bytes (n at most 70).
  void text(const std::string& s, size_t n) {
    char field[70];
    std::memset(field, ' ', n);
    std::memcpy(field, s.data(), s.size() < n ? s.size() : n);
    bytes(field, n);
  }
  bool flush() {
    if (ok_ && used_ > 0) ok_ = std::fwrite(buf_.data(), 1, used_, fp_) == used_;
    used_ = 0;
    return ok_;
  }
  // Room for `n` bytes (at most kBlock) at the end of the buffer, which the
  // caller fills; they count as written.
  char* space(size_t n) {
    if (used_ + n > kBlock) flush();
    char* p = buf_.data() + used_;
    used_ += n;
    return p;
  }
  // Writes count items of `item` bytes (at most kBlock) that fill(dst,
  // first, n) puts into the buffer n at a time.
  template <class F>
  void items(size_t count, size_t item, F&& fill) {
    const size_t group = kBlock / item;
    for (size_t first = 0; first < count;) {
      const size_t n = count - first < group ? count - first : group;
      fill(space(n * item), first, n);
      first += n;
    }
  }

  static constexpr size_t kBlock = size_t(1) << 20;

 private:
  FILE* fp_ = nullptr;
  std::vector<char> buf_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Elements grouped by type, built in one pass over the mesh and kept for
// every type and step of a splitting pass: the element indices of each type
// in mesh order and where each element's nodes start in m_connections. The
// key fields tell whether the mesh has changed since it was built.
struct TypeIndex {
  unsigned generation = 0;
  const char* types = nullptr;
  int nelements = -1;
  const int* connections = nullptr;
  size_t connectsize = 0;
  const int* table = nullptr;
  std::vector<int> start;        // per type code, into elems (ntypes + 1 entries)
  std::vector<int> elems;        // element indices, grouped by type
  std::vector<size_t> conn_off;  // first connection entry of each listed element
  bool built = false;
};
TypeIndex g_type_index;

bool type_index_current(const int* nn) {
  const TypeIndex& x = g_type_index;
  return x.built && x.generation == m_mesh_generation && x.types == m_elemtypes.data() && x.nelements == m_nelements &&
         x.connections == m_connections.data() && x.connectsize == m_connections.size() && x.table == nn;
}

// Groups the mesh's elements by type. False after a message when an element
// has a type without a node count.
bool build_type_index(const int* nn, int ntypes) {
  TypeIndex& x = g_type_index;
  x.built = false;
  const size_t ne = static_cast<size_t>(m_nelements > 0 ? m_nelements : 0);
  if (!alloc_array(x.start, size_t(ntypes) + 1, "element types") || !alloc_array(x.elems, ne, "element types") ||
      !alloc_array(x.conn_off, ne, "element types"))
    return false;
  for (size_t e = 0; e < ne; ++e) {
    const int code = static_cast<unsigned char>(m_elemtypes[e]);
    if (code >= ntypes || nn[code] <= 0) {
      filter_log(FILTER_ERR, "%s: element %zu has type %d, which has no node count.\n", filename.c_str(), e + 1, code);
      return false;
    }
    ++x.start[size_t(code) + 1];
  }
  for (int t = 0; t < ntypes; ++t) x.start[size_t(t) + 1] += x.start[size_t(t)];
  std::vector<int> fill;
  if (!alloc_array(fill, size_t(ntypes), "element types")) return false;
  std::copy(x.start.begin(), x.start.end() - 1, fill.begin());
  size_t off = 0;
  for (size_t e = 0; e < ne; ++e) {
    const int code = static_cast<unsigned char>(m_elemtypes[e]);
    const int at = fill[size_t(code)]++;
    x.elems[size_t(at)] = static_cast<int>(e);
    x.conn_off[size_t(at)] = off;
    off += size_t(nn[code]);
  }
  x.generation = m_mesh_generation;
  x.types = m_elemtypes.data();
  x.nelements = m_nelements;
  x.connections = m_connections.data();
  x.connectsize = m_connections.size();
  x.table = nn;
  x.built = true;
  return true;
}

// Materials and local connections of elements first..end-1 of the type's
// list into `materials` and `conns`. False when an element's connections
// lie outside m_connections or use a node without a local number; the
// cause is reported unless `quiet`.
bool collect_range(int type, int nnodes, int per, size_t first, size_t end, int* materials, int* conns, bool quiet) {
  const TypeIndex& x = g_type_index;
  const size_t base = size_t(x.start[size_t(type)]);
  for (size_t m = first; m < end; ++m) {
    const int e = x.elems[base + m];
    const size_t off = x.conn_off[base + m];
    if (off + size_t(per) > m_connections.size()) return false;
    materials[m] = m_materials[size_t(e)];
    int* out = conns + m * size_t(per);
    for (int i = 0; i < per; ++i) {
      const int node = m_connections[off + size_t(i)];
      const int local = node >= 1 && node <= m_nnodes ? m_nodes_trans[size_t(node - 1)] : 0;
      if (local < 1 || local > nnodes) {
        if (!quiet)
          filter_log(FILTER_ERR, "%s: element %d uses node %d, which has no number among the %d nodes of type %d.\n",
                     filename.c_str(), e + 1, node, nnodes, type);
        return false;
      }
      out[i] = local;
    }
  }
  return true;
}

// The type's elements in mesh order: their materials and their connections
// as local node numbers. False after a message when the counts or node
// numbers do not agree with the caller's lists. The elements are shared
// out over the threads; when any part fails, the plain loop runs again and
// reports the first fault in element order.
bool collect_elements(int type, int nelems, int nnodes, const int* nn, int ntypes, std::vector<int>& materials,
                      std::vector<int>& conns) {
  if (!type_index_current(nn) && !build_type_index(nn, ntypes)) return false;
  const TypeIndex& x = g_type_index;
  const int per = nn[type];
  if (!alloc_array_mapped(materials, size_t(nelems), "materials")) return false;
  if (!alloc_array_mapped(conns, size_t(nelems) * size_t(per), "connections")) return false;
  const size_t first = size_t(x.start[size_t(type)]), count = size_t(x.start[size_t(type) + 1]) - first;
  if (count <= size_t(nelems)) {
    const unsigned k = parallel_chunks(int64_t(count), int64_t(1) << 15);
    if (k > 1) {
      std::vector<char> ok(k, 0);
      parallel_for_chunks(int64_t(count), k, [&](int64_t b, int64_t e, unsigned c) {
        ok[c] = collect_range(type, nnodes, per, size_t(b), size_t(e), materials.data(), conns.data(), true);
      });
      if (std::find(ok.begin(), ok.end(), 0) == ok.end()) {
        if (count != size_t(nelems)) {
          filter_log(FILTER_ERR, "%s: %zu elements of type %d, expected %d.\n", filename.c_str(), count, type, nelems);
          return false;
        }
        return true;
      }
    }
  }
  for (size_t m = 0; m < count; ++m) {
    const size_t off = x.conn_off[first + m];
    if (m == size_t(nelems) || off + size_t(per) > m_connections.size()) {
      filter_log(FILTER_ERR, "%s: more elements of type %d than the %d expected.\n", filename.c_str(), type, nelems);
      return false;
    }
    if (!collect_range(type, nnodes, per, m, m + 1, materials.data(), conns.data(), false)) return false;
  }
  if (count != size_t(nelems)) {
    filter_log(FILTER_ERR, "%s: %zu elements of type %d, expected %d.\n", filename.c_str(), count, type, nelems);
    return false;
  }
  return true;
}

bool write_records(BlockWriter& w, int step, int type, int nelems, int nnodes, int offset,
                   const std::vector<int>& materials, const std::vector<int>& conns) {
  w.bytes("AVS UCD", 7);
  w.f32(1.0f);
  w.bytes(m_title, sizeof m_title);
  w.i32(step);
  w.f32(m_step_time);
  w.i32(nnodes);
  w.i32(1);
  const int* nodes = m_subvolume_nodes.data() + offset;
  const float* xyz = m_coords.data();
  w.items(size_t(nnodes), 16, [&](char* dst, size_t first, size_t n) {
    for (size_t i = 0; i < n; ++i, dst += 16) {
      const int32_t id = static_cast<int32_t>(first + i) + 1;
      std::memcpy(dst, &id, 4);
      std::memcpy(dst + 4, xyz + 3 * size_t(nodes[first + i]), 12);
    }
  });
  w.i32(nelems);
  w.items(size_t(nelems), 4, [](char* dst, size_t first, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int32_t id = static_cast<int32_t>(first + i) + 1;
      std::memcpy(dst + 4 * i, &id, 4);
    }
  });
  w.bytes(materials.data(), 4 * materials.size());
  std::vector<char> types(size_t(nelems), static_cast<char>(type));
  w.bytes(types.data(), types.size());
  w.bytes(conns.data(), 4 * conns.size());

  // Every kind, element kinds included, becomes node data.
  w.i32(m_ncomponents);
  if (m_ncomponents > 0) {
    w.i32(1);
    int kind = 0;
    for (int c = 0; c < m_ncomponents; ++c) {
      w.text(m_names[c], 16);
      w.text(m_units[c], 16);
      w.i32(m_veclens[c]);
      w.i32(m_veclens[c] > 0 ? m_nullflags[kind] : 0);
      w.f32(m_veclens[c] > 0 ? m_nulldatas[kind] : 0.0f);
      kind += m_veclens[c];
    }
    // Components of vector length 0 only: the rows are empty and there is
    // no value array to point into.
    const size_t row = 4 * size_t(m_nkinds);
    if (m_nkinds > 0 && row <= BlockWriter::kBlock) {
      const float* values = m_values.data();
      w.items(size_t(nnodes), row, [&](char* dst, size_t first, size_t n) {
        for (size_t i = 0; i < n; ++i)
          std::memcpy(dst + i * row, values + size_t(nodes[first + i]) * size_t(m_nkinds), row);
      });
    } else if (m_nkinds > 0) {
      for (int i = 0; i < nnodes; ++i) w.bytes(&m_values[size_t(nodes[i]) * size_t(m_nkinds)], row);
    }
  }
  w.i32(0);
  return w.flush();
}

// Checks the caller's arguments against the state before anything is read.
bool check_arguments(int type, int nelems, int nnodes, int offset, int ntypes) {
  bool ok = type >= 0 && type < ntypes && nelems >= 0 && nnodes >= 0 && offset >= 0 &&
            size_t(offset) + size_t(nnodes) <= m_subvolume_nodes.size() && m_nodes_trans.size() >= size_t(m_nnodes) &&
            m_elemtypes.size() >= size_t(m_nelements) && m_materials.size() >= size_t(m_nelements) &&
            m_coords.size() >= 3 * size_t(m_nnodes);
  if (ok && m_ncomponents > 0)
    ok = m_values.size() >= size_t(m_nnodes) * size_t(m_nkinds) && m_names.size() >= size_t(m_ncomponents) &&
         m_units.size() >= size_t(m_ncomponents) && m_veclens.size() >= size_t(m_ncomponents) &&
         m_nullflags.size() >= size_t(m_nkinds) && m_nulldatas.size() >= size_t(m_nkinds);
  for (int i = 0; ok && i < nnodes; ++i) {
    const int node = m_subvolume_nodes[size_t(offset) + size_t(i)];
    ok = node >= 0 && node < m_nnodes;
  }
  if (!ok)
    filter_log(FILTER_ERR, "%s: the mesh state does not match type %d with %d elements and %d nodes at %d.\n",
               filename.c_str(), type, nelems, nnodes, offset);
  return ok;
}

}  // namespace

int write_ucdbin(int step, int type, int nelems, int nnodes, int offset) {
  m_step_str = format_step(step);
  char code[16];
  std::snprintf(code, sizeof code, "%02d-", type);
  filename = Fparam.out_dir + "/" + code + Fparam.out_prefix + m_step_str + Fparam.in_suffix;
  filter_log(FILTER_LOG, "|||| filename          : %s\n", filename.c_str());

  // The node counts of the table the element codes index.
  const int* nn = m_type_nnodes ? m_type_nnodes : ucd_type_nnodes;
  const int ntypes = m_type_nnodes == vtk_type_nnodes ? 20 : 15;
  if (!check_arguments(type, nelems, nnodes, offset, ntypes)) return 255;
  std::vector<int> materials, conns;
  if (!collect_elements(type, nelems, nnodes, nn, ntypes, materials, conns)) return 255;

  BlockWriter w;
  if (!w.ready()) {
    filter_log(FILTER_ERR, "can not allocate memory(write buffer).\n");
    return 255;
  }
  FILE* fp = std::fopen(filename.c_str(), "wb");
  if (!fp) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", filename.c_str());
    filter_log_reason(err);
    return 255;
  }
  w.attach(fp);
  const bool written = write_records(w, step, type, nelems, nnodes, offset, materials, conns);
  const bool closed = std::fclose(fp) == 0;
  if (!written || !closed) {
    filter_log(FILTER_ERR, "%s: write failed (disk full?).\n", filename.c_str());
    return 255;
  }
  return 0;
}

void write_ucdbin_release() {
  TypeIndex& x = g_type_index;
  x.built = false;
  std::vector<int>().swap(x.start);
  std::vector<int>().swap(x.elems);
  std::vector<size_t>().swap(x.conn_off);
}
