/*
 * Checks the loop that splits a range into k chunks and runs them in parallel. The range each
 * chunk receives is compared with chunk_begin, so the split must follow from n and k alone and not
 * from scheduling. Further tests cover how many chunks a size is given, the muting of the log
 * while chunks run, and loops started inside or beside other loops.
 */
#include "parallel/loop_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "frame/filter_log.h"

TEST(ParallelChunks, ChunksCoverTheRangeOnceInOrder) {
  // With 0 or 1 items and several chunks some chunks are empty, and 1000003 divides evenly by none
  // of 2, 3 and 8.
  for (int64_t n : {0, 1, 7, 1000, 1000003}) {
    for (unsigned k : {1u, 2u, 3u, 8u}) {
      // Each chunk writes just its own slot, so the vectors need no lock.
      std::vector<int64_t> begins(k, -1), ends(k, -1);
      std::atomic<int> calls{0};
      parallel_for_chunks(n, k, [&](int64_t b, int64_t e, unsigned c) {
        begins[c] = b;
        ends[c] = e;
        ++calls;
      });
      ASSERT_EQ(calls.load(), static_cast<int>(k)) << n << " " << k;
      EXPECT_EQ(begins[0], 0);
      EXPECT_EQ(ends[k - 1], n);
      for (unsigned c = 0; c < k; ++c) {
        EXPECT_EQ(begins[c], chunk_begin(n, k, c));
        EXPECT_LE(begins[c], ends[c]);
        if (c + 1 < k) {
          EXPECT_EQ(ends[c], begins[c + 1]);
        }
      }
    }
  }
}

TEST(ParallelChunks, ChunkCountFollowsSizeAndWorkers) {
  if (std::getenv("MOXI_MIN_CHUNK") != nullptr) GTEST_SKIP() << "MOXI_MIN_CHUNK replaces the chunk sizes";
  EXPECT_EQ(parallel_chunks(0, 100), 1u);
  EXPECT_EQ(parallel_chunks(99, 100), 1u);
  // 250 items hold two full chunks of 100; a single worker lowers that to one.
  EXPECT_EQ(parallel_chunks(250, 100), std::min(2u, parallel_workers()));
  EXPECT_EQ(parallel_chunks(1 << 30, 1), parallel_workers());
  EXPECT_GE(parallel_workers(), 1u);
  EXPECT_LE(parallel_workers(), 64u);
}

TEST(ParallelChunks, CallingThreadIsMutedOnlyWhileItRunsChunks) {
  EXPECT_FALSE(filter_log_mute_thread(false));
  bool muted_inside = false;
  // The result is read as whether the thread was already muted. One chunk means one writer, so a
  // plain bool will do.
  parallel_for_chunks(10, 1, [&](int64_t, int64_t, unsigned) { muted_inside = filter_log_mute_thread(true); });
  EXPECT_TRUE(muted_inside);
  EXPECT_FALSE(filter_log_mute_thread(false));
}

// Loops inside a loop's chunks, and loops on several threads at once, each
// run every one of their chunks exactly once over the right ranges.
TEST(ParallelChunks, NestedAndConcurrentLoopsRunEveryChunkOnce) {
  auto loop = [](int64_t n, unsigned k) {
    std::vector<std::atomic<int>> runs(k);
    std::atomic<bool> ranges_ok{true};
    parallel_for_chunks(n, k, [&](int64_t b, int64_t e, unsigned c) {
      if (b != chunk_begin(n, k, c) || e != chunk_begin(n, k, c + 1)) ranges_ok = false;
      ++runs[c];
    });
    bool once = true;
    for (auto& r : runs) once = once && r.load() == 1;
    return once && ranges_ok.load();
  };
  std::atomic<int> inner_ok{0};
  parallel_for_chunks(8, 4, [&](int64_t, int64_t, unsigned c) {
    if (loop(1000 + c, 3 + c)) ++inner_ok;
  });
  EXPECT_EQ(inner_ok.load(), 4);

  std::atomic<int> threads_ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      bool ok = true;
      // The loop call stands left of && so that it runs even after an earlier failure. Chunk
      // counts go from 2 to 10, shifted by t between the threads.
      for (int i = 0; i < 200; ++i) ok = loop(100 + i, 2 + unsigned(i + t) % 9) && ok;
      if (ok) ++threads_ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(threads_ok.load(), 4);
}
