#include "driver/rank_text_slices.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_stages.h"
#include "driver/rank_plan.h"
#include "driver/rank_ucd_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_reader.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_control.h"
#include "parallel/ranks.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/node_id_map.h"

namespace {

// What the steps need of the mesh as process 0 read it.
struct TEXT_MESH {
  int64_t nnodes = 0, nelements = 0;
  // The kinds of the first step's layout, and whether it has cell values.
  int kinds = 0;
  bool cells = false;
};
TEXT_MESH g_text;

int64_t bound(int64_t n, int q, int P) { return n * q / P; }

void put_strings(std::vector<char>& b, const std::vector<std::string>& v) {
  rank_put(b, static_cast<uint32_t>(v.size()));
  for (const std::string& s : v) rank_put_text(b, s);
}

void take_strings(const std::vector<char>& b, size_t& at, std::vector<std::string>& v) {
  v.resize(rank_take<uint32_t>(b, at));
  for (std::string& s : v) s = rank_take_text(b, at);
}

template <class T>
void put_items(std::vector<char>& b, const std::vector<T>& v) {
  rank_put(b, static_cast<uint32_t>(v.size()));
  for (const T& x : v) rank_put(b, x);
}

template <class T>
void take_items(const std::vector<char>& b, size_t& at, std::vector<T>& v) {
  v.resize(rank_take<uint32_t>(b, at));
  for (T& x : v) x = rank_take<T>(b, at);
}

}  // namespace

void rank_share_description() {
  std::vector<char> b;
  if (m_rank_plan.volume_group == 0) {
    for (const int v : {m_nnodecomponents, m_nnodekinds, m_nelemcomponents, m_nelemkinds, m_ncomponents, m_nkinds})
      rank_put(b, v);
    put_strings(b, m_names);
    put_strings(b, m_units);
    put_items(b, m_veclens);
    put_items(b, m_nullflags);
    put_items(b, m_nulldatas);
  }
  rank_share_vector(b);
  if (m_rank_plan.volume_group == 0) return;
  size_t at = 0;
  for (int* v : {&m_nnodecomponents, &m_nnodekinds, &m_nelemcomponents, &m_nelemkinds, &m_ncomponents, &m_nkinds})
    *v = rank_take<int>(b, at);
  take_strings(b, at, m_names);
  take_strings(b, at, m_units);
  take_items(b, at, m_veclens);
  take_items(b, at, m_nullflags);
  take_items(b, at, m_nulldatas);
}

std::vector<size_t> rank_slice_bytes(int64_t n, size_t bytes) {
  const int P = m_rank_plan.volume_div;
  std::vector<size_t> at(static_cast<size_t>(P) + 1);
  for (int q = 0; q <= P; ++q) at[static_cast<size_t>(q)] = static_cast<size_t>(bound(n, q, P)) * bytes;
  return at;
}

namespace {

// Whether process 0's whole mesh can be handed out: nodes and elements,
// finite coordinates, element types of known sizes, connection entries
// that name nodes (made positions plus one here when the ids are not the
// positions). Anything else is left to every process's whole reader, which
// names it as one process does.
bool can_hand_out() {
  if (m_nnodes <= 0 || m_nelements <= 0) return false;
  for (const float v : m_coords)
    if (!std::isfinite(v)) return false;
  size_t entries = 0;
  for (const char t : m_elemtypes) {
    const int code = static_cast<unsigned char>(t);
    if (code > 14) return false;
    entries += static_cast<size_t>(ucd_type_nnodes[code]);
  }
  if (entries != m_connections.size()) return false;
  if (Fparam.nodesearch) {
    NodeIdMap ids;
    if (!ids.build(m_ids.data(), m_nnodes)) return false;
    std::vector<int> pos;
    if (!try_alloc(pos, m_connections.size())) return false;
    for (size_t i = 0; i < pos.size(); ++i) {
      const int at = ids.find(m_connections[i]);
      if (at < 0) return false;
      pos[i] = at + 1;
    }
    m_connections.swap(pos);
    return true;
  }
  for (const int c : m_connections)
    if (c < 1 || c > m_nnodes) return false;
  return true;
}

// The values of step `step` for this process's slices, read by process 0.
int hand_out_step(int step, const UcdBinStepSlice& s, float* node_rows, std::vector<float>& elem_rows) {
  std::vector<float> nodes, cells;
  if (m_rank_plan.volume_group == 0) {
    // Placed and read as one process reads the step; a fault ends the run
    // with the message of one process.
    int rc = seek_ucd_ascii_step(step);
    if (rc == 0 && (m_ucd_mode == UCD_DATA_GEOM || (m_ucd_mode == UCD_DATA && step == Fparam.start_step)))
      rc = skip_ucd_ascii_geom();
    const size_t room = static_cast<size_t>(g_text.nnodes) * static_cast<size_t>(g_text.kinds);
    if (rc == 0 && !try_alloc(nodes, room)) {
      filter_log(FILTER_ERR, "can not allocate memory(values).\n");
      return 255;
    }
    if (rc == 0)
      rc = read_ucd_ascii_values(step, static_cast<int>(g_text.nnodes), static_cast<int>(g_text.nelements), room,
                                 g_text.cells, nodes.data(), cells);
    if (rc != 0) return 255;
  }
  // A later step may split its kinds otherwise between nodes and cells.
  rank_share_description();
  const int K = m_nkinds, KE = m_nelemkinds;
  if (K != g_text.kinds) {
    filter_log(FILTER_ERR, "step %d has %d kinds of values, the first step %d.\n", step, K, g_text.kinds);
    return 255;
  }
  ranks_scatter(nodes.data(), rank_slice_bytes(s.nnodes, static_cast<size_t>(K) * sizeof(float)), node_rows, 0);
  std::vector<float>().swap(nodes);
  if (!try_alloc(elem_rows, static_cast<size_t>(s.elem_count) * static_cast<size_t>(KE))) {
    filter_log(FILTER_ERR, "can not allocate memory(fvalues).\n");
    return 255;
  }
  if (KE > 0)
    ranks_scatter(cells.data(), rank_slice_bytes(s.nelements, static_cast<size_t>(KE) * sizeof(float)),
                  elem_rows.data(), 0);
  return 0;
}

}  // namespace

int rank_hand_out_ucd_ascii() {
  const RanksInGroup group;
  const int r = m_rank_plan.volume_group;
  // Process 0 reads the mesh as one process does and says whether it can
  // be handed out: {1 or 0, nodes, elements, the element type and its
  // node count as the reader leaves them (those of the last cell)}.
  int64_t head[5] = {0, 0, 0, 0, 0};
  if (r == 0) {
    if (read_ucd_ascii_mesh() != 0) {
      filter_log(FILTER_ERR, "read_ucdbin_geom error.\n");
      return 255;
    }
    head[0] = can_hand_out() ? 1 : 0;
    head[1] = m_nnodes;
    head[2] = m_nelements;
    head[3] = m_element_type;
    head[4] = m_elemcoms;
  }
  ranks_bcast(head, sizeof head, 0);
  if (head[0] == 0) {
    if (r == 0) return 0;
    if (read_ucd_ascii_mesh() != 0) {
      filter_log(FILTER_ERR, "read_ucdbin_geom error.\n");
      return 255;
    }
    return 0;
  }
  rank_share_description();
  g_text = TEXT_MESH{head[1], head[2], m_nkinds, m_nelemcomponents >= 1};
  const int rc = rank_hand_out_mesh(head[1], head[2], hand_out_step);
  if (rc == 0) {
    m_element_type = static_cast<char>(head[3]);
    m_elemcoms = static_cast<int>(head[4]);
  }
  return rc;
}

int rank_hand_out_mesh(int64_t nnodes, int64_t nelements, UcdStepPart step_part, const float* extent) {
  const int P = m_rank_plan.volume_div, r = m_rank_plan.volume_group;
  // Process 0 lets go of the whole mesh as the slices leave it.
  // (The element ids and materials are not part of the output.)
  std::vector<int> ids, conns;
  std::vector<float> xyz;
  std::vector<char> types;
  if (r == 0) {
    ids.swap(m_ids);
    xyz.swap(m_coords);
    types.swap(m_elemtypes);
    conns.swap(m_connections);
    std::vector<int>().swap(m_elemids);
    std::vector<int>().swap(m_materials);
    std::vector<int>().swap(m_elem_conn_offset);
  }
  std::vector<int64_t> conn_at(static_cast<size_t>(P) + 1, 0);
  if (r == 0) {
    for (int q = 0; q < P; ++q) {
      int64_t c = conn_at[static_cast<size_t>(q)];
      for (int64_t e = bound(nelements, q, P); e < bound(nelements, q + 1, P); ++e)
        c += ucd_type_nnodes[static_cast<unsigned char>(types[static_cast<size_t>(e)])];
      conn_at[static_cast<size_t>(q) + 1] = c;
    }
  }
  ranks_bcast(conn_at.data(), conn_at.size() * sizeof(int64_t), 0);

  UcdHandedSlices h;
  h.nnodes = nnodes;
  h.nelements = nelements;
  h.conn_first = conn_at[static_cast<size_t>(r)];
  h.connectsize = conn_at[static_cast<size_t>(P)];
  if (extent != nullptr) {
    h.given_extent = true;
    for (int a = 0; a < 3; ++a) h.extent_min[a] = extent[a], h.extent_max[a] = extent[3 + a];
  }
  const int64_t nn = bound(h.nnodes, r + 1, P) - bound(h.nnodes, r, P);
  const int64_t ne = bound(h.nelements, r + 1, P) - bound(h.nelements, r, P);
  const int64_t nc = conn_at[static_cast<size_t>(r) + 1] - h.conn_first;
  if (!try_alloc(h.ids, static_cast<size_t>(nn)) || !try_alloc(h.xyz, 3 * static_cast<size_t>(nn)) ||
      !try_alloc(h.types, static_cast<size_t>(ne)) || !try_alloc(h.conns, static_cast<size_t>(nc))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_connections).\n");
    return 255;
  }
  ranks_scatter(ids.data(), rank_slice_bytes(h.nnodes, sizeof(int)), h.ids.data(), 0);
  std::vector<int>().swap(ids);
  ranks_scatter(xyz.data(), rank_slice_bytes(h.nnodes, 3 * sizeof(float)), h.xyz.data(), 0);
  std::vector<float>().swap(xyz);
  ranks_scatter(types.data(), rank_slice_bytes(h.nelements, 1), h.types.data(), 0);
  std::vector<char>().swap(types);
  std::vector<size_t> at(static_cast<size_t>(P) + 1);
  for (int q = 0; q <= P; ++q) at[static_cast<size_t>(q)] = static_cast<size_t>(conn_at[static_cast<size_t>(q)]) * 4;
  ranks_scatter(conns.data(), at, h.conns.data(), 0);
  std::vector<int>().swap(conns);

  const int rc = rank_ucd_take_slices(h, step_part);
  if (rc == 1) {
    // Handed-out slices were checked by process 0; nothing is left to read
    // them whole from but the file.
    filter_log(FILTER_ERR, "the slices handed out by process 0 name nodes of no slice.\n");
    return 255;
  }
  return rc;
}

int stl_ascii_hand_out_slice(int part, int parts, int& total) {
  std::vector<float> whole;
  int head[2] = {0, 0};
  if (part == 0) {
    // A fault ends the run with the reader's message, as one process gives it.
    if (stl_ascii_read_geom() != 0) return 255;
    whole.swap(m_coords);
    head[0] = m_nfacets;
    head[1] = whole.size() == 9 * static_cast<size_t>(m_nfacets) ? 1 : 0;
  }
  ranks_bcast(head, sizeof head, 0);
  total = head[0];
  if (head[1] == 0) {
    filter_log(FILTER_ERR, "the %d facets read by process 0 do not have their coordinates.\n", total);
    return 255;
  }
  const int64_t first = bound(total, part, parts), count = bound(total, part + 1, parts) - first;
  if (!alloc_mapped(m_coords, static_cast<size_t>(count) * 9)) {
    filter_log(FILTER_ERR, "Error, allocating memory for the coordinates array size %lld\n",
               static_cast<long long>(count) * 36);
    return 255;
  }
  ranks_scatter(whole.data(), rank_slice_bytes(total, 9 * sizeof(float)), m_coords.data(), 0);
  m_nfacets = static_cast<int>(count);
  return 0;
}
