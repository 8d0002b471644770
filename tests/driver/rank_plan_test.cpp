// The division of the processes into groups and of the sub-volumes and
// steps among the groups.
#include "driver/rank_plan.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace {

TEST(RankPlan, DivisionsFromTheKeys) {
  struct Case {
    int nranks, volume_key, step_key;
    int status, volume_div, step_div;
  };
  const Case cases[] = {
      {4, -1, -1, 0, 4, 1},  {4, 2, -1, 0, 2, 2},  {4, -1, 4, 0, 1, 4},   {6, 3, 2, 0, 3, 2},    {1, -1, -1, 0, 1, 1},
      {4, 3, -1, 255, 0, 0}, {3, 2, 2, 255, 0, 0}, {4, 0, -1, 255, 0, 0}, {4, -1, 0, 255, 0, 0}, {4, 4, 0, 255, 0, 0},
  };
  moxi_test::TempDir dir;
  moxi_test::capture_logs(dir);
  for (const Case& c : cases) {
    int v = 0, s = 0;
    const int status = rank_plan_divisions(c.nranks, c.volume_key, c.step_key, v, s);
    EXPECT_EQ(status, c.status) << c.nranks << " " << c.volume_key << " " << c.step_key;
    if (status == 0) {
      EXPECT_EQ(v, c.volume_div);
      EXPECT_EQ(s, c.step_div);
    }
  }
  EXPECT_NE(moxi_test::captured_err(dir).find("mpi_volume_div 3 times mpi_step_div -1 is not the 4 processes"),
            std::string::npos);
  moxi_test::release_logs();
}

TEST(RankPlan, SubVolumesBalancedByElements) {
  struct Case {
    std::vector<int> elems;
    std::vector<int> group_start;
    int parts;
    std::vector<int> bounds;
  };
  const Case cases[] = {
      // The cut falls where half the elements are.
      {{10, 0, 0, 10, 10, 10}, {}, 2, {0, 4, 6}},
      // On a group start when the groups are enough, the nearest one.
      {{10, 0, 0, 10, 10, 10}, {0, 3}, 2, {0, 3, 6}},
      // Fewer groups than parts: a group spans parts.
      {{10, 0, 0, 10, 10, 10}, {0}, 2, {0, 4, 6}},
      // Without elements every sub-volume weighs one.
      {{0, 0, 0, 0, 0, 0, 0, 0}, {}, 4, {0, 2, 4, 6, 8}},
      // More parts than sub-volumes: some parts get none.
      {{5, 5}, {}, 3, {0, 1, 1, 2}},
      // One heavy sub-volume: the others share what is left.
      {{1, 100, 1, 1}, {}, 2, {0, 1, 4}},
      {{3, 3, 3}, {}, 1, {0, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rank_volume_bounds(c.elems, static_cast<int>(c.elems.size()), c.group_start, c.parts), c.bounds)
        << "parts " << c.parts << ", first count " << c.elems[0];
}

TEST(RankPlan, StepsInContiguousRanges) {
  EXPECT_EQ(rank_step_bounds(1, 3, 2), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(rank_step_bounds(1, 16, 4), (std::vector<int>{1, 5, 9, 13, 17}));
  EXPECT_EQ(rank_step_bounds(0, 0, 3), (std::vector<int>{0, 1, 1, 1}));
}

}  // namespace
