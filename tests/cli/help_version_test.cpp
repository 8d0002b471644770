// --help and --version of moxi_filter; other single arguments stay parameter files.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace moxi_test;

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  RunResult help = run_program(MOXI_FILTER_EXE, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find(std::string("usage: ") + MOXI_FILTER_EXE + " PARAMFILE\n"), std::string::npos);
  for (const char* key : {"ucd_inp=", "field_file=", "stl_bin_file=", "plot3d_config_file=", "vtk_file=", "n_layer=",
                          "file_type=", "FILTER_LOGFILE", "FILTER_ERRFILE", "255"})
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
  EXPECT_TRUE(help.err.empty());
  EXPECT_FALSE(file_exists(dir.file("moxi_filter.log.0000")));

  RunResult version = run_program(MOXI_FILTER_EXE, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("moxi_filter ") + MOXI_VERSION + " (VTK 9.1.0)\n");

  // "-h" is not an option: it is a parameter file that does not exist.
  RunResult other = run_program(MOXI_FILTER_EXE, {"-h"}, dir.path());
  EXPECT_EQ(other.status, 255);
  EXPECT_EQ(other.out, "can not open -h .\n");
}
