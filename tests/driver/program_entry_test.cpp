// The executable's command line, exit statuses and log files.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace moxi_test;

TEST(ProgramEntry, MissingParameterFile) {
  TempDir dir;
  RunResult r = run_filter(dir.path(), "nope.txt");
  EXPECT_EQ(r.status, 255);
  // The file name is reported on standard output, while the error file receives only the
  // read_filter_param line.
  EXPECT_EQ(r.out, "can not open nope.txt .\n");
  EXPECT_EQ(err_of(dir.path()), " read_filter_param error.\n");
}

TEST(ProgramEntry, StepRangeErrorExitsWith255) {
  TempDir dir;
  // An end one below the start is the smallest reversed range.
  write_file(dir.file("p.txt"), "start_step=10\nend_step=9\n");
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(err_of(dir.path()), " The laege and small relation is wrong.\n read_filter_param error.\n");
  // The run ends before the byte order line that a run with accepted parameters logs.
  EXPECT_EQ(log_of(dir.path()).find("#### Little endian"), std::string::npos);
}

TEST(ProgramEntry, LogFilesNamedFromEnvironmentAndAppended) {
  TempDir dir;
  // The parameters are accepted but the mesh does not exist, so each run gets far enough to log
  // its byte order and then ends with status 1, not 255.
  write_file(dir.file("p.txt"), "ucd_inp=missing.inp\n");
  ASSERT_EQ(run_program("/bin/mkdir", {"run1"}, dir.path()).status, 0);
  RunResult a = run_filter(dir.path(), "p.txt", {"FILTER_LOGFILE=run1/log"});
  RunResult b = run_filter(dir.path(), "p.txt", {"FILTER_LOGFILE=run1/log"});
  // The program adds .0000 to the name from the environment: run1/log becomes run1/log.0000.
  std::string log = read_file(dir.file("run1/log.0000"));
  const std::string endian = " #### Little endian\n";
  size_t first = log.find(endian);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(endian, first + 1), std::string::npos);  // second run appended
  EXPECT_FALSE(file_exists(dir.file("moxi_filter.log.0000")));
  // The error file keeps its default name.
  EXPECT_TRUE(file_exists(dir.file("moxi_filter.err.0000")));
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(b.status, 1);
}
