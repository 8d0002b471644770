#include "parallel/ordered_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

int square_plus(int i) { return i * i + 7; }

}  // namespace

// With helpers or without (the plain loop: commit does every item's work),
// every item is committed once, in order, with the plain loop's value; an
// item whose work fails reaches commit as not done.
TEST(RunOrdered, HelpersCommitInOrderWhatThePlainLoopCommits) {
  const int count = 37;
  for (unsigned nthreads : {0u, 1u, 3u})
    for (int grain : {1, 4})
      for (int window : {0, 2, 5}) {
        SCOPED_TRACE("threads " + std::to_string(nthreads) + ", grain " + std::to_string(grain) + ", window " +
                     std::to_string(window));
        std::vector<int> slot(static_cast<size_t>(count), -1), committed;
        const int rc = run_ordered(
            count, nthreads,
            [&](int i) {
              slot[i] = square_plus(i);
              return i % 11 == 5 ? 1 : 0;  // some items fail on the helper
            },
            [&](int i, bool done) {
              EXPECT_TRUE(!done || (nthreads > 0 && i % 11 != 5)) << i;
              if (!done) slot[i] = square_plus(i);  // as the plain loop does it
              committed.push_back(slot[i]);
              return true;
            },
            [&](int) { ADD_FAILURE() << "nothing to undo"; }, window, grain);
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(committed.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(committed[i], square_plus(i)) << i;
      }
}

// A commit that stops the loop: nothing after it is committed, and exactly
// the later items whose work ran are undone.
TEST(RunOrdered, StoppedLoopUndoesTheWorkDoneAhead) {
  const int count = 60, stop_at = 10;
  for (unsigned nthreads : {0u, 4u}) {
    std::vector<std::atomic<int>> ran(count), undone(count);
    int last_commit = -1;
    const int rc = run_ordered(
        count, nthreads,
        [&](int i) {
          ++ran[i];
          return 0;
        },
        [&](int i, bool) {
          EXPECT_EQ(i, last_commit + 1);
          last_commit = i;
          return i != stop_at;
        },
        [&](int j) { ++undone[j]; }, 8, 2);
    EXPECT_EQ(rc, 255);
    EXPECT_EQ(last_commit, stop_at);
    for (int j = 0; j < count; ++j) {
      EXPECT_LE(ran[j].load(), 1) << j;
      EXPECT_EQ(undone[j].load(), j > stop_at ? ran[j].load() : 0) << j;
    }
  }
}
