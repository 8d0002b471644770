// Field files found by fuzzing that once hung or crashed the converter:
// each is now refused with a message naming the file and exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace moxi_test;

namespace {

const std::string kHere = source_path("input/field/regressions");

struct Case {
  const char* file;
  const char* message;  // expected after the file's path
};

}  // namespace

TEST(FieldRegression, RefusedWithMessage) {
  const Case cases[] = {
      // Once filled and logged a step table of a million entries per step.
      {"huge_veclen.fld",
       " line 7: veclen 1070108 is more value components than a file of 226 bytes can name files for.\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("p.param"), "in_dir=" + kHere + "\nout_dir=" + dir.path() + "\nfield_file=" + c.file +
                                        "\nout_prefix=o\nfile_type=2\nn_layer=1\n");
    RunResult r = run_filter(dir.path(), "p.param");
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(err_of(dir.path()).find(kHere + "/" + c.file + c.message), std::string::npos)
        << c.file << "\n" << err_of(dir.path());
  }
}
