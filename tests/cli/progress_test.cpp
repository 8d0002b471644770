// The progress line appears on standard error only when it is a terminal,
// and changes nothing else: log, error file and output stay byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.h"

using namespace moxi_test;

namespace {

const std::string kParam =
    "ucd_inp=example.inp\nout_dir=out\nout_prefix=ex\nstart_step=1\nend_step=2\nn_layer=1\nfile_type=0\n";

void prepare(const TempDir& dir) {
  write_file(dir.file("example.inp"), read_file(std::string(MOXI_SOURCE_DIR) + "/examples/ucd_ascii/example.inp"));
  write_file(dir.file("p.txt"), kParam);
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
}

}  // namespace

TEST(Progress, ShownOnATerminalOnlyAndChangesNothingElse) {
  TempDir tty_dir, plain_dir;
  prepare(tty_dir);
  prepare(plain_dir);
  RunResult tty = run_on_terminal(MOXI_FILTER_EXE, {"p.txt"}, tty_dir.path());
  const std::string& screen = tty.err;
  ASSERT_EQ(tty.status, 0) << screen;
  EXPECT_NE(screen.find("moxi_filter: reading geometry"), std::string::npos) << screen;
  EXPECT_NE(screen.find("moxi_filter: converting steps | step 2 (2 of 2) | sub-volumes 8/8"), std::string::npos)
      << screen;
  // The line is cleared at the end; the outcome line stays.
  // 8 sub-volumes: a coordinate and a connection file each, a value file
  // and a descriptor per step, the information file and the kinds file.
  size_t bytes = 0;
  for (const std::string& f : list_dir(tty_dir.file("out"))) bytes += read_file(tty_dir.file("out/" + f)).size();
  ASSERT_EQ(list_dir(tty_dir.file("out")).size(), 50u);
  const std::string outcome = "moxi_filter: converted 504 nodes, 336 elements, 2 steps into 8 sub-volumes: 50 files, " +
                              std::to_string(bytes) + " bytes in out (";
  const size_t at = screen.rfind("\r\033[K");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(screen.substr(at + 4, outcome.size()), outcome) << screen;
  EXPECT_EQ(screen.substr(screen.size() - 5), " s)\r\n") << screen;

  RunResult plain = run_filter(plain_dir.path(), "p.txt");
  ASSERT_EQ(plain.status, 0);
  // Not a terminal: no progress line, the outcome line alone.
  EXPECT_EQ(plain.err.substr(0, outcome.size()), outcome);
  EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
  EXPECT_EQ(log_of(tty_dir.path()), log_of(plain_dir.path()));
  EXPECT_EQ(err_of(tty_dir.path()), err_of(plain_dir.path()));
  std::vector<std::string> files = list_dir(plain_dir.file("out"));
  ASSERT_EQ(files, list_dir(tty_dir.file("out")));
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files)
    EXPECT_EQ(read_file(tty_dir.file("out/" + f)), read_file(plain_dir.file("out/" + f))) << f;
}
