#include "state/array_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The free 2 MB pages are the blocks of order 9 and up of every zone, an
// order-10 block holding two.
TEST(LargePagesFree, CountsTheBlocksOfTwoMegabytesAndMore) {
  const char* text =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
      "Node 0, zone    DMA32      3      3      3      3      2      3      2      1      2      2    752 \n"
      "Node 0, zone   Normal  18407  13420  12549  14358   5357   4690   2494   1265    336    271    336 \n";
  EXPECT_EQ(large_pages_free(text), (1 + 3 * 2) + (2 + 752 * 2) + (271 + 336 * 2));
  EXPECT_EQ(large_pages_free("Node 1, zone Normal 5 5 5 5 5 5 5 5 5 0\n"), 0);
  EXPECT_EQ(large_pages_free(""), 0);
  // Text of another form counts as nothing free.
  EXPECT_EQ(large_pages_free("Node 0, zone Normal 1 2 x 4 5 6 7 8 9 10 11\n"), 0);
}

// Arrays of many megabytes, with and without 2 MB stretches, keep every
// value written to them once prepared.
TEST(PreparePages, PreparedArraysHoldWhatIsWritten) {
  for (size_t n : {size_t(1) << 10, size_t(3) << 20, (size_t(9) << 20) + 12345}) {
    std::vector<int> v;
    ASSERT_TRUE(alloc_mapped(v, n));
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i * 7);
    bool same = true;
    for (size_t i = 0; i < n; ++i) same = same && v[i] == static_cast<int>(i * 7);
    EXPECT_TRUE(same) << n;
  }
}

// Preparing stretches of every size around a 2 MB page, lying at odd
// places in an array, changes none of its bytes.
TEST(PreparePages, PreparedBytesKeepWhatTheyHeld) {
  std::vector<unsigned char> all((size_t(24) << 20) + 777);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i * 13 + 1);
  const std::vector<unsigned char> before = all;
  const struct {
    size_t at, bytes;
  } spans[] = {{5, 100},
               {4099, 0},
               {9000, (size_t(2) << 20) - 1},
               {(size_t(3) << 20) + 17, size_t(9) << 20},
               {(size_t(14) << 20) + 1, (size_t(8) << 20) + 4095}};
  for (const auto& s : spans) prepare_pages(all.data() + s.at, s.bytes);
  EXPECT_TRUE(all == before);
}

#if defined(__SANITIZE_ADDRESS__) && defined(_GLIBCXX_SANITIZE_VECTOR)
// The sanitizer build catches a write into a vector's reserved room beyond
// its size, which plain address checks take for sound memory.
TEST(AllocMappedDeathTest, WritesBeyondAVectorsSizeAreCaughtBySanitizers) {
  EXPECT_DEATH(
      {
        std::vector<int> v;
        v.reserve(size_t(1) << 20);
        v.push_back(1);
        volatile int* room = v.data();
        room[4096] = 7;
      },
      "container-overflow");
}
#endif
