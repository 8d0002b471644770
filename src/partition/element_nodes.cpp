#include "partition/element_nodes.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "parallel/loop_pool.h"

namespace {

constexpr int kUcdTypes = 15;

}  // namespace

int prepare_element_layout(const char* who) {
  // The layout is left untouched when it is already right: the step loop
  // asks again while the geometry files may still be written from it.
  if (m_nelements <= 0) {
    if (!m_elem_conn_offset.empty()) std::vector<int>().swap(m_elem_conn_offset);
    return 0;
  }
  // Per-element node counts come from the UCD element types. The VTK path
  // converts one cell type at a time and its m_elemtypes describes the
  // whole data set, so there (and for inputs without a type table)
  // m_elemcoms holds for every element.
  const bool typed = m_type_nnodes == ucd_type_nnodes && m_elemtypes.size() == static_cast<size_t>(m_nelements);
  bool mixed = false;
  if (typed) {
    // Per chunk: the first element of an unknown type, and whether a type
    // of another node count occurs; the first bad element of all chunks is
    // the one the plain loop stops at.
    const int ntypes = kUcdTypes;
    const unsigned k = parallel_chunks(m_nelements, 65536);
    std::vector<int> bad;
    std::vector<char> other;
    int first_bad = -1;
    if (k > 1 && try_alloc(bad, k, -1) && try_alloc(other, k, char{0})) {
      parallel_for_chunks(m_nelements, k, [&](int64_t b, int64_t end, unsigned c) {
        const unsigned char* types = reinterpret_cast<const unsigned char*>(m_elemtypes.data());
        bool o = false;
        for (int64_t e = b; e < end; ++e) {
          const unsigned t = types[e];
          if (t >= static_cast<unsigned>(ntypes)) {
            bad[c] = static_cast<int>(e);
            return;
          }
          o |= m_type_nnodes[t] != m_elemcoms;
        }
        other[c] = o;
      });
      for (unsigned c = 0; c < k && first_bad < 0; ++c) {
        first_bad = bad[c];
        if (other[c]) mixed = true;
      }
    } else {
      for (int e = 0; e < m_nelements && first_bad < 0; ++e) {
        const unsigned t = static_cast<unsigned char>(m_elemtypes[e]);
        if (t >= static_cast<unsigned>(ntypes))
          first_bad = e;
        else if (m_type_nnodes[t] != m_elemcoms)
          mixed = true;
      }
    }
    if (first_bad >= 0) {
      filter_log(FILTER_ERR, "%s: element %d has element type %u, expected 0 to %d.\n", who, first_bad + 1,
                 static_cast<unsigned>(static_cast<unsigned char>(m_elemtypes[first_bad])), ntypes - 1);
      return 255;
    }
  }

  const int64_t have = static_cast<int64_t>(m_connections.size());
  if (!mixed) {
    if (!m_elem_conn_offset.empty()) std::vector<int>().swap(m_elem_conn_offset);
    const int64_t need = static_cast<int64_t>(m_nelements) * m_elemcoms;
    if (m_elemcoms <= 0 || need > have) {
      filter_log(FILTER_ERR, "%s: %d elements of %d nodes need %lld connection entries, the mesh has %lld.\n", who,
                 m_nelements, m_elemcoms, static_cast<long long>(need), static_cast<long long>(have));
      return 255;
    }
    return 0;
  }

  if (elements_have_own_counts() && m_elem_conn_offset[m_nelements] <= have) return 0;
  if (!alloc_array(m_elem_conn_offset, static_cast<size_t>(m_nelements) + 1, "m_elem_conn_offset")) return 255;
  int64_t offset = 0;
  for (int e = 0; e < m_nelements; ++e) {
    m_elem_conn_offset[e] = static_cast<int>(offset);
    offset += m_type_nnodes[static_cast<unsigned char>(m_elemtypes[e])];
    if (offset > have || offset > INT_MAX) {
      filter_log(FILTER_ERR, "%s: the elements' types need more than the %lld connection entries of the mesh.\n", who,
                 static_cast<long long>(have));
      std::vector<int>().swap(m_elem_conn_offset);
      return 255;
    }
  }
  m_elem_conn_offset[m_nelements] = static_cast<int>(offset);
  return 0;
}
