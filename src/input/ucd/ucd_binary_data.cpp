// Variable reader of UCD binary step files: refreshes the header and, when
// the step file repeats it, the node part of the geometry; fills m_values
// from the node and element data sections and records the step's ranges.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_binary.h"
#include "input/ucd/ucd_binary_internal.h"
#include "input/ucd/ucd_binary_record.h"
#include "input/ucd/ucd_binary_slice.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"
#include "state/node_id_map.h"

namespace {

// Size of records 6 to 13 (the geometry part) in a file with headfoot h.
int64_t geometry_size(int h) {
  const int64_t n = m_nnodes, ne = m_nelements;
  int64_t size = 8 + 16 * h;
  size += 16 * n + (m_desctype == 1 ? 8 * n * h : 32 * h);
  size += 4 + 8 * h;
  size += 2 * (4 * ne + 8 * h);
  size += ne + 8 * h;
  size += 4 * int64_t(m_connectsize) + 8 * h;
  return size;
}

// Reads the repeated geometry part: node ids and coordinates are taken,
// the element records are passed over.
// The head of a step file's repeated node block: its node count and
// desc_type against the geometry file's (logged with `log`), and room for
// the block.
bool repeated_node_head(UcdBinFile& f, int64_t nnodes_expected, bool log) {
  int32_t nnodes = 0, desctype = 0;
  if (!f.read_int(nnodes, "nnodes") || !f.read_int(desctype, "desc_type")) return false;
  if (log) {
    filter_log(FILTER_LOG, "|||+ nnodes            : %10d\n", nnodes);
    filter_log(FILTER_LOG, "|||+ desc_type         : %10d\n", desctype);
  }
  if (nnodes != nnodes_expected) {
    f.fail("holds %d nodes, the geometry file %lld.\n", nnodes, static_cast<long long>(nnodes_expected));
    return false;
  }
  if ((desctype == 1) != (m_desctype == 1)) {
    f.fail("node block has desc_type %d, the geometry file's has %d.\n", desctype, m_desctype);
    return false;
  }
  return ucdbin_node_block_fits(f, m_desctype, nnodes_expected);
}

// Passes over a node block of n nodes.
bool skip_node_block(UcdBinFile& f, int64_t n) {
  return m_desctype == 1 ? f.skip(n, 16, "node record")
                         : f.skip(1, 4 * n, "node ids") && f.skip(3, 4 * n, "node coordinates");
}

// The repeated element block: its count against the geometry file's, then
// passed over.
bool skip_repeated_elements(UcdBinFile& f, int64_t ne, int64_t connectsize) {
  int32_t nelements = 0;
  if (!f.read_int(nelements, "nelements")) return false;
  if (nelements != ne) {
    f.fail("holds %d elements, the geometry file %lld.\n", nelements, static_cast<long long>(ne));
    return false;
  }
  return f.skip(2, 4 * ne, "element ids and materials") && f.skip(1, ne, "element types") &&
         f.skip(1, 4 * connectsize, "connections");
}

bool read_geometry_part(UcdBinFile& f) {
  if (!repeated_node_head(f, m_nnodes, true)) return false;
  // The first step's file is the geometry file, whose node block the
  // arrays hold already while the file is unchanged; it is passed over.
  UcdNodeSource& source = g_ucd_node_source;
  UcdBinFile::Stamp now;
  const bool same = source.known && f.stamp(now) && now == source.stamp && f.pos() == source.offset &&
                    f.headfoot() == source.headfoot && m_desctype == source.desctype && m_nnodes == source.nnodes &&
                    m_ids.size() == size_t(m_nnodes) && m_coords.size() == 3 * size_t(m_nnodes);
  source.known = false;
  if (same) {
    if (!skip_node_block(f, m_nnodes)) return false;
  } else {
    mesh_replaced();
    if (m_ids.size() != size_t(m_nnodes) && !alloc_array_mapped(m_ids, size_t(m_nnodes), "ids")) return false;
    if (m_coords.size() != 3 * size_t(m_nnodes) && !alloc_array_mapped(m_coords, 3 * size_t(m_nnodes), "coords"))
      return false;
    if (!ucdbin_read_nodes(f, m_desctype)) return false;
  }
  if (ucdbin_first_unnumbered(m_ids.data(), m_nnodes) >= 0) {
    Fparam.nodesearch = 1;
    filter_log(FILTER_LOG, "  Fparam.nodesearch : %d\n", 1);
  }
  ucdbin_bounding_box("|||+  ");
  return skip_repeated_elements(f, m_nelements, m_connectsize);
}

// Reads a section's headers and checks them against the geometry file's
// description starting at component `comp0`.
bool read_headers(UcdBinFile& f, UcdSection& sec, const char* entity, int comp0, bool log_names) {
  for (int i = 0; i < sec.count; ++i) {
    if (!ucdbin_read_header(f, sec, i, entity)) return false;
    if (sec.veclens[i] != m_veclens[comp0 + i]) {
      f.fail("%s component %d has vector length %d, the geometry file's has %d.\n", entity, i, sec.veclens[i],
             m_veclens[comp0 + i]);
      return false;
    }
    if (log_names && sec.datatype == 1)
      filter_log(FILTER_LOG, "||||  component_name    : %.16s\n", sec.names[i].c_str());
  }
  return true;
}

// Section count check shared by the node and element sections.
bool check_count(UcdBinFile& f, const UcdSection& sec, const char* entity, int expected) {
  if (sec.count != expected) {
    if (sec.count < 0)
      f.fail("negative %s component count %d.\n", entity, sec.count);
    else
      f.fail("has %d %s components, the geometry file %d.\n", sec.count, entity, expected);
    return false;
  }
  return true;
}

// The entities of a section and the rows of them that are kept: rows
// first .. first + count - 1 of the nent entities (all of them, unless a
// process of several reads its slice).
struct ROWS {
  int64_t nent = 0, first = 0, count = 0;
  bool all() const { return first == 0 && count == nent; }
  bool keeps(int64_t row) const { return row >= first && row < first + count; }
};

// Items first .. first + count - 1 of a record of nent items of 4 bytes at
// the reading position, handed to use(items, first_kept_index, n) in pieces;
// the position ends after the record.
template <class F>
bool record_slice(UcdBinFile& f, const ROWS& rows, const char* what, F&& use) {
  if (!f.fits(1, 4 * rows.nent, what)) return false;
  const int64_t start = f.pos(), at = start + 4 * f.headfoot() + 4 * rows.first;
  constexpr int64_t kPiece = int64_t(1) << 20;
  std::vector<char> buf;
  for (int64_t done = 0; done < rows.count;) {
    const int64_t n = rows.count - done < kPiece ? rows.count - done : kPiece;
    if (buf.size() < 4 * size_t(n) && !alloc_array(buf, 4 * size_t(n), "values")) return false;
    if (!f.peek(buf.data(), 4 * size_t(n), at + 4 * done)) {
      f.fail("%s: can not read bytes %lld to %lld.\n", what, static_cast<long long>(at + 4 * done),
             static_cast<long long>(at + 4 * (done + n)));
      return false;
    }
    use(buf.data(), done, size_t(n));
    done += n;
  }
  return f.seek(start + f.span(1, 4 * rows.nent));
}

// Reads a section's values into `dst`: the kept rows of `stride` floats,
// the section's kinds at columns col0 onwards. Sparse records name
// entities by id; `locate` turns an id into a row of all nent or returns -1
// when none matches.
template <class Locate>
bool read_values(UcdBinFile& f, const UcdSection& sec, const char* entity, float* dst, const ROWS& rows, size_t stride,
                 int col0, Locate&& locate) {
  const int K = sec.kinds;
  const int64_t nent = rows.nent;
  const char* what = entity[0] == 'n' ? "node value record" : "element value record";
  if (sec.datatype == 1 && f.headfoot() == 0 && col0 == 0 && stride == size_t(K) && rows.all()) {
    // Rows of exactly K floats back to back: the records are the array.
    return f.record(dst, 4 * size_t(nent) * size_t(K), what, 4 * size_t(K));
  }
  if (sec.datatype == 1) {
    if (!f.fits(nent, 4 * int64_t(K), what)) return false;
    if (rows.first > 0 && !f.skip(rows.first, 4 * int64_t(K), what)) return false;
    const bool ok = f.records_par(rows.count, 4 * size_t(K), what, [&](const char* p, int64_t j) {
      // Components of vector length 0 give empty rows and no value array.
      if (K > 0) std::memcpy(dst + size_t(j) * stride + col0, p, 4 * size_t(K));
    });
    const int64_t after = nent - rows.first - rows.count;
    return ok && (after == 0 || f.skip(after, 4 * int64_t(K), what));
  }
  if (sec.datatype == 2 && !rows.all()) {
    for (int l = 0; l < K; ++l) {
      float* col = dst ? dst + col0 + l : nullptr;
      bool ok = record_slice(f, rows, what, [&](const char* p, int64_t first, size_t n) {
        for (size_t i = 0; i < n; ++i) std::memcpy(col + size_t(first + int64_t(i)) * stride, p + 4 * i, 4);
      });
      if (!ok) return false;
    }
    return true;
  }
  if (sec.datatype == 2) {
    for (int l = 0; l < K; ++l) {
      // Without entities there is no value array, and the records are empty.
      float* col = dst ? dst + col0 + l : nullptr;
      bool ok = f.record_pieces_par(nent, 4, what, [&](const char* p, int64_t first, size_t n) {
        for (size_t i = 0; i < n; ++i) std::memcpy(col + size_t(first + int64_t(i)) * stride, p + 4 * i, 4);
      });
      if (!ok) return false;
    }
    return true;
  }
  int O = col0;
  std::vector<int> ids;
  for (int c = 0; c < sec.count; ++c) {
    const int v = sec.veclens[c];
    int32_t n = 0;
    if (!f.read_int(n, "value count")) return false;
    if (n < 0) {
      f.fail("%s values of component %d: negative count %d.\n", entity, c, n);
      return false;
    }
    auto clear = [&](int col) {
      const float null = sec.nulldatas[c];
      for (int64_t j = 0; j < rows.count; ++j) dst[size_t(j) * stride + col] = null;
    };
    auto bad_id = [&](int32_t id) {
      f.fail("%s values of component %d: %s id %d matches no %s.\n", entity, c, entity, id, entity);
      return false;
    };
    if (sec.datatype == 3) {
      for (int l = 0; l < v; ++l) clear(O + l);
      bool ok = f.records(n, 4 * (size_t(v) + 1), what, [&](const char* p, int64_t) {
        int32_t id;
        std::memcpy(&id, p, 4);
        const int64_t row = locate(id);
        if (row < 0) return bad_id(id);
        if (rows.keeps(row)) std::memcpy(dst + size_t(row - rows.first) * stride + O, p + 4, 4 * size_t(v));
        return true;
      });
      if (!ok) return false;
    } else {
      if (!f.fits(1, 4 * int64_t(n), "value ids")) return false;
      if (!alloc_array(ids, size_t(n), "values")) return false;
      if (!f.record(ids.data(), 4 * size_t(n), "value ids", 4)) return false;
      // Each id becomes its kept row, or -1.
      for (int32_t& id : ids) {
        const int64_t row = locate(id);
        if (row < 0) return bad_id(id);
        id = rows.keeps(row) ? static_cast<int>(row - rows.first) : -1;
      }
      for (int l = 0; l < v; ++l) {
        clear(O + l);
        float* col = dst ? dst + O + l : nullptr;
        bool ok = f.record_pieces(n, 4, what, [&](const char* p, int64_t first, size_t cnt) {
          for (size_t i = 0; i < cnt; ++i)
            if (const int row = ids[size_t(first) + i]; row >= 0) std::memcpy(col + size_t(row) * stride, p + 4 * i, 4);
        });
        if (!ok) return false;
      }
    }
    O += v;
  }
  return true;
}

// Element id to the position of the first element with that id.
struct ElementLocator {
  bool identity = true;  // ids are 1..m_nelements in order
  NodeIdMap pos;         // the same open-addressing map as for node ids

  bool build() {
    for (int e = 0; e < m_nelements && identity; ++e) identity = m_elemids[e] == e + 1;
    if (identity) return true;
    if (!pos.build(m_elemids.data(), m_nelements)) {
      filter_log(FILTER_ERR, "can not allocate memory(values).\n");
      return false;
    }
    return true;
  }
  int64_t operator()(int32_t id) const {
    if (identity) return id >= 1 && id <= m_nelements ? id - 1 : -1;
    return pos.find(id);
  }
};

// Averages the element values (`table`, m_nelemkinds per element) onto
// nodes first..end-1 through the node-to-element lists, leaving out null
// values. `sum` and `cnt` hold m_nelemkinds entries. When a list is broken
// the cause is reported (unless `quiet`) and false returned.
bool average_nodes(UcdBinFile& f, const std::vector<float>& table, int64_t first, int64_t end, float* sum, int* cnt,
                   bool quiet) {
  const int K = m_nelemkinds;
  const int* flags = m_nullflags.data() + m_nnodekinds;
  const float* nulls = m_nulldatas.data() + m_nnodekinds;
  for (int64_t jj = first; jj < end; ++jj) {
    const int j = static_cast<int>(jj);
    std::fill(sum, sum + K, 0.0f);
    std::fill(cnt, cnt + K, 0);
    const int64_t a = m_elem_in_node_addr[j], num = m_elem_in_node_num[j];
    if (a < 0 || num < 0 || size_t(a + num) > m_elem_in_node.size()) {
      if (!quiet) f.fail("node %d has a broken node-to-element list.\n", j + 1);
      return false;
    }
    for (int64_t i = 0; i < num; ++i) {
      const int e = m_elem_in_node[size_t(a + i)];
      if (e < 1 || e > m_nelements) {
        if (!quiet) f.fail("node %d lists element %d, outside 1 to %d.\n", j + 1, e, m_nelements);
        return false;
      }
      const float* row = table.data() + size_t(e - 1) * size_t(K);
      for (int k = 0; k < K; ++k) {
        if (flags[k] == 0 || row[k] != nulls[k]) {
          sum[k] += row[k];
          ++cnt[k];
        }
      }
    }
    float* out = m_values.data() + size_t(j) * size_t(m_nkinds) + m_nnodekinds;
    for (int k = 0; k < K; ++k) out[k] = cnt[k] ? sum[k] / float(cnt[k]) : nulls[k];
  }
  return true;
}

// Averages the element values onto all nodes; the nodes are shared out
// over the threads, every node's row being its own. When any part fails,
// the plain loop runs again and reports the first broken list.
bool average_onto_nodes(UcdBinFile& f, const std::vector<float>& table) {
  const int K = m_nelemkinds;
  if (m_elem_in_node_num.size() < size_t(m_nnodes) || m_elem_in_node_addr.size() < size_t(m_nnodes)) {
    f.fail("element data need the node-to-element lists, which are not built.\n");
    return false;
  }
  const unsigned k = parallel_chunks(m_nnodes, int64_t(1) << 14);
  std::vector<float> sums;
  std::vector<int> cnts;
  if (k > 1 && try_alloc(sums, size_t(k) * size_t(K)) && try_alloc(cnts, size_t(k) * size_t(K))) {
    std::vector<char> ok(k, 0);
    parallel_for_chunks(m_nnodes, k, [&](int64_t b, int64_t e, unsigned c) {
      ok[c] =
          average_nodes(f, table, b, e, sums.data() + size_t(c) * size_t(K), cnts.data() + size_t(c) * size_t(K), true);
    });
    if (std::find(ok.begin(), ok.end(), 0) == ok.end()) return true;
  }
  std::vector<float> sum;
  std::vector<int> cnt;
  if (!alloc_array(sum, size_t(K), "values") || !alloc_array(cnt, size_t(K), "values")) return false;
  return average_nodes(f, table, 0, m_nnodes, sum.data(), cnt.data(), false);
}

// Minimum, maximum and null description of every kind for this step.
bool record_ranges(UcdBinFile& f, int step) {
  const int64_t r = int64_t(step - Fparam.start_step) * m_nkinds;
  const size_t end = size_t(r) + size_t(m_nkinds);
  if (r < 0 || m_value_min.size() < end || m_value_max.size() < end || mt_nullflag.size() < end ||
      mt_nulldata.size() < end) {
    f.fail("step %d is outside the step range set up for the value ranges.\n", step);
    return false;
  }
  const int K = m_nkinds;
  float* vmin = m_value_min.data() + r;
  float* vmax = m_value_max.data() + r;
  for (int k = 0; k < K; ++k) {
    if (m_nullflags[k]) {
      vmin[k] = FLT_MAX;
      vmax[k] = -FLT_MAX;
    } else if (m_nnodes > 0) {
      vmin[k] = vmax[k] = m_values[k];
    }
  }
  // One pass over the node rows; per kind a running minimum and maximum
  // that a value replaces only when strictly smaller (larger). The rows
  // are shared out over the threads: every chunk starts from the same
  // initial values, and the chunks' results are folded in chunk order by
  // the same rule, which gives the plain loop's result exactly (the first
  // of equal extremes, NaN values passed over).
  std::vector<char> skip_null(static_cast<size_t>(K));
  for (int k = 0; k < K; ++k) skip_null[size_t(k)] = m_nullflags[size_t(k)] != 0;
  const float* nulls = m_nulldatas.data();
  const char* sn = skip_null.data();
  // Kind after kind over blocks of rows that stay in the cache, with the
  // running values in registers; every kind still sees its rows in order.
  auto scan = [&](int64_t b, int64_t e, float* l, float* u) {
    if (K <= 0) return;
    const int64_t block = std::max<int64_t>(1, 4096 / K);
    for (int64_t j0 = b; j0 < e; j0 += block) {
      const int64_t n = e - j0 < block ? e - j0 : block;
      const float* rows = m_values.data() + size_t(j0) * size_t(K);
      for (int k = 0; k < K; ++k) {
        const float* p = rows + k;
        float lk = l[k], uk = u[k];
        if (sn[k]) {
          const float null = nulls[k];
          for (int64_t j = 0; j < n; ++j) {
            const float v = p[j * K];
            if (v == null) continue;
            lk = v < lk ? v : lk;
            uk = v > uk ? v : uk;
          }
        } else {
          // Four running pairs over the four quarters of the block, all
          // starting from the running values and folded in order, as the
          // chunks are: the same result, without one long chain of
          // dependent comparisons.
          const int64_t q = n / 4;
          float l0 = lk, l1 = lk, l2 = lk, l3 = lk, u0 = uk, u1 = uk, u2 = uk, u3 = uk;
          for (int64_t j = 0; j < q; ++j) {
            const float v0 = p[j * K], v1 = p[(q + j) * K], v2 = p[(2 * q + j) * K], v3 = p[(3 * q + j) * K];
            l0 = v0 < l0 ? v0 : l0;
            u0 = v0 > u0 ? v0 : u0;
            l1 = v1 < l1 ? v1 : l1;
            u1 = v1 > u1 ? v1 : u1;
            l2 = v2 < l2 ? v2 : l2;
            u2 = v2 > u2 ? v2 : u2;
            l3 = v3 < l3 ? v3 : l3;
            u3 = v3 > u3 ? v3 : u3;
          }
          for (int64_t j = 4 * q; j < n; ++j) {
            const float v = p[j * K];
            l3 = v < l3 ? v : l3;
            u3 = v > u3 ? v : u3;
          }
          for (const float x : {l0, l1, l2, l3}) lk = x < lk ? x : lk;
          for (const float x : {u0, u1, u2, u3}) uk = x > uk ? x : uk;
        }
        l[k] = lk;
        u[k] = uk;
      }
    }
  };
  const unsigned nch = K > 0 ? parallel_chunks(m_nnodes, std::max<int64_t>(1, (int64_t(1) << 16) / K)) : 1;
  std::vector<float> lo, hi;
  // Every chunk's running values on cache lines of their own.
  const size_t slot = (size_t(K) + 15) / 16 * 16;
  if (nch > 1 && try_alloc(lo, size_t(nch) * slot) && try_alloc(hi, size_t(nch) * slot)) {
    for (unsigned c = 0; c < nch; ++c) {
      std::copy(vmin, vmin + K, lo.begin() + c * slot);
      std::copy(vmax, vmax + K, hi.begin() + c * slot);
    }
    parallel_for_chunks(m_nnodes, nch, [&](int64_t b, int64_t e, unsigned c) {
      scan(b, e, lo.data() + c * slot, hi.data() + c * slot);
    });
    for (unsigned c = 0; c < nch; ++c) {
      const float* l = lo.data() + c * slot;
      const float* u = hi.data() + c * slot;
      for (int k = 0; k < K; ++k) {
        vmin[k] = l[k] < vmin[k] ? l[k] : vmin[k];
        vmax[k] = u[k] > vmax[k] ? u[k] : vmax[k];
      }
    }
  } else {
    lo.assign(vmin, vmin + K);
    hi.assign(vmax, vmax + K);
    scan(0, m_nnodes, lo.data(), hi.data());
    std::copy(lo.begin(), lo.end(), vmin);
    std::copy(hi.begin(), hi.end(), vmax);
  }
  for (int k = 0; k < K; ++k) {
    mt_nullflag[size_t(r) + k] = m_nullflags[k];
    mt_nulldata[size_t(r) + k] = m_nulldatas[k];
  }
  return true;
}

// The head of a step file, logged.
bool read_step_head(UcdBinFile& f) {
  char keyword[8] = {};
  float version = 0;
  if (!f.record(keyword, 7, "keyword") || !f.read_float(version, "version") ||
      !f.record(m_title, sizeof m_title, "title") || !f.read_int(m_stepno, "step_no") ||
      !f.read_float(m_step_time, "step_time"))
    return false;
  filter_log(FILTER_LOG, "|||+ keyword           : %s\n", keyword);
  filter_log(FILTER_LOG, "|||+ version           : %10.3f\n", version);
  filter_log(FILTER_LOG, "|||+ step_no           : %10d\n", m_stepno);
  filter_log(FILTER_LOG, "|||+ step_time         : %10.3f\n", m_step_time);
  return true;
}

// Whether the file of `step` repeats the geometry part before its values.
bool repeats_geometry(const UcdBinFile& f, int step) {
  return step == Fparam.start_step || f.size() == m_filesize || f.headfoot() != m_headfoot;
}

// The node and element sections of a step: the kept node rows into
// node_dst (rows of m_nkinds), the kept element rows into `table` (rows of
// m_nelemkinds, made here when the mesh has element components).
template <class Locate>
bool read_step_sections(UcdBinFile& f, const ROWS& node_rows, const ROWS& elem_rows, float* node_dst,
                        std::vector<float>& table, Locate& locate) {
  UcdSection nodes;
  if (!f.read_int(nodes.count, "node component count")) return false;
  filter_log(FILTER_LOG, "|||+ ncomponents       : %10d\n", nodes.count);
  filter_log(FILTER_LOG, "|||+ m_nnodes          : %10d\n", static_cast<int>(node_rows.nent));
  filter_log(FILTER_LOG, "|||+ m_nnodekinds      : %10d\n", m_nnodekinds);
  if (!check_count(f, nodes, "node", m_nnodecomponents)) return false;
  if (!ucdbin_section_begin(f, nodes, "node", "mn_", false)) return false;
  if (nodes.count > 0) {
    if (!read_headers(f, nodes, "node", 0, true)) return false;
    ucdbin_store_section(nodes, 0, 0);
    const int64_t nn = node_rows.nent;
    auto node_row = [nn](int32_t id) -> int64_t { return id >= 1 && id <= nn ? id - 1 : -1; };
    if (!read_values(f, nodes, "node", node_dst, node_rows, size_t(m_nkinds), 0, node_row)) return false;
  }

  UcdSection elems;
  if (!f.read_int(elems.count, "element component count")) return false;
  filter_log(FILTER_LOG, "|||+ ncomponents       : %10d\n", elems.count);
  filter_log(FILTER_LOG, "|||+ m_nelements       : %10d\n", static_cast<int>(elem_rows.nent));
  filter_log(FILTER_LOG, "|||+ m_nelemkinds      : %10d\n", m_nelemkinds);
  if (!check_count(f, elems, "element", m_nelemcomponents)) return false;
  if (elems.count > 0) {
    if (!ucdbin_section_begin(f, elems, "element", "me_", false)) return false;
    if (!read_headers(f, elems, "element", m_nnodecomponents, false)) return false;
    if (!ucdbin_section_fits(f, elems, elem_rows.nent, "element")) return false;
    if (!alloc_array_mapped(table, size_t(elem_rows.count) * size_t(m_nelemkinds), "values")) return false;
    ucdbin_store_section(elems, m_nnodecomponents, m_nnodekinds);
    // Sparse records name their elements by id.
    if (elems.datatype >= 3 && !locate.build()) return false;
    if (!read_values(f, elems, "element", table.data(), elem_rows, size_t(m_nelemkinds), 0, locate)) return false;
  }
  return true;
}

bool read_step(UcdBinFile& f, int step) {
  if (!read_step_head(f)) return false;
  if (repeats_geometry(f, step) && !read_geometry_part(f)) return false;

  if (m_values.size() < size_t(m_nnodes) * size_t(m_nkinds) || m_names.size() < size_t(m_ncomponents) ||
      m_units.size() < size_t(m_ncomponents) || m_veclens.size() < size_t(m_ncomponents) ||
      m_nullflags.size() < size_t(m_nkinds) || m_nulldatas.size() < size_t(m_nkinds) ||
      m_elemids.size() < size_t(m_nelements)) {
    f.fail("the value and component arrays are not set up for %d nodes of %d kinds.\n", m_nnodes, m_nkinds);
    return false;
  }
  const ROWS nodes{m_nnodes, 0, m_nnodes}, elems{m_nelements, 0, m_nelements};
  std::vector<float> table;
  ElementLocator locate;
  if (!read_step_sections(f, nodes, elems, m_values.data(), table, locate)) return false;
  if (m_nelemcomponents > 0 && !average_onto_nodes(f, table)) return false;
  return record_ranges(f, step);
}

// Passes over the repeated geometry part of a step file, whose counts must
// be those of the geometry file.
bool skip_geometry_part(UcdBinFile& f, const UcdBinStepSlice& s) {
  return repeated_node_head(f, s.nnodes, false) && skip_node_block(f, s.nnodes) &&
         skip_repeated_elements(f, s.nelements, s.connectsize);
}

// Element ids that are the element numbers 1 .. n.
struct NumberedElements {
  int64_t n = 0;
  bool build() { return true; }
  int64_t operator()(int32_t id) const { return id >= 1 && id <= n ? id - 1 : -1; }
};

// Opens the file of `step` and learns its markers, logging both.
bool open_step_file(UcdBinFile& f, int step) {
  m_step_str = format_step(step);
  filename = step_file_name(step);
  if (!f.open(filename)) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", filename.c_str());
    filter_log_reason(err);
    return false;
  }
  int32_t first = 0;
  if (!f.raw(&first, 4, "first record")) return false;
  filter_log(FILTER_LOG, "|||+ header            : %10d\n", first);
  f.set_headfoot(first == 7 ? 1 : 0);
  return true;
}

}  // namespace

int ucdbin_read_step_slice(int step, const UcdBinStepSlice& s, float* node_rows, std::vector<float>& elem_rows) {
  UcdBinFile f;
  if (!open_step_file(f, step) || !f.seek(0) || !read_step_head(f)) return 255;
  if (repeats_geometry(f, step) && !skip_geometry_part(f, s)) return 255;
  const ROWS nodes{s.nnodes, s.node_first, s.node_count}, elems{s.nelements, s.elem_first, s.elem_count};
  NumberedElements locate{s.nelements};
  if (!read_step_sections(f, nodes, elems, node_rows, elem_rows, locate)) return 255;
  return f.close() ? 0 : 255;
}

int read_ucdbin_data(int step) {
  UcdBinFile f;
  if (!open_step_file(f, step)) return 255;
  const int h = f.headfoot();
  const long f_size = static_cast<long>(f.size());
  const long geom_size = f_size == m_filesize ? 0 : static_cast<long>(geometry_size(h));
  filter_log(FILTER_LOG, "|||+ filename          : %s\n", filename.c_str());
  filter_log(FILTER_LOG, "|||+ m_headfoot        : %10d\n", m_headfoot);
  filter_log(FILTER_LOG, "|||+ headfoot          : %10d\n", h);
  filter_log(FILTER_LOG, "|||+ f_size            : %10ld\n", f_size);
  filter_log(FILTER_LOG, "|||+ m_filesize        : %10ld\n", m_filesize);
  filter_log(FILTER_LOG, "|||+ geom_size         : %10ld\n", geom_size);
  if (!f.seek(0)) return 255;
  if (!read_step(f, step)) return 255;
  return f.close() ? 0 : 255;
}
