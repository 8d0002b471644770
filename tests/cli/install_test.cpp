// `cmake --install` puts the executables, their man pages and the README in place.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace moxi_test;

TEST(Install, InstalledTreeHoldsProgramsManPagesAndReadme) {
  TempDir dir;
  // cmake --install copies what the build tree already holds, so the targets must be built before
  // this test runs. The prefix lies inside the temporary directory, which keeps the system's own
  // usr tree untouched.
  RunResult r = run_program("/usr/bin/cmake", {"--install", MOXI_BINARY_DIR, "--prefix", dir.file("usr")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(file_exists(dir.file("usr/bin/moxi_filter")));
  EXPECT_TRUE(file_exists(dir.file("usr/share/doc/moxi_filter/README.md")));
  std::string man = read_file(dir.file("usr/share/man/man1/moxi_filter.1"));
  EXPECT_NE(man.find("moxi_filter"), std::string::npos);
  EXPECT_NE(man.find("FILTER_LOGFILE"), std::string::npos);
  // The installed program runs.
  RunResult v = run_program(dir.file("usr/bin/moxi_filter"), {"--version"}, dir.path());
  EXPECT_EQ(v.status, 0);
#ifdef MOXI_INSPECT_EXE
  // Checked only in builds that define MOXI_INSPECT_EXE; elsewhere the test passes without looking
  // for moxi_inspect.
  EXPECT_TRUE(file_exists(dir.file("usr/bin/moxi_inspect")));
  EXPECT_TRUE(file_exists(dir.file("usr/share/man/man1/moxi_inspect.1")));
#endif
}
