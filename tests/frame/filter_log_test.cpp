// Log records: the leading blank, message cut, fatal record text.
#include "frame/filter_log.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace moxi_test;

TEST(FilterLog, RecordsStartWithOneBlankAndAreCut) {
  TempDir dir;
  std::string base = dir.file("l");
  setenv("FILTER_LOGFILE", base.c_str(), 1);
  filter_log(FILTER_LOG, "\n\n");
  filter_log(FILTER_LOG, "a%d", 1);
  filter_log(FILTER_LOG, "%s\n", std::string(400, 'x').c_str());
  // A record is on disk before the file is closed.
  std::string now = read_file(base + ".0000");
  filter_log_close();
  unsetenv("FILTER_LOGFILE");
  EXPECT_EQ(now, " \n\n a1 " + std::string(255, 'x'));
}

TEST(FilterLog, FatalRecordAndExitStatus) {
  TempDir dir;
  std::string base = dir.file("e");
  setenv("FILTER_ERRFILE", base.c_str(), 1);
  EXPECT_EXIT(filter_fatal("UCD TYPE NOT FOUND", 42, "filter_io_vtk.cpp"), testing::ExitedWithCode(1), "");
  unsetenv("FILTER_ERRFILE");
  EXPECT_EQ(read_file(base + ".0000"),
            "  ##!! Error: UCD TYPE NOT FOUND. !!## | Aborting at line 42 in filter_io_vtk.cpp.\n");
}

// A batch writes the same bytes as single records, in one piece at its end,
// and gives way to error records and to a change of file name.
TEST(FilterLog, BatchedRecordsReachTheFileUnchangedAndInOrder) {
  TempDir dir;
  const std::string log = dir.file("l"), err = dir.file("e"), other = dir.file("o");
  setenv("FILTER_LOGFILE", log.c_str(), 1);
  setenv("FILTER_ERRFILE", err.c_str(), 1);
  {
    FilterLogBatch outer;
    filter_log(FILTER_LOG, "a%d\n", 1);
    {
      FilterLogBatch inner;
      filter_log(FILTER_LOG, "b\n");
    }
    EXPECT_EQ(read_file(log + ".0000"), "") << "records are held until the outer batch ends";
    filter_log(FILTER_ERR, "bad\n");
    EXPECT_EQ(read_file(log + ".0000"), " a1\n b\n") << "an error record first writes the held records";
    filter_log(FILTER_LOG, "c\n");
    setenv("FILTER_LOGFILE", other.c_str(), 1);
    filter_log(FILTER_LOG, "d\n");
    EXPECT_EQ(read_file(log + ".0000"), " a1\n b\n c\n") << "a new file name writes the held records";
    setenv("FILTER_LOGFILE", log.c_str(), 1);
    for (int i = 0; i < 10000; ++i) filter_log(FILTER_LOG, "%09d\n", i);
    EXPECT_GE(read_file(log + ".0000").size(), 64u * 1024) << "a large batch is written as it grows";
  }
  std::string expected = " a1\n b\n c\n";
  for (int i = 0; i < 10000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, " %09d\n", i);
    expected += line;
  }
  EXPECT_EQ(read_file(log + ".0000"), expected);
  EXPECT_EQ(read_file(other + ".0000"), " d\n");
  EXPECT_EQ(read_file(err + ".0000"), " bad\n");
  filter_log_close();
  unsetenv("FILTER_LOGFILE");
  unsetenv("FILTER_ERRFILE");
}
