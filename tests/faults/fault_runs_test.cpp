// Runs of the real executable under faults from outside: special files
// named as input, parameter and control files without bounds, non-finite
// coordinates in every reader, a closed standard output, log and error
// files that can not be written, output prefixes that leave out_dir, and
// address-space limits. Every run must end with its documented status and
// a message, never hang, abort or die of a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../input/ucd/ucd_binary_fixture.h"
#include "test_support.h"

using namespace moxi_test;

namespace {

// Sanitizer builds can not run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How a faulted run is started.
struct RunSetup {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value"
  uint64_t address_limit = 0;     // RLIMIT_AS in bytes; 0: none
  bool stdout_closed_pipe = false;
  std::string stdin_text;  // fed through a pipe when not empty
};

constexpr unsigned kTimeoutSeconds = 30;  // a run that hangs is killed

// Runs moxi_filter in `cwd`. SIGPIPE has its default action in the child
// whatever the test process does with it; a run still going after
// kTimeoutSeconds dies of SIGALRM (status 142).
RunResult run(const std::string& cwd, const RunSetup& s) {
  TempDir capture;
  const std::string out_path = capture.file("out"), err_path = capture.file("err");
  int out_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  if (s.stdout_closed_pipe && pipe(out_pipe) != 0) std::abort();
  if (!s.stdin_text.empty() && pipe(in_pipe) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::signal(SIGPIPE, SIG_DFL);
    if (s.stdout_closed_pipe) {
      close(out_pipe[0]);
      dup2(out_pipe[1], 1);
    } else {
      dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    }
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (!s.stdin_text.empty()) {
      close(in_pipe[1]);
      dup2(in_pipe[0], 0);
    }
    unsetenv("FILTER_LOGFILE");
    unsetenv("FILTER_ERRFILE");
    for (const std::string& kv : s.env) putenv(const_cast<char*>(kv.c_str()));
    if (s.address_limit > 0) {
      rlimit rl{static_cast<rlim_t>(s.address_limit), static_cast<rlim_t>(s.address_limit)};
      setrlimit(RLIMIT_AS, &rl);
    }
    alarm(kTimeoutSeconds);
    std::vector<char*> argv{const_cast<char*>(MOXI_FILTER_EXE)};
    for (const std::string& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MOXI_FILTER_EXE, argv.data());
    _exit(127);
  }
  // The reading end goes before the program writes: its first write to
  // standard output meets a closed pipe.
  if (s.stdout_closed_pipe) {
    close(out_pipe[0]);
    close(out_pipe[1]);
  }
  if (!s.stdin_text.empty()) {
    close(in_pipe[0]);
    const ssize_t n = write(in_pipe[1], s.stdin_text.data(), s.stdin_text.size());
    EXPECT_EQ(n, static_cast<ssize_t>(s.stdin_text.size()));
    close(in_pipe[1]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

RunResult run_param(const std::string& cwd, const std::string& param, RunSetup s = {}) {
  s.args = {param};
  return run(cwd, s);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs dir/p.txt and expects the run refused: `status`, `message` in the
// error file and nothing in dir/out.
void expect_refused(const TempDir& dir, int status, const std::string& message,
                    const std::vector<std::string>& env = {}) {
  RunSetup s;
  s.env = env;
  const RunResult r = run_param(dir.path(), "p.txt", s);
  EXPECT_EQ(r.status, status);
  EXPECT_TRUE(contains(err_of(dir.path()), message)) << err_of(dir.path());
  EXPECT_TRUE(list_dir(dir.file("out")).empty());
}

// Two tetrahedra, one node value: a complete one-step UCD ASCII control
// file whose node 3 has the coordinates `node3`.
std::string ucd_ascii(const std::string& node3 = "0 2 0") {
  return "1\ndata_geom\nstep1\n5 2\n1 0 0 0\n2 2 0 0\n3 " + node3 +
         "\n4 0 0 2\n5 2 2 2\n1 1 tet 1 2 3 4\n2 1 tet 5 2 3 4\n1 0\n1 1\nt, K\n1 1\n2 2\n3 3\n4 4\n5 5\n";
}

const char kUcdParams[] = "ucd_inp=m.inp\nout_dir=out\nout_prefix=o\nstart_step=1\nend_step=1\nn_layer=1\n";

// A one-block PLOT3D text grid of 2x2x2 nodes; `x7` is the x of its last
// node.
std::string plot3d_grid(const std::string& x7 = "1") {
  return "1\n2 2 2\n0 1 0 1 0 1 0 " + x7 + "\n0 0 1 1 0 0 1 1\n0 0 0 0 1 1 1 1\n";
}

void make_dir(const TempDir& dir, const std::string& name) { ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0); }

// Big-endian bytes, as legacy binary VTK files hold them.
std::string be32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return b;
}
std::string be_float(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return be32(v);
}

// A binary legacy VTK tetrahedron with one point scalar; point 2's y is `y2`.
std::string vtk_binary_tet(float y2) {
  std::string s = "# vtk DataFile Version 3.0\none tetrahedron\nBINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n";
  const float xyz[12] = {0, 0, 0, 1, 0, 0, 0, y2, 0, 0, 0, 1};
  for (float f : xyz) s += be_float(f);
  s += "\nCELLS 1 5\n" + be32(4) + be32(0) + be32(1) + be32(2) + be32(3);
  s += "\nCELL_TYPES 1\n" + be32(10);
  s += "\nPOINT_DATA 4\nSCALARS s float 1\nLOOKUP_TABLE default\n";
  for (int i = 0; i < 4; ++i) s += be_float(static_cast<float>(i));
  return s + "\n";
}

// The one-step UCD binary set of two hexahedra, node 5 at (x, 1, 0).
void put_ucd_binary(const TempDir& dir, float x) {
  ucdfix::File f = ucdfix::two_hexahedra();
  f.xyz[4][0] = x;
  f.node.comps = {{"temp", "K", 1, 0, 0.0f}};
  for (int j = 0; j < 12; ++j) f.node.dense.push_back({float(j)});
  write_file(dir.file("case00001.inp"), ucdfix::build(f));
}
const char kUcdBinaryParams[] =
    "in_prefix=case\nin_suffix=.inp\nout_dir=out\nout_prefix=o\nstart_step=1\nend_step=1\nn_layer=1\n";

}  // namespace

// Every reader refuses a FIFO, a device and a directory before it opens
// it; a FIFO without a writer would otherwise block the run for ever.
TEST(FaultRuns, InputThatIsNotARegularFileIsRefused) {
  struct Case {
    const char* what;
    std::string params;  // names the input "in.x"
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"UCD control file", "ucd_inp=in.x\n", "./in.x"},
      {"UCD binary step file", "in_prefix=in.\nin_suffix=x\nformat=%.0d\nstart_step=0\nend_step=0\n", "./in.x"},
      {"field file", "field_file=in.x\n", "./in.x"},
      {"STL ASCII", "stl_ascii_file=in.x\n", "./in.x"},
      {"STL binary", "stl_bin_file=in.x\n", "./in.x"},
      {"PLOT3D configuration", "plot3d_config_file=in.x\n", "./in.x"},
      {"PLOT3D grid", "plot3d_config_file=c.cfg\n", "./in.x"},
      {"VTK file", "vtk_file=in.x\n", "./in.x"},
  };
  const char* kinds[] = {"fifo", "device", "directory"};
  for (const Case& c : cases) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(std::string(c.what) + " as a " + kind);
      TempDir dir;
      make_dir(dir, "out");
      const std::string in = dir.file("in.x");
      if (std::strcmp(kind, "fifo") == 0) {
        ASSERT_EQ(mkfifo(in.c_str(), 0644), 0);
      } else if (std::strcmp(kind, "device") == 0) {
        ASSERT_EQ(symlink("/dev/zero", in.c_str()), 0);
      } else {
        make_dir(dir, "in.x");
      }
      write_file(dir.file("c.cfg"), "coordinate_file_prefix=in\ncoordinate_file_suffix=x\n");
      write_file(dir.file("p.txt"), "out_dir=out\nout_prefix=o\nstart_step=1\nend_step=1\n" + c.params);
      expect_refused(dir, 1, " " + c.refused + " is not a regular file.\n");
    }
  }
}

// The parameter file is read within 1 MB, from a file or a pipe.
TEST(FaultRuns, ParameterFileIsBounded) {
  TempDir dir;
  make_dir(dir, "out");
  write_file(dir.file("m.inp"), ucd_ascii());

  RunResult r = run_param(dir.path(), "/dev/zero");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(
      contains(err_of(dir.path()), " /dev/zero: line 1 is longer than 1048576 bytes.\n read_filter_param error.\n"))
      << err_of(dir.path());

  // Short lines, over 1 MB in all.
  std::string big = kUcdParams;
  while (big.size() <= (1u << 20)) big += "# a comment line of the parameter file\n";
  write_file(dir.file("big.txt"), big);
  r = run_param(dir.path(), "big.txt");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(contains(err_of(dir.path()), " big.txt is larger than 1048576 bytes.\n")) << err_of(dir.path());

  // One long line after a good one: refused with its number.
  write_file(dir.file("long.txt"), std::string(kUcdParams) + "#" + std::string(1u << 20, 'x') + "\n");
  r = run_param(dir.path(), "long.txt");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(contains(err_of(dir.path()), " long.txt: line 7 is longer than 1048576 bytes.\n")) << err_of(dir.path());
  EXPECT_TRUE(list_dir(dir.file("out")).empty());

  // A pipe holds a parameter file as well as a file does.
  RunSetup piped;
  piped.args = {"/dev/stdin"};
  piped.stdin_text = kUcdParams;
  r = run(dir.path(), piped);
  EXPECT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_TRUE(file_exists(dir.file("out/o.mxv")));
}

// Control and configuration lines are taken up to 1 MB.
TEST(FaultRuns, OverlongControlAndConfigurationLinesAreRefused) {
  const std::string line(size_t{1} << 21, '7');
  struct Case {
    const char* what;
    std::string file, text, params, message;
  };
  const std::vector<Case> cases = {
      {"UCD control file, first line", "m.inp", line + "\n", kUcdParams,
       " ./m.inp: line 1 is longer than 1048576 bytes.\n"},
      {"UCD control file, within the step", "m.inp", "1\ndata_geom\nstep1\n" + line, kUcdParams,
       " ./m.inp: line 4 is longer than 1048576 bytes.\n"},
      {"UCD control file, a node line", "m.inp", "1\ndata_geom\nstep1\n5 2\n1 0 0 0\n2 " + line + "\n3 0 2 0\n",
       kUcdParams, " ./m.inp: line 6 is longer than 1048576 bytes.\n"},
      {"PLOT3D configuration", "c.cfg", "coordinate_file_prefix=g\n#" + line,
       "plot3d_config_file=c.cfg\nout_dir=out\nout_prefix=o\n", " ./c.cfg: line 2 is longer than 1048576 bytes.\n"},
  };
  // The threaded readers take the same lines as the serial ones.
  for (const Case& c : cases) {
    for (const char* threads : {"MOXI_THREADS=1", "MOXI_THREADS=8"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + threads);
      TempDir dir;
      make_dir(dir, "out");
      write_file(dir.file(c.file), c.text);
      write_file(dir.file("p.txt"), c.params);
      expect_refused(dir, 1, c.message, {threads});
    }
  }
}

// NaN, infinities and magnitudes beyond float end the run before any
// output, naming the node (or grid point) and the file.
TEST(FaultRuns, NonFiniteCoordinatesAreRefusedByEveryReader) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> put;
    std::string params, message;
  };
  auto text = [](const char* name, std::string bytes) {
    return [name, bytes](const TempDir& dir) { write_file(dir.file(name), bytes); };
  };
  auto field = [](const std::string& y_axis) {
    return [y_axis](const TempDir& dir) {
      for (const char* n : {"rect432.fld", "rect432_x.txt", "rect432_z.txt", "rect432_v.txt"})
        write_file(dir.file(n), read_file(source_path(std::string("input/field/fixtures/") + n)));
      write_file(dir.file("rect432_y.txt"), y_axis);
    };
  };
  const std::string field_params = "field_file=rect432.fld\nout_dir=out\nout_prefix=o\nn_layer=1\n";
  const std::string plot3d_params = "plot3d_config_file=c.cfg\nout_dir=out\nout_prefix=o\nn_layer=1\n";
  auto plot3d = [](const std::string& x7) {
    return [x7](const TempDir& dir) {
      write_file(dir.file("c.cfg"), "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n");
      write_file(dir.file("g.xyz"), plot3d_grid(x7));
    };
  };
  const std::vector<Case> cases = {
      {"UCD ASCII NaN", text("m.inp", ucd_ascii("0 nan 0")), kUcdParams,
       " ./m.inp: node 3 (id 3) has the non-finite coordinate y = nan.\n"},
      {"UCD ASCII beyond float", text("m.inp", ucd_ascii("0 2 -1e39")), kUcdParams,
       " ./m.inp: node 3 (id 3) has the non-finite coordinate z = -inf.\n"},
      {"UCD binary", [](const TempDir& dir) { put_ucd_binary(dir, std::numeric_limits<float>::infinity()); },
       kUcdBinaryParams, " ./case00001.inp: node 5 (id 5) has the non-finite coordinate x = inf.\n"},
      {"field coordinate file", field("# y axis\n-2\nnan\n0\n"), field_params,
       " ./rect432_y.txt: grid point (1, 2, 1) has the non-finite coordinate y = nan.\n"},
      {"field extent",
       text("u.fld",
            "ndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=3\nveclen=1\ndata=float\nfield=uniform\n"
            "min_ext= 0 0 0\nmax_ext= 1 1e39 1\n"),
       "field_file=u.fld\nout_dir=out\nout_prefix=o\n", " ./u.fld: the extent along y (0 to inf) is not finite.\n"},
      {"PLOT3D text grid", plot3d("nan"), plot3d_params,
       " ./g.xyz: grid point (2, 2, 2) has the non-finite coordinate x = nan.\n"},
      {"binary VTK", text("t.vtk", vtk_binary_tet(std::numeric_limits<float>::quiet_NaN())),
       "vtk_file=t.vtk\nout_dir=out\nout_prefix=o\n",
       " ./t.vtk: node 3 (id 3) has the non-finite coordinate y = nan.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_dir(dir, "out");
    c.put(dir);
    write_file(dir.file("p.txt"), c.params);
    expect_refused(dir, 1, c.message);
  }
}

// The same inputs with finite coordinates convert, Fortran's D exponent
// included: the refusals above come from the values alone.
TEST(FaultRuns, FiniteTwinsOfTheRefusedInputsConvert) {
  TempDir dir;
  make_dir(dir, "out");
  write_file(dir.file("m.inp"), ucd_ascii("0 2.0D+00 0"));
  write_file(dir.file("p.txt"), kUcdParams);
  RunResult r = run_param(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(read_file(dir.file("out/o.mxv")).size() > 0, true);

  TempDir vtk;
  make_dir(vtk, "out");
  write_file(vtk.file("t.vtk"), vtk_binary_tet(1.0f));
  write_file(vtk.file("p.txt"), "vtk_file=t.vtk\nout_dir=out\nout_prefix=o\n");
  r = run_param(vtk.path(), "p.txt");
  EXPECT_EQ(r.status, 0) << err_of(vtk.path());

  TempDir p3;
  make_dir(p3, "out");
  write_file(p3.file("c.cfg"), "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n");
  write_file(p3.file("g.xyz"), plot3d_grid());
  write_file(p3.file("p.txt"), "plot3d_config_file=c.cfg\nout_dir=out\nout_prefix=o\nn_layer=1\n");
  r = run_param(p3.path(), "p.txt");
  EXPECT_EQ(r.status, 0) << err_of(p3.path());
}

// Progress on a standard output that closed is not data: the run goes on
// and writes the same files as with a working one.
TEST(FaultRuns, ClosedStandardOutputDoesNotEndTheRun) {
  std::vector<std::pair<std::string, std::string>> files[2];
  for (int closed = 0; closed < 2; ++closed) {
    TempDir dir;
    make_dir(dir, "out");
    write_file(dir.file("c.cfg"), "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n");
    write_file(dir.file("g.xyz"), plot3d_grid());
    write_file(dir.file("p.txt"), "plot3d_config_file=c.cfg\nout_dir=out\nout_prefix=o\nn_layer=1\n");
    RunSetup s;
    s.stdout_closed_pipe = closed == 1;
    const RunResult r = run_param(dir.path(), "p.txt", s);
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    if (closed == 0) {
      EXPECT_FALSE(r.out.empty());  // the run does write progress there
    }
    for (const std::string& name : list_dir(dir.file("out")))
      files[closed].emplace_back(name, read_file(dir.file("out/" + name)));
  }
  EXPECT_FALSE(files[0].empty());
  EXPECT_EQ(files[1], files[0]);
}

// Error records that can not reach the error file go to standard error;
// a log that can not be written is dropped. The status stays the same.
TEST(FaultRuns, ReasonsReachStandardErrorWhenTheErrorFileFails) {
  TempDir dir;
  make_dir(dir, "out");
  write_file(dir.file("p.txt"), "ucd_inp=missing.inp\nout_dir=out\nout_prefix=o\n");
  // The error file can not be opened, or can not take the bytes.
  ASSERT_EQ(symlink("/dev/full", dir.file("full.0000").c_str()), 0);
  for (const char* errfile : {"FILTER_ERRFILE=nodir/err", "FILTER_ERRFILE=full"}) {
    SCOPED_TRACE(errfile);
    RunSetup s;
    s.env = {errfile};
    const RunResult r = run_param(dir.path(), "p.txt", s);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "moxi_filter: Can't open file : ./missing.inp\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "moxi_filter: read_ucd_inp_file error.\n")) << r.err;
    // The outcome line says where the details went.
    EXPECT_TRUE(contains(r.err, "moxi_filter: Can't open file : ./missing.inp (details: standard error)\n")) << r.err;
  }

  // A log that can not be written changes nothing else.
  write_file(dir.file("m.inp"), ucd_ascii());
  write_file(dir.file("good.txt"), kUcdParams);
  RunSetup s;
  s.env = {"FILTER_LOGFILE=nodir/log"};
  const RunResult r = run_param(dir.path(), "good.txt", s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("out/o.mxv")));
  // Standard error holds the outcome line alone.
  EXPECT_EQ(r.err.find("moxi_filter: converted "), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// out_prefix may name a sub-folder of out_dir, never a place outside it.
TEST(FaultRuns, OutputPrefixStaysInsideTheOutputDirectory) {
  struct Case {
    const char* prefix;
    int status;
  };
  const Case cases[] = {{"../o", 255}, {"sub/../../o", 255}, {"/tmp/o", 255}, {"sub/../o", 255},
                        {"sub/o", 0},  {"..o", 0},           {"o..p", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    TempDir dir;
    make_dir(dir, "in");
    make_dir(dir, "out");
    make_dir(dir, "out/sub");
    write_file(dir.file("in/m.inp"), ucd_ascii());
    // Absolute input and output directories are allowed.
    write_file(dir.file("p.txt"), "ucd_inp=m.inp\nin_dir=" + dir.file("in") + "\nout_dir=" + dir.file("out") +
                                      "\nout_prefix=" + c.prefix + "\nstart_step=1\nend_step=1\n");
    const RunResult r = run_param(dir.path(), "p.txt");
    EXPECT_EQ(r.status, c.status) << err_of(dir.path());
    if (c.status == 255) {
      EXPECT_TRUE(
          contains(err_of(dir.path()), std::string(" out_prefix \"") + c.prefix + "\" would write outside out_dir"))
          << err_of(dir.path());
      EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"sub"});
      EXPECT_TRUE(list_dir(dir.file("out/sub")).empty());
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{"in", "moxi_filter.err.0000", "moxi_filter.log.0000", "out", "p.txt"}));
    } else {
      EXPECT_TRUE(file_exists(dir.file(std::string("out/") + c.prefix + ".mxv")));
    }
  }
}

// Under every address-space limit from the smallest at which the program
// starts at all, on one and on eight threads, a run ends with status 0 or
// 1, and a failed one says why; the largest limit is enough to convert.
TEST(FaultRuns, AddressSpaceLimitsEndRunsWithAStatusAndAMessage) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers can not run under an address-space limit";
  constexpr uint64_t kMB = 1 << 20;
  TempDir probe;
  uint64_t least = 0;
  for (uint64_t mb = 8; mb <= 512 && least == 0; mb += 2) {
    RunSetup s;
    s.args = {"--version"};
    s.address_limit = mb * kMB;
    if (run(probe.path(), s).status == 0) least = mb;
  }
  ASSERT_GT(least, 0u) << "moxi_filter --version does not run under 512 MB";

  struct Mesh {
    const char* what;
    std::function<void(const TempDir&)> put;
    std::string params;
  };
  const std::vector<Mesh> meshes = {
      {"UCD ASCII, 336 hexahedra",
       [](const TempDir& dir) {
         write_file(dir.file("m.inp"), read_file(source_path("../examples/ucd_ascii/example.inp")));
       },
       "ucd_inp=m.inp\nstart_step=1\nend_step=2\nn_layer=2\nfile_type=0\n"},
      {"UCD binary, file type 1", [](const TempDir& dir) { put_ucd_binary(dir, 1.0f); },
       "in_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=1\nn_layer=1\nfile_type=1\n"},
      {"PLOT3D, file type 2",
       [](const TempDir& dir) {
         write_file(dir.file("c.cfg"), "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n");
         write_file(dir.file("g.xyz"), plot3d_grid());
       },
       "plot3d_config_file=c.cfg\nn_layer=1\nfile_type=2\n"},
      {"binary VTK", [](const TempDir& dir) { write_file(dir.file("t.vtk"), vtk_binary_tet(1.0f)); },
       "vtk_file=t.vtk\nn_layer=1\n"},
  };
  // Enough for any of the runs: every thread may reserve a 64 MB heap
  // arena, and the VTK reader starts threads of its own, one per core.
  const uint64_t top = least + 256 + 64 * (8 + std::thread::hardware_concurrency());
  for (const Mesh& m : meshes) {
    for (const char* threads : {"MOXI_THREADS=1", "MOXI_THREADS=8"}) {
      // Fine steps near the least limit, coarse ones above, ending at top.
      for (uint64_t mb = least; mb <= top; mb = mb == top ? top + 1 : std::min(top, mb + (mb < least + 64 ? 4 : 64))) {
        SCOPED_TRACE(std::string(m.what) + ", " + threads + ", " + std::to_string(mb) + " MB");
        TempDir dir;
        make_dir(dir, "out");
        m.put(dir);
        write_file(dir.file("p.txt"), m.params + "out_dir=out\nout_prefix=o\n");
        RunSetup s;
        s.env = {threads};
        s.address_limit = mb * kMB;
        const RunResult r = run_param(dir.path(), "p.txt", s);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
        if (r.status == 1) {
          const std::string err = err_of(dir.path());
          EXPECT_FALSE(err.empty() && r.err.empty());
        }
        if (mb == top) {
          EXPECT_EQ(r.status, 0) << err_of(dir.path());
        }
      }
    }
  }
}
