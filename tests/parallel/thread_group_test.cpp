#include "parallel/thread_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "parallel/positioned_read.h"
#include "test_support.h"

using moxi_test::TempDir;
using moxi_test::write_file;

// Threads wait until they are stopped; each runs its own number once, and
// stop wakes and joins all of them.
TEST(ThreadGroup, ThreadsRunTheirNumbersUntilStopped) {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::vector<std::atomic<int>> ran(5);
  ThreadGroup group;
  ASSERT_EQ(group.grow(3,
                       [&](unsigned t) {
                         ++ran[t];
                         std::unique_lock<std::mutex> lock(m);
                         cv.wait(lock, [&] { return stop; });
                       }),
            3u);
  EXPECT_EQ(group.grow(2, [&](unsigned) { ++ran[4]; }), 3u);  // already that many
  EXPECT_TRUE(group.in_this_process());
  group.stop(m, cv, [&] { stop = true; });
  EXPECT_TRUE(group.empty());
  EXPECT_EQ(ran[0] + ran[1] + ran[2], 3);
  EXPECT_EQ(ran[0], 1);
  EXPECT_EQ(ran[4], 0);
}

TEST(BackgroundTask, RunsMutedBesideTheCaller) {
  BackgroundTask task;
  bool muted = false;
  int result = 0;
  ASSERT_TRUE(task.start([&] {
    muted = filter_log_mute_thread(true);
    result = 42;
  }));
  task.wait();
  EXPECT_TRUE(muted);
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(filter_log_mute_thread(false));  // the caller's log is left alone
}

// Whole reads, reads that meet the end of the file, reads in pieces, and a
// descriptor that can not be read.
TEST(PositionedRead, ReadsWholeShortAndFailed) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>(i * 7);
  write_file(dir.file("data"), bytes);
  const int fd = ::open(dir.file("data").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    int64_t at;
    size_t n, per_call, expect;
  };
  for (const Case& c : std::vector<Case>{{0, 10000, 0, 10000},
                                         {123, 500, 7, 500},
                                         {9990, 100, 0, 10},
                                         {9990, 100, 3, 10},
                                         {10000, 5, 0, 0},
                                         {20000, 5, 0, 0}}) {
    std::string got(c.n, '\0');
    bool error = false;
    ASSERT_EQ(read_fully_at(fd, got.data(), c.n, c.at, c.per_call, &error), c.expect) << c.at << " " << c.n;
    EXPECT_FALSE(error);
    EXPECT_EQ(got.substr(0, c.expect), bytes.substr(static_cast<size_t>(std::min<int64_t>(c.at, 10000)), c.expect));
  }
  ::close(fd);
  char b[4];
  bool error = false;
  EXPECT_EQ(read_fully_at(-1, b, sizeof b, 0, 0, &error), 0u);
  EXPECT_TRUE(error);
}
