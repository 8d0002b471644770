// Inputs found by fuzzing that once led the PLOT3D reader astray: each is
// now refused with a message naming the file and exit status 1, and
// nothing is written.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace moxi_test;

namespace {

const std::string kHere = source_path("input/plot3d/regressions");

struct Case {
  const char* config;
  std::string message;
};

}  // namespace

TEST(Plot3dRegression, RefusedWithMessage) {
  const Case cases[] = {
      {"huge_dims.cfg", " ##ERROR: " + kHere +
                            "/huge_dims.xyz: block 0 has dimensions 2000000000 x 2000000000 x "
                            "2000000000\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    run_program("/bin/mkdir", {"-p", dir.file("out")}, dir.path());
    write_file(dir.file("p.param"), "in_dir=" + kHere + "\nplot3d_config_file=" + c.config +
                                        "\nout_dir=out\nout_prefix=o\nfile_type=0\nn_layer=1\n");
    RunResult r = run_filter(dir.path(), "p.param");
    EXPECT_EQ(r.status, 1) << c.config;
    EXPECT_NE(err_of(dir.path()).find(c.message), std::string::npos) << c.config << "\n" << err_of(dir.path());
    EXPECT_TRUE(list_dir(dir.file("out")).empty()) << c.config;
  }
}
