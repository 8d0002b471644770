// -h, --help and --version of moxi_filter, and the command line's other forms.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace moxi_test;

// Each call runs in an empty temporary folder, so a file found there afterwards was made by the
// program.
TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  RunResult help = run_program(MOXI_FILTER_EXE, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  // The usage names the program, not the path it was started by.
  EXPECT_NE(help.out.find("usage: moxi_filter [-q] [--summary-json FILE] PARAMFILE\n"), std::string::npos);
  EXPECT_EQ(help.out.find(MOXI_FILTER_EXE), std::string::npos);
  // A sample of keys, variables and options rather than the full list; a missing one is named in
  // the failure.
  for (const char* key :
       {"ucd_inp=", "field_file=", "stl_bin_file=", "plot3d_config_file=", "vtk_file=", "n_layer=", "file_type=",
        "FILTER_LOGFILE", "FILTER_ERRFILE", "MOXI_THREADS", "--plan", "--json", "--summary-json", "--quiet", "255"})
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
  EXPECT_TRUE(help.err.empty());
  // Asking for help does not start a run, so no log is opened.
  EXPECT_FALSE(file_exists(dir.file("moxi_filter.log.0000")));

  RunResult version = run_program(MOXI_FILTER_EXE, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // The VTK version is spelled out, so moving to another VTK means changing this string too.
  EXPECT_EQ(version.out, std::string("moxi_filter ") + MOXI_VERSION + " (VTK 9.1.0)\n");

  RunResult h = run_program(MOXI_FILTER_EXE, {"-h"}, dir.path());
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, help.out);
}

TEST(CommandLine, WrongFormsGetTheUsage) {
  TempDir dir;
  const std::string usage = "usage: moxi_filter PARAMFILE (moxi_filter --help for the options)\n";
  // No argument, two files, an unknown option, --json without --plan, and --plan and -q without a
  // file.
  const std::vector<std::vector<std::string>> forms = {
      {}, {"a", "b"}, {"--frobnicate", "p.txt"}, {"--json", "p.txt"}, {"--plan"}, {"-q"}};
  for (const auto& args : forms) {
    RunResult r = run_program(MOXI_FILTER_EXE, args, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
  }
  // All forms share one folder, so one check after the loop covers them.
  EXPECT_FALSE(file_exists(dir.file("moxi_filter.log.0000")));
}
