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
#include "parallel/loop_pool.h"
#include "parallel/ranks.h"
#include "partition/octree.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"
#include "state/node_id_map.h"

namespace {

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
  // (from 0), and the types of its elements, which give each element's
  // share of them.
  std::vector<int> conns;
  std::vector<char> types;
  // The element values sent to this process for the nodes of its slice,
  // one per connection entry that names one of them, go in `rounds`
  // rounds of consecutive element numbers. contrib_node: the node (offset
  // in the slice) of each, round by round, and in a round process by
  // process, each process's in element order: those process q sends in
  // round k are entries round_at[k P + q] up to round_at[k P + q + 1].
  // round_entry[k]: this process's first connection entry of round k.
  int rounds = 1;
  std::vector<int> contrib_node;
  std::vector<int64_t> round_at;
  std::vector<size_t> round_entry;
  // Where each step's values for the slices come from.
  UcdStepPart step_part = ucdbin_read_step_slice;
  // Cells whose corners follow from their number (conns then empty).
  int (*corners)(int64_t e, int* out) = nullptr;
};
UCD_SLICES g_ucd;

// Whether every process says yes.
bool all_agree(bool mine) { return ranks_sum(mine ? 0 : 1) == 0; }

// What one all-to-all exchange received: the bytes from process q at
// data[from[q] .. from[q + 1]).
struct RECEIVED {
  std::vector<char> data;
  std::vector<size_t> from;
  // Item i of the bytes from q, as a T.
  template <class T>
  T item(int q, size_t i) const {
    T v;
    std::memcpy(&v, data.data() + from[static_cast<size_t>(q)] + i * sizeof(T), sizeof(T));
    return v;
  }
  template <class T>
  size_t items(int q) const {
    return (from[static_cast<size_t>(q) + 1] - from[static_cast<size_t>(q)]) / sizeof(T);
  }
  // Item i of all the bytes received, in process order.
  template <class T>
  T item(size_t i) const {
    return item<T>(0, i);
  }
};

// The pieces that each(emit) emits with emit(process, bytes, size), packed
// for an exchange: each is called twice, to count the bytes for every
// process and then to pack them, in the same order, into one buffer (`at`:
// where each process's bytes start). False after the message.
template <class Each>
bool pack(Each&& each, std::vector<char>& out, std::vector<size_t>& at, const char* what) {
  const int P = m_rank_plan.volume_div;
  at.assign(static_cast<size_t>(P) + 1, 0);
  each([&](int p, const void*, size_t n) { at[static_cast<size_t>(p) + 1] += n; });
  for (int p = 0; p < P; ++p) at[static_cast<size_t>(p) + 1] += at[static_cast<size_t>(p)];
  if (!try_alloc(out, at[static_cast<size_t>(P)])) {
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", what);
    return false;
  }
  std::vector<size_t> cur(at.begin(), at.end() - 1);
  each([&](int p, const void* src, size_t n) {
    std::memcpy(out.data() + cur[static_cast<size_t>(p)], src, n);
    cur[static_cast<size_t>(p)] += n;
  });
  return true;
}

void exchange_failed(const char* what) {
  filter_log(FILTER_ERR, "can not send the %s to their processes (more than 2 GB, or no memory for them).\n", what);
}

// One all-to-all exchange of the pieces each(emit) emits (see pack). A
// failure ends the run (the other processes are ended with it).
template <class Each>
bool exchange(Each&& each, RECEIVED& got, const char* what) {
  std::vector<char> out;
  std::vector<size_t> at;
  if (!pack(each, out, at, what)) return false;
  if (!ranks_exchange_flat(out, at, got.data, got.from)) {
    exchange_failed(what);
    return false;
  }
  return true;
}

// The slice bound of part q of P over n items.
int64_t bound(int64_t n, int q, int P) { return n * q / P; }

// Connection entries of an element of this type code.
int entries_of(char type) { return ucd_type_nnodes[static_cast<unsigned char>(type)]; }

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
bool ask_slices(const std::vector<int>& want, size_t bytes, Answer&& answer, RECEIVED& got, const char* what,
                std::vector<std::vector<int>>* keep) {
  const int P = m_rank_plan.volume_div;
  RECEIVED asks;
  if (!exchange(
          [&](auto&& emit) {
            for (const int& p : want) emit(slice_owner(p), &p, sizeof p);
          },
          asks, what))
    return false;
  const int n0 = static_cast<int>(g_ucd.slice.node_first);
  std::vector<std::vector<int>> asked(static_cast<size_t>(P));
  for (int q = 0; q < P; ++q) {
    std::vector<int>& a = asked[static_cast<size_t>(q)];
    a.resize(asks.items<int>(q));
    for (size_t i = 0; i < a.size(); ++i) a[i] = asks.item<int>(q, i) - n0;
  }
  std::vector<char>().swap(asks.data);
  std::vector<char> one(bytes);
  if (!exchange(
          [&](auto&& emit) {
            for (int q = 0; q < P; ++q)
              for (const int j : asked[static_cast<size_t>(q)]) {
                answer(j, one.data());
                emit(q, one.data(), bytes);
              }
          },
          got, what))
    return false;
  if (keep) keep->swap(asked);
  return true;
}

// Node ids that are not the positions plus one: each connection entry (an
// id) becomes the position of the first node with that id, through a
// directory of the ids spread over the processes by their value. False
// when an id matches no node (on any process).
bool positions_of_ids(const std::vector<int>& ids, std::vector<int>& conns) {
  const int P = m_rank_plan.volume_div;
  const auto home = [P](int id) { return static_cast<int>(static_cast<uint32_t>(id) % static_cast<uint32_t>(P)); };
  const int n0 = static_cast<int>(g_ucd.slice.node_first);
  RECEIVED got;
  if (!exchange(
          [&](auto&& emit) {
            for (size_t j = 0; j < ids.size(); ++j) {
              const int pair[2] = {ids[j], n0 + static_cast<int>(j)};
              emit(home(ids[j]), pair, sizeof pair);
            }
          },
          got, "node ids"))
    return false;
  // In process order the positions increase: the first of equal ids wins.
  const size_t npairs = got.data.size() / (2 * sizeof(int));
  std::vector<int> dir_ids(npairs), dir_pos(npairs);
  for (size_t i = 0; i < npairs; ++i) {
    std::memcpy(&dir_ids[i], got.data.data() + 8 * i, 4);
    std::memcpy(&dir_pos[i], got.data.data() + 8 * i + 4, 4);
  }
  // Without room for the directory every id goes unanswered, and the mesh
  // is read whole.
  NodeIdMap dir;
  const bool built = dir.build(dir_ids.data(), static_cast<int>(dir_ids.size()));
  std::vector<int> wanted(conns);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (!exchange(
          [&](auto&& emit) {
            for (const int& id : wanted) emit(home(id), &id, sizeof id);
          },
          got, "node ids"))
    return false;
  RECEIVED answers;
  if (!exchange(
          [&](auto&& emit) {
            for (int q = 0; q < P; ++q)
              for (size_t i = 0; i < got.items<int>(q); ++i) {
                const int at = built ? dir.find(got.item<int>(q, i)) : -1;
                const int pos = at < 0 ? -1 : dir_pos[static_cast<size_t>(at)];
                emit(q, &pos, sizeof pos);
              }
          },
          answers, "node ids"))
    return false;
  // The answers of each directory process come in the order of `wanted`
  // restricted to its ids.
  std::vector<int> pos(wanted.size(), -1);
  std::vector<size_t> next(static_cast<size_t>(P), 0);
  bool found = true;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const int q = home(wanted[i]);
    size_t& k = next[static_cast<size_t>(q)];
    pos[i] = k < answers.items<int>(q) ? answers.item<int>(q, k++) : -1;
    found = found && pos[i] >= 0;
  }
  if (found)
    for (int& c : conns)
      c = pos[static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), c) - wanted.begin())];
  return all_agree(found);
}

// What the geometry file's slices hold, as read.
struct SLICE_READ {
  std::vector<int> ids;
  std::vector<float> xyz;
  std::vector<int> elemids;
  std::vector<char> types;
  int64_t nconns = 0, conn_first = 0, connectsize = 0;
  bool numbered = true, elems_numbered = true;
  // See UcdHandedSlices.
  bool given_extent = false;
  float extent_min[3] = {0.f, 0.f, 0.f}, extent_max[3] = {0.f, 0.f, 0.f};
  std::vector<float> place;
};

// The slices of the geometry file and the checks of the whole reader that
// they allow. 0, 1 (read whole) or 255.
int read_slices(UcdBinGeomFile& g, SLICE_READ& in) {
  const int P = m_rank_plan.volume_div, r = m_rank_plan.volume_group;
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
  bool ok = try_alloc(in.ids, nn) && try_alloc(in.xyz, 3 * nn) && try_alloc(in.elemids, ne) && try_alloc(in.types, ne);
  ok = ok && ucdbin_slice_nodes(g, s.node_first, s.node_count, in.ids.data(), in.xyz.data()) &&
       ucdbin_slice_elements(g, s.elem_first, s.elem_count, in.elemids.data(), in.types.data());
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
  std::vector<int>().swap(in.elemids);
  s.connectsize = in.connectsize;
  return 0;
}

// The connections as node positions from 0. False (on every process) when
// an entry is no node.
bool connections_to_positions(const SLICE_READ& in) {
  if (g_ucd.corners) return true;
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
  return true;
}

// The sub-volume of every element of the slice, by its first node, the
// element and connection entry counts of every sub-volume over all
// processes, and the shares of the processes from them. False after the
// message.
bool place_elements(std::vector<int>& volume_of, std::vector<int>& counts, std::vector<int>& conns) {
  const std::vector<char>& types = g_ucd.types;
  const size_t ne = types.size();
  std::vector<int> first(ne);
  int corner[8];
  for (size_t e = 0, c = 0; e < ne; c += static_cast<size_t>(entries_of(types[e])), ++e) {
    if (!g_ucd.corners) {
      first[e] = g_ucd.conns[c];
      continue;
    }
    g_ucd.corners(g_ucd.slice.elem_first + static_cast<int64_t>(e), corner);
    first[e] = corner[0];
  }
  std::vector<int> want(first);
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  RECEIVED got;
  const float* xyz = m_coords.data();
  if (!ask_slices(
          want, 12, [&](int j, char* out) { std::memcpy(out, xyz + 3 * static_cast<size_t>(j), 12); }, got,
          "first nodes", nullptr))
    return false;
  const int V = m_nvolumes, leaf0 = m_ntree - m_nvolumes;
  counts.assign(static_cast<size_t>(V), 0);
  conns.assign(static_cast<size_t>(V), 0);
  volume_of.resize(ne);
  bool ok = true;
  for (size_t e = 0; e < ne && ok; ++e) {
    const size_t at = static_cast<size_t>(std::lower_bound(want.begin(), want.end(), first[e]) - want.begin());
    float p[3];
    std::memcpy(p, got.data.data() + 12 * at, 12);
    const int s = locate_point(p[0], p[1], p[2]) - leaf0;
    ok = s >= 0 && s < V;
    if (!ok) {
      filter_log(FILTER_ERR, "element %lld lies in no sub-volume.\n",
                 static_cast<long long>(g_ucd.slice.elem_first + static_cast<int64_t>(e) + 1));
      break;
    }
    volume_of[e] = s;
    ++counts[static_cast<size_t>(s)];
    conns[static_cast<size_t>(s)] += entries_of(types[e]);
  }
  if (!ok) return false;
  ranks_sum_in_place(counts.data(), counts.size());
  ranks_sum_in_place(conns.data(), conns.size());
  RANK_PLAN& plan = m_rank_plan;
  // The blocks of a PLOT3D set add to the same sub-volume files: they keep
  // the shares of the first block.
  if (m_block == 0 || plan.volume_bounds.empty())
    plan.volume_bounds = rank_volume_bounds(counts, V, rank_group_starts(V), plan.volume_div);
  plan.step_bounds = rank_step_bounds(Fparam.start_step, Fparam.end_step, plan.step_div);
  plan.bounds_fixed = true;
  return true;
}

// Bytes of elements a process sends in one round of the exchange, at most
// (on average over the processes); MOXI_ROUND_BYTES (for tests) replaces it.
int64_t round_bytes(int64_t bytes) {
  static const int64_t forced = number_from_environment("MOXI_ROUND_BYTES", 1, INT64_MAX);
  return forced > 0 ? forced : bytes;
}
constexpr int64_t kRoundBytes = int64_t(4) << 20;

// The elements of this process's sub-volumes, gathered: [number, type,
// node positions...] each, in rounds of consecutive numbers. The slices
// are in file order, process by process: so are the elements of a round,
// and the rounds follow one another, which the numbers show. `counts` and
// `conns`: the elements and connection entries of every sub-volume.
bool gather_elements(const std::vector<int>& volume_of, const std::vector<int>& counts, const std::vector<int>& conns) {
  const RANK_PLAN& plan = m_rank_plan;
  const std::vector<int> owner = rank_volume_owners(m_nvolumes);
  size_t own_elems = 0, own_conns = 0;
  for (int s = rank_volume_begin(); s < rank_volume_end(); ++s) {
    own_elems += static_cast<size_t>(counts[static_cast<size_t>(s)]);
    own_conns += static_cast<size_t>(conns[static_cast<size_t>(s)]);
  }
  if (!try_alloc(m_elemtypes, own_elems) || !try_alloc(m_connections, own_conns)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_connections).\n");
    return false;
  }
  const UcdBinStepSlice& sl = g_ucd.slice;
  const std::vector<char>& types = g_ucd.types;
  const int64_t bytes = 8 * sl.nelements + 4 * sl.connectsize;
  const int64_t per = plan.volume_div * round_bytes(kRoundBytes);
  const int64_t rounds = std::clamp<int64_t>((bytes + per - 1) / per, 1, std::max<int64_t>(1, sl.nelements));
  size_t e = 0, c = 0, e_out = 0, c_out = 0;
  int last = -1;
  for (int64_t k = 0; k < rounds; ++k) {
    const int64_t end = bound(sl.nelements, static_cast<int>(k + 1), static_cast<int>(rounds)) - sl.elem_first;
    const size_t e_end =
        static_cast<size_t>(std::clamp<int64_t>(end, static_cast<int64_t>(e), static_cast<int64_t>(types.size())));
    RECEIVED got;
    if (!exchange(
            [&](auto&& emit) {
              for (size_t i = e, at = c; i < e_end; at += static_cast<size_t>(entries_of(types[i])), ++i) {
                const int to = owner[static_cast<size_t>(volume_of[i])];
                const int head[2] = {static_cast<int>(sl.elem_first + static_cast<int64_t>(i)),
                                     static_cast<unsigned char>(types[i])};
                emit(to, head, sizeof head);
                int corner[8];
                if (g_ucd.corners)
                  emit(to, corner,
                       static_cast<size_t>(g_ucd.corners(sl.elem_first + static_cast<int64_t>(i), corner)) *
                           sizeof(int));
                else
                  emit(to, g_ucd.conns.data() + at, static_cast<size_t>(entries_of(types[i])) * sizeof(int));
              }
            },
            got, "elements"))
      return false;
    for (; e < e_end; ++e) c += static_cast<size_t>(entries_of(types[e]));
    const size_t total = got.data.size() / sizeof(int);
    for (size_t at = 0; at + 2 <= total;) {
      const int number = got.item<int>(at), type = got.item<int>(at + 1);
      const size_t n = static_cast<size_t>(entries_of(static_cast<char>(type)));
      if (number <= last || e_out >= own_elems || c_out + n > own_conns || at + 2 + n > total) {
        filter_log(FILTER_ERR, "element %d came out of order from the slices.\n", number + 1);
        return false;
      }
      last = number;
      m_elemtypes[e_out++] = static_cast<char>(type);
      std::memcpy(m_connections.data() + c_out, got.data.data() + (at + 2) * sizeof(int), n * sizeof(int));
      c_out += n;
      at += 2 + n;
    }
  }
  if (e_out != own_elems || c_out != own_conns) {
    filter_log(FILTER_ERR, "%zu of the %zu elements of this process came from the slices.\n", e_out, own_elems);
    return false;
  }
  return true;
}

// The distinct node positions of m_connections in increasing order into
// `used`, each entry renumbered to its place among them plus one. Where the
// positions lie close together (as a sub-volume range's nodes mostly do) a
// bit per position of their span finds them in one pass; otherwise a
// sorted copy of the entries.
bool number_used_nodes(std::vector<int>& used) {
  std::vector<int>& c = m_connections;
  used.clear();
  if (c.empty()) return true;
  const auto [low, high] = std::minmax_element(c.begin(), c.end());
  const int64_t lo = *low, span = int64_t(*high) - lo + 1;
  std::vector<uint64_t> bits;
  std::vector<int> before;
  const size_t words = static_cast<size_t>((span + 63) / 64);
  if (span <= 16 * static_cast<int64_t>(c.size()) && try_alloc(bits, words) && try_alloc(before, words + 1)) {
    for (const int v : c) bits[static_cast<size_t>(v - lo) >> 6] |= uint64_t(1) << ((v - lo) & 63);
    for (size_t w = 0; w < words; ++w) before[w + 1] = before[w] + __builtin_popcountll(bits[w]);
    if (!try_alloc(used, static_cast<size_t>(before[words]))) return false;
    for (size_t w = 0, k = 0; w < words; ++w)
      for (uint64_t b = bits[w]; b != 0; b &= b - 1)
        used[k++] = static_cast<int>(lo + static_cast<int64_t>(64 * w) + __builtin_ctzll(b));
    for (int& v : c) {
      const int64_t d = v - lo;
      const uint64_t below = bits[static_cast<size_t>(d >> 6)] & ((uint64_t(1) << (d & 63)) - 1);
      v = before[static_cast<size_t>(d >> 6)] + __builtin_popcountll(below) + 1;
    }
    return true;
  }
  std::vector<uint64_t>().swap(bits);
  std::vector<int>().swap(before);
  if (!try_alloc(used, c.size())) return false;
  std::copy(c.begin(), c.end(), used.begin());
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  for (int& v : c) v = static_cast<int>(std::lower_bound(used.begin(), used.end(), v) - used.begin()) + 1;
  return true;
}

// The nodes the gathered elements use, in file order, with their ids and
// coordinates from their slices; the connections then number them.
bool gather_nodes(const SLICE_READ& in) {
  std::vector<int> used;
  if (!number_used_nodes(used)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_nodes_trans).\n");
    return false;
  }
  RECEIVED got;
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
  std::vector<int>().swap(used);
  if (!try_alloc(m_ids, n) || !try_alloc(m_coords, 3 * n)) {
    filter_log(FILTER_ERR, "can not allocate memory(coords).\n");
    return false;
  }
  for (size_t j = 0; j < n; ++j) {
    std::memcpy(&m_ids[j], got.data.data() + 16 * j, 4);
    std::memcpy(&m_coords[3 * j], got.data.data() + 16 * j + 4, 12);
  }
  m_nnodes = static_cast<int>(n);
  return true;
}

// Element values travel in rounds of consecutive element numbers of
// about this many bytes per process for one kind (more kinds group fewer
// rounds; see average_slice).
constexpr int64_t kValueRoundBytes = int64_t(1) << 20;

// The first element of round k in this process's slice (an offset in it;
// k = rounds gives the end).
size_t round_start(int k) {
  const UcdBinStepSlice& sl = g_ucd.slice;
  const int64_t at = bound(sl.nelements, k, g_ucd.rounds) - sl.elem_first;
  return static_cast<size_t>(std::clamp<int64_t>(at, 0, static_cast<int64_t>(g_ucd.types.size())));
}

// Emits, for rounds [k0, k1), every connection entry of this process's
// elements as emit(process of the entry's node, its element offset, its
// entry offset), in element order.
template <class Emit>
void round_entries(int k0, int k1, Emit&& emit) {
  size_t i = g_ucd.round_entry[static_cast<size_t>(k0)];
  for (size_t x = round_start(k0), end = round_start(k1); x < end; ++x)
    for (const size_t last = i + static_cast<size_t>(entries_of(g_ucd.types[x])); i < last; ++i)
      emit(slice_owner(g_ucd.conns[i]), x, i);
}

// Where the element values of the slice go: to the process of each of
// their nodes' slice, which keeps, per value it will receive, the node it
// is for. The entries go round by round, as the values will.
bool plan_averages() {
  const int P = m_rank_plan.volume_div;
  const int64_t per = P * round_bytes(kValueRoundBytes);
  const int64_t rounds = (4 * g_ucd.slice.connectsize + per - 1) / per;
  g_ucd.rounds = static_cast<int>(std::max<int64_t>(1, std::min(rounds, g_ucd.slice.nelements)));
  const int R = g_ucd.rounds;
  if (!try_alloc(g_ucd.round_entry, static_cast<size_t>(R) + 1) ||
      !try_alloc(g_ucd.round_at, static_cast<size_t>(R) * static_cast<size_t>(P) + 1)) {
    filter_log(FILTER_ERR, "can not allocate memory(node averages).\n");
    return false;
  }
  for (int k = 0; k < R; ++k) {
    size_t i = g_ucd.round_entry[static_cast<size_t>(k)];
    for (size_t x = round_start(k), end = round_start(k + 1); x < end; ++x)
      i += static_cast<size_t>(entries_of(g_ucd.types[x]));
    g_ucd.round_entry[static_cast<size_t>(k) + 1] = i;
  }
  const int64_t n0 = g_ucd.slice.node_first, nn = g_ucd.slice.node_count;
  std::vector<int>& nodes = g_ucd.contrib_node;
  for (int k = 0; k < R; ++k) {
    RECEIVED got;
    if (!exchange(
            [&](auto&& emit) {
              round_entries(k, k + 1, [&](int p, size_t, size_t i) { emit(p, &g_ucd.conns[i], sizeof(int)); });
            },
            got, "node averages"))
      return false;
    size_t at = nodes.size();
    try {
      nodes.resize(at + got.data.size() / sizeof(int));
    } catch (const std::exception&) {
      filter_log(FILTER_ERR, "can not allocate memory(node averages).\n");
      return false;
    }
    for (int q = 0; q < P; ++q) {
      g_ucd.round_at[static_cast<size_t>(k) * P + q] = static_cast<int64_t>(at);
      for (size_t t = 0, n = got.items<int>(q); t < n; ++t) {
        const int64_t j = got.item<int>(q, t) - n0;
        if (j < 0 || j >= nn) {
          filter_log(FILTER_ERR, "an element value was to come for node %lld, which is not in this slice.\n",
                     static_cast<long long>(j + n0) + 1);
          return false;
        }
        nodes[at++] = static_cast<int>(j);
      }
    }
  }
  g_ucd.round_at.back() = static_cast<int64_t>(nodes.size());
  return true;
}

}  // namespace

bool rank_reads_ucd_slices() {
  return ranks_divided() && m_rank_plan.volume_div > 1 && m_multi_element == 0 && !g_report.plan;
}

bool rank_ucd_sliced() { return g_ucd.active; }

void rank_ucd_drop() { g_ucd = UCD_SLICES(); }

namespace {

// From the slices of every process on, however they came: the elements go
// to their sub-volumes' processes, which gather their nodes. 0, 1 (read
// whole) or 255.
int share_slices(SLICE_READ& in) {
  if (!connections_to_positions(in)) return 1;

  const RANK_PLAN& plan = m_rank_plan;
  const UcdBinStepSlice& s = g_ucd.slice;
  // The types of the whole mesh: their counts, the first element's, and
  // whether any differs from it.
  int counts[16] = {};
  for (const char t : in.types) ++counts[static_cast<unsigned char>(t)];
  ranks_sum_in_place(counts, 16);
  std::vector<int> firsts(static_cast<size_t>(plan.volume_div));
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
  if (in.given_extent) {
    for (int a = 0; a < 3; ++a) m_min[a] = in.extent_min[a], m_max[a] = in.extent_max[a];
  } else {
    coords_bounding_box(m_coords.size() / 3);
    rank_share_extent(s.node_count > 0);
  }
  rank_fix_depth(s.nelements);
  m_nvolumes = 1;
  for (int n = 0; n < Fparam.n_layer; ++n) m_nvolumes *= 8;
  if (create_tree_struct(Fparam.n_layer, m_min, m_max) != 0) {
    filter_log(FILTER_ERR, "create_tree_struct error.\n");
    return 255;
  }
  g_ucd.types.swap(in.types);
  std::vector<int> volume_of, per_volume, conns;
  // The elements are placed by the placing coordinates, when given.
  if (!in.place.empty()) m_coords.swap(in.place);
  const bool placed = place_elements(volume_of, per_volume, conns);
  if (!in.place.empty()) m_coords.swap(in.place);
  std::vector<float>().swap(in.place);
  if (!placed) return 255;
  in.xyz.swap(m_coords);
  std::vector<float>().swap(m_coords);
  if (m_nelemcomponents > 0 && !plan_averages()) return 255;
  if (!gather_elements(volume_of, per_volume, conns)) return 255;
  std::vector<int>().swap(volume_of);
  // The slice's connections stay for the element values of the steps.
  if (m_nelemcomponents == 0) {
    std::vector<int>().swap(g_ucd.conns);
    std::vector<char>().swap(g_ucd.types);
  }
  if (!gather_nodes(in)) return 255;

  m_nelements = static_cast<int>(m_elemtypes.size());
  m_connectsize = static_cast<int>(m_connections.size());
  for (int t = 0; t < 15; ++t) m_types[t] = counts[t];
  // (A mesh without elements has no first type.)
  m_element_type = static_cast<char>(first_type >= 0 ? first_type : 0);
  m_elemcoms = first_type >= 0 ? ucd_type_nnodes[first_type] : 0;
  Fparam.mult_element_type = mixed ? 1 : 0;
  Fparam.nodesearch = 0;
  rank_set_totals(s.nnodes, s.nelements);
  g_ucd.active = true;
  filter_log(FILTER_LOG, "#### rank %d: %d of the %lld nodes, %d of the %lld elements\n", plan.rank, m_nnodes,
             static_cast<long long>(s.nnodes), m_nelements, static_cast<long long>(s.nelements));
  return 0;
}

}  // namespace

int rank_read_ucd_slices() {
  const RanksInGroup group;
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
  return share_slices(in);
}

int rank_ucd_take_slices(UcdHandedSlices& h, UcdStepPart step_part) {
  const RanksInGroup group;
  rank_ucd_drop();
  const int P = m_rank_plan.volume_div, r = m_rank_plan.volume_group;
  UcdBinStepSlice& s = g_ucd.slice;
  s.nnodes = h.nnodes;
  s.nelements = h.nelements;
  s.connectsize = h.connectsize;
  s.node_first = bound(h.nnodes, r, P);
  s.node_count = bound(h.nnodes, r + 1, P) - s.node_first;
  s.elem_first = bound(h.nelements, r, P);
  s.elem_count = bound(h.nelements, r + 1, P) - s.elem_first;
  g_ucd.node_bounds.resize(static_cast<size_t>(P) + 1);
  for (int q = 0; q <= P; ++q) g_ucd.node_bounds[static_cast<size_t>(q)] = bound(h.nnodes, q, P);
  if (h.ids.size() != static_cast<size_t>(s.node_count) || h.xyz.size() != 3 * h.ids.size() ||
      h.types.size() != static_cast<size_t>(s.elem_count)) {
    filter_log(FILTER_ERR, "the slices handed to process %d are not its %lld nodes and %lld elements.\n", r,
               static_cast<long long>(s.node_count), static_cast<long long>(s.elem_count));
    return 255;
  }
  SLICE_READ in;
  in.ids.swap(h.ids);
  in.xyz.swap(h.xyz);
  in.types.swap(h.types);
  g_ucd.conns.swap(h.conns);
  g_ucd.corners = h.corners;
  if (h.corners && m_nelemcomponents > 0) {
    filter_log(FILTER_ERR, "element values of cells without connection entries can not be averaged.\n");
    return 255;
  }
  in.nconns = static_cast<int64_t>(g_ucd.conns.size());
  in.conn_first = h.conn_first;
  in.connectsize = h.connectsize;
  in.given_extent = h.given_extent;
  for (int a = 0; a < 3; ++a) in.extent_min[a] = h.extent_min[a], in.extent_max[a] = h.extent_max[a];
  in.place.swap(h.place_xyz);
  g_ucd.step_part = step_part;
  return share_slices(in);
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
// one process: the values of consecutive elements go in rounds, each
// process's in element order after those of the processes before it, so
// that every node's sum takes its values in increasing element number.
bool average_slice(const std::vector<float>& table, std::vector<float>& rows) {
  const int K = m_nkinds, KN = m_nnodekinds, KE = m_nelemkinds, P = m_rank_plan.volume_div, R = g_ucd.rounds;
  const int64_t nn = g_ucd.slice.node_count;
  std::vector<int> cnt;
  if (!try_alloc(cnt, static_cast<size_t>(nn) * static_cast<size_t>(KE))) {
    filter_log(FILTER_ERR, "can not allocate memory(element values).\n");
    return false;
  }
  for (int64_t j = 0; j < nn; ++j) std::fill_n(rows.data() + static_cast<size_t>(j) * K + KN, KE, 0.0f);
  const int* flags = m_nullflags.data() + KN;
  const float* nulls = m_nulldatas.data() + KN;
  const size_t row_bytes = static_cast<size_t>(KE) * sizeof(float);
  // Rounds of about kValueRoundBytes per kind: several together for few kinds.
  const int group = std::max(1, 4 / std::max(1, KE));
  std::vector<float> v(static_cast<size_t>(KE));
  for (int k0 = 0; k0 < R; k0 += group) {
    const int k1 = std::min(R, k0 + group);
    RECEIVED got;
    if (!exchange(
            [&](auto&& emit) {
              round_entries(k0, k1, [&](int p, size_t x, size_t) {
                emit(p, table.data() + x * static_cast<size_t>(KE), row_bytes);
              });
            },
            got, "element values"))
      return false;
    for (int q = 0; q < P; ++q) {
      // Process q's values of the rounds, in element order.
      size_t n = 0;
      for (int k = k0; k < k1; ++k)
        n += static_cast<size_t>(g_ucd.round_at[static_cast<size_t>(k) * P + q + 1] -
                                 g_ucd.round_at[static_cast<size_t>(k) * P + q]);
      if (got.items<float>(q) != n * static_cast<size_t>(KE)) {
        filter_log(FILTER_ERR, "the element values of process %d for the nodes came short: %zu of %zu values.\n", q,
                   got.items<float>(q), n * static_cast<size_t>(KE));
        return false;
      }
      const char* src = got.data.data() + got.from[static_cast<size_t>(q)];
      for (int k = k0; k < k1; ++k) {
        const size_t first = static_cast<size_t>(g_ucd.round_at[static_cast<size_t>(k) * P + q]);
        const size_t last = static_cast<size_t>(g_ucd.round_at[static_cast<size_t>(k) * P + q + 1]);
        for (size_t t = first; t < last; ++t, src += row_bytes) {
          const size_t j = static_cast<size_t>(g_ucd.contrib_node[t]);
          std::memcpy(v.data(), src, row_bytes);
          float* sum = rows.data() + j * K + KN;
          int* c = cnt.data() + j * static_cast<size_t>(KE);
          for (int k2 = 0; k2 < KE; ++k2)
            if (flags[k2] == 0 || v[static_cast<size_t>(k2)] != nulls[k2]) {
              sum[k2] += v[static_cast<size_t>(k2)];
              ++c[k2];
            }
        }
      }
    }
  }
  for (int64_t j = 0; j < nn; ++j) {
    float* out = rows.data() + static_cast<size_t>(j) * K + KN;
    const int* c = cnt.data() + static_cast<size_t>(j) * static_cast<size_t>(KE);
    for (int k = 0; k < KE; ++k) out[k] = c[k] ? out[k] / float(c[k]) : nulls[k];
  }
  return true;
}

// The value ranges of the step over all nodes, from every slice's part
// combined in process order: the first smallest (largest) value of one
// pass over the nodes in file order, which starts from node 0's value (or
// the widest range for kinds with a null value).
bool record_step_ranges(int step, const std::vector<float>& rows) {
  const int K = m_nkinds, P = m_rank_plan.volume_div;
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
  if (m_rank_plan.volume_group == lead)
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
  const RanksInGroup group;
  const int K = m_nkinds, P = m_rank_plan.volume_div;
  std::vector<float> rows, table;
  if (!try_alloc(rows, static_cast<size_t>(g_ucd.slice.node_count) * static_cast<size_t>(K))) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return 255;
  }
  if (g_ucd.step_part(step, g_ucd.slice, rows.data(), table) != 0) return 255;
  if (m_nelemcomponents > 0 && !average_slice(table, rows)) return 255;
  std::vector<float>().swap(table);
  if (!record_step_ranges(step, rows)) return 255;
  // Every process's nodes from their slices, in file order, straight into
  // m_values.
  std::vector<char> out;
  std::vector<size_t> at, from;
  const bool packed = pack(
      [&](auto&& emit) {
        for (int q = 0; q < P; ++q)
          for (const int j : g_ucd.serve[static_cast<size_t>(q)])
            emit(q, rows.data() + static_cast<size_t>(j) * K, static_cast<size_t>(K) * sizeof(float));
      },
      out, at, "node values");
  if (!packed) return 255;
  std::vector<float>().swap(rows);
  const size_t total = static_cast<size_t>(m_nnodes) * static_cast<size_t>(K);
  if (m_values.size() < total || !ranks_exchange_into(out, at, m_values.data(), total * sizeof(float), from)) {
    exchange_failed("node values");
    return 255;
  }
  const size_t got = from.back() / sizeof(float);
  if (got != total) {
    filter_log(FILTER_ERR, "the node values of step %d came short.\n", step);
    return 255;
  }
  return 0;
}
