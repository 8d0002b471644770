// Coordinate and connection blocks of the three packagings, from sub-volume
// lists laid out by hand.
#include "output/geometry_writer.h"

#include <gtest/gtest.h>

#include "output/output_file.h"
#include "output/output_names.h"
#include "output_fixture.h"

using moxi_test::Bytes;

namespace output_test {
namespace {

using GeometryWriter = OutputTest;

// One hexahedral cell of a 2 x 2 x 2 node grid: the third corner f + 1 + d1
// has a larger global number than the fourth, f + d1, so the block is
// 0, 1, 3, 2, 4, 5, 7, 6.
TEST_F(GeometryWriter, SingleCellGridConnectionOrder) {
  set_grid(2, 2, 2);
  set_tree(0);
  set_blocks({{0, 1, 2, 3, 4, 5, 6, 7}}, {{0}}, {8});
  fill_trans(0);
  ASSERT_EQ(write_geom(1, 0, 1, 8, 0, 0), 0) << err();
  EXPECT_EQ(out("out_0000001_0000001_connect.dat"), Bytes().i32s({0, 1, 3, 2, 4, 5, 7, 6}).data());
  EXPECT_EQ(out("out_0000001_0000001_coord.dat"), coords_of({0, 1, 2, 3, 4, 5, 6, 7}));
}

// A 3 x 2 x 2 grid whose two cells lie in sub-volumes 0 and 1 (n_layer 1):
// the nodes of the shared face (1, 4, 7, 10) are written by both, and each
// sub-volume numbers its nodes from 0.
TEST_F(GeometryWriter, SubvolumesSharingNodesNumberLocally) {
  set_grid(3, 2, 2);
  set_tree(1);
  set_blocks({{0, 1, 3, 4, 6, 7, 9, 10}, {1, 2, 4, 5, 7, 8, 10, 11}}, {{0}, {1}}, {8, 8});
  for (int s = 0; s < 8; ++s) {
    fill_trans(s);
    ASSERT_EQ(
        write_geom(s + 1, 1 + s, m_elems_per_subvolume[s], m_nodes_per_subvolume[s], node_start(s), elem_start(s)), 0)
        << err();
  }
  std::string cells = Bytes().i32s({0, 1, 3, 2, 4, 5, 7, 6}).data();
  EXPECT_EQ(out("out_0000001_0000008_connect.dat"), cells);
  EXPECT_EQ(out("out_0000002_0000008_connect.dat"), cells);
  EXPECT_EQ(out("out_0000001_0000008_coord.dat"), coords_of({0, 1, 3, 4, 6, 7, 9, 10}));
  EXPECT_EQ(out("out_0000002_0000008_coord.dat"), coords_of({1, 2, 4, 5, 7, 8, 10, 11}));
  // Sub-volumes without nodes still get their (empty) files.
  EXPECT_TRUE(exists("out_0000008_0000008_coord.dat"));
  EXPECT_EQ(out("out_0000008_0000008_connect.dat"), "");
}

// Two-dimensional grid of 3 x 2 nodes: four corners per quadrilateral.
TEST_F(GeometryWriter, TwoDimensionalCells) {
  set_grid(3, 2, 1);
  set_tree(0);
  set_blocks({{0, 1, 2, 3, 4, 5}}, {{0, 1}}, {8});
  fill_trans(0);
  ASSERT_EQ(write_geom(1, 0, 2, 6, 0, 0), 0) << err();
  EXPECT_EQ(out("out_0000001_0000001_connect.dat"), Bytes().i32s({0, 1, 4, 3, 1, 2, 5, 4}).data());
}

// Triangles, a quadrilateral and a triangle in one mesh, written as one set:
// each element with its own node count, in increasing element index, from
// the element block (multi_element_type 0) or from the elements' sub-volume
// ids (multi_element_type set, no element block).
class MixedTypes : public OutputTest, public ::testing::WithParamInterface<int> {};

TEST_P(MixedTypes, EachElementWithItsOwnNodeCount) {
  Fparam.mult_element_type = static_cast<signed char>(GetParam());
  m_type_nnodes = ucd_type_nnodes;
  m_nnodes = 6;
  for (int g = 0; g < 6; ++g) m_coords.insert(m_coords.end(), {float(g), float(2 * g), 0.5f});
  m_nelements = 3;
  m_connections = {1, 2, 3, /**/ 4, 5, 6, 2, /**/ 6, 5, 4};
  m_connectsize = 10;
  m_elemtypes = {2, 3, 2};
  m_elem_conn_offset = {0, 3, 7, 10};
  m_element_type = 3;
  m_elemcoms = 4;
  set_tree(1);
  set_blocks({{0, 1, 2, 3, 4, 5}, {1, 3, 4, 5}}, {{0, 2}, {1}}, {6, 4});
  if (GetParam()) m_subvolume_elems.clear();
  for (int s = 0; s < 2; ++s) {
    fill_trans(s);
    ASSERT_EQ(
        write_geom(s + 1, 1 + s, m_elems_per_subvolume[s], m_nodes_per_subvolume[s], node_start(s), elem_start(s)), 0)
        << err();
  }
  EXPECT_EQ(out("out_0000001_0000008_connect.dat"), Bytes().i32s({0, 1, 2, 5, 4, 3}).data());
  EXPECT_EQ(out("out_0000002_0000008_connect.dat"), Bytes().i32s({1, 2, 3, 0}).data());
  EXPECT_EQ(out("out_0000002_0000008_coord.dat"), coords_of({1, 3, 4, 5}));

  // set_geom builds the same blocks for file types 1 and 2.
  fill_trans(1);
  ASSERT_EQ(set_geom(2, 4, 1, node_start(1), elem_start(1)), 0) << err();
  EXPECT_EQ(std::vector<int>(m_subvolume_connect.begin(), m_subvolume_connect.begin() + 4),
            (std::vector<int>{1, 2, 3, 0}));
}

INSTANTIATE_TEST_SUITE_P(MultiElementType, MixedTypes, ::testing::Values(0, 1));

// An element whose node is not in the sub-volume's node list is refused,
// never written with a stale local number.
TEST_F(GeometryWriter, NodeOutsideTheSubvolumeIsAnError) {
  m_nnodes = 4;
  m_coords.assign(12, 0.0f);
  m_nelements = 1;
  m_connections = {1, 2, 4};
  m_elem_conn_offset = {0, 3};
  m_elemcoms = 3;
  set_tree(0);
  set_blocks({{0, 1, 2}}, {{0}}, {3});
  fill_trans(0);
  EXPECT_EQ(write_geom(1, 0, 1, 3, 0, 0), 255);
  EXPECT_EQ(err(), " write_geom: element 0 uses node 4, which is not a node of sub-volume 1.\n");
}

// PLOT3D blocks: the second block appends to the first block's files and
// shifts its local indices by the nodes the first block wrote.
TEST_F(GeometryWriter, Plot3dBlocksAppendWithNodeOffset) {
  Fparam.input_format = InputKind::PLOT3D;
  m_nblocks = 2;
  set_grid(2, 2, 2);
  set_tree(0);
  set_blocks({{0, 1, 2, 3, 4, 5, 6, 7}}, {{0}}, {8});
  m_volume_node_offset.assign(1, 0);
  fill_trans(0);
  ASSERT_EQ(write_geom(1, 0, 1, 8, 0, 0), 0) << err();
  EXPECT_EQ(m_volume_node_offset[0], 8);
  std::string first_coords = coords_of({0, 1, 2, 3, 4, 5, 6, 7});
  // Second block: same shape, shifted by 5 in x.
  m_block = 1;
  for (int g = 0; g < 8; ++g) m_coords[3 * g] += 5.0f;
  ASSERT_EQ(write_geom(1, 0, 1, 8, 0, 0), 0) << err();
  EXPECT_EQ(m_volume_node_offset[0], 16);
  EXPECT_EQ(out("out_0000001_0000001_connect.dat"),
            Bytes().i32s({0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13, 15, 14}).data());
  EXPECT_EQ(out("out_0000001_0000001_coord.dat"), first_coords + coords_of({0, 1, 2, 3, 4, 5, 6, 7}));

  // set_geom applies the same shift and update.
  ASSERT_EQ(set_geom(0, 8, 1, 0, 0), 0) << err();
  EXPECT_EQ(m_subvolume_connect[0], 16);
  EXPECT_EQ(m_volume_node_offset[0], 24);
}

// File types 1 and 2 from the driver's side: set_geom fills the buffers,
// the block writers put them into the files it keeps open. A group file
// holds its header, then connections before coordinates; a surplus group
// (out_num beyond the sub-volume count) holds only a header whose end is one
// less than its start.
TEST_F(GeometryWriter, GroupFileLayout) {
  set_grid(3, 2, 2);
  set_tree(1);
  set_blocks({{0, 1, 3, 4, 6, 7, 9, 10}, {1, 2, 4, 5, 7, 8, 10, 11}}, {{0}, {1}}, {8, 8});
  Fparam.file_type = 1;
  Fparam.out_num = 10;
  m_vol_start = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8};
  m_vol_end = {0, 1, 2, 3, 4, 5, 6, 7, 7, 7};
  EXPECT_EQ(group_file_name(1), dir.file("out_0000002_0000010.dat"));

  OUT_FILE f;
  ASSERT_EQ(out_open(f, group_file_name(1), false), 0);
  ASSERT_EQ(write_group_header(f, 1), 0);
  fill_trans(1);
  ASSERT_EQ(set_geom(2, 8, 1, node_start(1), elem_start(1)), 0) << err();
  ASSERT_EQ(write_group_geom(f, 8, m_conns_per_subvolume[1]), 0);
  ASSERT_EQ(out_close(f), 0);
  ASSERT_EQ(out_open(f, group_file_name(9), false), 0);
  ASSERT_EQ(write_group_header(f, 9), 0);
  ASSERT_EQ(out_close(f), 0);

  EXPECT_EQ(out("out_0000002_0000010.dat"),
            Bytes().i32(1).i32(1).i32s({0, 1, 3, 2, 4, 5, 7, 6}).data() + coords_of({1, 2, 4, 5, 7, 8, 10, 11}));
  EXPECT_EQ(out("out_0000010_0000010.dat"), Bytes().i32(8).i32(7).data());
}

TEST_F(GeometryWriter, Type2FilesConcatenateTheBlocks) {
  set_grid(3, 2, 2);
  set_tree(1);
  set_blocks({{0, 1, 3, 4, 6, 7, 9, 10}, {1, 2, 4, 5, 7, 8, 10, 11}}, {{0}, {1}}, {8, 8});
  OUT_FILE coord, connect;
  ASSERT_EQ(out_open(coord, type2_coord_file_name(), false), 0);
  ASSERT_EQ(out_open(connect, type2_connect_file_name(), false), 0);
  for (int s = 0; s < 2; ++s) {
    fill_trans(s);
    ASSERT_EQ(set_geom(1 + s, 8, 1, node_start(s), elem_start(s)), 0) << err();
    ASSERT_EQ(write_coord_block(coord, 8), 0);
    ASSERT_EQ(write_connect_block(connect, 8), 0);
  }
  ASSERT_EQ(out_close(coord), 0);
  ASSERT_EQ(out_close(connect), 0);
  EXPECT_EQ(out("out_coord.dat"), coords_of({0, 1, 3, 4, 6, 7, 9, 10}) + coords_of({1, 2, 4, 5, 7, 8, 10, 11}));
  EXPECT_EQ(out("out_connect.dat"), Bytes().i32s({0, 1, 3, 2, 4, 5, 7, 6, 0, 1, 3, 2, 4, 5, 7, 6}).data());
}

// Names: six-digit steps widen the five-digit field.
TEST_F(GeometryWriter, FileNames) {
  std::string d = dir.path() + "/out";
  EXPECT_EQ(zorml_file_name(3, 12, 64), d + "_00003_0000012_0000064.zorml");
  EXPECT_EQ(zorml_value_file_name(123456, 1, 8), d + "_123456_0000001_0000008_value.dat");
  EXPECT_EQ(zorml_value_tmp_file_name(7, 2, 8, 3), d + "_00007_0000002_0000008_value.003.tmp");
  EXPECT_EQ(geom_coord_file_name(12, 64), d + "_0000012_0000064_coord.dat");
  EXPECT_EQ(geom_connect_file_name(12, 64), d + "_0000012_0000064_connect.dat");
  EXPECT_EQ(type2_value_file_name(123456), d + "_123456_value.dat");
  EXPECT_EQ(type2_value_file_name(4), d + "_00004_value.dat");
  EXPECT_EQ(mxv_file_name(), d + ".mxv");
}

}  // namespace
}  // namespace output_test
