// Log records: the leading blank, message cut, fatal record text.
#include "frame/filter_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

namespace {
// The work beside the main thread, for the hold tests: a thread that logs
// while it captures, and the settle call the hold makes.
std::vector<FilterLogRecord> g_work_records;
bool g_work_failed = false;
int g_settles = 0;
void settle_work() {
  ++g_settles;
  filter_log_hold_end(g_work_records, g_work_failed);
}
void run_work() {
  std::thread t([] {
    filter_log_capture_thread(&g_work_records);
    filter_log(FILTER_LOG, "work start\n");
    if (g_work_failed) filter_log(FILTER_ERR, "work failed\n");
    filter_log(FILTER_LOG, "work end\n");
    filter_log_capture_thread(nullptr);
  });
  t.join();
}
}  // namespace

// Work run beside the main thread shows as if it had run where it began:
// its records come before the main thread's held ones. The main thread's
// first error record waits for it; when the work failed, the main thread's
// records from the start of the work on are dropped, until the end of the
// drop.
TEST(FilterLog, WorkBesideTheMainThreadLogsInItsPlace) {
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "the work failed" : "the work went well");
    TempDir dir;
    const std::string log = dir.file("l"), err = dir.file("e");
    setenv("FILTER_LOGFILE", log.c_str(), 1);
    setenv("FILTER_ERRFILE", err.c_str(), 1);
    g_work_records.clear();
    g_work_failed = failed;
    g_settles = 0;
    filter_log(FILTER_LOG, "before\n");
    filter_log_hold_begin(settle_work);
    run_work();
    filter_log(FILTER_LOG, "main goes on\n");
    {
      FilterLogBatch batch;
      filter_log(FILTER_LOG, "batched\n");
    }
    EXPECT_EQ(read_file(log + ".0000"), " before\n") << "held and captured records wait";
    filter_log(FILTER_ERR, "main failed\n");
    EXPECT_EQ(g_settles, 1);
    filter_log(FILTER_LOG, "after\n");
    filter_log_drop_end();
    filter_log(FILTER_LOG, "next run\n");
    filter_log_close();
    unsetenv("FILTER_LOGFILE");
    unsetenv("FILTER_ERRFILE");
    if (!failed) {
      EXPECT_EQ(read_file(log + ".0000"),
                " before\n work start\n work end\n main goes on\n batched\n after\n next run\n");
      EXPECT_EQ(read_file(err + ".0000"), " main failed\n");
    } else {
      EXPECT_EQ(read_file(log + ".0000"), " before\n work start\n work end\n next run\n");
      EXPECT_EQ(read_file(err + ".0000"), " work failed\n");
    }
  }
}

// A fatal error in work beside the main thread ends the process with the
// work's error records and the fatal record in the error file.
TEST(FilterLog, FatalErrorInWorkBesideKeepsItsErrorRecords) {
  TempDir dir;
  const std::string err = dir.file("e");
  setenv("FILTER_ERRFILE", err.c_str(), 1);
  EXPECT_EXIT(
      {
        std::thread t([] {
          std::vector<FilterLogRecord> records;
          filter_log_capture_thread(&records);
          filter_log(FILTER_LOG, "work start\n");
          filter_log(FILTER_ERR, "can not write x.\n");
          filter_fatal("OUT OF MEMORY", 7, "w.cpp");
        });
        t.join();
      },
      testing::ExitedWithCode(1), "");
  unsetenv("FILTER_ERRFILE");
  EXPECT_EQ(read_file(err + ".0000"),
            " can not write x.\n  ##!! Error: OUT OF MEMORY. !!## | Aborting at line 7 in w.cpp.\n");
}
