// Bounding box of the nodes shared by the readers.
#include "state/mesh_summary.h"

#include <gtest/gtest.h>

#include "state/mesh_state.h"

namespace {

TEST(CoordsBoundingBox, NodeZeroSeedsAndOnlyTheNamedNodesCount) {
  // All coordinates negative: a box seeded with zeros would keep 0 as max.
  // The third node lies outside and is not one of the two counted.
  m_coords = {-3.f, -2.f, -9.f, -1.f, -5.f, -4.f, 100.f, 100.f, -100.f};
  coords_bounding_box(2);
  EXPECT_EQ(m_min[0], -3.f);
  EXPECT_EQ(m_min[1], -5.f);
  EXPECT_EQ(m_min[2], -9.f);
  EXPECT_EQ(m_max[0], -1.f);
  EXPECT_EQ(m_max[1], -2.f);
  EXPECT_EQ(m_max[2], -4.f);

  // No nodes: the box stays as it was.
  m_coords.clear();
  coords_bounding_box(0);
  EXPECT_EQ(m_min[0], -3.f);
  EXPECT_EQ(m_max[2], -4.f);
  release_state();
  init_state();
}

}  // namespace
