// Slices of a UCD binary geometry file, read at offsets computed from the
// counts of its head: record r of a block of records of `payload` bytes
// starts payload + 8 bytes of markers (when the file has them) after
// record r - 1.
#include "input/ucd/ucd_binary_slice.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "frame/filter_param.h"
#include "input/ucd/ucd_binary_internal.h"
#include "state/mesh_state.h"

namespace {

// Bytes read at a time from a block of records.
constexpr int64_t kPieceBytes = int64_t(4) << 20;

// Records first .. first + n - 1 of `payload` bytes each, spaced `stride`
// bytes from byte `at` on (their payloads), handed to use(payload, index)
// in order, read in pieces of at most kPieceBytes.
template <class F>
bool read_spaced(const UcdBinFile& f, int64_t at, int64_t stride, int64_t first, int64_t n, size_t payload, F&& use) {
  if (n <= 0) return true;
  const int64_t per = kPieceBytes / stride > 0 ? kPieceBytes / stride : 1;
  std::vector<char> buf;
  for (int64_t done = 0; done < n;) {
    const int64_t k = n - done < per ? n - done : per;
    const size_t bytes = static_cast<size_t>((k - 1) * stride) + payload;
    if (buf.size() < bytes) buf.resize(bytes);
    if (!f.peek(buf.data(), bytes, at + (first + done) * stride)) return false;
    for (int64_t i = 0; i < k; ++i) use(buf.data() + i * stride, done + i);
    done += k;
  }
  return true;
}

bool peek_int(const UcdBinFile& f, int64_t at, int32_t& v) { return f.peek(&v, 4, at); }

}  // namespace

bool ucdbin_slice_open(UcdBinGeomFile& g) {
  m_step_str = format_step(Fparam.start_step);
  filename = step_file_name(Fparam.start_step);
  UcdBinFile& f = g.f;
  if (!f.open(filename)) return false;
  int32_t first = 0;
  if (!peek_int(f, 0, first)) return false;
  const int h = first == 7 ? 1 : 0;
  m_headfoot = h;
  f.set_headfoot(h);
  // keyword, version, title, step number, step time, node count, layout.
  const int64_t sizes[7] = {7, 4, static_cast<int64_t>(sizeof m_title), 4, 4, 4, 4};
  int64_t at[7], pos = 0;
  for (int i = 0; i < 7; ++i) {
    at[i] = pos + 4 * h;
    pos += sizes[i] + 8 * h;
  }
  int32_t nnodes = 0, desctype = 0, nelements = 0;
  if (!f.peek(m_title, sizeof m_title, at[2]) || !peek_int(f, at[3], m_stepno) || !f.peek(&m_step_time, 4, at[4]) ||
      !peek_int(f, at[5], nnodes) || !peek_int(f, at[6], desctype) || nnodes < 0)
    return false;
  const int64_t n = nnodes;
  const int64_t block = desctype == 1 ? n * (16 + 8 * h) : 4 * (4 * n + 8 * h);
  if (block > f.size() - pos) return false;
  g.nodes_at = pos;
  g.nnodes = n;
  g.desctype = desctype;
  m_desctype = desctype;
  pos += block;
  if (!peek_int(f, pos + 4 * h, nelements) || nelements < 0) return false;
  pos += 4 + 8 * h;
  const int64_t ne = nelements;
  if (9 * ne + 24 * h > f.size() - pos) return false;
  g.elems_at = pos;
  g.nelements = ne;
  return true;
}

bool ucdbin_slice_nodes(const UcdBinGeomFile& g, int64_t first, int64_t n, int* ids, float* xyz) {
  const UcdBinFile& f = g.f;
  const int64_t h = f.headfoot(), N = g.nnodes;
  if (g.desctype == 1) {
    return read_spaced(f, g.nodes_at + 4 * h, 16 + 8 * h, first, n, 16, [&](const char* p, int64_t j) {
      std::memcpy(ids + j, p, 4);
      std::memcpy(xyz + 3 * j, p + 4, 12);
    });
  }
  // The ids, then the x, y and z arrays, one record each.
  const int64_t array = 4 * N + 8 * h;
  if (!read_spaced(f, g.nodes_at + 4 * h, 4, first, n, 4,
                   [&](const char* p, int64_t j) { std::memcpy(ids + j, p, 4); }))
    return false;
  for (int a = 0; a < 3; ++a) {
    bool ok = read_spaced(f, g.nodes_at + (a + 1) * array + 4 * h, 4, first, n, 4,
                          [&](const char* p, int64_t j) { std::memcpy(xyz + 3 * j + a, p, 4); });
    if (!ok) return false;
  }
  return true;
}

bool ucdbin_slice_elements(const UcdBinGeomFile& g, int64_t first, int64_t n, int* ids, char* types) {
  const UcdBinFile& f = g.f;
  const int64_t h = f.headfoot(), ne = g.nelements;
  // The ids, the materials (which the output does not carry), the types.
  const int64_t array = 4 * ne + 8 * h;
  if (n <= 0) return true;
  return f.peek(ids, 4 * static_cast<size_t>(n), g.elems_at + 4 * h + 4 * first) &&
         f.peek(types, static_cast<size_t>(n), g.elems_at + 2 * array + 4 * h + first);
}

namespace {

// The connection record's first byte.
int64_t connections_at(const UcdBinGeomFile& g) {
  const int64_t h = g.f.headfoot(), ne = g.nelements;
  return g.elems_at + 2 * (4 * ne + 8 * h) + ne + 8 * h;
}

}  // namespace

bool ucdbin_slice_connections(const UcdBinGeomFile& g, int64_t first, int64_t n, int* conns) {
  if (n <= 0) return true;
  const int64_t h = g.f.headfoot();
  return g.f.peek(conns, 4 * static_cast<size_t>(n), connections_at(g) + 4 * h + 4 * first);
}

bool ucdbin_slice_sections(UcdBinGeomFile& g, int64_t connectsize) {
  UcdBinFile& f = g.f;
  if (!f.seek(connections_at(g)) || !f.skip(1, 4 * connectsize, "connections")) return false;
  if (!ucdbin_read_sections(f, g.nnodes, g.nelements)) return false;
  m_filesize = static_cast<long>(f.size());
  return f.close();
}
