// The UCD control file head (step count, mode), the step lookup and the
// geometry skip.
#include <string>

#include "ucd_ascii_fixture.h"

using namespace moxi_test;

TEST_F(UcdAsciiTest, HeadGivesStepCountAndModeWithCommentsAnywhere) {
  struct Case {
    const char* mode_line;
    int mode;
  } cases[] = {
      {"data_geom", UCD_DATA_GEOM}, {"data", UCD_DATA},          {"geom", UCD_GEOM},
      {"geom and data", UCD_DATA},  {"data then geom", UCD_DATA}, {"neither", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode_line);
    m_ucd_mode = 0;
    open_control(std::string("# a comment first\n\n7 steps\n# between count and mode\n") + c.mode_line +
                 "\nstep1\n");
    EXPECT_EQ(Fparam.nstep, 7);
    EXPECT_EQ(m_ucd_mode, c.mode);
    EXPECT_EQ(next_significant(), "step1");  // left just behind the mode line
  }
  // Only the step count: accepted, no mode.
  m_ucd_mode = 0;
  open_control("3\n");
  EXPECT_EQ(Fparam.nstep, 3);
  EXPECT_EQ(m_ucd_mode, 0);
  EXPECT_EQ(err(), "");
}

TEST_F(UcdAsciiTest, IndentedHashIsNotAComment) {
  // "  # x" is significant, so it is read as the step count (no digits: 0)
  // and "5" becomes the mode line, which names no mode.
  open_control("  # x\n5\ndata\n");
  EXPECT_EQ(Fparam.nstep, 0);
  EXPECT_EQ(m_ucd_mode, 0);
  EXPECT_EQ(next_significant(), "data");
}

TEST_F(UcdAsciiTest, HeadFailures) {
  write_file(dir.file("bin.inp"), "# binary steps named by mode\ndata_geom\n");
  Fparam.ucd_inp = "bin.inp";
  EXPECT_EQ(read_ucd_inp_file(), 255);
  EXPECT_EQ(err(), " Not support ucd-binary by avsinp-file : " + path("bin.inp") + "\n");
  clear_logs();
  Fparam.ucd_inp = "none.inp";
  EXPECT_EQ(read_ucd_inp_file(), 255);
  EXPECT_EQ(err(), " Can't open file : " + path("none.inp") + "\n");
  clear_logs();
  // Without an open file the positioning operations refuse.
  close_ucd_inp_file();
  EXPECT_EQ(seek_ucd_ascii_step(1), 255);
  EXPECT_EQ(err(), " Can't open file : " + path("none.inp") + "\n");
  EXPECT_EQ(skip_ucd_ascii_geom(), 255);
}

TEST_F(UcdAsciiTest, StepLookupMatchesLabelsInIncreasingOrder) {
  std::string text = "12\ndata\n";
  for (int s = 1; s <= 12; ++s) text += "step" + std::to_string(s) + " time " + std::to_string(s * 0.5) + "\nline of " + std::to_string(s) + "\n";
  open_control(text);
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  EXPECT_EQ(next_significant(), "line of 1");  // not the blocks of steps 10 or 11
  ASSERT_EQ(seek_ucd_ascii_step(10), 0);
  EXPECT_EQ(next_significant(), "line of 10");
  ASSERT_EQ(seek_ucd_ascii_step(11), 0);
  EXPECT_EQ(next_significant(), "line of 11");
  // A label not met before the end leaves the file at its end, no message.
  ASSERT_EQ(seek_ucd_ascii_step(5), 0);
  EXPECT_EQ(next_significant(), "");
  EXPECT_EQ(ucd_missing_step_label(), "step5");
  // Wide and negative step numbers are labelled in full.
  ASSERT_EQ(rewind_ucd_inp_file(), 0);
  open_control("2\ndata\nstep1234567\nwide\nstep-3\nnegative\n");
  ASSERT_EQ(seek_ucd_ascii_step(1234567), 0);
  EXPECT_EQ(next_significant(), "wide");
  ASSERT_EQ(seek_ucd_ascii_step(-3), 0);
  EXPECT_EQ(next_significant(), "negative");
  EXPECT_EQ(err(), "");
}

TEST_F(UcdAsciiTest, GeometrySkipPassesNodesAndCells) {
  open_control("1\ndata_geom\nstep1\n2 1\n1 0 0 0\n# comment inside\n2 1 0 0\n1 1 line 1 2\nafter\n");
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  EXPECT_EQ(next_significant(), "after");
  // A count line of 0 nodes and 0 cells reads to the end of the file.
  open_control("1\ndata_geom\nstep1\n0 0\n1 0\nmore\n");
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  EXPECT_EQ(next_significant(), "");
}
