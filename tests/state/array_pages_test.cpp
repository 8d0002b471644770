#include "state/array_pages.h"

#include <gtest/gtest.h>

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
