#include "state/array_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// An array made anew over one that held other values, smaller or larger
// than the new size, comes out of the new size and all zero (or all the
// fill value).
TEST(AllocMapped, NewArraysHoldOnlyTheirNewValues) {
  for (size_t before : {size_t(0), size_t(1000), (size_t(5) << 20) + 3}) {
    for (size_t n : {size_t(1) << 10, size_t(3) << 20}) {
      std::vector<int> v(before, 5);
      ASSERT_TRUE(alloc_mapped(v, n));
      EXPECT_EQ(v.size(), n);
      EXPECT_EQ(std::count(v.begin(), v.end(), 0), static_cast<long>(n)) << before << " " << n;
      std::vector<char> c(before, 'a');
      ASSERT_TRUE(alloc_mapped_filled(c, n, 'x'));
      EXPECT_EQ(std::count(c.begin(), c.end(), 'x'), static_cast<long>(n)) << before << " " << n;
      std::vector<float> f(before, 2.5f);
      ASSERT_TRUE(alloc_array_mapped(f, n, "f"));
      EXPECT_EQ(std::count(f.begin(), f.end(), 0.0f), static_cast<long>(n)) << before << " " << n;
    }
  }
  std::vector<int> too_many = {1, 2};
  EXPECT_FALSE(alloc_mapped(too_many, too_many.max_size() + 1));
}
