// Value blocks by selected component, in the three packagings and the
// PLOT3D multi-block merge.
#include <gtest/gtest.h>

#include "output/geometry_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output_fixture.h"

using moxi_test::Bytes;

namespace output_test {
namespace {

// Four nodes, two components of vector lengths 1 and 3 (K = 4), value of
// kind k at node g = 10 g + k; one sub-volume holding nodes 1 and 3.
class ValueWriter : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    m_nnodes = 4;
    set_values({1, 3});
    set_tree(0);
    m_nelements = 0;
    set_blocks({{1, 3}}, {{}}, {0});
  }
};

struct ComponentCase {
  int component;
  std::vector<float> block;  // value block of nodes 1 and 3
};

class ValueLayout : public ValueWriter, public ::testing::WithParamInterface<ComponentCase> {};

TEST_P(ValueLayout, Type0AndType1Blocks) {
  Fparam.component = GetParam().component;
  std::string expected = Bytes().f32s(GetParam().block).data();
  ASSERT_EQ(write_zorml_value(3, 1, 1, 2, 0), 0) << err();
  EXPECT_EQ(out("out_00003_0000001_0000001_value.dat"), expected);

  // Group files grow by one block per step behind what is already there.
  Fparam.out_num = 1;
  moxi_test::write_file(dir.file("out_0000001_0000001.dat"), "HEAD");
  ASSERT_EQ(write_value_per_vol(0, 2, 0), 0) << err();
  ASSERT_EQ(write_value_per_vol(0, 2, 0), 0) << err();
  EXPECT_EQ(out("out_0000001_0000001.dat"), "HEAD" + expected + expected);
}

INSTANTIATE_TEST_SUITE_P(Components, ValueLayout,
                         ::testing::Values(
                             // All components: planar, kind by kind.
                             ComponentCase{-1, {10, 30, 11, 31, 12, 32, 13, 33}},
                             // One component: its kinds node by node.
                             ComponentCase{0, {10, 30}}, ComponentCase{1, {11, 12, 13, 31, 32, 33}},
                             // Beyond the last component: all kinds node by node.
                             ComponentCase{2, {10, 11, 12, 13, 30, 31, 32, 33}}),
                         [](const ::testing::TestParamInfo<ComponentCase>& info) {
                           return info.param.component < 0 ? std::string("all")
                                                           : "component" + std::to_string(info.param.component);
                         });

// file_type 2 is planar for every component; the kinds a selected component
// does not cover hold 0.
TEST_F(ValueWriter, Type2PlanarWithUnselectedKindsZero) {
  Fparam.component = 1;
  m_volume_values.assign(8, -7.0f);
  ASSERT_EQ(set_value(2, 0), 0) << err();
  OUT_FILE f;
  ASSERT_EQ(out_open(f, type2_value_file_name(3), false), 0);
  ASSERT_EQ(write_volume_values(f, 2), 0);
  ASSERT_EQ(out_close(f), 0);
  EXPECT_EQ(out("out_00003_value.dat"), Bytes().f32s({0, 0, 11, 31, 12, 32, 13, 33}).data());

  Fparam.component = -1;
  ASSERT_EQ(set_value(2, 0), 0) << err();
  EXPECT_EQ(m_volume_values, (std::vector<float>{10, 30, 11, 31, 12, 32, 13, 33}));
}

// A sub-volume without nodes gets an empty value file.
TEST_F(ValueWriter, EmptySubvolumeEmptyFile) {
  ASSERT_EQ(write_zorml_value(1, 1, 1, 0, 0), 0);
  EXPECT_TRUE(exists("out_00001_0000001_0000001_value.dat"));
  EXPECT_EQ(out("out_00001_0000001_0000001_value.dat"), "");
}

// Rows missing from m_values are an error, not a read past the array.
TEST_F(ValueWriter, MissingValuesAreAnError) {
  m_values.resize(8);
  EXPECT_EQ(write_zorml_value(1, 1, 1, 2, 0), 255);
  EXPECT_EQ(err(), " write_subvolume_values: the step's values are not set.\n");
}

// PLOT3D with two blocks: each block's values go to temporary files; while
// the last block is converted they are joined into the value file.
class MultiBlockValues : public ValueWriter {
 protected:
  // Block 0 writes nodes 1 and 3, block 1 node 2 (with values + 100).
  std::string run(int component) {
    Fparam.input_format = InputKind::PLOT3D;
    Fparam.component = component;
    m_nblocks = 2;
    m_block = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_zorml_value_multi(5, 1, 1, 2, 0), 0) << err();
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, "");
    EXPECT_FALSE(exists("out_00005_0000001_0000001_value.dat"));
    m_block = 1;
    for (float& v : m_values) v += 100;
    set_blocks({{2}}, {{}}, {0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_zorml_value_multi(5, 1, 1, 1, 0), 0) << err();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nConcatenating multi grid components...\n");
    return out("out_00005_0000001_0000001_value.dat");
  }
};

TEST_F(MultiBlockValues, AllComponentsPlanarOverAllBlocks) {
  EXPECT_EQ(run(-1), Bytes().f32s({10, 30, 120, 11, 31, 121, 12, 32, 122, 13, 33, 123}).data());
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(exists("out_00005_0000001_0000001_value.00" + std::to_string(k) + ".tmp"));
}

TEST_F(MultiBlockValues, SelectedComponentWrittenOnce) {
  EXPECT_EQ(run(1), Bytes().f32s({11, 12, 13, 31, 32, 33, 121, 122, 123}).data());
}

}  // namespace
}  // namespace output_test
