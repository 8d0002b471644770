// The triangle mesh built from the facets: own nodes per facet, ids,
// connections, element arrays, bounding box and log lines.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "stl_test_util.h"

using namespace moxi_test;

TEST_F(StlTest, FacetsSharingAnEdgeGetSixOwnNodes) {
  use_fixture("two_facets.stl");
  ASSERT_EQ(stl_ascii_read_geom(), 0) << err();
  Fparam.nodesearch = 1;
  Fparam.mult_element_type = 1;
  clear_logs();
  ASSERT_EQ(setup_stl_geom(), 0);
  EXPECT_EQ(m_nnodes, 6);
  EXPECT_EQ(m_nelements, 2);
  EXPECT_EQ(m_connectsize, 6);
  EXPECT_EQ(m_elemcoms, 3);
  EXPECT_EQ(m_element_type, 2);
  EXPECT_EQ(m_nkinds, 1);
  EXPECT_EQ(Fparam.nodesearch, 0);
  EXPECT_EQ(Fparam.mult_element_type, 0);
  EXPECT_EQ(m_ids, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m_connections, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m_elemids, (std::vector<int>{0, 1}));
  EXPECT_EQ(m_elemtypes, (std::vector<char>{2, 2}));
  EXPECT_EQ(m_materials.size(), 2u);
  EXPECT_EQ(m_types[2], 2);
  EXPECT_EQ(m_coords, kTwoFacets);  // node k is vertex k of the facet list
  EXPECT_EQ(err(), "");
  EXPECT_EQ(log(),
            " Try to allocate 6 (m_ids).\n"
            " NUMBER OF FACETS: 2\n"
            " |||| max ->     1.00,     1.00,     0.50\n"
            " |||| min ->     0.00,     0.00,     0.00\n"
            " |||| m_nelements       :          2\n"
            " |||| m_connectsize     :          6\n"
            " |||| Trai    (type 2)  :          2\n"
            " |||| Quad    (type 3)  :          0\n"
            " |||| Tetra   (type 4)  :          0\n"
            " |||| Pyramid (type 5)  :          0\n"
            " |||| Prism   (type 6)  :          0\n"
            " |||| Hexa    (type 7)  :          0\n"
            " |||| Trai2   (type 9)  :          0\n"
            " |||| Quad2   (type10)  :          0\n"
            " |||| Tetra2  (type11)  :          0\n"
            " |||| Pyramid2(type12)  :          0\n"
            " |||| Prism2  (type13)  :          0\n"
            " |||| Hexa2   (type14)  :          0\n");
}

TEST_F(StlTest, BoundingBoxStartsFromTheFirstNode) {
  // All coordinates negative or positive away from 0: a box started at 0
  // instead of node 0 would be wrong on every axis.
  m_nfacets = 1;
  m_coords = {-5, 7, -3, -2, 9, -8, -4, 8, -1};
  ASSERT_EQ(setup_stl_geom(), 0);
  EXPECT_EQ((std::vector<float>{m_min[0], m_min[1], m_min[2]}), (std::vector<float>{-5, 7, -8}));
  EXPECT_EQ((std::vector<float>{m_max[0], m_max[1], m_max[2]}), (std::vector<float>{-2, 9, -1}));
}
