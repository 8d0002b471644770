// The progress line appears on standard error only when it is a terminal,
// and changes nothing else: log, error file and output stay byte for byte.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Runs moxi_filter with standard error on a pseudo-terminal; returns what
// the terminal received and the exit status.
std::string run_on_terminal(const std::string& cwd, int& status) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(slave, 2);
    close(slave);
    unsetenv("FILTER_LOGFILE");
    unsetenv("FILTER_ERRFILE");
    execl(MOXI_FILTER_EXE, MOXI_FILTER_EXE, "p.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      seen.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;  // EIO once the child has closed the terminal
  }
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return seen;
}

}  // namespace

TEST(Progress, ShownOnATerminalOnlyAndChangesNothingElse) {
  TempDir tty_dir, plain_dir;
  prepare(tty_dir);
  prepare(plain_dir);
  int status = -1;
  std::string screen = run_on_terminal(tty_dir.path(), status);
  ASSERT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("moxi_filter: reading geometry"), std::string::npos) << screen;
  EXPECT_NE(screen.find("moxi_filter: converting steps | step 2 (2 of 2) | sub-volumes 8/8"), std::string::npos)
      << screen;
  // The line is cleared at the end.
  ASSERT_GE(screen.size(), 4u);
  EXPECT_EQ(screen.substr(screen.size() - 4), "\r\033[K");

  RunResult plain = run_filter(plain_dir.path(), "p.txt");
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");  // not a terminal: nothing on standard error
  EXPECT_EQ(log_of(tty_dir.path()), log_of(plain_dir.path()));
  EXPECT_EQ(err_of(tty_dir.path()), err_of(plain_dir.path()));
  std::vector<std::string> files = list_dir(plain_dir.file("out"));
  ASSERT_EQ(files, list_dir(tty_dir.file("out")));
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files)
    EXPECT_EQ(read_file(tty_dir.file("out/" + f)), read_file(plain_dir.file("out/" + f))) << f;
}
