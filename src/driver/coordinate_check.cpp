#include "driver/coordinate_check.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/input_table.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

namespace {

// The file the coordinates of axis `axis` came from.
std::string coordinate_file(const std::string& ucd_file, int axis) {
  return input_entries().coordinate_file(ucd_file, axis);
}

const char kAxis[3] = {'x', 'y', 'z'};

// "nan", "inf", "-inf" or the number.
std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The extent a field file declares, over which its grid is partitioned
// (and from which a uniform grid's coordinates are computed).
int check_declared_extent() {
  const PARAM& p = Fparam;
  if (p.struct_grid != 1 || !input_entries().declared_extent) return 0;
  for (int a = 0; a < 3; ++a) {
    if (std::isfinite(p.min_ext[a]) && std::isfinite(p.max_ext[a])) continue;
    const std::string file = input_path(p.field_file);
    filter_log(FILTER_ERR, "%s: the extent along %c (%s to %s) is not finite.\n", file.c_str(), kAxis[a],
               number_text(p.min_ext[a]).c_str(), number_text(p.max_ext[a]).c_str());
    return 255;
  }
  return 0;
}

// Index of the first value of c[b, e) that is not finite, or e. Blocks are
// tested without a branch a value (all exponent bits set means NaN or
// infinite), so that the test runs at memory speed; only a block that holds
// such a value is looked at value by value.
size_t first_non_finite(const float* c, size_t b, size_t e) {
  constexpr size_t kBlock = 1024;
  for (size_t at = b; at < e; at += kBlock) {
    const size_t end = e - at < kBlock ? e : at + kBlock;
    uint32_t any = 0;
    for (size_t i = at; i < end; ++i) {
      uint32_t bits;
      std::memcpy(&bits, c + i, sizeof bits);
      any |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (any == 0) continue;
    for (size_t i = at; i < end; ++i)
      if (!std::isfinite(c[i])) return i;
  }
  return e;
}

}  // namespace

int check_finite_coordinates(const std::string& ucd_file) {
  // (The index coordinates that stand in for an irregular grid's until
  // the cells are distributed pass; its coordinates are checked once read.)
  if (check_declared_extent() != 0) return 255;
  const size_t n = static_cast<size_t>(m_nnodes > 0 ? m_nnodes : 0) * 3;
  const size_t have = n < m_coords.size() ? n : m_coords.size();
  const float* c = m_coords.data();
  // Each chunk finds its own first such value; the first chunk that has one
  // names it, so the message is the one a single pass gives.
  const unsigned k = parallel_chunks(static_cast<int64_t>(have), int64_t{1} << 18);
  std::vector<size_t> first(k > 0 ? k : 1, have);
  parallel_for_chunks(static_cast<int64_t>(have), k, [&](int64_t b, int64_t e, unsigned chunk) {
    const size_t at = first_non_finite(c, static_cast<size_t>(b), static_cast<size_t>(e));
    if (at < static_cast<size_t>(e)) first[chunk] = at;
  });
  size_t bad = have;
  for (size_t f : first)
    if (f < bad) bad = f;
  if (bad < have) {
    const int64_t node = static_cast<int64_t>(bad / 3);
    const int axis = static_cast<int>(bad % 3);
    const std::string file = coordinate_file(ucd_file, axis);
    const std::string v = number_text(c[bad]);
    if (Fparam.struct_grid == 1 && Fparam.dim1 > 0 && Fparam.dim2 > 0) {
      const int64_t d1 = Fparam.dim1, d2 = Fparam.dim2;
      filter_log(FILTER_ERR, "%s: grid point (%lld, %lld, %lld) has the non-finite coordinate %c = %s.\n", file.c_str(),
                 static_cast<long long>(node % d1 + 1), static_cast<long long>(node / d1 % d2 + 1),
                 static_cast<long long>(node / (d1 * d2) + 1), kAxis[axis], v.c_str());
    } else if (static_cast<size_t>(node) < m_ids.size()) {
      filter_log(FILTER_ERR, "%s: node %lld (id %d) has the non-finite coordinate %c = %s.\n", file.c_str(),
                 static_cast<long long>(node + 1), m_ids[static_cast<size_t>(node)], kAxis[axis], v.c_str());
    } else {
      filter_log(FILTER_ERR, "%s: node %lld has the non-finite coordinate %c = %s.\n", file.c_str(),
                 static_cast<long long>(node + 1), kAxis[axis], v.c_str());
    }
    return 255;
  }
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(m_min[a]) || !std::isfinite(m_max[a])) {
      filter_log(FILTER_ERR, "%s: the extent along %c (%s to %s) is not finite.\n",
                 coordinate_file(ucd_file, a).c_str(), kAxis[a], number_text(m_min[a]).c_str(),
                 number_text(m_max[a]).c_str());
      return 255;
    }
  }
  return 0;
}
