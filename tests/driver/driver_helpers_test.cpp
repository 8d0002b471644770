// The driver's helpers: connection renumbering through node ids and the
// component table of structured grids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/filter_convert.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "state/mesh_state.h"
#include "test_support.h"

namespace {

// Fills the global mesh state by hand, calls connect_sort or set_etc on it, and checks the changed
// globals and the captured error text. The globals outlive a test, so the fixture sets up fresh
// state and log capture before each one and undoes both afterwards. Both functions take no
// arguments, so a test has to set the counts along with the vectors they describe.
class DriverHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    moxi_test::capture_logs(dir);
    moxi_test::fresh_state();
  }
  void TearDown() override {
    moxi_test::release_logs();
    release_state();
    init_state();
  }
  std::string err() { return moxi_test::captured_err(dir); }
  moxi_test::TempDir dir;
};

}  // namespace

TEST_F(DriverHelpers, ConnectSortRenumbersIdsFirstMatchWins) {
  // Id 20 appears twice: the first node with it (position 2) is used.
  m_ids = {10, 20, 30, 20, -7};
  m_nnodes = 5;
  // Positions count from 1: 30 is third, 10 first, -7 fifth, and both 20s give 2, not 4.
  m_connections = {30, 20, 10, -7, 20};
  m_connectsize = 5;
  ASSERT_EQ(connect_sort(), 0) << err();
  EXPECT_EQ(m_connections, (std::vector<int>{3, 2, 1, 5, 2}));
  EXPECT_TRUE(m_connections_old.empty());
  EXPECT_EQ(err(), "");

  // No connections: nothing to do.
  m_connections.clear();
  m_connectsize = 0;
  EXPECT_EQ(connect_sort(), 0);
}

TEST_F(DriverHelpers, ConnectSortRefusesAnIdThatNamesNoNode) {
  m_ids = {10, 20, 30};
  m_nnodes = 3;
  // 40 sits at index 4 and is reported as entry 5, since entries count from 1.
  m_connections = {10, 20, 30, 30, 40, 10};
  m_connectsize = 6;
  EXPECT_EQ(connect_sort(), 255);
  EXPECT_EQ(err(), " connect_sort: node id 40 (connection entry 5) matches no node.\n");
}

TEST_F(DriverHelpers, ConnectSortOnALargeMeshMatchesEveryId) {
  // Ids in reverse order, spaced out: the hash lookup must find each.
  const int n = 200000;
  m_nnodes = n;
  m_ids.resize(n);
  for (int j = 0; j < n; ++j) m_ids[j] = 7 * (n - j);
  m_connectsize = n;
  m_connections.resize(n);
  // Id 7 * (j + 1) stands at index n - j - 1, which is position n - j: for j = 0, id 7 is the last
  // node, 200000.
  for (int j = 0; j < n; ++j) m_connections[j] = 7 * (j + 1);
  ASSERT_EQ(connect_sort(), 0);
  for (int j = 0; j < n; ++j) ASSERT_EQ(m_connections[j], n - j) << j;
}

TEST_F(DriverHelpers, SetEtcGivesEveryComponentOneKind) {
  m_nelements = 2;
  m_ncomponents = 3;
  m_nkinds = 3;
  m_names.assign(3, std::string(16, ' '));
  m_units.assign(3, std::string(16, ' '));
  m_veclens.assign(3, 0);
  // The 9s are markers: the zeros expected below appear only if set_etc overwrites them.
  m_nullflags.assign(3, 9);
  m_nulldatas.assign(3, 9.0f);
  Fparam.veclen = 3;
  Fparam.avsucd = 1;
  m_elemtypes.assign(2, 0);
  m_materials.assign(2, 0);
  ASSERT_EQ(set_etc(), 0);
  // Three components of one kind each, although Fparam.veclen is 3.
  EXPECT_EQ(m_veclens, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(m_names, std::vector<std::string>(3, "VARIABLES       "));
  EXPECT_EQ(m_units, std::vector<std::string>(3, "variables       "));
  EXPECT_EQ(m_nullflags, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(m_nulldatas, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(std::vector<int>(m_elemtypes.begin(), m_elemtypes.end()), (std::vector<int>{7, 7}));
  EXPECT_EQ(m_materials, (std::vector<int>{1, 1}));
}
