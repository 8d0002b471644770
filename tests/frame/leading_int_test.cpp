// Leading integers of parameter and field file values.
#include "frame/leading_int.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(LeadingInt, SignDigitsStopAndClamp) {
  struct Case {
    const char* text;
    const char* blanks;
    int value;
  };
  const Case cases[] = {
      {"  42", " \t", 42},
      {"\t-7x", " \t", -7},
      {"+5 6", " \t", 5},
      {"abc", " \t", 0},
      {"", " \t", 0},
      {"-", " \t", 0},
      {"\n3", " \t", 0},  // a newline is not a blank of this set
      {"\n\r\v\f 3", " \t\n\r\v\f", 3},
      {"2147483647", " ", INT_MAX},
      {"2147483648", " ", INT_MAX},
      {"-2147483648", " ", INT_MIN},
      {"-99999999999999999999999", " ", INT_MIN},  // far past 64 bits: no overflow
      {"99999999999999999999999", " ", INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_int(c.text, c.blanks), c.value) << '"' << c.text << '"';
}

}  // namespace
