// The information file: field order and size, output type, value ranges,
// and the merge of PLOT3D blocks.
#include "output/mxv_writer.h"

#include <gtest/gtest.h>

#include "output_fixture.h"

using moxi_test::Bytes;

namespace output_test {
namespace {

// The fixture's members, the mesh arrays filled in SetUp and the literals in head, describe the
// same run, so a changed count, step, box or extent has to be changed in both places. Tests of
// other shapes override single globals after SetUp has run.
class MxvWriter : public OutputTest {
 protected:
  // Unstructured mesh of 10 nodes and 3 tetrahedra in 8 sub-volumes, of
  // which sub-volume 1 received no element; one step, two kinds.
  void SetUp() override {
    // Has to come first: the base class resets the global state and would wipe the values set
    // below.
    OutputTest::SetUp();
    m_nnodes = 10;
    m_nelements = 3;
    m_elemtypes = {4, 4, 4};
    m_element_type = 4;
    set_tree(1);
    for (int s = 0; s < 8; ++s) {
      // A tree of depth 1 has 9 records, the root at index 0 and the leaves at 1 to 8, so
      // sub-volume s is record 1 + s.
      OCTREE_NODE& leaf = m_octree[1 + s];
      for (int a = 0; a < 3; ++a) {
        leaf.min[a] = static_cast<float>(s + a);
        leaf.max[a] = static_cast<float>(s + a) + 0.5f;
      }
    }
    // The counts add up to 12 although the mesh has 10 nodes, since neighbouring sub-volumes may
    // each hold a shared node.
    m_nodes_per_subvolume = {4, 0, 3, 0, 0, 0, 0, 5};
    m_elems_per_subvolume = {1, 0, 1, 0, 0, 0, 0, 1};
    m_nkinds = 2;
    Fparam.start_step = 4;
    Fparam.end_step = 4;
    m_nsteps = 1;
    m_value_min = {-1.0f, 2.0f};
    m_value_max = {1.0f, 3.5f};
    mt_nullflag = {0, 0};
    mt_nulldata = {0.0f, 0.0f};
  }

  // Builds the bytes expected from write_mxv, without the value ranges that write_mxv_value
  // appends. All node counts come before all element counts, and then each box as its minimum and
  // maximum. The extents are those FieldsInOrder passes as lo and hi.
  Bytes head(int output_type, int out_num) {
    Bytes b;
    b.i32(10).i32(3).i32(4).i32(output_type).i32(out_num).i32(2).i32(4).i32(4).i32(8);
    b.f32s({-1, -2, -3, 9, 9.5f, 10});
    b.i32s({4, 0, 3, 0, 0, 0, 0, 5}).i32s({1, 0, 1, 0, 0, 0, 0, 1});
    for (int s = 0; s < 8; ++s)
      b.f32(float(s)).f32(float(s + 1)).f32(float(s + 2)).f32(s + 0.5f).f32(s + 1.5f).f32(s + 2.5f);
    return b;
  }
};

TEST_F(MxvWriter, FieldsInOrder) {
  const float lo[3] = {-1, -2, -3}, hi[3] = {9, 9.5f, 10};
  // file_type 5 is recorded as output type 2.
  const int types[][2] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}};
  // Each pass expects the whole file to equal one head, so write_mxv has to replace the earlier
  // file, not append to it.
  for (const auto& t : types) {
    Fparam.file_type = static_cast<signed char>(t[0]);
    Fparam.out_num = 3;
    ASSERT_EQ(write_mxv(lo, hi), 0) << err();
    EXPECT_EQ(out("out.mxv"), head(t[1], 3).data()) << "file_type " << t[0];
  }
  ASSERT_EQ(write_mxv_value(), 0) << err();
  std::string file = out("out.mxv");
  // Nine ints and six floats make 60 bytes, each sub-volume adds two counts and six floats (32),
  // and each kind and step a minimum and maximum (8): 60 + 256 + 16 = 332.
  EXPECT_EQ(file.size(), 60u + 32u * 8 + 8u * 2 * 1);
  EXPECT_EQ(file, head(2, 3).f32s({-1, 1, 2, 3.5f}).data());
  std::string text = log();
  // The log counts sub-volumes from 1, so 0002 is the box of s = 1, but kinds from 0.
  EXPECT_NE(text.find(" min-max 0002:\n           1.00000000,          2.00000000,          3.00000000\n"),
            std::string::npos);
  EXPECT_NE(text.find(" [1] maxv :       3.500000000000, minv :       2.000000000000\n"), std::string::npos);
}

TEST_F(MxvWriter, StructuredGridReportsTheRunsElementType) {
  Fparam.struct_grid = 1;
  m_element_type = 7;
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  ASSERT_EQ(write_mxv(lo, hi), 0);
  // The third int is 7 although m_elemtypes still lists 4 for each element.
  EXPECT_EQ(moxi_test::as_i32(out("out.mxv"))[2], 7);
}

TEST_F(MxvWriter, UnopenableFile) {
  EXPECT_EQ(write_mxv_value(), 0);  // appending creates the file
  Fparam.out_dir = dir.file("missing");
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  EXPECT_EQ(write_mxv(lo, hi), 255);
  EXPECT_EQ(err(), " can not open " + dir.file("missing") + "/out.mxv.\n reason: No such file or directory.\n");
}

// Two PLOT3D blocks: sums of the counts, union of the extents and boxes,
// widest value ranges; block 0 leaves an empty file.
TEST_F(MxvWriter, Plot3dBlocksMerged) {
  Fparam.input_format = InputKind::PLOT3D;
  Fparam.struct_grid = 1;
  m_element_type = 7;
  m_nblocks = 2;
  // With depth 0 the root is the only leaf, so the box lies in record 0. The kinds, steps and
  // first value ranges remain those of SetUp.
  set_tree(0);
  m_nnodes = 100;
  m_nelements = 60;
  m_nodes_per_subvolume = {100};
  m_elems_per_subvolume = {60};
  m_octree[0].min[0] = 0;
  m_octree[0].min[1] = 0;
  m_octree[0].min[2] = 0;
  m_octree[0].max[0] = 1;
  m_octree[0].max[1] = 1;
  m_octree[0].max[2] = 1;
  const float lo0[3] = {0, 0, 0}, hi0[3] = {1, 1, 1};
  m_block = 0;
  ASSERT_EQ(write_mxv_multi(lo0, hi0), 0) << err();
  EXPECT_TRUE(exists("out.mxv"));
  EXPECT_EQ(out("out.mxv"), "");
  ASSERT_EQ(write_mxv_value_multi(), 0) << err();

  m_block = 1;
  m_nnodes = 50;
  m_nelements = 20;
  m_nodes_per_subvolume = {50};
  m_elems_per_subvolume = {20};
  m_octree[0].min[0] = -1;
  m_octree[0].min[1] = 0.5f;
  m_octree[0].min[2] = 0;
  m_octree[0].max[0] = 0.5f;
  m_octree[0].max[1] = 2;
  m_octree[0].max[2] = 1;
  const float lo1[3] = {-1, 0.5f, 0}, hi1[3] = {0.5f, 2, 1};
  ASSERT_EQ(write_mxv_multi(lo1, hi1), 0) << err();
  // Kind 0 widens from -1..1 to -1..2, its maximum taken from this block, and kind 1 from 2..3.5
  // to 1..3.5, its minimum taken from this block.
  m_value_min = {-0.5f, 1.0f};
  m_value_max = {2.0f, 3.0f};
  ASSERT_EQ(write_mxv_value_multi(), 0) << err();

  Bytes b;
  // 100 + 50 nodes and 60 + 20 elements. With a single sub-volume, its counts and box below repeat
  // the totals and the extents.
  b.i32(150).i32(80).i32(7).i32(0).i32(0).i32(2).i32(4).i32(4).i32(1);
  b.f32s({-1, 0, 0, 1, 2, 1});
  b.i32(150).i32(80);
  b.f32s({-1, 0, 0, 1, 2, 1});
  b.f32s({-1, 2, 1, 3.5f});
  EXPECT_EQ(out("out.mxv"), b.data());
  // Each message appears once for the two blocks together, not once per block.
  EXPECT_EQ(err(), " write_mxv_multi ONE TIME FREE\n Write_mxv_value " + dir.file("out.mxv") +
                       ".\n write_mxv_value_multi ONE TIME FREE\n");
}

}  // namespace
}  // namespace output_test
