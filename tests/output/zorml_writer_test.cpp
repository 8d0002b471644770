// Volume descriptors: the twenty lines, cell type words, values per node and
// the PLOT3D block totals.
#include "output/zorml_writer.h"

#include <gtest/gtest.h>

#include "output_fixture.h"

namespace output_test {
namespace {

using ZormlWriter = OutputTest;

TEST_F(ZormlWriter, StepThreeSubvolumeTwelveOfSixtyFour) {
  m_element_type = 4;
  set_values({1, 3});
  // The fourth argument is the cell count and the fifth the node count, so this sub-volume has 5
  // cells and 9 nodes. zorml_text takes them the other way round, nodes first, with the values per
  // node between them: 1 + 3 = 4 from set_values.
  ASSERT_EQ(write_zorml_xmls(3, 12, 64, 5, 9), 0) << err();
  EXPECT_EQ(out("out_00003_0000012_0000064.zorml"),
            moxi_test::zorml_text("tetrahedra", 9, 4, 5, "out_00003_0000012_0000064", "out_0000012_0000064"));
  // A sub-volume without elements still gets its descriptor, with zeros.
  ASSERT_EQ(write_zorml_xmls(123456, 1, 64, 0, 0), 0) << err();
  // Step numbers are padded to five digits but not cut, so 123456 keeps all six. The second base
  // name carries no step.
  EXPECT_EQ(out("out_123456_0000001_0000064.zorml"),
            moxi_test::zorml_text("tetrahedra", 0, 4, 0, "out_123456_0000001_0000064", "out_0000001_0000064"));
}

TEST_F(ZormlWriter, CellTypeWords) {
  const char* words[15] = {"unknown",   "unknown",    "triangle",
                           "quadratic", "tetrahedra", "pyramid",
                           "prism",     "hexahedra",  "unknown",
                           "triangle2", "quadratic2", "quadratic tetrahedra",
                           "unknown",   "unknown",    "quadratic hexahedra"};
  for (int t = 0; t < 15; ++t) EXPECT_STREQ(zorml_cell_type(t), words[t]) << "type " << t;
  // A type below the range must give the fallback word too.
  EXPECT_STREQ(zorml_cell_type(-1), "unknown");
  m_element_type = 3;
  ASSERT_EQ(write_zorml_xmls(0, 1, 1, 1, 4), 0);
  EXPECT_NE(out("out_00000_0000001_0000001.zorml").find("cell_type=\"quadratic\">\n"), std::string::npos);
}

// Line 6 states how many values per node the value file holds.
TEST_F(ZormlWriter, VeclenFollowsTheValueFile) {
  set_values({1, 3});
  // Pairs of selected component and expected count: -1 takes all, 1 + 3 = 4; 0 and 1 give their
  // own lengths; 2 and 9 lie past the last component and count as all again.
  const int cases[][2] = {{-1, 4}, {0, 1}, {1, 3}, {2, 4}, {9, 4}};
  for (const auto& c : cases) {
    Fparam.component = c[0];
    ASSERT_EQ(write_zorml_xmls(1, 1, 1, 1, 1), 0);
    std::string text = out("out_00001_0000001_0000001.zorml");
    EXPECT_NE(text.find("<Value veclen=\"" + std::to_string(c[1]) + "\">"), std::string::npos) << "component " << c[0];
  }
}

TEST_F(ZormlWriter, UnopenableDescriptor) {
  // This directory is not created, so the open itself fails and the reason is the system's text
  // for a missing path.
  Fparam.out_dir = dir.file("missing");
  EXPECT_EQ(write_zorml_xmls(1, 1, 1, 0, 0), 255);
  EXPECT_EQ(err(), " can not open " + dir.file("missing") +
                       "/out_00001_0000001_0000001.zorml.\n reason: No such file or directory.\n");
}

// Two PLOT3D blocks with 100 and 50 nodes in sub-volume 1: nothing while
// block 0 is converted, then every step's descriptor carries the totals.
TEST_F(ZormlWriter, Plot3dBlockTotals) {
  m_element_type = 7;
  m_nkinds = 2;
  Fparam.start_step = 1;
  Fparam.end_step = 2;
  m_nblocks = 2;
  // Sub-volume 1 sums to 100 + 50 = 150 nodes and 60 + 20 = 80 cells; sub-volume 2 is empty in
  // block 0 and gets its 8 nodes and 1 cell from block 1 alone.
  const int counts[2][2][2] = {{{100, 60}, {0, 0}}, {{50, 20}, {8, 1}}};  // [block][sub-volume]{nodes, cells}
  // The loop counts in m_block itself because the call below takes no block argument.
  for (m_block = 0; m_block < 2; ++m_block)
    for (int step = 1; step <= 2; ++step)
      for (int s = 0; s < 2; ++s)
        ASSERT_EQ(write_zorml_xmls_multi(step, s + 1, 2, counts[m_block][s][1], counts[m_block][s][0]), 0) << err();
  for (int step = 1; step <= 2; ++step) {
    std::string v = "out_0000" + std::to_string(step);
    EXPECT_EQ(out(v + "_0000001_0000002.zorml"),
              moxi_test::zorml_text("hexahedra", 150, 2, 80, v + "_0000001_0000002", "out_0000001_0000002"));
    EXPECT_EQ(out(v + "_0000002_0000002.zorml"),
              moxi_test::zorml_text("hexahedra", 8, 2, 1, v + "_0000002_0000002", "out_0000002_0000002"));
  }
  // The eight calls together leave this line just once.
  EXPECT_EQ(err(), " write_zorml_xmls_multi ONE TIME FREE\n");
}

}  // namespace
}  // namespace output_test
