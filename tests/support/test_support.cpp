/*
 * Starts programs in forked children, collects what they print, write and return, and prepares the
 * files, environment and global state the tests work on. A launcher forks, the child sets up its
 * surroundings and replaces itself through exec, and the parent turns the wait status into one
 * number. Output comes back through files in a temporary directory or through a pseudo-terminal,
 * depending on the launcher. The in-process log helpers share FILTER_LOGFILE, FILTER_ERRFILE and
 * the library's open log files, so they close those files before reading or removing them.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "state/mesh_state.h"

extern char** environ;

namespace moxi_test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/moxi_test_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer, and the
  // real name exists only after the call.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (std::getenv("MOXI_KEEP_TMP")) return;
  // With an error code, a failed removal does not throw out of the destructor, which would end the
  // test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// In a forked child: the log file variables removed, `env` added, then
// `exe` with `args` in place of the child.
[[noreturn]] void exec_program(const std::string& exe, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  // Removal comes first so that an entry in `env` naming either variable still takes effect.
  unsetenv("FILTER_LOGFILE");
  unsetenv("FILTER_ERRFILE");
  // putenv keeps the pointer it is given, so the strings must stay alive until execv; `env`
  // outlives this function.
  for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  // _exit skips exit handlers and stdio flushing, which would otherwise repeat the parent's
  // buffered output. A program that could not be started thus reports 127.
  _exit(127);
}

// Waits for child `pid`: its exit status, 128 + the signal that ended it,
// or -1.
int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  // Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

}  // namespace

RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env) {
  RunResult r;
  // Removed on return, after both files are read. The child leaves through exec or _exit, so its
  // copy never runs the destructor.
  TempDir capture;
  std::string out_path = capture.file("stdout"), err_path = capture.file("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(in, 0);
    exec_program(exe, args, env);
  }
  // Waiting before reading works because files take output of any length; a pipe could fill up and
  // block the child.
  r.status = wait_status(pid);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

RunResult run_on_terminal(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                          bool stdout_too) {
  RunResult r;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    r.err = "openpty failed";
    return r;
  }
  // Empties the stdio buffers so that the child does not inherit pending output.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // Opened for reading and writing because it may serve as both standard input and standard
    // output.
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(stdout_too ? slave : null_fd, 1);
    dup2(slave, 2);
    close(slave);
    exec_program(exe, args, {});
  }
  // While the parent holds the slave side open, read on the master would keep waiting after the
  // child's end, and the loop below would not finish.
  close(slave);
  char buf[4096];
  // Drained before the wait: a terminal buffers little, so a child with much output would block
  // and never exit.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      r.err.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;  // EIO once the child has closed the terminal
  }
  close(master);
  r.status = wait_status(pid);
  return r;
}

RunResult run_filter(const std::string& cwd, const std::string& param_file, const std::vector<std::string>& env) {
  return run_program(MOXI_FILTER_EXE, {param_file}, cwd, env);
}

int run_filter_limited(const std::string& cwd, const std::string& param_file, const std::vector<std::string>& env,
                       uint64_t limit, bool ignore_sigxfsz) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so a write beyond the limit fails with EFBIG;
    // with the default action it ends the program. Setting SIG_DFL explicitly overrides an
    // inherited disposition.
    std::signal(SIGXFSZ, ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
    unsetenv("FILTER_LOGFILE");
    unsetenv("FILTER_ERRFILE");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // 99 marks a failed chdir and 98 a failed exec.
    if (chdir(cwd.c_str()) != 0) _exit(99);
    execl(MOXI_FILTER_EXE, MOXI_FILTER_EXE, param_file.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  return wait_status(pid);
}

// Opening a directory for writing fails even for root, whom permission bits would not stop. The
// parent folder must already exist.
void block_output(const std::string& path) {
  mkdir(path.c_str(), 0755);
  mkdir(part(path).c_str(), 0755);
}

// A missing file and an empty one both give an empty string; file_exists tells them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True for folders as well, including those made by block_output.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list. Iteration order is unspecified, hence the
  // sort.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string log_of(const std::string& dir) { return read_file(dir + "/moxi_filter.log.0000"); }
std::string err_of(const std::string& dir) { return read_file(dir + "/moxi_filter.err.0000"); }

void fresh_state() {
  Fparam = PARAM();
  init_state();
  for (int& t : m_types) t = 0;
  m_element_type = 0;
  m_multi_element = 0;
  m_nvolumes = 0;
  m_type_nnodes = nullptr;
}

void capture_logs(const TempDir& dir) {
  setenv("FILTER_ERRFILE", dir.file("err").c_str(), 1);
  setenv("FILTER_LOGFILE", dir.file("log").c_str(), 1);
}

void release_logs() {
  filter_log_close();
  unsetenv("FILTER_ERRFILE");
  unsetenv("FILTER_LOGFILE");
}

std::string captured_log(const TempDir& dir) {
  filter_log_close();
  return read_file(dir.file("log.0000"));
}

std::string captured_err(const TempDir& dir) {
  filter_log_close();
  return read_file(dir.file("err.0000"));
}

void clear_logs(const TempDir& dir) {
  filter_log_close();
  // Results are ignored, so a file that was never made is no error.
  std::remove(dir.file("err.0000").c_str());
  std::remove(dir.file("log.0000").c_str());
}

// Strings go in unescaped, so they must not contain XML special characters. Separate stems let
// descriptors with different values name the same coordinate and connection files.
std::string zorml_text(const std::string& cell, int nnodes, int veclen, int ncells, const std::string& value_stem,
                       const std::string& geom_stem) {
  return "<?xml version=\"1.0\" ?>\n"
         "<ZORML>\n"
         "    <Object type=\"UnstructuredVolumeObject\">\n"
         "        <UnstructuredVolumeObject cell_type=\"" +
         cell +
         "\">\n"
         "            <Node nnodes=\"" +
         std::to_string(nnodes) +
         "\">\n"
         "                <Value veclen=\"" +
         std::to_string(veclen) +
         "\">\n"
         "                    <DataArray type=\"float\" file=\"" +
         value_stem +
         "_value.dat\" format=\"binary\" />\n"
         "                </Value>\n"
         "                <Coord>\n"
         "                    <DataArray type=\"float\" file=\"" +
         geom_stem +
         "_coord.dat\" format=\"binary\" />\n"
         "                </Coord>\n"
         "            </Node>\n"
         "            <Cell ncells=\"" +
         std::to_string(ncells) +
         "\">\n"
         "                <Connection>\n"
         "                    <DataArray type=\"uint\"  file=\"" +
         geom_stem +
         "_connect.dat\" format=\"binary\" />\n"
         "                </Connection>\n"
         "            </Cell>\n"
         "        </UnstructuredVolumeObject>\n"
         "    </Object>\n"
         "</ZORML>\n";
}

// Adds exactly `n` bytes: "abcdef" with n = 4 gives "abcd", "ab" gives "ab" and two pads.
Bytes& Bytes::text(const std::string& s, size_t n, char pad) {
  std::string t = s.substr(0, n);
  t.resize(n, pad);
  data_ += t;
  return *this;
}

std::vector<int32_t> as_i32(const std::string& bytes, size_t offset) {
  std::vector<int32_t> v;
  // Leftover bytes are dropped: 10 bytes from offset 0 give two values, as 8 + 4 exceeds 10. An
  // offset beyond the end gives none.
  for (size_t i = offset; i + 4 <= bytes.size(); i += 4) {
    int32_t x;
    std::memcpy(&x, bytes.data() + i, 4);
    v.push_back(x);
  }
  return v;
}

std::vector<float> as_f32(const std::string& bytes, size_t offset) {
  std::vector<float> v;
  for (size_t i = offset; i + 4 <= bytes.size(); i += 4) {
    float x;
    // Copies the bit pattern without conversion or alignment demands, in the host's byte order;
    // bytes 00 00 80 3f give 1.0 on a little-endian host.
    std::memcpy(&x, bytes.data() + i, 4);
    v.push_back(x);
  }
  return v;
}

std::string source_path(const std::string& rel) { return std::string(MOXI_SOURCE_DIR) + "/tests/" + rel; }
std::string realdata_path(const std::string& rel) { return std::string(MOXI_REALDATA_DIR) + "/" + rel; }

RunOutcome outcome_of(const std::string& dir, int status) {
  RunOutcome r;
  r.status = status;
  // Names are kept relative to this folder, so runs in different directories can be compared.
  const std::filesystem::path out = std::filesystem::path(dir) / "out";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(out, ec))
    if (f.is_regular_file()) names.push_back(std::filesystem::relative(f.path(), out).string());
  std::sort(names.begin(), names.end());
  for (const auto& n : names) r.files.emplace_back(n, read_file((out / n).string()));
  // Both entries are added even when the file is missing, with empty contents.
  r.files.emplace_back("log", log_of(dir));
  r.files.emplace_back("err", err_of(dir));
  return r;
}

void expect_same_outcome(const RunOutcome& one, const RunOutcome& many) {
  EXPECT_EQ(many.status, one.status);
  // Stops this function on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(many.files.size(), one.files.size());
  for (size_t i = 0; i < one.files.size(); ++i) {
    EXPECT_EQ(many.files[i].first, one.files[i].first);
    EXPECT_TRUE(many.files[i].second == one.files[i].second) << "differs: " << one.files[i].first;
  }
}

}  // namespace moxi_test
