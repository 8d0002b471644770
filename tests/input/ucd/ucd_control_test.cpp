// The UCD control file head (step count, mode), the step lookup and the
// geometry skip.
#include <cmath>
#include <string>

#include "ucd_ascii_fixture.h"

using namespace moxi_test;

TEST_F(UcdAsciiTest, HeadGivesStepCountAndModeWithCommentsAnywhere) {
  struct Case {
    const char* mode_line;
    int mode;
  } cases[] = {
      {"data_geom", UCD_DATA_GEOM}, {"data", UCD_DATA},           {"geom", UCD_GEOM},
      {"geom and data", UCD_DATA},  {"data then geom", UCD_DATA}, {"neither", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode_line);
    m_ucd_mode = 0;
    open_control(std::string("# a comment first\n\n7 steps\n# between count and mode\n") + c.mode_line + "\nstep1\n");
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
  EXPECT_EQ(err(), " Can't open file : " + path("none.inp") + "\n reason: No such file or directory.\n");
  clear_logs();
  // Without an open file the positioning operations refuse.
  close_ucd_inp_file();
  EXPECT_EQ(seek_ucd_ascii_step(1), 255);
  EXPECT_EQ(err(), " Can't open file : " + path("none.inp") + "\n");
  EXPECT_EQ(skip_ucd_ascii_geom(), 255);
}

TEST_F(UcdAsciiTest, StepLookupMatchesLabelsInIncreasingOrder) {
  std::string text = "12\ndata\n";
  for (int s = 1; s <= 12; ++s)
    text += "step" + std::to_string(s) + " time " + std::to_string(s * 0.5) + "\nline of " + std::to_string(s) + "\n";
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

TEST_F(UcdAsciiTest, GeometrySkipAfterAReadEndsWhereTheReadEnded) {
  // Step 1's block is read in full, then passed over again from its start
  // (as the step loop does): the file must stand at the same line, with the
  // same line number, as when the block is passed over line by line. Step
  // 2's block, never read, is passed over line by line.
  const std::string text =
      "2\ndata_geom\nstep1\n3 1\n1 0 0 0\n# comment inside\n2 1 0 0\n\n3 0 1 0\n1 1 tri 1 2 3\n# after the cells\n"
      "after 1\nstep2\n3 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n# c\n1 1 tri 1 2 3\nafter 2\n";
  open_control(text);
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  const long plain_line = m_inp_file.line_no();
  ASSERT_EQ(rewind_ucd_inp_file(), 0);
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
  ASSERT_EQ(rewind_ucd_inp_file(), 0);
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  EXPECT_EQ(m_inp_file.line_no(), plain_line);
  EXPECT_EQ(plain_line, 10);
  EXPECT_EQ(next_significant(), "after 1");
  EXPECT_EQ(m_inp_file.line_no(), 12);
  ASSERT_EQ(seek_ucd_ascii_step(2), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  EXPECT_EQ(next_significant(), "after 2");
  EXPECT_EQ(m_inp_file.line_no(), 20);
  // A file opened again forgets the block read before.
  open_control(text);
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  EXPECT_EQ(next_significant(), "after 1");
  EXPECT_EQ(m_inp_file.line_no(), 12);
}

TEST(UcdFields, RealFieldsAreCorrectlyRounded) {
  // Short decimal forms and the ones a shortcut must leave to the full
  // conversion: more digits than 2^53, powers of ten beyond 10^22, halfway
  // cases, forms that end early.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1.000000e-02", 0.01},
      {"0.1", 0.1},
      {"-2.500000e+00", -2.5},
      {"+7.25", 7.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.5", -0.5},
      {"1E5", 1e5},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"123456789012345678901", 1.2345678901234568e20},
      {"3.14159265358979323846", 3.141592653589793},
      {"4.35e-20", 4.35e-20},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.5e", 1.5},
      {"2.5e+", 2.5},
      {"1.5x", 1.5},
      {"1e-400", 0.0},
      {"-", 0.0},
      {".", 0.0},
      {"abc", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ucd_real(c.text), c.value);
  }
  EXPECT_TRUE(std::signbit(ucd_real("-0.0")));
  EXPECT_TRUE(std::signbit(ucd_real("-0e5")));
  EXPECT_EQ(ucd_real("1e400"), HUGE_VAL);
}
