// Parameter files found by fuzzing: a step format whose width would build
// file names of hundreds of megabytes is refused like any other bad format.
#include <gtest/gtest.h>

#include <string>

#include "frame/filter_param.h"
#include "test_support.h"

using namespace moxi_test;

TEST(ParamRegression, StepFormatWidthLongerThanAPath) {
  struct Case {
    const char* format;
    bool ok;
  };
  const Case cases[] = {
      {"%04095d", true}, {"%.4095d", true}, {"%04096d", false}, {"%0777777770d", false}, {"%1.99999999999d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_step_format(c.format), c.ok) << c.format;

  TempDir dir;
  write_file(dir.file("p.txt"), "format=%0777777770d\nucd_inp=c.inp\n");
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(err_of(dir.path())
                .find(" format \"%0777777770d\" is not a step number format: it must hold exactly one "
                      "%d or %i conversion (flags, width and precision up to 4095 allowed) and no "
                      "other conversion.\n"),
            std::string::npos)
      << err_of(dir.path());
}
