// The threaded pass of the node lists of all sub-volumes (see
// subvolume_lists_threads.h).
#include "partition/subvolume_lists_threads.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "parallel/loop_pool.h"
#include "partition/element_nodes.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

namespace {

// Elements per chunk of the threaded node-list pass.
constexpr int64_t kListChunk = 16384;

// What one chunk of consecutive sub-volumes needs: its own node flags (a
// bitmap over all nodes, made when a sub-volume first needs it), the nodes
// met in the current sub-volume, the node blocks of its sub-volumes that
// needed flags, one after another, and which of its sub-volumes' node
// lists are their elements' rows as they stand.
struct ListChunk {
  std::vector<uint64_t> bits;
  std::vector<int> met;
  std::vector<int> nodes;
  std::vector<char> rows;
  bool ok = true;
};

// Builds the node blocks of sub-volumes [i0, i1) and sets their node and
// connection counts: a sub-volume whose elements' rows, one after another,
// climb strictly is only marked in chunk.rows (its rows are its list), the
// others get their blocks in chunk.nodes. False, without logging, on anything
// the plain loop would report (the caller then runs it) or when memory runs
// short.
bool lists_of_chunk(ListChunk& chunk, int i0, int i1, const std::vector<int64_t>& elem_start) {
  const bool structured = struct_cells_implicit();
  const bool two_d = structured && Fparam.ndim == 2;
  const int64_t nn_all = m_nnodes;
  const int64_t d1 = Fparam.dim1, d12 = static_cast<int64_t>(Fparam.dim1) * Fparam.dim2;
  const int corners = two_d ? 4 : 8;
  if (structured && m_cell_origin.size() != static_cast<size_t>(m_nelements)) return false;
  try {
    chunk.rows.assign(static_cast<size_t>(i1 - i0), 0);
  } catch (const std::exception&) {
    return false;
  }
  uint64_t* bits = nullptr;
  const int* conn_all = m_connections.data();
  const int64_t nconn_all = static_cast<int64_t>(m_connections.size());
  for (int i = i0; i < i1; ++i) {
    const std::vector<int>& elems = m_volume_elems[i];
    const int n = static_cast<int>(elems.size());
    m_nodes_per_subvolume[i] = m_conns_per_subvolume[i] = 0;
    if (n == 0) continue;
    int64_t conns = 0;
    if (structured) {
      conns = static_cast<int64_t>(n) * corners;
    } else {
      for (int k = 0; k < n; ++k) conns += element_nnodes(elems[k]);
    }
    if (conns > INT_MAX) return false;
    // Elements whose rows, one after another, climb strictly (nodes of
    // their own, met in increasing order, as in a triangle soup) give the
    // node list as it stands, without flags or sorting.
    if (!structured) {
      bool climbing = true;
      int64_t last = -1;
      for (int k = 0; k < n && climbing; ++k) {
        const int e = elems[k];
        const int64_t start = element_start(e);
        const int en = element_nnodes(e);
        if (start < 0 || start + en > nconn_all) return false;
        const int* c = conn_all + start;
        for (int r = 0; r < en; ++r) {
          const int64_t j = static_cast<int64_t>(c[r]) - 1;
          if (j <= last || j >= nn_all) {
            climbing = false;
            break;
          }
          last = j;
        }
      }
      if (climbing) {
        chunk.rows[static_cast<size_t>(i - i0)] = 1;
        m_nodes_per_subvolume[i] = static_cast<int>(conns);
        m_conns_per_subvolume[i] = static_cast<int>(conns);
        continue;
      }
    }
    if (bits == nullptr) {
      try {
        chunk.bits.assign(static_cast<size_t>((nn_all + 63) / 64), 0);
        chunk.nodes.reserve(static_cast<size_t>(elem_start[i1] - elem_start[i0]));
      } catch (const std::exception&) {
        return false;
      }
      bits = chunk.bits.data();
    }
    // The met list grows with the nodes found (up to the sub-volume's
    // bound), not to the bound at once: a sub-volume of many elements
    // sharing their nodes finds far fewer nodes than connection entries.
    const size_t bound = static_cast<size_t>(std::min<int64_t>(conns, nn_all));
    auto grow = [&](size_t want) {
      want = std::min(bound, want);
      if (chunk.met.size() >= want) return true;
      try {
        chunk.met.resize(want);
      } catch (const std::exception&) {
        return false;
      }
      return true;
    };
    if (!grow(size_t{1} << 16)) return false;
    int* met = chunk.met.data();
    size_t count = 0, room = std::min(bound, chunk.met.size());
    int lo = INT_MAX, hi = -1;
    auto mark = [&](int64_t j) {
      if (j < 0 || j >= nn_all) return false;
      uint64_t& w = bits[j >> 6];
      const uint64_t b = uint64_t{1} << (j & 63);
      if (!(w & b)) {
        if (count == room) {
          if (!grow(2 * room)) return false;
          met = chunk.met.data();
          room = std::min(bound, chunk.met.size());
        }
        w |= b;
        met[count++] = static_cast<int>(j);
        if (j < lo) lo = static_cast<int>(j);
        if (j > hi) hi = static_cast<int>(j);
      }
      return true;
    };
    if (structured) {
      for (int k = 0; k < n; ++k) {
        const int64_t g = m_cell_origin[elems[k]];
        const int64_t quad[4] = {g - 1, g, g + d1, g - 1 + d1};
        for (int64_t j : quad) {
          if (!mark(j)) return false;
          if (!two_d && !mark(j + d12)) return false;
        }
      }
    } else {
      // The elements of a sub-volume lie in runs scattered over the
      // connection array: the rows a few elements ahead are fetched while
      // this one is marked.
      constexpr int kAhead = 8;
      for (int k = 0; k < n; ++k) {
        if (k + kAhead < n) {
          const int64_t ahead = element_start(elems[k + kAhead]);
          if (ahead >= 0 && ahead < nconn_all) __builtin_prefetch(conn_all + ahead);
        }
        const int e = elems[k];
        const int64_t start = element_start(e);
        const int en = element_nnodes(e);
        if (start < 0 || start + en > nconn_all) return false;
        const int* c = conn_all + start;
        for (int t = 0; t < en; ++t)
          if (!mark(static_cast<int64_t>(c[t]) - 1)) return false;
      }
    }
    // The flagged nodes in increasing index: a walk over the bitmap words
    // of their span when it is short next to their count, a sort otherwise.
    const size_t at = chunk.nodes.size();
    try {
      chunk.nodes.resize(at + count);
    } catch (const std::exception&) {
      return false;
    }
    int* out = chunk.nodes.data() + at;
    const int64_t wlo = lo >> 6, whi = hi >> 6;
    if (whi - wlo + 1 <= 4 * static_cast<int64_t>(count)) {
      size_t t = 0;
      for (int64_t w = wlo; w <= whi; ++w) {
        uint64_t word = bits[w];
        bits[w] = 0;
        while (word) {
          out[t++] = static_cast<int>(w * 64 + __builtin_ctzll(word));
          word &= word - 1;
        }
      }
    } else {
      std::sort(met, met + count);
      for (size_t t = 0; t < count; ++t) {
        out[t] = met[t];
        bits[met[t] >> 6] = 0;
      }
    }
    m_nodes_per_subvolume[i] = static_cast<int>(count);
    m_conns_per_subvolume[i] = static_cast<int>(conns);
  }
  return true;
}

}  // namespace

// The threaded form of the loop: chunks of consecutive sub-volumes of
// about equal element counts build their blocks side by side, then the
// blocks are placed at their running offsets. False when the plain loop
// must run instead.
bool lists_on_threads(long long& noff, long long& eoff, std::vector<char>& rows) {
  const int V = m_nvolumes;
  if (V <= 0 || m_volume_elems.size() != static_cast<size_t>(V) ||
      m_nodes_per_subvolume.size() < static_cast<size_t>(V) || m_conns_per_subvolume.size() < static_cast<size_t>(V) ||
      m_elems_per_subvolume.size() < static_cast<size_t>(V))
    return false;
  std::vector<int64_t> elem_start;
  if (!try_alloc(elem_start, static_cast<size_t>(V) + 1)) return false;
  for (int i = 0; i < V; ++i) elem_start[i + 1] = elem_start[i] + static_cast<int64_t>(m_volume_elems[i].size());
  const int64_t total_elems = elem_start[V];
  const unsigned k = parallel_chunks(total_elems, kListChunk);
  if (k <= 1 || total_elems != prov_len_e) return false;
  // Chunk c takes the sub-volumes whose middle element lies in its share
  // of the element range (so that sub-volumes of about one share each fall
  // one to a chunk); the last chunk also takes the empty ones at the end.
  // The middles do not decrease with the sub-volume number.
  std::vector<int> first;
  if (!try_alloc(first, static_cast<size_t>(k) + 1)) return false;
  auto middle = [&](int i) { return elem_start[i] + (elem_start[i + 1] - elem_start[i]) / 2; };
  for (unsigned c = 1; c < k; ++c) {
    const int64_t share = chunk_begin(total_elems, k, c);
    int lo = first[c - 1], hi = V;  // the first sub-volume whose middle is at or after share
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (middle(mid) < share)
        lo = mid + 1;
      else
        hi = mid;
    }
    first[c] = lo;
  }
  first[k] = V;
  std::vector<ListChunk> chunks;
  try {
    chunks.resize(k);
  } catch (const std::exception&) {
    return false;
  }
  parallel_for_chunks(k, k, [&](int64_t b, int64_t, unsigned) {
    ListChunk& ch = chunks[b];
    ch.ok = lists_of_chunk(ch, first[b], first[b + 1], elem_start);
    std::vector<uint64_t>().swap(ch.bits);
    std::vector<int>().swap(ch.met);
  });
  int64_t total = 0;
  for (const ListChunk& ch : chunks)
    if (!ch.ok) return false;
  for (int i = 0; i < V; ++i) total += m_nodes_per_subvolume[i];
  if (total < 1 || total > INT_MAX) return false;
  // The arrays get their room reserved and their pages mapped in on
  // several threads, and are sized side by side; then every chunk places
  // its blocks. The local numbers come with the others when the chunks'
  // node buffers hold little (their lists are their rows); else only once
  // those buffers are gone, so that the pass never holds more than about
  // the node, local-number and element arrays.
  int64_t buffered = 0;
  for (const ListChunk& ch : chunks) buffered += static_cast<int64_t>(ch.nodes.size());
  const bool trans_now = 4 * buffered <= total;
  std::vector<int>().swap(m_subvolume_nodes);
  std::vector<int>().swap(m_subvolume_trans);
  std::vector<int>().swap(m_subvolume_elems);
  std::vector<int>* arrays[3] = {&m_subvolume_nodes, &m_subvolume_elems, &m_subvolume_trans};
  const size_t sizes[3] = {static_cast<size_t>(total), static_cast<size_t>(total_elems), static_cast<size_t>(total)};
  const int narrays = trans_now ? 3 : 2;
  for (int a = 0; a < narrays; ++a)
    if (!reserve_room(*arrays[a], sizes[a])) return false;
  for (int a = 0; a < narrays; ++a) prepare_pages(arrays[a]->data(), sizes[a] * sizeof(int));
  bool sized[3] = {false, false, false};
  parallel_for_chunks(narrays, parallel_chunks(narrays, 1), [&](int64_t b, int64_t e, unsigned) {
    for (int64_t a = b; a < e; ++a) sized[a] = try_alloc(*arrays[a], sizes[a]);
  });
  for (int a = 0; a < narrays; ++a)
    if (!sized[a]) return false;
  std::vector<int64_t> at(k + 1, 0);
  for (unsigned c = 0; c < k; ++c) {
    int64_t sum = 0;
    for (int i = first[c]; i < first[c + 1]; ++i) sum += m_nodes_per_subvolume[i];
    at[c + 1] = at[c] + sum;
  }
  const int* conn_all = m_connections.data();
  // The local numbers 1, 2, ... of chunk c's sub-volumes.
  auto number_chunk = [&](unsigned c) {
    int* trans = m_subvolume_trans.data() + at[c];
    for (int i = first[c]; i < first[c + 1]; ++i) {
      const int nn = m_nodes_per_subvolume[i];
      for (int t = 0; t < nn; ++t) trans[t] = t + 1;
      trans += nn;
    }
  };
  parallel_for_chunks(k, k, [&](int64_t b, int64_t, unsigned) {
    ListChunk& ch = chunks[b];
    int* out = m_subvolume_nodes.data() + at[b];
    const int* from = ch.nodes.data();
    for (int i = first[b]; i < first[b + 1]; ++i) {
      const std::vector<int>& elems = m_volume_elems[i];
      const size_t nn = static_cast<size_t>(m_nodes_per_subvolume[i]);
      if (ch.rows[static_cast<size_t>(i - first[b])]) {
        for (const int e : elems) {
          const int* c = conn_all + element_start(e);
          for (int r = 0, en = element_nnodes(e); r < en; ++r) *out++ = c[r] - 1;
        }
      } else {
        if (nn > 0) std::memcpy(out, from, nn * sizeof(int));
        from += nn;
        out += nn;
      }
      std::copy(elems.begin(), elems.end(), m_subvolume_elems.begin() + elem_start[i]);
    }
    std::vector<int>().swap(ch.nodes);
    if (trans_now) number_chunk(static_cast<unsigned>(b));
  });
  if (!trans_now) {
    if (!reserve_mapped(m_subvolume_trans, static_cast<size_t>(total)) ||
        !try_alloc(m_subvolume_trans, static_cast<size_t>(total)))
      return false;
    parallel_for_chunks(k, k, [&](int64_t b, int64_t, unsigned) { number_chunk(static_cast<unsigned>(b)); });
  }
  for (int i = 0; i < V; ++i) m_elems_per_subvolume[i] = static_cast<int>(m_volume_elems[i].size());
  // Which lists are their rows, for the writers' local numbers; without
  // the memory the writers find out for themselves.
  if (try_alloc(rows, static_cast<size_t>(V)))
    for (unsigned c = 0; c < k; ++c) std::copy(chunks[c].rows.begin(), chunks[c].rows.end(), rows.begin() + first[c]);
  prov_len = static_cast<int>(total);
  noff = total;
  eoff = total_elems;
  return true;
}
