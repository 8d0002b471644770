// Field files found by fuzzing that once hung the converter or made it
// allocate far more than the input could fill: each is now refused at once
// with a message naming the file and exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace moxi_test;

namespace {

const std::string kHere = source_path("input/field/regressions");

struct Case {
  const char* file;
  std::string message;
};

}  // namespace

TEST(FieldRegression, RefusedWithMessage) {
  const Case cases[] = {
      // Once filled and logged a step table of a million entries per step.
      {"huge_veclen.fld", kHere + "/huge_veclen.fld line 7: veclen 1070108 is more value components than a file "
                                  "of 226 bytes can name files for.\n"},
      // Once overflowed while counting the nodes.
      {"huge_dims.fld", kHere + "/huge_dims.fld: a grid of 2147483647 x 2147483647 x 2147483647 nodes is too "
                                "large.\n"},
      // Once made 3 GB of coordinates before the value file proved short.
      {"short_value_file.fld", "value file " + kHere +
                                   "/tiny_values.txt has 8 bytes, too few for the 250000000 "
                                   "values of the grid.\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("p.param"), "in_dir=" + kHere + "\nout_dir=" + dir.path() + "\nfield_file=" + c.file +
                                        "\nout_prefix=o\nfile_type=2\nn_layer=1\n");
    RunResult r = run_filter(dir.path(), "p.param");
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(err_of(dir.path()).find(c.message), std::string::npos) << c.file << "\n" << err_of(dir.path());
  }
}
