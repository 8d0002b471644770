#include "driver/rank_ucd_slices.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/rank_plan.h"
#include "driver/rank_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "input/ucd/ucd_binary_slice.h"
#include "parallel/ranks.h"
#include "partition/octree.h"
#include "state/mesh_state.h"
#include "state/node_id_map.h"

namespace {

using Parts = std::vector<std::vector<char>>;

// What a process keeps of its slices for the steps.
struct UCD_SLICES {
  bool active = false;
  UcdBinStepSlice slice;
  // Node slice of process q: positions node_bounds[q] .. node_bounds[q + 1] - 1.
  std::vector<int64_t> node_bounds;
  // serve[q]: the nodes of this process's slice (offsets in it) that
  // process q holds, in increasing order.
  std::vector<std::vector<int>> serve;
  // The connections of this process's element slice as node positions
  // (from 0), element e's from conn_start[e].
  std::vector<int> conns;
  std::vector<int64_t> conn_start;
  // The element values sent to this process for the nodes of its slice:
  // node j's are entries contrib_order[contrib_start[j] ..
  // contrib_start[j + 1] - 1] of all received, in increasing element order.
  std::vector<int64_t> contrib_start;
  std::vector<int64_t> contrib_order;
  int64_t ncontrib = 0;
};
UCD_SLICES g_ucd;

template <class T>
void put(std::vector<char>& to, const T* p, size_t n) {
  to.insert(to.end(), reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p + n));
}

template <class T>
void put1(std::vector<char>& to, const T& v) {
  put(to, &v, 1);
}

template <class T>
std::vector<T> taken(std::vector<char>& part) {
  std::vector<T> v(part.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), part.data(), v.size() * sizeof(T));
  std::vector<char>().swap(part);
  return v;
}

// Whether every process says yes.
bool all_agree(bool mine) { return ranks_sum(mine ? 0 : 1) == 0; }

// One all-to-all exchange; the parts sent are emptied. A failure ends the
// run (the other processes are ended with it).
bool exchange(Parts& send, Parts& recv, const char* what) {
  const bool ok = ranks_exchange(send, recv);
  for (std::vector<char>& part : send) std::vector<char>().swap(part);
  if (!ok) filter_log(FILTER_ERR, "can not send the %s to their processes (a part of more than 2 GB).\n", what);
  return ok;
}

// The slice bound of part q of P over n items.
int64_t bound(int64_t n, int q, int P) { return n * q / P; }

// The process whose node slice holds position p.
int slice_owner(int64_t p) {
  const std::vector<int64_t>& b = g_ucd.node_bounds;
  return static_cast<int>(std::upper_bound(b.begin(), b.end(), p) - b.begin()) - 1;
}

// Positions (sorted, distinct) asked for from their slices' processes:
// each answers with `bytes` bytes per position from answer(offset in its
// slice, out); the answers arrive in the order of `want`. `keep` stores
// every process's requests for the steps.
template <class Answer>
bool ask_slices(const std::vector<int>& want, size_t bytes, Answer&& answer, std::vector<char>& got, const char* what,
                std::vector<std::vector<int>>* keep) {
  const int P = m_rank_plan.nranks;
  Parts send(static_cast<size_t>(P)), recv;
  for (const int p : want) put1(send[static_cast<size_t>(slice_owner(p))], p);
  if (!exchange(send, recv, what)) return false;
  const int64_t n0 = g_ucd.slice.node_first;
  Parts reply(static_cast<size_t>(P));
  if (keep) keep->assign(static_cast<size_t>(P), std::vector<int>());
  for (int q = 0; q < P; ++q) {
    std::vector<int> asked = taken<int>(recv[static_cast<size_t>(q)]);
    std::vector<char>& out = reply[static_cast<size_t>(q)];
    out.resize(asked.size() * bytes);
    for (size_t i = 0; i < asked.size(); ++i) {
      asked[i] -= static_cast<int>(n0);
      answer(asked[i], out.data() + i * bytes);
    }
    if (keep) (*keep)[static_cast<size_t>(q)].swap(asked);
  }
  if (!exchange(reply, recv, what)) return false;
  got.clear();
  for (std::vector<char>& part : recv) {
    got.insert(got.end(), part.begin(), part.end());
    std::vector<char>().swap(part);
  }
  return true;
}

// Node ids that are not the positions plus one: each connection entry (an
// id) becomes the position of the first node with that id, through a
// directory of the ids spread over the processes by their value. False
// when an id matches no node (on any process).
bool positions_of_ids(const std::vector<int>& ids, std::vector<int>& conns) {
  const int P = m_rank_plan.nranks;
  const auto home = [P](int id) { return static_cast<size_t>(static_cast<uint32_t>(id) % static_cast<uint32_t>(P)); };
  Parts send(static_cast<size_t>(P)), recv;
  const int n0 = static_cast<int>(g_ucd.slice.node_first);
  for (size_t j = 0; j < ids.size(); ++j) {
    const int pair[2] = {ids[j], n0 + static_cast<int>(j)};
    put(send[home(ids[j])], pair, 2);
  }
  if (!exchange(send, recv, "node ids")) return false;
  // In process order the positions increase: the first of equal ids wins.
  std::vector<int> dir_ids, dir_pos;
  for (std::vector<char>& part : recv) {
    const std::vector<int> pairs = taken<int>(part);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      dir_ids.push_back(pairs[i]);
      dir_pos.push_back(pairs[i + 1]);
    }
  }
  // Without room for the directory every id goes unanswered, and the mesh
  // is read whole.
  NodeIdMap dir;
  const bool built = dir.build(dir_ids.data(), static_cast<int>(dir_ids.size()));
  std::vector<int> wanted(conns);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  for (const int id : wanted) put1(send[home(id)], id);
  if (!exchange(send, recv, "node ids")) return false;
  Parts reply(static_cast<size_t>(P));
  for (int q = 0; q < P; ++q) {
    for (int& id : taken<int>(recv[static_cast<size_t>(q)])) {
      const int at = built ? dir.find(id) : -1;
      put1(reply[static_cast<size_t>(q)], at < 0 ? -1 : dir_pos[static_cast<size_t>(at)]);
    }
  }
  if (!exchange(reply, recv, "node ids")) return false;
  // The answers of each directory process come in the order of `wanted`
  // restricted to its ids.
  std::vector<int> pos(wanted.size(), -1);
  std::vector<size_t> next(static_cast<size_t>(P), 0);
  std::vector<std::vector<int>> answers(static_cast<size_t>(P));
  for (int q = 0; q < P; ++q) answers[static_cast<size_t>(q)] = taken<int>(recv[static_cast<size_t>(q)]);
  bool found = true;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const size_t q = home(wanted[i]);
    pos[i] = next[q] < answers[q].size() ? answers[q][next[q]++] : -1;
    found = found && pos[i] >= 0;
  }
  if (found)
    for (int& c : conns)
      c = pos[static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), c) - wanted.begin())];
  return all_agree(found);
}

// The box of this slice's nodes into m_min / m_max (finite coordinates).
void slice_box(const std::vector<float>& xyz) {
  const size_t n = xyz.size() / 3;
  if (n == 0) return;
  for (int a = 0; a < 3; ++a) m_min[a] = m_max[a] = xyz[static_cast<size_t>(a)];
  for (size_t j = 1; j < n; ++j)
    for (int a = 0; a < 3; ++a) {
      const float v = xyz[3 * j + static_cast<size_t>(a)];
      if (v < m_min[a]) m_min[a] = v;
      if (v > m_max[a]) m_max[a] = v;
    }
}

// What the geometry file's slices hold, as read.
struct SLICE_READ {
  std::vector<int> ids;
  std::vector<float> xyz;
  std::vector<int> elemids, materials;
  std::vector<char> types;
  int64_t nconns = 0, conn_first = 0, connectsize = 0;
  bool numbered = true, elems_numbered = true;
};

// The slices of the geometry file and the checks of the whole reader that
// they allow. 0, 1 (read whole) or 255.
int read_slices(UcdBinGeomFile& g, SLICE_READ& in) {
  const int P = m_rank_plan.nranks, r = m_rank_plan.rank;
  if (!all_agree(ucdbin_slice_open(g))) return 1;
  const int64_t N = g.nnodes, E = g.nelements;
  if (N == 0 || E == 0) return 1;
  UcdBinStepSlice& s = g_ucd.slice;
  s.nnodes = N;
  s.nelements = E;
  s.node_first = bound(N, r, P);
  s.node_count = bound(N, r + 1, P) - s.node_first;
  s.elem_first = bound(E, r, P);
  s.elem_count = bound(E, r + 1, P) - s.elem_first;
  g_ucd.node_bounds.resize(static_cast<size_t>(P) + 1);
  for (int q = 0; q <= P; ++q) g_ucd.node_bounds[static_cast<size_t>(q)] = bound(N, q, P);
  const size_t nn = static_cast<size_t>(s.node_count), ne = static_cast<size_t>(s.elem_count);
  bool ok = try_alloc(in.ids, nn) && try_alloc(in.xyz, 3 * nn) && try_alloc(in.elemids, ne) &&
            try_alloc(in.materials, ne) && try_alloc(in.types, ne);
  ok = ok && ucdbin_slice_nodes(g, s.node_first, s.node_count, in.ids.data(), in.xyz.data()) &&
       ucdbin_slice_elements(g, s.elem_first, s.elem_count, in.elemids.data(), in.materials.data(), in.types.data());
  for (const float v : in.xyz) ok = ok && std::isfinite(v);
  for (const char t : in.types) {
    const int code = static_cast<unsigned char>(t);
    ok = ok && ucdbin_accepted_code(code);
    if (ok) in.nconns += ucd_type_nnodes[code];
  }
  if (!all_agree(ok)) return 1;
  // The connection entries of the slices before this one.
  std::vector<long long> counts(static_cast<size_t>(P));
  const long long mine = in.nconns;
  ranks_allgather(&mine, sizeof mine, counts.data());
  for (int q = 0; q < P; ++q) (q < r ? in.conn_first : in.connectsize) += counts[static_cast<size_t>(q)];
  in.connectsize += in.conn_first;
  if (in.connectsize > std::numeric_limits<int32_t>::max()) return 1;
  ok = try_alloc(g_ucd.conns, static_cast<size_t>(in.nconns)) &&
       ucdbin_slice_connections(g, in.conn_first, in.nconns, g_ucd.conns.data());
  for (size_t j = 0; j < nn; ++j) in.numbered = in.numbered && in.ids[j] == s.node_first + static_cast<int64_t>(j) + 1;
  for (size_t e = 0; e < ne; ++e)
    in.elems_numbered = in.elems_numbered && in.elemids[e] == s.elem_first + static_cast<int64_t>(e) + 1;
  if (!all_agree(ok)) return 1;
  in.numbered = all_agree(in.numbered);
  in.elems_numbered = all_agree(in.elems_numbered);
  s.connectsize = in.connectsize;
  return 0;
}

// The connections as node positions from 0. False (on every process) when
// an entry is no node.
bool connections_to_positions(const SLICE_READ& in) {
  std::vector<int>& c = g_ucd.conns;
  if (!in.numbered) {
    if (!positions_of_ids(in.ids, c)) return false;
  } else {
    bool ok = true;
    const int64_t N = g_ucd.slice.nnodes;
    for (const int v : c) ok = ok && v >= 1 && v <= N;
    if (!all_agree(ok)) return false;
  }
  for (int& v : c) v -= in.numbered ? 1 : 0;
  g_ucd.conn_start.assign(in.types.size() + 1, 0);
  for (size_t e = 0; e < in.types.size(); ++e)
    g_ucd.conn_start[e + 1] = g_ucd.conn_start[e] + ucd_type_nnodes[static_cast<unsigned char>(in.types[e])];
  return true;
}

// The sub-volume of every element of the slice, by its first node, and the
// shares of the processes from the element counts of all. False after the
// message.
bool place_elements(std::vector<int>& volume_of) {
  const size_t ne = g_ucd.conn_start.size() - 1;
  std::vector<int> first(ne);
  for (size_t e = 0; e < ne; ++e) first[e] = g_ucd.conns[static_cast<size_t>(g_ucd.conn_start[e])];
  std::vector<int> want(first);
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::vector<char> got;
  const float* xyz = m_coords.data();
  if (!ask_slices(
          want, 12, [&](int j, char* out) { std::memcpy(out, xyz + 3 * static_cast<size_t>(j), 12); }, got,
          "first nodes", nullptr))
    return false;
  const int V = m_nvolumes, leaf0 = m_ntree - m_nvolumes;
  std::vector<int> counts(static_cast<size_t>(V), 0);
  volume_of.resize(ne);
  bool ok = true;
  for (size_t e = 0; e < ne && ok; ++e) {
    const size_t at = static_cast<size_t>(std::lower_bound(want.begin(), want.end(), first[e]) - want.begin());
    float p[3];
    std::memcpy(p, got.data() + 12 * at, 12);
    const int s = locate_point(p[0], p[1], p[2]) - leaf0;
    ok = s >= 0 && s < V;
    if (!ok) {
      filter_log(FILTER_ERR, "element %lld lies in no sub-volume.\n",
                 static_cast<long long>(g_ucd.slice.elem_first + static_cast<int64_t>(e) + 1));
      break;
    }
    volume_of[e] = s;
    ++counts[static_cast<size_t>(s)];
  }
  if (!ok) return false;
  ranks_sum_in_place(counts.data(), counts.size());
  RANK_PLAN& plan = m_rank_plan;
  plan.volume_bounds = rank_volume_bounds(counts, V, rank_group_starts(V), plan.volume_div);
  plan.step_bounds = rank_step_bounds(Fparam.start_step, Fparam.end_step, plan.step_div);
  plan.bounds_fixed = true;
  return true;
}

// The elements of this process's sub-volumes, gathered: [number, id,
// material, type, node positions...] each.
bool gather_elements(const SLICE_READ& in, const std::vector<int>& volume_of, std::vector<int>& numbers) {
  const RANK_PLAN& plan = m_rank_plan;
  const int P = plan.nranks;
  std::vector<int> owner(static_cast<size_t>(m_nvolumes));
  for (int v = 0; v < plan.volume_div; ++v)
    for (int s = plan.volume_bounds[static_cast<size_t>(v)]; s < plan.volume_bounds[static_cast<size_t>(v) + 1]; ++s)
      owner[static_cast<size_t>(s)] = v;
  Parts send(static_cast<size_t>(P)), recv;
  for (size_t e = 0; e < volume_of.size(); ++e) {
    std::vector<char>& to = send[static_cast<size_t>(owner[static_cast<size_t>(volume_of[e])])];
    const int head[4] = {static_cast<int>(g_ucd.slice.elem_first + static_cast<int64_t>(e)), in.elemids[e],
                         in.materials[e], static_cast<unsigned char>(in.types[e])};
    put(to, head, 4);
    const int64_t b = g_ucd.conn_start[e], n = g_ucd.conn_start[e + 1] - b;
    put(to, g_ucd.conns.data() + b, static_cast<size_t>(n));
  }
  if (!exchange(send, recv, "elements")) return false;
  // The slices are in file order, process by process: so are the elements.
  numbers.clear();
  m_elemids.clear();
  m_materials.clear();
  m_elemtypes.clear();
  m_connections.clear();
  for (std::vector<char>& part : recv) {
    const std::vector<int> v = taken<int>(part);
    for (size_t at = 0; at + 4 <= v.size();) {
      const int type = v[at + 3], n = ucd_type_nnodes[type];
      numbers.push_back(v[at]);
      m_elemids.push_back(v[at + 1]);
      m_materials.push_back(v[at + 2]);
      m_elemtypes.push_back(static_cast<char>(type));
      m_connections.insert(m_connections.end(), v.begin() + static_cast<long>(at) + 4,
                           v.begin() + static_cast<long>(at) + 4 + n);
      at += 4 + static_cast<size_t>(n);
    }
  }
  return true;
}

// The nodes the gathered elements use, in file order, with their ids and
// coordinates from their slices; the connections then number them.
bool gather_nodes(const SLICE_READ& in) {
  std::vector<int> used(m_connections);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<char> got;
  const int* ids = in.ids.data();
  const float* xyz = in.xyz.data();
  bool ok = ask_slices(
      used, 16,
      [&](int j, char* out) {
        std::memcpy(out, ids + j, 4);
        std::memcpy(out + 4, xyz + 3 * static_cast<size_t>(j), 12);
      },
      got, "nodes", &g_ucd.serve);
  if (!ok) return false;
  const size_t n = used.size();
  if (!try_alloc(m_ids, n) || !try_alloc(m_coords, 3 * n)) {
    filter_log(FILTER_ERR, "can not allocate memory(coords).\n");
    return false;
  }
  for (size_t j = 0; j < n; ++j) {
    std::memcpy(&m_ids[j], got.data() + 16 * j, 4);
    std::memcpy(&m_coords[3 * j], got.data() + 16 * j + 4, 12);
  }
  for (int& c : m_connections) c = static_cast<int>(std::lower_bound(used.begin(), used.end(), c) - used.begin()) + 1;
  m_nnodes = static_cast<int>(n);
  return true;
}

// Where the element values of the slice go: to the process of each of
// their nodes' slice, which keeps, per node of its slice, the order of the
// values it will receive (increasing element number, as one process lists
// a node's elements).
bool plan_averages() {
  const int P = m_rank_plan.nranks;
  Parts send(static_cast<size_t>(P)), recv;
  for (const int p : g_ucd.conns) put1(send[static_cast<size_t>(slice_owner(p))], p);
  if (!exchange(send, recv, "node averages")) return false;
  std::vector<int> target;
  for (std::vector<char>& part : recv) {
    const std::vector<int> v = taken<int>(part);
    target.insert(target.end(), v.begin(), v.end());
  }
  const int64_t n0 = g_ucd.slice.node_first, nn = g_ucd.slice.node_count;
  g_ucd.ncontrib = static_cast<int64_t>(target.size());
  g_ucd.contrib_start.assign(static_cast<size_t>(nn) + 1, 0);
  for (const int p : target) ++g_ucd.contrib_start[static_cast<size_t>(p - n0) + 1];
  for (int64_t j = 0; j < nn; ++j) g_ucd.contrib_start[static_cast<size_t>(j) + 1] += g_ucd.contrib_start[j];
  g_ucd.contrib_order.resize(target.size());
  std::vector<int64_t> fill(g_ucd.contrib_start.begin(), g_ucd.contrib_start.end() - 1);
  for (size_t i = 0; i < target.size(); ++i)
    g_ucd.contrib_order[static_cast<size_t>(fill[static_cast<size_t>(target[i] - n0)]++)] = static_cast<int64_t>(i);
  return true;
}

}  // namespace

bool rank_reads_ucd_slices() {
  return ranks_divided() && m_rank_plan.step_div == 1 && Fparam.input_format == InputKind::UCD &&
         m_multi_element == 0 && !g_report.plan;
}

bool rank_ucd_sliced() { return g_ucd.active; }

void rank_ucd_drop() { g_ucd = UCD_SLICES(); }

int rank_read_ucd_slices() {
  rank_ucd_drop();
  UcdBinGeomFile g;
  SLICE_READ in;
  int rc = read_slices(g, in);
  if (rc != 0) return rc;
  // The descriptions of the values, read by every process.
  if (!ucdbin_slice_sections(g, in.connectsize)) return 255;
  // Element values named by element ids other than their numbers are left
  // to the whole reader.
  if (m_nelemcomponents > 0 && !in.elems_numbered) return 1;
  if (!connections_to_positions(in)) return 1;

  const RANK_PLAN& plan = m_rank_plan;
  const UcdBinStepSlice& s = g_ucd.slice;
  // The types of the whole mesh: their counts, the first element's, and
  // whether any differs from it.
  int counts[16] = {};
  for (const char t : in.types) ++counts[static_cast<unsigned char>(t)];
  ranks_sum_in_place(counts, 16);
  std::vector<int> firsts(static_cast<size_t>(plan.nranks));
  const int my_first = in.types.empty() ? -1 : static_cast<unsigned char>(in.types[0]);
  ranks_allgather(&my_first, sizeof my_first, firsts.data());
  int first_type = -1;
  for (const int t : firsts)
    if (first_type < 0) first_type = t;
  bool same = true;
  for (const char t : in.types) same = same && static_cast<unsigned char>(t) == first_type;
  const bool mixed = !all_agree(same);

  // Extent, depth and octree of the whole mesh.
  m_coords.swap(in.xyz);
  slice_box(m_coords);
  rank_share_extent(s.node_count > 0);
  rank_fix_depth(s.nelements);
  m_nvolumes = 1;
  for (int n = 0; n < Fparam.n_layer; ++n) m_nvolumes *= 8;
  if (create_tree_struct(Fparam.n_layer, m_min, m_max) != 0) {
    filter_log(FILTER_ERR, "create_tree_struct error.\n");
    return 255;
  }
  std::vector<int> volume_of, numbers;
  if (!place_elements(volume_of)) return 255;
  in.xyz.swap(m_coords);
  std::vector<float>().swap(m_coords);
  if (!gather_elements(in, volume_of, numbers)) return 255;
  std::vector<int>().swap(volume_of);
  if (!gather_nodes(in)) return 255;
  if (m_nelemcomponents > 0 && !plan_averages()) return 255;
  if (m_nelemcomponents == 0) {
    std::vector<int>().swap(g_ucd.conns);
    std::vector<int64_t>().swap(g_ucd.conn_start);
  }

  m_nelements = static_cast<int>(m_elemtypes.size());
  m_connectsize = static_cast<int>(m_connections.size());
  for (int t = 0; t < 15; ++t) m_types[t] = counts[t];
  m_element_type = static_cast<char>(first_type);
  m_elemcoms = ucd_type_nnodes[first_type];
  Fparam.mult_element_type = mixed ? 1 : 0;
  Fparam.nodesearch = 0;
  rank_set_totals(s.nnodes, s.nelements);
  g_ucd.active = true;
  filter_log(FILTER_LOG, "#### rank %d: %d of the %lld nodes, %d of the %lld elements\n", plan.rank, m_nnodes,
             static_cast<long long>(s.nnodes), m_nelements, static_cast<long long>(s.nelements));
  return 0;
}

namespace {

// Per kind, the first smallest and largest value of a slice that is a
// number and not the kind's null value, where the kind has one.
struct RANGE_PART {
  float lo, hi;
  int32_t found;
};

// Element values averaged onto the nodes of the slice (rows of m_nkinds,
// the element kinds after the node kinds), summed in the element order of
// one process.
bool average_slice(const std::vector<float>& table, std::vector<float>& rows) {
  const int P = m_rank_plan.nranks, K = m_nkinds, KN = m_nnodekinds, KE = m_nelemkinds;
  Parts send(static_cast<size_t>(P)), recv;
  for (size_t e = 0; e + 1 < g_ucd.conn_start.size(); ++e)
    for (int64_t i = g_ucd.conn_start[e]; i < g_ucd.conn_start[e + 1]; ++i)
      put(send[static_cast<size_t>(slice_owner(g_ucd.conns[static_cast<size_t>(i)]))],
          table.data() + e * static_cast<size_t>(KE), static_cast<size_t>(KE));
  if (!exchange(send, recv, "element values")) return false;
  std::vector<float> in;
  for (std::vector<char>& part : recv) {
    const std::vector<float> v = taken<float>(part);
    in.insert(in.end(), v.begin(), v.end());
  }
  if (in.size() != static_cast<size_t>(g_ucd.ncontrib) * static_cast<size_t>(KE)) {
    filter_log(FILTER_ERR, "the element values for the nodes came short: %zu of %lld.\n", in.size(),
               static_cast<long long>(g_ucd.ncontrib) * KE);
    return false;
  }
  const int* flags = m_nullflags.data() + KN;
  const float* nulls = m_nulldatas.data() + KN;
  std::vector<float> sum(static_cast<size_t>(KE));
  std::vector<int> cnt(static_cast<size_t>(KE));
  for (int64_t j = 0; j < g_ucd.slice.node_count; ++j) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    std::fill(cnt.begin(), cnt.end(), 0);
    for (int64_t i = g_ucd.contrib_start[static_cast<size_t>(j)]; i < g_ucd.contrib_start[static_cast<size_t>(j) + 1];
         ++i) {
      const float* row = in.data() + static_cast<size_t>(g_ucd.contrib_order[static_cast<size_t>(i)]) * KE;
      for (int k = 0; k < KE; ++k)
        if (flags[k] == 0 || row[k] != nulls[k]) {
          sum[static_cast<size_t>(k)] += row[k];
          ++cnt[static_cast<size_t>(k)];
        }
    }
    float* out = rows.data() + static_cast<size_t>(j) * K + KN;
    for (int k = 0; k < KE; ++k)
      out[k] =
          cnt[static_cast<size_t>(k)] ? sum[static_cast<size_t>(k)] / float(cnt[static_cast<size_t>(k)]) : nulls[k];
  }
  return true;
}

// The value ranges of the step over all nodes, from every slice's part
// combined in process order: the first smallest (largest) value of one
// pass over the nodes in file order, which starts from node 0's value (or
// the widest range for kinds with a null value).
bool record_step_ranges(int step, const std::vector<float>& rows) {
  const int K = m_nkinds, P = m_rank_plan.nranks;
  const size_t r = static_cast<size_t>(step - Fparam.start_step) * static_cast<size_t>(K);
  if (m_value_min.size() < r + K || m_value_max.size() < r + K || mt_nullflag.size() < r + K ||
      mt_nulldata.size() < r + K) {
    filter_log(FILTER_ERR, "step %d is outside the step range set up for the value ranges.\n", step);
    return false;
  }
  const size_t per = static_cast<size_t>(K);
  std::vector<RANGE_PART> mine(per), all(per * static_cast<size_t>(P));
  const int64_t n = g_ucd.slice.node_count;
  for (int k = 0; k < K; ++k) {
    RANGE_PART& part = mine[static_cast<size_t>(k)];
    part = RANGE_PART{0.0f, 0.0f, 0};
    const bool skip_null = m_nullflags[static_cast<size_t>(k)] != 0;
    const float null = m_nulldatas[static_cast<size_t>(k)];
    for (int64_t j = 0; j < n; ++j) {
      const float v = rows[static_cast<size_t>(j) * K + k];
      if (v != v || (skip_null && v == null)) continue;
      if (!part.found) {
        part = RANGE_PART{v, v, 1};
        continue;
      }
      if (v < part.lo) part.lo = v;
      if (v > part.hi) part.hi = v;
    }
  }
  if (K > 0) ranks_allgather(mine.data(), per * sizeof(RANGE_PART), all.data());
  // Node 0's values, from the process that read them.
  std::vector<float> first(static_cast<size_t>(K), 0.0f);
  const int lead = slice_owner(0);
  if (m_rank_plan.rank == lead)
    for (int k = 0; k < K; ++k) first[static_cast<size_t>(k)] = rows[static_cast<size_t>(k)];
  ranks_bcast(first.data(), first.size() * sizeof(float), lead);
  for (int k = 0; k < K; ++k) {
    float lo, hi;
    if (m_nullflags[static_cast<size_t>(k)]) {
      lo = FLT_MAX;
      hi = -FLT_MAX;
    } else {
      lo = hi = first[static_cast<size_t>(k)];
    }
    for (int q = 0; q < P; ++q) {
      const RANGE_PART& part = all[static_cast<size_t>(q) * per + static_cast<size_t>(k)];
      if (!part.found) continue;
      lo = part.lo < lo ? part.lo : lo;
      hi = part.hi > hi ? part.hi : hi;
    }
    m_value_min[r + k] = lo;
    m_value_max[r + k] = hi;
    mt_nullflag[r + k] = m_nullflags[static_cast<size_t>(k)];
    mt_nulldata[r + k] = m_nulldatas[static_cast<size_t>(k)];
  }
  return true;
}

}  // namespace

int rank_read_ucd_step(int step) {
  const int K = m_nkinds, P = m_rank_plan.nranks;
  std::vector<float> rows, table;
  if (!try_alloc(rows, static_cast<size_t>(g_ucd.slice.node_count) * static_cast<size_t>(K))) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return 255;
  }
  if (ucdbin_read_step_slice(step, g_ucd.slice, rows.data(), table) != 0) return 255;
  if (m_nelemcomponents > 0 && !average_slice(table, rows)) return 255;
  std::vector<float>().swap(table);
  if (!record_step_ranges(step, rows)) return 255;
  // Every process's nodes from their slices, in file order.
  Parts send(static_cast<size_t>(P)), recv;
  for (int q = 0; q < P; ++q)
    for (const int j : g_ucd.serve[static_cast<size_t>(q)])
      put(send[static_cast<size_t>(q)], rows.data() + static_cast<size_t>(j) * K, static_cast<size_t>(K));
  if (!exchange(send, recv, "node values")) return 255;
  size_t at = 0;
  const size_t total = static_cast<size_t>(m_nnodes) * static_cast<size_t>(K);
  for (std::vector<char>& part : recv) {
    const size_t n = part.size() / sizeof(float);
    if (at + n > total || m_values.size() < total) break;
    if (n > 0) std::memcpy(m_values.data() + at, part.data(), n * sizeof(float));
    at += n;
    std::vector<char>().swap(part);
  }
  if (at != total) {
    filter_log(FILTER_ERR, "the node values of step %d came short.\n", step);
    return 255;
  }
  return 0;
}
