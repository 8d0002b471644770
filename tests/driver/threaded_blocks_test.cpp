// file_type 1 and 2 runs of the real executable with helper threads
// against the same runs on one thread: the group files, the concatenated
// coordinate, connection and value files, the information file, the log
// and the error file must be the same bytes, also when a file can not be
// written and the run stops. The mesh is an 8 x 8 x 8 block of hexahedra
// whose nodes crowd towards one corner, cut into 512 sub-volumes of very
// different sizes (many empty), so that the helpers' ring of blocks wraps
// many times over sub-volumes of every size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

constexpr int kCells = 8;  // per axis

// UCD ASCII control file of two steps: the geometry with the first step,
// then per step four node values in components of 1 and 3. `scattered`
// lists the nodes in a scrambled order, so that the nodes of a sub-volume
// lie far apart in the node numbering.
std::string mesh_text(bool scattered) {
  const int m = kCells + 1, nnodes = m * m * m;
  // Node line k holds node id order(k); 7919 is prime to 729.
  auto order = [&](int k) { return scattered ? 1 + static_cast<int>((int64_t(k) * 7919) % nnodes) : 1 + k; };
  std::string t = "# crowded block\n2\ndata\n";
  char line[160];
  for (int s = 1; s <= 2; ++s) {
    t += "step" + std::to_string(s) + "\n";
    if (s == 1) {
      t += std::to_string(nnodes) + " " + std::to_string(kCells * kCells * kCells) + "\n";
      for (int n = 0; n < nnodes; ++n) {
        const int id = order(n), i = (id - 1) % m, j = (id - 1) / m % m, k = (id - 1) / (m * m);
        std::snprintf(line, sizeof line, "%d %g %g %g\n", id, 0.01 * i * i, 0.02 * j * j * j, 0.5 * k);
        t += line;
      }
      int e = 1;
      for (int k = 0; k < kCells; ++k)
        for (int j = 0; j < kCells; ++j)
          for (int i = 0; i < kCells; ++i, ++e) {
            auto n = [&](int di, int dj, int dk) { return 1 + (i + di) + m * (j + dj) + m * m * (k + dk); };
            std::snprintf(line, sizeof line, "%d 1 hex %d %d %d %d %d %d %d %d\n", e, n(0, 0, 0), n(1, 0, 0),
                          n(1, 1, 0), n(0, 1, 0), n(0, 0, 1), n(1, 0, 1), n(1, 1, 1), n(0, 1, 1));
            t += line;
          }
    }
    t += "4 0\n2 1 3\ntemperature, K\nvelocity, m/s\n";
    for (int n = 0; n < nnodes; ++n) {
      const int j = order(n) - 1;
      std::snprintf(line, sizeof line, "%d %g %g %g %g\n", j + 1, s * 100.0 + j, 0.5 * j, -0.25 * j, 1.0 * s);
      t += line;
    }
  }
  return t;
}

// Everything a run leaves: status, log, error file and each output file
// with its bytes. `blocked` names an output file that folders at its name
// and its temporary name make impossible to create; a `limit` above 0 caps every file's size;
// `stale` names output files that an earlier run left behind.
std::string run_in(const std::string& extra, const std::vector<std::string>& env, const std::string& blocked = "",
                   uint64_t limit = 0, const std::vector<std::string>& stale = {}) {
  TempDir dir;
  run_program("/bin/mkdir", {"out"}, dir.path());
  if (!blocked.empty()) block_output(dir.file("out/" + blocked));
  for (const std::string& name : stale) write_file(dir.file("out/" + name), "left by an earlier run\n");
  write_file(dir.file("m.inp"), mesh_text(extra.find("# scattered") != std::string::npos));
  write_file(dir.file("p.txt"),
             std::string("ucd_inp=m.inp\nin_dir=.\nout_dir=out\nout_prefix=o\nstart_step=1\nend_step=2\n") +
                 (extra.find("n_layer=") == std::string::npos ? "n_layer=3\n" : "") + extra);
  const int status =
      limit > 0 ? run_filter_limited(dir.path(), "p.txt", env, limit) : run_filter(dir.path(), "p.txt", env).status;
  std::string all =
      "status " + std::to_string(status) + "\nlog\n" + log_of(dir.path()) + "\nerr\n" + err_of(dir.path()) + "\n";
  for (const std::string& name : list_dir(dir.file("out")))
    all += "file " + name + " " + read_file(dir.file("out/" + name)) + "\n";
  return all;
}

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
// Helpers taking one sub-volume at a time and runs of a few, both with a
// window of blocks that wraps many times over the 512 sub-volumes, and the
// default long runs; eight threads also with the sub-volumes' local numbers
// taken from maps instead of tables wherever a sub-volume's nodes are thin
// in their span.
const std::vector<std::vector<std::string>> kThreaded = {
    {"MOXI_THREADS=4", "MOXI_MIN_CHUNK=1", "MOXI_RUN_NODES=1"},
    {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=2", "MOXI_RUN_NODES=20"},
    {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=2"},
    {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=2", "MOXI_TABLE_SPAN=1", "MOXI_RUN_NODES=1"}};

// The sections of a run_in description: the status line, the error file,
// and each output file by name.
struct RunParts {
  std::string status, err;
  std::vector<std::pair<std::string, std::string>> files;
};
RunParts parts_of(const std::string& run) {
  RunParts p;
  const size_t log = run.find("\nlog\n"), err = run.find("\nerr\n");
  if (log == std::string::npos || err == std::string::npos) return p;
  p.status = run.substr(0, log);
  size_t at = run.find("\nfile ", err + 5);
  p.err = run.substr(err + 5, (at == std::string::npos ? run.size() : at) - err - 5);
  while (at != std::string::npos) {
    const size_t name = at + 6, blank = run.find(' ', name);
    const size_t next = run.find("\nfile ", blank);
    p.files.emplace_back(run.substr(name, blank - name),
                         run.substr(blank + 1, (next == std::string::npos ? run.size() - 1 : next) - blank - 1));
    at = next;
  }
  return p;
}

// A failed file_type 2 run on several threads against the same run on one:
// the same status and error file, and every file the one-thread run left,
// with its bytes. Other files of the uncommitted set may be there besides:
// the geometry files are written beside the information files and the
// steps, which may have gone on when the geometry failed. The log may show
// that work too.
::testing::AssertionResult failed_alike(const std::string& one, const std::string& many) {
  const RunParts a = parts_of(one), b = parts_of(many);
  if (a.status != b.status || a.err != b.err)
    return ::testing::AssertionFailure() << "status or error file differ:\n"
                                         << a.status << "\n"
                                         << a.err << "\n---- threads:\n"
                                         << b.status << "\n"
                                         << b.err;
  for (const auto& [name, bytes] : a.files) {
    bool same = false;
    for (const auto& [n, by] : b.files) same = same || (n == name && by == bytes);
    if (!same) return ::testing::AssertionFailure() << name << " is missing or differs";
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  const char* what;
  const char* params;
  const char* blocked;  // output file made unwritable, or ""
  int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ThreadedBlocks : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadedBlocks, SameBytesAsOneThread) {
  const Case& c = GetParam();
  const std::string one = run_in(c.params, kOneThread, c.blocked);
  const std::string status = "status " + std::to_string(c.status) + "\n";
  ASSERT_EQ(one.compare(0, status.size(), status), 0) << c.what << "\n" << one.substr(0, 2000);
  // A failure in the geometry files of file_type 2 is found where the main
  // thread waits for them, which may be some steps later.
  const bool beside = c.status != 0 && std::string(c.params).find("file_type=2") != std::string::npos &&
                      std::string(c.blocked).find("_value.dat") == std::string::npos;
  for (const auto& env : kThreaded) {
    const std::string many = run_in(c.params, env, c.blocked);
    if (beside)
      EXPECT_TRUE(failed_alike(one, many)) << c.what << " " << env[0];
    else
      EXPECT_TRUE(many == one) << c.what << " " << env[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packagings, ThreadedBlocks,
    ::testing::Values(
        Case{"type 2, all components planar", "file_type=2\n", "", 0},
        Case{"type 2, component 1 with the others zero", "file_type=2\ncomponent=1\n", "", 0},
        Case{"type 1, uneven groups, fewer than two per helper", "file_type=1\nfile_number=7\n", "", 0},
        Case{"type 1, uneven groups written side by side", "file_type=1\nfile_number=100\n", "", 0},
        Case{"type 1, one file per sub-volume, component 0", "file_type=1\ncomponent=0\n", "", 0},
        Case{"type 1, more groups than sub-volumes", "file_type=1\nfile_number=600\n", "", 0},
        Case{"type 1, node-major over all kinds", "file_type=1\nfile_number=3\ncomponent=5\n", "", 0},
        Case{"type 1, a group file can not be created", "file_type=1\nfile_number=7\n", "o_0000004_0000007.dat", 1},
        Case{"type 1, one of many group files can not be created", "file_type=1\n", "o_0000300_0000512.dat", 1},
        Case{"type 2, the second step's values can not be created", "file_type=2\n", "o_00002_value.dat", 1},
        Case{"type 2, the connections can not be created", "file_type=2\n", "o_connect.dat", 1},
        Case{"type 2, scattered node numbers", "file_type=2\n# scattered\n", "", 0},
        Case{"type 1, scattered node numbers", "file_type=1\nfile_number=40\n# scattered\n", "", 0},
        Case{"type 0, scattered node numbers", "file_type=0\nn_layer=2\n# scattered\n", "", 0}));

// Eight groups of very different sizes under a file size limit that the
// largest one crosses in the second step: the run stops there on every
// thread count, and the appends that helpers made ahead to the later groups
// are cut back, so that every group file ends where the plain loop left it.
TEST(ThreadedGroups, FullGroupFileInALaterStep) {
  const std::string params = "n_layer=1\nfile_type=1\n";
  const uint64_t limit = 18 * 1024;
  const std::string one = run_in(params, kOneThread, "", limit);
  ASSERT_EQ(one.compare(0, 9, "status 1\n"), 0) << one.substr(0, 2000);
  ASSERT_NE(one.find("err\n can not write out/o_0000001_0000008.dat.\n write_value_per_vol error.\n"),
            std::string::npos)
      << one.substr(0, 2000);
  ASSERT_NE(one.find(":::: time_step 2 start."), std::string::npos);
  for (const auto& env : kThreaded) EXPECT_TRUE(run_in(params, env, "", limit) == one) << env[0];
}

// Where two run descriptions part, with some text around it.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i > 300 ? i - 300 : 0;
  return "one thread:\n" + a.substr(from, 600) + "\n---- threads:\n" + b.substr(from, 600);
}

// file_type 2 files are written by writer threads while the run goes on to
// the next buffer, and the geometry files beside the steps. Under a file
// size limit that the coordinate file crosses, or that only the value files
// cross, and with files of an earlier run in the way, the run must fail
// with the plain loop's status and message, leave every file the plain
// loop left, and touch none of the earlier run's. A successful run stays
// identical, log included.
TEST(ThreadedType2, FailedWritesEndTheRunWhereTheLoopWould) {
  const std::string params = "file_type=2\n";
  const std::string full = run_in(params, kOneThread);
  ASSERT_EQ(full.compare(0, 9, "status 0\n"), 0) << full.substr(0, 2000);
  auto size_of = [&](const std::string& name) {
    const size_t at = full.find("file " + name + " ");
    EXPECT_NE(at, std::string::npos) << name;
    const size_t from = at + name.size() + 6;
    return full.find("\nfile ", from) == std::string::npos ? full.size() - from - 1 : full.find("\nfile ", from) - from;
  };
  const uint64_t coord = size_of("o_coord.dat"), connect = size_of("o_connect.dat"),
                 values = size_of("o_00001_value.dat");
  ASSERT_GT(values, coord);
  ASSERT_GT(coord, connect);
  struct Limited {
    const char* what;
    uint64_t limit;
    const char* failed;
  } cases[] = {{"the coordinates", connect + 100, "o_coord.dat"},
               {"the first step's values", coord, "o_00001_value.dat"}};
  for (const Limited& c : cases) {
    const std::string one = run_in(params, kOneThread, "", c.limit);
    ASSERT_EQ(one.compare(0, 9, "status 1\n"), 0) << c.what << "\n" << one.substr(0, 2000);
    ASSERT_NE(one.find("err\n can not write out/" + std::string(c.failed) + ".\n\n"), std::string::npos)
        << c.what << "\n"
        << one.substr(0, 2000);
    for (const auto& env : kThreaded) {
      const std::string many = run_in(params, env, "", c.limit);
      EXPECT_TRUE(failed_alike(one, many)) << c.what << " " << env[0] << "\n" << first_difference(one, many);
    }
  }
  // The files of an earlier run are left as they were, whatever the
  // threads did beside the failure.
  const std::vector<std::string> stale = {"o.mxv", "o_00001_value.dat", "o_00002_value.dat"};
  const std::string one = run_in(params, kOneThread, "", coord, stale);
  ASSERT_NE(one.find("file o_00002_value.dat left by an earlier run\n"), std::string::npos) << one.substr(0, 2000);
  for (const auto& env : kThreaded) {
    const std::string many = run_in(params, env, "", coord, stale);
    EXPECT_TRUE(failed_alike(one, many)) << "stale " << env[0];
  }
  for (const auto& env : kThreaded)
    EXPECT_TRUE(run_in(params, env, "", 0, stale) == full) << "stale, no limit " << env[0];
}

}  // namespace
