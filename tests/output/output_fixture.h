// Shared set-up of the output writer tests: a clean state, output and log
// files in a temporary directory, and helpers that lay out sub-volume
// lists by hand the way the partitioning leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "state/mesh_state.h"
#include "test_support.h"

namespace output_test {

class OutputTest : public ::testing::Test {
 protected:
  moxi_test::TempDir dir;

  void SetUp() override {
    moxi_test::fresh_state();
    Fparam.out_dir = dir.path();
    Fparam.out_prefix = "out";
    m_block = 0;
    m_nblocks = 1;
    m_nsteps = 0;
    std::vector<int>().swap(m_volume_node_offset);
    moxi_test::capture_logs(dir);
  }

  void TearDown() override {
    moxi_test::release_logs();
    release_state();
    init_state();
    std::vector<int>().swap(m_volume_node_offset);
    m_nvolumes = 0;
    m_block = 0;
    m_nblocks = 0;
    Fparam = PARAM();
  }

  std::string err() { return moxi_test::captured_err(dir); }
  std::string log() { return moxi_test::captured_log(dir); }
  std::string out(const std::string& name) { return moxi_test::read_file(dir.file(name)); }
  bool exists(const std::string& name) { return moxi_test::file_exists(dir.file(name)); }

  // Octree of depth n_layer with every record zeroed (boxes set by tests
  // that need them).
  static void set_tree(int n_layer) {
    int ntree = 1, level = 1;
    for (int l = 0; l < n_layer; ++l) {
      level *= 8;
      ntree += level;
    }
    m_ntree = ntree;
    m_nvolumes = level;
    m_octree.assign(ntree, OCTREE_NODE{});
  }

  // Node and element blocks of every sub-volume (0-based global node
  // indices in increasing order, 0-based element indices), with the counts
  // and connection totals the partitioning stores.
  static void set_blocks(const std::vector<std::vector<int>>& nodes, const std::vector<std::vector<int>>& elems,
                         const std::vector<int>& conns) {
    m_subvolume_nodes.clear();
    m_subvolume_trans.clear();
    m_subvolume_elems.clear();
    m_nodes_per_subvolume.assign(m_nvolumes, 0);
    m_elems_per_subvolume.assign(m_nvolumes, 0);
    m_conns_per_subvolume.assign(m_nvolumes, 0);
    for (size_t s = 0; s < nodes.size(); ++s) {
      for (size_t t = 0; t < nodes[s].size(); ++t) {
        m_subvolume_nodes.push_back(nodes[s][t]);
        m_subvolume_trans.push_back(static_cast<int>(t) + 1);
      }
      for (int e : elems[s]) m_subvolume_elems.push_back(e);
      m_nodes_per_subvolume[s] = static_cast<int>(nodes[s].size());
      m_elems_per_subvolume[s] = static_cast<int>(elems[s].size());
      m_conns_per_subvolume[s] = conns[s];
    }
    m_elem_volume.assign(m_nelements, 0);
    for (size_t s = 0; s < elems.size(); ++s)
      for (int e : elems[s]) m_elem_volume[e] = m_ntree - m_nvolumes + static_cast<int>(s);
    prov_len = static_cast<int>(m_subvolume_nodes.size());
    prov_len_e = static_cast<int>(m_subvolume_elems.size());
  }

  static int node_start(int s) {
    int n = 0;
    for (int i = 0; i < s; ++i) n += m_nodes_per_subvolume[i];
    return n;
  }
  static int elem_start(int s) {
    int n = 0;
    for (int i = 0; i < s; ++i) n += m_elems_per_subvolume[i];
    return n;
  }

  // What the driver does before a sub-volume's geometry is built.
  static void fill_trans(int s) {
    if (m_nodes_trans.size() != static_cast<size_t>(m_nnodes)) m_nodes_trans.assign(m_nnodes, 0);
    int start = node_start(s);
    for (int k = start; k < start + m_nodes_per_subvolume[s]; ++k)
      m_nodes_trans[m_subvolume_nodes[k]] = m_subvolume_trans[k];
  }

  // Structured grid of d1 x d2 x d3 nodes at integer positions (x = i,
  // y = j, z = k), all cells listed with their first node.
  static void set_grid(int d1, int d2, int d3) {
    Fparam.struct_grid = 1;
    Fparam.ndim = d3 > 1 ? 3 : 2;
    Fparam.dim1 = d1;
    Fparam.dim2 = d2;
    Fparam.dim3 = d3;
    m_nnodes = d1 * d2 * d3;
    m_coords.clear();
    for (int k = 0; k < d3; ++k)
      for (int j = 0; j < d2; ++j)
        for (int i = 0; i < d1; ++i) {
          m_coords.push_back(static_cast<float>(i));
          m_coords.push_back(static_cast<float>(j));
          m_coords.push_back(static_cast<float>(k));
        }
    m_cell_origin.clear();
    int c3 = d3 > 1 ? d3 - 1 : 1;
    for (int k = 0; k < c3; ++k)
      for (int j = 0; j < d2 - 1; ++j)
        for (int i = 0; i < d1 - 1; ++i) m_cell_origin.push_back(i + d1 * (j + d2 * k) + 1);
    m_nelements = static_cast<int>(m_cell_origin.size());
    m_element_type = d3 > 1 ? 7 : 3;
    m_elemcoms = d3 > 1 ? 8 : 4;
  }

  // Values with kinds of the given vector lengths; value of kind k at node g
  // is 10 g + k.
  static void set_values(const std::vector<int>& veclens) {
    m_veclens = veclens;
    m_ncomponents = static_cast<int>(veclens.size());
    m_nkinds = 0;
    for (int v : veclens) m_nkinds += v;
    m_values.resize(static_cast<size_t>(m_nnodes) * m_nkinds);
    for (int g = 0; g < m_nnodes; ++g)
      for (int k = 0; k < m_nkinds; ++k) m_values[static_cast<size_t>(g) * m_nkinds + k] = 10.0f * g + k;
  }

  // Coordinate block expected for the given global nodes.
  static std::string coords_of(const std::vector<int>& nodes) {
    moxi_test::Bytes b;
    for (int g : nodes) b.f32(m_coords[3 * g]).f32(m_coords[3 * g + 1]).f32(m_coords[3 * g + 2]);
    return b.data();
  }
};

}  // namespace output_test
