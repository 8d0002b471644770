#include "state/array_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
