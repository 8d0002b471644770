// Shared set-up of the partitioning tests: a clean run state, log and error
// files in a temporary directory, and small mesh builders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "partition/distribution.h"
#include "partition/octree.h"
#include "partition/subvolume_lists.h"
#include "state/mesh_state.h"
#include "test_support.h"

class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moxi_test::fresh_state();
    // Loops over cases call SetUp again: start from empty log files.
    moxi_test::clear_logs(dir_);
    moxi_test::capture_logs(dir_);
  }
  void TearDown() override {
    moxi_test::release_logs();
    release_state();
    init_state();
  }
  std::string err() { return moxi_test::captured_err(dir_); }
  std::string log() { return moxi_test::captured_log(dir_); }

  // Octree of the given depth over [lo, hi], as the driver builds it.
  void tree(int n_layer, std::array<float, 3> lo, std::array<float, 3> hi) {
    Fparam.n_layer = n_layer;
    m_nvolumes = 1;
    for (int l = 0; l < n_layer; ++l) m_nvolumes *= 8;
    ASSERT_EQ(create_tree_struct(n_layer, lo.data(), hi.data()), 0);
  }

  // Unstructured mesh from coordinates and 1-based connections; `types`
  // empty means one element type of `per_elem` nodes.
  void mesh(const std::vector<float>& coords, const std::vector<int>& conns, int per_elem,
            const std::vector<char>& types = {}) {
    m_nnodes = static_cast<int>(coords.size() / 3);
    m_coords = coords;
    m_connections = conns;
    m_connectsize = static_cast<int>(conns.size());
    m_elemcoms = per_elem;
    if (types.empty()) {
      m_nelements = per_elem ? static_cast<int>(conns.size()) / per_elem : 0;
      m_elemtypes.assign(m_nelements, per_elem == 4 ? UCD_TETRA : per_elem == 8 ? UCD_HEXA : UCD_TRIANGLE);
    } else {
      m_nelements = static_cast<int>(types.size());
      m_elemtypes = types;
    }
    m_type_nnodes = ucd_type_nnodes;
  }

  // What the driver prepares before a distribution.
  void driver_arrays() {
    m_elem_volume.assign(m_nelements, 0);
    m_elems_per_subvolume.assign(m_nvolumes, 0);
  }

  // What the driver prepares before the count_in_subvolume loop.
  void list_arrays(int capacity) {
    prov_len = capacity;
    m_subvolume_nodes.assign(capacity, -1);
    m_subvolume_trans.assign(capacity, -1);
    prov_len_e = m_nelements;
    if (!Fparam.mult_element_type) m_subvolume_elems.assign(m_nelements, -1);
    m_nodeflag.assign(m_nnodes, 0);
  }

  // Runs count_in_subvolume for every sub-volume as the driver does; the
  // per-sub-volume counts land in the usual arrays.
  int count_all() {
    m_nodes_per_subvolume.assign(m_nvolumes, 0);
    m_conns_per_subvolume.assign(m_nvolumes, 0);
    int node_start = 0, elem_start = 0;
    for (int s = 0; s < m_nvolumes; ++s) {
      int ne, nn, nc;
      if (count_in_subvolume(m_ntree - m_nvolumes + s, ne, nn, nc, node_start, elem_start) != 0) return 255;
      m_elems_per_subvolume[s] = ne;
      m_nodes_per_subvolume[s] = nn;
      m_conns_per_subvolume[s] = nc;
      node_start += nn;
      elem_start += ne;
    }
    return 0;
  }

  // Node block of sub-volume s after count_all.
  std::vector<int> block(const std::vector<int>& arr, int s) {
    int start = 0;
    for (int i = 0; i < s; ++i) start += m_nodes_per_subvolume[i];
    return std::vector<int>(arr.begin() + start, arr.begin() + start + m_nodes_per_subvolume[s]);
  }

  moxi_test::TempDir dir_;
};
