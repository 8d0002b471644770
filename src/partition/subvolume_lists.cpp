#include "partition/subvolume_lists.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "parallel/loop_pool.h"
#include "partition/element_nodes.h"
#include "partition/subvolume_lists_threads.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

namespace {

// Nodes flagged while one sub-volume (or element type) is collected, in
// the order first met. Sized to the largest block so far.
std::vector<int> g_met;

// Collects the nodes of a block of elements: flags each node once in
// m_nodeflag and records it in g_met. Keeps the flags consistent with
// g_met on every path, so that harvest() or drop_marks() can clear them.
struct NodeMarker {
  const char* who;
  size_t count = 0;

  // Room for `bound` more nodes (never more than m_nnodes in all).
  bool reserve(int64_t bound) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(bound, m_nnodes));
    if (g_met.size() >= want) return true;
    try {
      g_met.resize(want);
    } catch (const std::exception&) {
      filter_log(FILTER_ERR, "can not allocate memory(m_nodeflag).\n");
      return false;
    }
    return true;
  }

  // Marks the 0-based node index j; false when it is not a node.
  bool mark(int64_t j, int e) {
    if (j < 0 || j >= m_nnodes) {
      filter_log(FILTER_ERR, "%s: element %d refers to node %lld, expected 1 to %d.\n", who, e + 1,
                 static_cast<long long>(j + 1), m_nnodes);
      return false;
    }
    if (!m_nodeflag[j]) {
      m_nodeflag[j] = 1;
      g_met[count++] = static_cast<int>(j);
    }
    return true;
  }

  // Marks the connection nodes of unstructured element e.
  bool mark_element(int e) {
    const int64_t start = element_start(e);
    const int n = element_nnodes(e);
    if (start < 0 || start + n > static_cast<int64_t>(m_connections.size())) {
      filter_log(FILTER_ERR, "%s: element %d lies beyond the %zu connection entries.\n", who, e + 1,
                 m_connections.size());
      return false;
    }
    const int* conn = m_connections.data() + start;
    for (int i = 0; i < n; ++i)
      if (!mark(static_cast<int64_t>(conn[i]) - 1, e)) return false;
    return true;
  }

  // Clears the flags without harvesting (failure paths).
  void drop_marks() {
    for (size_t i = 0; i < count; ++i) m_nodeflag[g_met[i]] = 0;
    count = 0;
  }

  // Writes the flagged nodes in increasing index to the node block at
  // node_start with local numbers 1, 2, ... and clears their flags. When
  // the flagged nodes are dense in their index range a walk over that
  // range replaces the sort; both cost no more than the block's own size
  // times a small factor.
  void harvest(int node_start) {
    if (count == 0) return;
    int* nodes = m_subvolume_nodes.data() + node_start;
    int* trans = m_subvolume_trans.data() + node_start;
    const auto [lo, hi] = std::minmax_element(g_met.begin(), g_met.begin() + count);
    const int64_t span = static_cast<int64_t>(*hi) - *lo + 1;
    if (span <= 4 * static_cast<int64_t>(count)) {
      int t = 0;
      for (int j = *lo, end = *hi; j <= end; ++j) {
        if (m_nodeflag[j]) {
          m_nodeflag[j] = 0;
          nodes[t] = j;
          trans[t] = t + 1;
          ++t;
        }
      }
    } else {
      std::sort(g_met.begin(), g_met.begin() + count);
      for (size_t t = 0; t < count; ++t) {
        m_nodeflag[g_met[t]] = 0;
        nodes[t] = g_met[t];
        trans[t] = static_cast<int>(t + 1);
      }
    }
    count = 0;
  }
};

// Grows the node arrays when the block does not fit: prov_len becomes
// exactly node_start + nnodes. 0 or 255.
int ensure_capacity(int node_start, size_t nnodes) {
  const int64_t need = static_cast<int64_t>(node_start) + static_cast<int64_t>(nnodes);
  if (need <= prov_len && need <= static_cast<int64_t>(m_subvolume_nodes.size()) &&
      need <= static_cast<int64_t>(m_subvolume_trans.size()))
    return 0;
  if (need > INT_MAX || realloc_work(static_cast<int>(std::max<int64_t>(need, prov_len))) != 0) {
    if (need > INT_MAX) filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    filter_log(FILTER_ERR, "realloc_work error.\n");
    return 255;
  }
  if (need > prov_len) prov_len = static_cast<int>(need);
  return 0;
}

bool flags_ready() {
  if (m_nodeflag.size() == static_cast<size_t>(m_nnodes)) return true;
  if (!try_alloc(m_nodeflag, static_cast<size_t>(m_nnodes))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_nodeflag).\n");
    return false;
  }
  return true;
}

}  // namespace

int count_in_subvolume(int id, int& nelems, int& nnodes, int& nconns, int node_start, int elem_start) {
  const char* who = "count_in_subvolume";
  nelems = nnodes = nconns = 0;
  const int s = id - (m_ntree - m_nvolumes);
  if (s < 0 || s >= m_nvolumes || static_cast<size_t>(s) >= m_volume_elems.size() || node_start < 0 || elem_start < 0) {
    filter_log(FILTER_ERR, "%s: %d is not a sub-volume id.\n", who, id);
    return 255;
  }
  if (!flags_ready()) return 255;
  const std::vector<int>& elems = m_volume_elems[s];
  const int n = static_cast<int>(elems.size());
  if (n == 0) return 0;

  const bool structured = struct_cells_implicit();
  const bool two_d = structured && Fparam.ndim == 2;
  // The element block is written whenever its array is sized; only a
  // multi-type conversion of unstructured data goes without it.
  const bool want_block = structured || !Fparam.mult_element_type || !m_subvolume_elems.empty();
  if (want_block && static_cast<int64_t>(elem_start) + n > static_cast<int64_t>(m_subvolume_elems.size())) {
    filter_log(FILTER_ERR, "%s: sub-volume %d needs element entries %d to %lld, the list has %zu.\n", who, s + 1,
               elem_start + 1, static_cast<long long>(elem_start) + n, m_subvolume_elems.size());
    return 255;
  }

  NodeMarker marker{who};
  int64_t conns = 0;
  if (structured) {
    if (m_cell_origin.size() != static_cast<size_t>(m_nelements)) {
      filter_log(FILTER_ERR, "%s: the grid cells have no first nodes.\n", who);
      return 255;
    }
    const int64_t d1 = Fparam.dim1, d12 = static_cast<int64_t>(Fparam.dim1) * Fparam.dim2;
    const int corners = two_d ? 4 : 8;
    if (!marker.reserve(static_cast<int64_t>(n) * corners)) return 255;
    for (int k = 0; k < n; ++k) {
      const int e = elems[k];
      const int64_t g = m_cell_origin[e];
      const int64_t quad[4] = {g - 1, g, g + d1, g - 1 + d1};
      for (int64_t j : quad) {
        if (!marker.mark(j, e)) return marker.drop_marks(), 255;
        if (!two_d && !marker.mark(j + d12, e)) return marker.drop_marks(), 255;
      }
    }
    conns = static_cast<int64_t>(n) * corners;
  } else {
    for (int k = 0; k < n; ++k) conns += element_nnodes(elems[k]);
    if (!marker.reserve(conns)) return 255;
    for (int k = 0; k < n; ++k)
      if (!marker.mark_element(elems[k])) return marker.drop_marks(), 255;
  }
  if (conns > INT_MAX) {
    filter_log(FILTER_ERR, "%s: sub-volume %d has more than %d connection entries.\n", who, s + 1, INT_MAX);
    return marker.drop_marks(), 255;
  }

  if (ensure_capacity(node_start, marker.count) != 0) return marker.drop_marks(), 255;
  if (want_block) std::copy(elems.begin(), elems.end(), m_subvolume_elems.begin() + elem_start);
  nelems = n;
  nnodes = static_cast<int>(marker.count);
  nconns = static_cast<int>(conns);
  marker.harvest(node_start);
  // The last sub-volume releases the scratch list.
  if (s == m_nvolumes - 1) std::vector<int>().swap(g_met);
  return 0;
}

int count_in_all_subvolumes(long long& noff, long long& eoff, std::vector<char>& rows) {
  noff = eoff = 0;
  std::vector<char>().swap(rows);
  if (lists_on_threads(noff, eoff, rows)) return 0;
  std::vector<char>().swap(rows);
  noff = eoff = 0;
  prov_len = m_nnodes;
  if (!try_alloc(m_subvolume_nodes, static_cast<size_t>(prov_len)) ||
      !try_alloc(m_subvolume_trans, static_cast<size_t>(prov_len))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_trans).\n");
    return 255;
  }
  if (!alloc_array(m_subvolume_elems, static_cast<size_t>(std::max(prov_len_e, 0)), "m_subvolume_elems")) return 255;
  const int first_leaf = m_ntree - m_nvolumes;
  for (int i = 0; i < m_nvolumes; ++i) {
    int ne = 0, nn = 0, nc = 0;
    if (noff > 2147483647LL ||
        count_in_subvolume(first_leaf + i, ne, nn, nc, static_cast<int>(noff), static_cast<int>(eoff)) != 0) {
      filter_log(FILTER_ERR, "count_in_subvolume error.\n");
      return 255;
    }
    m_elems_per_subvolume[i] = ne;
    m_nodes_per_subvolume[i] = nn;
    m_conns_per_subvolume[i] = nc;
    noff += nn;
    eoff += ne;
  }
  return 0;
}

namespace {

// The threaded form of one element type's block: the elements of the type
// are found chunk by chunk, their nodes flagged in one bitmap with atomic
// ORs (each node counted by the chunk that set its bit), and the flagged
// nodes written out in increasing index, chunks of bitmap words side by
// side. Returns 0 with the counts set, 1 when the plain code must run (a
// reference that is not a node, too many entries, memory short, or a mesh
// too small for threads), or 255 when the node arrays can not grow (logged
// as the plain code logs it).
int type_block_on_threads(int type, int node_start, int& nelems, int& nnodes, int& nconns) {
  const unsigned k = parallel_chunks(m_nelements, 65536);
  if (k <= 1) return 1;
  std::vector<uint64_t> bits;
  std::vector<int64_t> elems(k), conns(k), fresh(k);
  std::vector<char> ok;
  if (!try_alloc(bits, static_cast<size_t>((static_cast<int64_t>(m_nnodes) + 63) / 64)) || !try_alloc(ok, k, char{1}))
    return 1;
  const char* types = m_elemtypes.data();
  const int* conn = m_connections.data();
  const int64_t nconn_all = static_cast<int64_t>(m_connections.size());
  uint64_t* words = bits.data();
  parallel_for_chunks(m_nelements, k, [&](int64_t b, int64_t end, unsigned c) {
    int64_t n = 0, cs = 0, nf = 0;
    for (int64_t x = b; x < end; ++x) {
      if (types[x] != type) continue;
      ++n;
      const int64_t start = element_start(static_cast<int>(x));
      const int en = element_nnodes(static_cast<int>(x));
      cs += en;
      if (start < 0 || start + en > nconn_all) {
        ok[c] = 0;
        return;
      }
      for (int t = 0; t < en; ++t) {
        const int64_t j = static_cast<int64_t>(conn[start + t]) - 1;
        if (j < 0 || j >= m_nnodes) {
          ok[c] = 0;
          return;
        }
        const uint64_t bit = uint64_t{1} << (j & 63);
        if (!(std::atomic_ref<uint64_t>(words[j >> 6]).fetch_or(bit, std::memory_order_relaxed) & bit)) ++nf;
      }
    }
    elems[c] = n;
    conns[c] = cs;
    fresh[c] = nf;
  });
  int64_t count = 0, nconn = 0, found = 0;
  for (unsigned c = 0; c < k; ++c) {
    if (!ok[c]) return 1;
    count += elems[c];
    nconn += conns[c];
    found += fresh[c];
  }
  if (count == 0) return 0;
  if (nconn > INT_MAX) return 1;
  if (ensure_capacity(node_start, static_cast<size_t>(found)) != 0) return 255;
  const int64_t W = static_cast<int64_t>(bits.size());
  const unsigned kw = parallel_chunks(W, 4096);
  std::vector<int64_t> at;
  if (!try_alloc(at, static_cast<size_t>(kw) + 1)) return 1;
  for (unsigned c = 0; c < kw; ++c) {
    int64_t n = 0;
    for (int64_t w = chunk_begin(W, kw, c), e = chunk_begin(W, kw, c + 1); w < e; ++w)
      n += __builtin_popcountll(words[w]);
    at[c + 1] = at[c] + n;
  }
  int* nodes = m_subvolume_nodes.data() + node_start;
  int* trans = m_subvolume_trans.data() + node_start;
  parallel_for_chunks(W, kw, [&](int64_t b, int64_t end, unsigned c) {
    int64_t t = at[c];
    for (int64_t w = b; w < end; ++w) {
      for (uint64_t word = words[w]; word; word &= word - 1) {
        nodes[t] = static_cast<int>(w * 64 + __builtin_ctzll(word));
        trans[t] = static_cast<int>(t + 1);
        ++t;
      }
    }
  });
  nelems = static_cast<int>(count);
  nnodes = static_cast<int>(found);
  nconns = static_cast<int>(nconn);
  return 0;
}

}  // namespace

int count_in_elements(int type, int& nelems, int& nnodes, int& nconns, int node_start) {
  const char* who = "count_in_elements";
  nelems = nnodes = nconns = 0;
  if (node_start < 0) {
    filter_log(FILTER_ERR, "%s: node offset %d.\n", who, node_start);
    return 255;
  }
  if (!flags_ready()) return 255;
  if (prepare_element_layout(who) != 0) return 255;
  const bool typed = m_elemtypes.size() == static_cast<size_t>(m_nelements);
  const int threaded = typed ? type_block_on_threads(type, node_start, nelems, nnodes, nconns) : 1;
  if (threaded == 255) return 255;
  NodeMarker marker{who};
  int64_t conns = 0;
  int count = 0;
  if (typed && threaded == 1) {
    for (int e = 0; e < m_nelements; ++e) {
      if (m_elemtypes[e] != type) continue;
      ++count;
      conns += element_nnodes(e);
    }
  }
  if (count > 0) {
    if (!marker.reserve(conns)) return 255;
    for (int e = 0; e < m_nelements; ++e)
      if (m_elemtypes[e] == type && !marker.mark_element(e)) return marker.drop_marks(), 255;
    if (conns > INT_MAX) {
      filter_log(FILTER_ERR, "%s: type %d has more than %d connection entries.\n", who, type, INT_MAX);
      return marker.drop_marks(), 255;
    }
    if (ensure_capacity(node_start, marker.count) != 0) return marker.drop_marks(), 255;
    nelems = count;
    nnodes = static_cast<int>(marker.count);
    nconns = static_cast<int>(conns);
    marker.harvest(node_start);
  }
  if (type >= 15) std::vector<int>().swap(g_met);

  filter_log(FILTER_LOG, "||<> elem_id      .: %5d\n", type);
  filter_log(FILTER_LOG, "||<> node_num     .: %5d\n", nnodes);
  filter_log(FILTER_LOG, "||<> nodes    / all nodes    : %9d / %9d\n", nnodes, m_nnodes);
  filter_log(FILTER_LOG, "||<> elements / all elements : %9d / %9d\n", nelems, m_nelements);
  filter_log(FILTER_LOG, "||<> subconnnum              : %9d      \n", nconns);
  return 0;
}

int realloc_work(int n) {
  // prov_len follows the exact length; the storage grows geometrically so
  // that many small growths cost linear time in all, and is released down
  // to the length when the arrays shrink.
  auto resize = [n](std::vector<int>& v) {
    try {
      const size_t len = static_cast<size_t>(n);
      const bool shrinking = len < v.size();
      if (len > v.capacity()) v.reserve(std::max(len, v.capacity() + v.capacity() / 2));
      v.resize(len);
      if (shrinking) v.shrink_to_fit();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (n < 0 || !resize(m_subvolume_nodes)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    return 255;
  }
  if (!resize(m_subvolume_trans)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_subvolume_trans).\n");
    return 255;
  }
  return 0;
}

namespace {

// The threaded form of the node-to-element lists: the references are
// counted per node with atomic additions, the lists filled through atomic
// per-node cursors, and every node's list then sorted, which gives the
// increasing element numbers of the plain loop whatever the timing.
// for_nodes(e, f) is the plain loop's walk over element e's nodes. False,
// with nothing logged and m_elem_in_node_num possibly changed, when the
// plain loop must run instead (a reference that is not a node, too many
// references, a mesh too small for threads, or memory short).
template <class ForNodes>
bool element_in_node_on_threads(const ForNodes& for_nodes) {
  const unsigned k = parallel_chunks(m_nelements, 65536);
  std::vector<int64_t> refs;
  std::vector<char> ok;
  if (k <= 1 || !try_alloc(refs, k) || !try_alloc(ok, k, char{1})) return false;
  int* num = m_elem_in_node_num.data();
  parallel_for_chunks(m_nelements, k, [&](int64_t b, int64_t end, unsigned c) {
    int64_t n = 0;
    for (int64_t e = b; e < end; ++e) {
      if (!for_nodes(static_cast<int>(e), [&](int j) {
            std::atomic_ref<int>(num[j]).fetch_add(1, std::memory_order_relaxed);
            ++n;
          })) {
        ok[c] = 0;
        return;
      }
    }
    refs[c] = n;
  });
  int64_t total = 0;
  for (unsigned c = 0; c < k; ++c) {
    if (!ok[c]) return false;
    total += refs[c];
  }
  if (total > INT_MAX) return false;
  int addr = 0;
  for (int j = 0; j < m_nnodes; ++j) {
    m_elem_in_node_addr[j] = addr;
    addr += m_elem_in_node_num[j];
  }
  std::vector<int> fill;
  if (!try_alloc(m_elem_in_node, static_cast<size_t>(total)) || !try_alloc(fill, static_cast<size_t>(m_nnodes)))
    return false;
  int* list = m_elem_in_node.data();
  const int* at = m_elem_in_node_addr.data();
  int* cursor = fill.data();
  parallel_for_chunks(m_nelements, k, [&](int64_t b, int64_t end, unsigned) {
    for (int64_t e = b; e < end; ++e)
      for_nodes(static_cast<int>(e), [&](int j) {
        list[at[j] + std::atomic_ref<int>(cursor[j]).fetch_add(1, std::memory_order_relaxed)] = static_cast<int>(e + 1);
      });
  });
  const unsigned kn = parallel_chunks(m_nnodes, 65536);
  parallel_for_chunks(m_nnodes, kn, [&](int64_t b, int64_t end, unsigned) {
    for (int64_t j = b; j < end; ++j) {
      int* first = list + at[j];
      const int n = num[j];
      if (n > 16) {
        std::sort(first, first + n);
        continue;
      }
      for (int i = 1; i < n; ++i) {
        const int v = first[i];
        int p = i;
        for (; p > 0 && first[p - 1] > v; --p) first[p] = first[p - 1];
        first[p] = v;
      }
    }
  });
  return true;
}

}  // namespace

int set_element_in_node() {
  const char* who = "set_element_in_node";
  if (!alloc_array(m_elem_in_node_num, static_cast<size_t>(m_nnodes), "m_elem_in_node_num") ||
      !alloc_array(m_elem_in_node_addr, static_cast<size_t>(m_nnodes), "m_elem_in_node_addr"))
    return 255;
  const bool structured = struct_cells_implicit();
  if (!structured && prepare_element_layout(who) != 0) return 255;
  const bool two_d = Fparam.ndim == 2;
  const int64_t d1 = Fparam.dim1, d12 = static_cast<int64_t>(Fparam.dim1) * Fparam.dim2;
  if (structured && m_cell_origin.size() != static_cast<size_t>(m_nelements)) {
    filter_log(FILTER_ERR, "%s: the grid cells have no first nodes.\n", who);
    return 255;
  }

  // Calls f(node index) for every node reference of element e, in the
  // element's own order; false when a reference is not a node.
  auto for_nodes = [&](int e, auto&& f) {
    auto check = [&](int64_t j) {
      if (j >= 0 && j < m_nnodes) return f(static_cast<int>(j)), true;
      filter_log(FILTER_ERR, "%s: element %d refers to node %lld, expected 1 to %d.\n", who, e + 1,
                 static_cast<long long>(j + 1), m_nnodes);
      return false;
    };
    if (structured) {
      const int64_t g = m_cell_origin[e];
      const int64_t quad[4] = {g - 1, g, g + d1, g - 1 + d1};
      for (int64_t j : quad)
        if (!check(j)) return false;
      if (!two_d)
        for (int64_t j : quad)
          if (!check(j + d12)) return false;
      return true;
    }
    const int64_t start = element_start(e);
    const int n = element_nnodes(e);
    for (int i = 0; i < n; ++i)
      if (!check(static_cast<int64_t>(m_connections[start + i]) - 1)) return false;
    return true;
  };

  if (element_in_node_on_threads(for_nodes)) return 0;
  std::fill(m_elem_in_node_num.begin(), m_elem_in_node_num.end(), 0);

  int64_t total = 0;
  for (int e = 0; e < m_nelements; ++e)
    if (!for_nodes(e, [&](int j) {
          ++m_elem_in_node_num[j];
          ++total;
        }))
      return 255;
  if (total > INT_MAX) {
    filter_log(FILTER_ERR, "%s: more than %d node references.\n", who, INT_MAX);
    return 255;
  }
  int addr = 0;
  for (int j = 0; j < m_nnodes; ++j) {
    m_elem_in_node_addr[j] = addr;
    addr += m_elem_in_node_num[j];
  }
  std::vector<int> fill;
  if (!alloc_array(m_elem_in_node, static_cast<size_t>(total), "m_elem_in_node") ||
      !alloc_array(fill, static_cast<size_t>(m_nnodes), "fill"))
    return 255;
  for (int e = 0; e < m_nelements; ++e)
    for_nodes(e, [&](int j) { m_elem_in_node[m_elem_in_node_addr[j] + fill[j]++] = e + 1; });
  return 0;
}
