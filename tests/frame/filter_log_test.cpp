// Log records: the leading blank, message cut, fatal record text.
#include <gtest/gtest.h>

#include <string>

#include "frame/filter_log.h"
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
