// Inputs found by fuzzing that once crashed the converter: each is now
// refused with a message naming the file and exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace moxi_test;

namespace {

const std::string kHere = source_path("input/vtk/regressions");

struct Case {
  const char* file;
  const char* message;  // expected after the file's path
};

}  // namespace

TEST(VtkRegression, RefusedWithMessage) {
  const Case cases[] = {
      {"line_of_one_point.vtk", ": a line, polygon or triangle strip has too few points.\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    run_program("/bin/mkdir", {"-p", dir.file("out")}, dir.path());
    write_file(dir.file("p.param"),
               "in_dir=" + kHere + "\nvtk_file=" + c.file + "\nout_dir=out\nout_prefix=o\nfile_type=2\nn_layer=1\n");
    RunResult r = run_filter(dir.path(), "p.param");
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(err_of(dir.path()).find(kHere + "/" + c.file + c.message), std::string::npos) << c.file << "\n"
                                                                                            << err_of(dir.path());
  }
}
