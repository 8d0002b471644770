// The names a set's stale-file removal takes for its own: every output
// name with the prefix cut off, wider numbers included, and nothing that
// merely starts like one.
#include "output/set_commit.h"

#include <gtest/gtest.h>

#include <string>

TEST(SetNames, OutputNamesMatchAndOthersDoNot) {
  struct Case {
    const char* rest;
    bool matches;
  } cases[] = {
      {".mxv", true},
      {".kinds.json", true},
      {"_coord.dat", true},
      {"_connect.dat", true},
      {"_00003_value.dat", true},
      {"_123456_value.dat", true},
      {"_0000001_0000005.dat", true},
      {"_0000001_0000008_coord.dat", true},
      {"_0000001_0000008_connect.dat", true},
      {"_00003_0000001_0000008.zorml", true},
      {"_00003_0000001_0000008_value.dat", true},
      {"_00003_0000001_0000008_value.002.tmp", true},
      {"_00003_0000001_0000008.zorml.part", true},
      {".mxv.part", true},
      {"_00003_00000001_12345678.zorml", true},
      // The lock, other files, other prefixes and short number fields.
      {".lock", false},
      {".mxv.bak", false},
      {"_notes.txt", false},
      {"2_00003_0000001_0000008.zorml", false},
      {"_3_coord.dat", false},
      {"_0003_value.dat", false},
      {"_00003_0000001_000008.zorml", false},
      {"_0000001_0000008_value.dat", false},
      {"_00003_0000001_0000008_value.02.tmp", false},
      {"_00003_0000001_0000008.zorml.part.part", false},
      {"_00003_0000001_0000008_0000001.zorml", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set_name_matches(c.rest), c.matches) << c.rest;
}
