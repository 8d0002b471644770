/*
 * Checks how an index range is split into chunks, how many chunks a size gets, and that log muting
 * of the calling thread ends with the loop.
 */
#include "frame/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "frame/filter_log.h"

TEST(ParallelChunks, ChunksCoverTheRangeOnceInOrder) {
  for (int64_t n : {0, 1, 7, 1000, 1000003}) {
    for (unsigned k : {1u, 2u, 3u, 8u}) {
      // Each call writes only its own slot c, so the vectors need no lock, while the shared call
      // counter must be atomic.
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
        // Equality is allowed because with n = 1 and k = 8 at least seven chunks are empty, yet
        // each still gets its call.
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
  // 250 items hold two whole chunks of 100, capped by the worker count.
  EXPECT_EQ(parallel_chunks(250, 100), std::min(2u, parallel_workers()));
  EXPECT_EQ(parallel_chunks(1 << 30, 1), parallel_workers());
  EXPECT_GE(parallel_workers(), 1u);
  EXPECT_LE(parallel_workers(), 64u);
}

TEST(ParallelChunks, CallingThreadIsMutedOnlyWhileItRunsChunks) {
  EXPECT_FALSE(filter_log_mute_thread(false));
  bool muted_inside = false;
  parallel_for_chunks(10, 1, [&](int64_t, int64_t, unsigned) {
    // The result is taken as the state before the call, so true means the loop had already muted
    // this thread.
    muted_inside = filter_log_mute_thread(true);
  });
  EXPECT_TRUE(muted_inside);
  EXPECT_FALSE(filter_log_mute_thread(false));
}
