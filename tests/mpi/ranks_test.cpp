// Runs divided among processes under mpirun: the output files must be
// those of one process, byte for byte, and a failure on one process must
// end them all. Each case is one ctest entry (see tests/CMakeLists.txt),
// which names it in MOXI_MPI_CASE as "KIND FILE_TYPE VOLUME_DIV STEP_DIV
// FILE_NUMBER"; the data sets come from the benchmark generator, small.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "ucd_binary_fixture.h"

namespace {

using moxi_test::RunOutcome;
using moxi_test::RunResult;
using moxi_test::TempDir;

// Cells (or quads) per axis of the generated sets.
constexpr int kSize = 8;

// The parameter lines of a generated set of `kind`.
std::string params_of(const std::string& kind) {
  if (kind == "ucdbin") return "in_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\n";
  if (kind == "ucdascii") return "ucd_inp=bench.inp\nstart_step=1\nend_step=3\n";
  if (kind == "multi") return "ucd_inp=mixed.inp\nstart_step=1\nend_step=3\nmulti_element_type=1\n";
  if (kind == "field") return "field_file=grid.fld\nstart_step=1\nend_step=3\n";
  if (kind == "stlascii") return "stl_ascii_file=surface.stl\nstart_step=0\nend_step=0\n";
  if (kind == "stl") return "stl_bin_file=surface.stl\nstart_step=0\nend_step=0\n";
  if (kind == "plot3d" || kind == "plot3dmany") return "plot3d_config_file=plot3d.cfg\nstart_step=1\nend_step=3\n";
  if (kind == "vtk") return "vtk_file=mesh.vtk\nstart_step=0\nend_step=1\n";
  return "";
}

std::vector<std::string> mpirun_env() {
  return {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1", "OMPI_MCA_rmaps_base_oversubscribe=1"};
}

// Runs the converter under mpirun with `np` processes in `cwd`; the ranks
// talk over TCP on the loopback interface, as separate hosts would.
RunResult run_ranks(const std::string& cwd, int np) {
  return moxi_test::run_program(
      MOXI_MPIRUN,
      {"--oversubscribe", "--mca", "btl", "self,tcp", "--mca", "btl_tcp_if_include", "lo", "--mca",
       "oob_tcp_if_include", "lo", "-np", std::to_string(np), MOXI_FILTER_EXE, "param.txt"},
      cwd, mpirun_env());
}

// "F files, B bytes" of the closing line of a successful run.
std::string files_and_bytes(const std::string& err) {
  const size_t from = err.find("sub-volumes: ");
  const size_t to = err.find(" in out");
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  return err.substr(from, to - from);
}

// A work folder with its out/ folder and its parameter file.
void prepare(const std::string& dir, const std::string& param) {
  std::filesystem::create_directories(dir + "/out");
  moxi_test::write_file(dir + "/param.txt", param);
}

// The output files of a run in `dir`, without the logs (those are per
// process). A failed run's processes end one another: process 0 may be
// ended before it removes the set's lock file, which the next run takes
// over as after any killed run, so that file is left out then.
RunOutcome output_of(const std::string& dir, int status) {
  RunOutcome r = moxi_test::outcome_of(dir, status);
  r.files.resize(r.files.size() - 2);
  if (status != 0) std::erase_if(r.files, [](const auto& f) { return f.first == "ranks.lock"; });
  return r;
}

std::string generate(const TempDir& tmp, const std::string& kind, const std::string& folder = "data",
                     int size = kSize) {
  const std::string data = tmp.file(folder);
  std::filesystem::create_directories(data);
  const RunResult g = moxi_test::run_program(MOXI_GENERATOR, {kind, std::to_string(size), data}, data);
  EXPECT_EQ(g.status, 0) << g.err;
  return data;
}

// Every file of dir/out, name to bytes.
std::map<std::string, std::string> out_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : moxi_test::list_dir(dir + "/out"))
    files[name] = moxi_test::read_file(dir + "/out/" + name);
  return files;
}

// The first record of an error file, without its leading blank.
std::string first_record(const std::string& path) {
  const std::string text = moxi_test::read_file(path);
  const size_t end = text.find('\n');
  if (text.empty() || end == std::string::npos) return text;
  return text.substr(1, end - 1);
}

TEST(Ranks, SameFilesAsOneProcess) {
  const char* named_case = std::getenv("MOXI_MPI_CASE");
  if (named_case == nullptr) GTEST_SKIP() << "a case is named by ctest in MOXI_MPI_CASE";
  std::istringstream in(named_case);
  std::string kind;
  int file_type = 0, volume_div = 1, step_div = 1, file_number = 0;
  in >> kind >> file_type >> volume_div >> step_div >> file_number;
  ASSERT_FALSE(in.fail()) << named_case;

  TempDir tmp;
  // "dataset:PATH" or "ucd_file:PATH": a file beside the tests, given as
  // dataset_file or ucd_file, else a generated set.
  const size_t colon = kind.find(':');
  const bool real = colon != std::string::npos;
  const std::string path = real ? kind.substr(colon + 1) : "";
  const std::string data =
      real ? moxi_test::source_path("data/real/" + std::filesystem::path(path).parent_path().string())
           : generate(tmp, kind);
  const std::string key = kind.substr(0, colon) == "dataset" ? "dataset_file" : "ucd_file";
  const std::string inputs =
      real ? key + "=" + std::filesystem::path(path).filename().string() + "\n" : params_of(kind);
  const std::string param = "in_dir=" + data +
                            "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=" + std::to_string(file_type) +
                            "\nfile_number=" + std::to_string(file_number) + "\n" + inputs;
  prepare(tmp.file("one"), param);
  const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
  const RunOutcome expected = output_of(tmp.file("one"), one.status);
  // A refused conversion (PLOT3D blocks into one file type 1 set) must be
  // refused alike; any other writes files.
  if (kind != "plot3d" || file_type == 0) {
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(expected.files.size(), 0u);
  }

  prepare(tmp.file("many"),
          param + "mpi_volume_div=" + std::to_string(volume_div) + "\nmpi_step_div=" + std::to_string(step_div) + "\n");
  const RunResult many = run_ranks(tmp.file("many"), volume_div * step_div);
  moxi_test::expect_same_outcome(expected, output_of(tmp.file("many"), many.status));
  // Process 0's closing line counts the files of all processes, once.
  if (one.status == 0) {
    EXPECT_EQ(files_and_bytes(many.err), files_and_bytes(one.err)) << many.err;
  }
  // Every process keeps a log of its own.
  for (int r = 0; r < volume_div * step_div; ++r) {
    char name[32];
    std::snprintf(name, sizeof name, "/moxi_filter.log.%04d", r);
    EXPECT_TRUE(moxi_test::file_exists(tmp.file("many") + name)) << name;
  }
}

// A divided run into a folder that holds the set an earlier run made of a
// larger mesh, with a step more and other groups: the earlier files are
// replaced as a whole, and the folder ends as a one-process run leaves an
// empty one, with nothing stale and no temporary file left.
TEST(Ranks, DividedRunReplacesAnEarlierSet) {
  TempDir tmp;
  const std::string larger = generate(tmp, "ucdbin", "larger", kSize + 2);
  const std::string data = generate(tmp, "ucdbin");
  struct Case {
    int file_type, volume_div, step_div, file_number;
  } cases[] = {{0, 3, 1, 0}, {2, 1, 3, 0}, {1, 3, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("file_type " + std::to_string(c.file_type) + ", " + std::to_string(c.volume_div) + " x " +
                 std::to_string(c.step_div));
    const std::string head = "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=" + std::to_string(c.file_type) +
                             "\nin_prefix=case\nin_suffix=.inp\nstart_step=1\n";
    const std::string param =
        "in_dir=" + data + head + "end_step=2\nfile_number=" + std::to_string(c.file_number) + "\n";
    const std::string dir = tmp.file("case" + std::to_string(c.file_type));
    prepare(dir + "/one", param);
    ASSERT_EQ(moxi_test::run_filter(dir + "/one", "param.txt").status, 0);
    const std::map<std::string, std::string> wanted = out_files(dir + "/one");

    prepare(dir + "/many", "in_dir=" + larger + head + "end_step=3\nfile_number=5\n");
    ASSERT_EQ(moxi_test::run_filter(dir + "/many", "param.txt").status, 0);
    const std::map<std::string, std::string> earlier = out_files(dir + "/many");
    ASSERT_GT(earlier.size(), 0u);
    ASSERT_NE(earlier, wanted);
    moxi_test::write_file(dir + "/many/param.txt", param + "mpi_volume_div=" + std::to_string(c.volume_div) +
                                                       "\nmpi_step_div=" + std::to_string(c.step_div) + "\n");
    const RunResult many = run_ranks(dir + "/many", c.volume_div * c.step_div);
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(out_files(dir + "/many") == wanted);
    const std::string log0 = moxi_test::read_file(dir + "/many/moxi_filter.log.0000");
    EXPECT_NE(log0.find("stale files of out/ranks removed"), std::string::npos) << log0;
  }
}

// The second of three steps is cut short: the process of the second step
// group fails while the others go on; every one of them ends, at once, with
// status 1, the cause in the failing process's error file and its number
// in that of process 0. The set an earlier run made stays as it was: the
// new files are left under their temporary names, for the next run to
// remove.
TEST(Ranks, TruncatedStepEndsEveryProcess) {
  TempDir tmp;
  const std::string data = generate(tmp, "ucdbin");
  const std::string param =
      "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=2\n" + params_of("ucdbin");
  prepare(tmp.file("run"), param);
  ASSERT_EQ(moxi_test::run_filter(tmp.file("run"), "param.txt").status, 0);
  const std::map<std::string, std::string> earlier = out_files(tmp.file("run"));
  const std::string step2 = data + "/case00002.inp";
  const std::string bytes = moxi_test::read_file(step2);
  moxi_test::write_file(step2, bytes.substr(0, bytes.size() / 2));
  moxi_test::write_file(tmp.file("run/param.txt"), param + "mpi_volume_div=1\nmpi_step_div=3\n");
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_ranks(tmp.file("run"), 3);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_LT(seconds, 30.0);
  const std::string err1 = moxi_test::read_file(tmp.file("run/moxi_filter.err.0001"));
  EXPECT_NE(err1.find("case00002.inp"), std::string::npos) << err1;
  const std::string err0 = moxi_test::read_file(tmp.file("run/moxi_filter.err.0000"));
  EXPECT_NE(err0.find("process 1 of 3 failed"), std::string::npos) << err0;
  EXPECT_NE(r.err.find("process 1:"), std::string::npos) << r.err;
  std::map<std::string, std::string> left = out_files(tmp.file("run"));
  left.erase("ranks.lock");
  int temporary = 0;
  for (auto it = left.begin(); it != left.end();) {
    const bool part = it->first.size() > 5 && it->first.compare(it->first.size() - 5, 5, ".part") == 0;
    temporary += part ? 1 : 0;
    it = part ? left.erase(it) : std::next(it);
  }
  EXPECT_TRUE(left == earlier);
  EXPECT_GT(temporary, 0);
}

// A run that can not take the set's lock (another run holds it) or finds
// no out_dir ends on every process with status 1 before any of them
// writes: process 0's error file starts with the record a one-process run
// gives, the others' name process 0.
TEST(Ranks, ASetThatCanNotBeLockedIsNotTouched) {
  TempDir tmp;
  const std::string data = generate(tmp, "stl");
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "no out_dir");
    const std::string dir = tmp.file(locked ? "locked" : "missing");
    const std::string param = "in_dir=" + data + "\nout_dir=" + (locked ? "out" : "gone") +
                              "\nout_prefix=ranks\nn_layer=1\n" + params_of("stl");
    prepare(dir, param);
    const int held = ::open((dir + "/out/ranks.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const RunResult one = moxi_test::run_filter(dir, "param.txt");
    EXPECT_EQ(one.status, 1);
    const std::string expected = first_record(dir + "/moxi_filter.err.0000");
    EXPECT_NE(expected.find(locked ? "output set ranks in out is being written by another run"
                                   : "out_dir gone can not be written into"),
              std::string::npos)
        << expected;
    ::unlink((dir + "/moxi_filter.err.0000").c_str());

    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_ranks(dir, 3);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(held);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(first_record(dir + "/moxi_filter.err.0000"), expected);
    for (const char* other : {"/moxi_filter.err.0001", "/moxi_filter.err.0002"}) {
      const std::string err = moxi_test::read_file(dir + other);
      EXPECT_NE(err.find(locked ? "process 0 of 3 failed" : "out_dir gone can not be written into"), std::string::npos)
          << other << ": " << err;
    }
    EXPECT_EQ(moxi_test::list_dir(dir + "/out"), std::vector<std::string>{"ranks.lock"});
  }
}

// A binary STL surface is read in slices and its facets sent to the
// processes of their sub-volumes: every process ends with its own share,
// the shares adding up to the surface, and the output is that of one
// process.
// Binary STL facets are read in slices; ASCII ones are read by process 0
// and handed out in the same slices.
TEST(Ranks, StlFacetsAreSharedOut) {
  for (const std::string kind : {"stl", "stlascii"}) {
    SCOPED_TRACE(kind);
    TempDir tmp;
    const std::string data = generate(tmp, kind);
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\n" + params_of(kind);
    prepare(tmp.file("one"), param);
    const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
    ASSERT_EQ(one.status, 0) << one.err;
    prepare(tmp.file("many"), param);
    const RunResult many = run_ranks(tmp.file("many"), 4);
    moxi_test::expect_same_outcome(output_of(tmp.file("one"), one.status), output_of(tmp.file("many"), many.status));
    const int facets = 2 * kSize * kSize;
    int sum = 0, holding = 0;
    for (int r = 0; r < 4; ++r) {
      char name[32];
      std::snprintf(name, sizeof name, "/moxi_filter.log.%04d", r);
      const std::string log = moxi_test::read_file(tmp.file("many") + name);
      const std::string key = "#### rank " + std::to_string(r) + ": ";
      const size_t at = log.find(key);
      ASSERT_NE(at, std::string::npos) << log;
      int mine = -1, total = -1;
      ASSERT_EQ(std::sscanf(log.c_str() + at + key.size(), "%d of the %d facets", &mine, &total), 2);
      EXPECT_EQ(total, facets);
      EXPECT_LT(mine, facets);
      sum += mine;
      holding += mine > 0 ? 1 : 0;
    }
    EXPECT_EQ(sum, facets);
    EXPECT_GE(holding, 2);
  }
}

// The forms of a UCD binary mesh that divided runs read in slices.
struct UcdForm {
  const char* name;
  bool markers;
  int desctype;
  int datatype;         // of both data sections
  bool gaps;            // node ids that are not 1..n (decreasing, with gaps)
  bool mixed;           // prisms and tetrahedra among the hexahedra
  bool elems_numbered;  // element ids 1..n (else the mesh is read whole)
  int file_type, nranks, n_layer;
};

constexpr int kNX = 6, kNY = 4, kNZ = 4, kPX = kNX + 1, kPY = kNY + 1, kPZ = kNZ + 1;

// A block of 6 x 4 x 4 cells on slightly sheared nodes, nodes numbered x
// fastest. Node values: t (no null; its smallest value 0 is -0 at node 60
// and +0 at node 130, a NaN at node 90), v (3 kinds, null -1 on every
// fifth node), p (NaN at node 0, so its range stays NaN); element values:
// rho (null 0 on every seventh element), summed in float onto the nodes.
// The mixed form splits every third cell into two prisms and every fifth
// into one tetrahedron, whose other four nodes may then be used by no
// element. Step 2 does not repeat the geometry.
ucdfix::File ucd_step(const UcdForm& form, int s) {
  ucdfix::File f;
  f.markers = form.markers;
  f.desctype = form.desctype;
  f.stepno = s;
  f.time = 0.25f * s;
  f.geometry = s != 2;
  f.title = "block";
  const int N = kPX * kPY * kPZ;
  auto id_of = [&](int j) { return form.gaps ? 5000 - 3 * j : j + 1; };
  for (int k = 0; k < kPZ; ++k)
    for (int j = 0; j < kPY; ++j)
      for (int i = 0; i < kPX; ++i) {
        f.ids.push_back(id_of(static_cast<int>(f.ids.size())));
        f.xyz.push_back({float(i) + 0.1f * float(k), float(j) * 1.5f, float(k) * 0.75f + 0.05f * float(i)});
      }
  for (int k = 0; k < kNZ; ++k)
    for (int j = 0; j < kNY; ++j)
      for (int i = 0; i < kNX; ++i) {
        const int c = i + kNX * (j + kNY * k), up = kPX * kPY;
        const int a = i + kPX * j + up * k;
        const int h[8] = {a, a + 1, a + 1 + kPX, a + kPX, a + up, a + up + 1, a + up + 1 + kPX, a + up + kPX};
        auto add = [&](int type, std::vector<int> nodes) {
          for (int n : nodes) f.conns.push_back(id_of(h[n]));
          f.types.push_back(static_cast<uint8_t>(type));
          f.materials.push_back(1 + c % 4);
        };
        if (form.mixed && c % 3 == 0) {
          add(6, {0, 1, 3, 4, 5, 7});
          add(6, {1, 2, 3, 5, 6, 7});
        } else if (form.mixed && c % 5 == 1) {
          add(4, {0, 1, 3, 4});
        } else {
          add(7, {0, 1, 2, 3, 4, 5, 6, 7});
        }
      }
  const int E = static_cast<int>(f.types.size());
  for (int e = 0; e < E; ++e) f.elemids.push_back(form.elems_numbered ? e + 1 : 9000 - 2 * e);
  f.node.datatype = f.elem.datatype = form.datatype;
  const bool sparse = form.datatype >= 3;
  f.node.comps = {{"t", "K", 1, 0, 0.0f}, {"v", "m/s", 3, 1, -1.0f}, {"p", "Pa", 1, 0, 0.0f}};
  f.elem.comps = {{"rho", "kg", 1, 1, 0.0f}};
  const float nan = std::nanf("");
  for (int j = 0; j < N; ++j) {
    float t = 1.0f + float((j * 7 + s) % 23);
    if (j == 60) t = -0.0f;
    if (j == 130) t = 0.0f;
    if (j == 90) t = nan;
    const bool null_v = j % 5 == 2;
    const std::vector<float> row = {t, null_v ? -1.0f : 0.1f * float(j) - 3.0f,
                                    null_v ? -1.0f : float(s) / 3.0f + float(j % 9), null_v ? -1.0f : -0.3f * float(j),
                                    j == 0 ? nan : float(s * j) / 7.0f};
    f.node.dense.push_back(row);
  }
  for (int e = 0; e < E; ++e) f.elem.dense.push_back({e % 7 == 3 ? 0.0f : 0.1f * float(e) + 1.0f / (3.0f + float(s))});
  if (sparse) {
    // Every third node, listed from the last, and the elements in order.
    f.node.sparse.resize(3);
    for (int j = N - 1; j >= 0; j -= 3) {
      const std::vector<float>& row = f.node.dense[static_cast<size_t>(j)];
      f.node.sparse[0].push_back({j + 1, {row[0]}});
      f.node.sparse[1].push_back({j + 1, {row[1], row[2], row[3]}});
      if (j % 2) f.node.sparse[2].push_back({j + 1, {row[4]}});
    }
    f.elem.sparse.resize(1);
    for (int e = 0; e < E; e += 2) f.elem.sparse[0].push_back({f.elemids[size_t(e)], f.elem.dense[size_t(e)]});
  }
  return f;
}

// The node and element counts one process's log gives for its share:
// {held nodes, all nodes, held elements, all elements}, or empty.
std::vector<int> share_of(const std::string& log, int r) {
  const std::string key = "#### rank " + std::to_string(r) + ": ";
  const size_t at = log.find(key);
  int v[4];
  if (at == std::string::npos || std::sscanf(log.c_str() + at + key.size(), "%d of the %d nodes, %d of the %d elements",
                                             &v[0], &v[1], &v[2], &v[3]) != 4)
    return {};
  return {v[0], v[1], v[2], v[3]};
}

// Every share one process's log gives (share_of), one a pass.
std::vector<std::vector<int>> shares_of(const std::string& log, int r) {
  const std::string key = "#### rank " + std::to_string(r) + ": ";
  std::vector<std::vector<int>> all;
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + key.size())) {
    const std::vector<int> one = share_of(log.substr(at), r);
    if (!one.empty()) all.push_back(one);
  }
  return all;
}

// The set of `param` converted by one process in tmp/one and by `nranks`
// under mpirun in tmp/many: the same output files.
void expect_same_as_one_process(const TempDir& tmp, const std::string& param, int nranks) {
  prepare(tmp.file("one"), param);
  const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
  ASSERT_EQ(one.status, 0) << one.err;
  prepare(tmp.file("many"), param);
  const RunResult many = run_ranks(tmp.file("many"), nranks);
  EXPECT_EQ(many.status, 0) << many.err;
  moxi_test::expect_same_outcome(output_of(tmp.file("one"), one.status), output_of(tmp.file("many"), many.status));
}

// The faulty set of `param` converted by one process in tmp/one and by
// `nranks` under mpirun in tmp/many: one process fails with a first
// message that holds `message`, the divided run with status 1. That first
// message (its line), or empty.
std::string expect_same_failure(const TempDir& tmp, const std::string& param, int nranks, const std::string& message) {
  prepare(tmp.file("one"), param);
  const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
  EXPECT_NE(one.status, 0);
  prepare(tmp.file("many"), param);
  const RunResult many = run_ranks(tmp.file("many"), nranks);
  EXPECT_EQ(many.status, 1) << many.err;
  const std::string cause = moxi_test::read_file(tmp.file("one/moxi_filter.err.0000"));
  const std::string first = cause.substr(0, cause.find('\n') + 1);
  if (first.find(message) != std::string::npos) return first;
  ADD_FAILURE() << "one process's first message does not name \"" << message << "\": " << cause;
  return "";
}

// The shares the processes of the run in `dir` log of the block of
// ucd_step: with `sliced`, each holds a part of its nodes and elements, at
// least two hold some, and the element shares add up to the mesh; else no
// process logs a share (the mesh was read whole).
void expect_shares(const std::string& dir, int nranks, bool sliced) {
  int elements = 0, holding = 0;
  for (int r = 0; r < nranks; ++r) {
    char name[32];
    std::snprintf(name, sizeof name, "/moxi_filter.log.%04d", r);
    const std::vector<int> share = share_of(moxi_test::read_file(dir + name), r);
    if (!sliced) {
      EXPECT_TRUE(share.empty()) << "process " << r << " read slices";
      continue;
    }
    ASSERT_EQ(share.size(), 4u) << "process " << r;
    EXPECT_EQ(share[1], kPX * kPY * kPZ);
    EXPECT_LT(share[0], share[1]) << "process " << r;
    EXPECT_LT(share[2], share[3]) << "process " << r;
    elements += share[2];
    holding += share[2] > 0 ? 1 : 0;
    if (r == 0) elements -= share[3];
  }
  if (sliced) {
    EXPECT_EQ(elements, 0) << "the shares add up to the mesh";
    EXPECT_GE(holding, 2);
  }
}

// A UCD binary mesh is read in slices: every process ends with the nodes
// and elements of its own sub-volumes only (the shares of the elements
// adding up to the mesh), and the output is that of one process, in every
// node layout, marker convention, data section datatype, with node ids
// that are not their numbers and with several element types. Element ids
// that are not their numbers, with element values, make every process read
// the whole mesh, with the same output.
TEST(Ranks, UcdBinarySlicesGiveTheFilesOfOneProcess) {
  const UcdForm forms[] = {
      {"records, no markers, dense", false, 1, 1, false, false, true, 2, 2, 2},
      {"arrays, markers, kind-planar, mixed", true, 2, 2, false, true, true, 0, 3, 2},
      {"records, markers, sparse records, ids with gaps", true, 1, 3, true, false, true, 1, 4, 2},
      {"arrays, no markers, sparse arrays, ids with gaps, mixed", false, 2, 4, true, true, true, 2, 4, 1},
      {"element ids not numbers: read whole", false, 1, 1, false, true, false, 1, 2, 2},
  };
  for (const UcdForm& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir tmp;
    const std::string data = tmp.file("data");
    std::filesystem::create_directories(data);
    for (int s = 1; s <= 3; ++s) {
      char name[32];
      std::snprintf(name, sizeof name, "/case%05d.inp", s);
      moxi_test::write_file(data + name, ucdfix::build(ucd_step(form, s)));
    }
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=" + std::to_string(form.n_layer) +
        "\nfile_type=" + std::to_string(form.file_type) + "\nfile_number=3\n" + params_of("ucdbin");
    expect_same_as_one_process(tmp, param, form.nranks);
    expect_shares(tmp.file("many"), form.nranks, form.elems_numbered);
  }
}

// A fault in a UCD binary mesh that the slices find (here a connection
// entry that is no node, in the slice of the last process) makes every
// process read the mesh whole, so the run fails naming it as one process
// does.
TEST(Ranks, UcdBinaryFaultInASliceIsNamedAsByOneProcess) {
  const UcdForm form{"records, no markers, dense", false, 1, 1, false, false, true, 2, 3, 2};
  TempDir tmp;
  const std::string data = tmp.file("data");
  std::filesystem::create_directories(data);
  for (int s = 1; s <= 3; ++s) {
    ucdfix::File f = ucd_step(form, s);
    f.conns[f.conns.size() - 3] = 99999;
    char name[32];
    std::snprintf(name, sizeof name, "/case%05d.inp", s);
    moxi_test::write_file(data + name, ucdfix::build(f));
  }
  const std::string param =
      "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\n" + params_of("ucdbin");
  const std::string first = expect_same_failure(tmp, param, form.nranks, "is node 99999");
  ASSERT_FALSE(first.empty());
  for (int r = 0; r < form.nranks; ++r) {
    char name[32];
    std::snprintf(name, sizeof name, "/moxi_filter.err.%04d", r);
    // The other processes' word reaches process 0's file in no set order.
    EXPECT_NE(moxi_test::read_file(tmp.file("many") + name).find(first), std::string::npos) << "process " << r;
  }
}

// The forms of a UCD ASCII control file that divided runs hand out in
// slices from process 0.
struct UcdTextForm {
  const char* name;
  bool gaps;    // node ids that are not 1..n
  bool mixed;   // prisms and tetrahedra among the hexahedra
  bool cells;   // cell values (averaged onto the nodes)
  bool repeat;  // the geometry repeated in every step ("data_geom")
  int file_type, nranks, n_layer;
};

// A float as text that reads back to the same float.
std::string real(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  return b;
}

// The type words and node counts of the UCD types up to hexahedra.
const char* const kCellWords[8] = {"pt", "line", "tri", "quad", "tet", "pyr", "prism", "hex"};
constexpr int kCellNodes[8] = {1, 2, 3, 4, 4, 5, 6, 8};

// "id material type" of element e's cell line.
std::string cell_head(const ucdfix::File& f, size_t e) {
  return std::to_string(e + 1) + " " + std::to_string(f.materials[e]) + " " + kCellWords[f.types[e]];
}

// The block of ucd_step as a three-step UCD ASCII control file (the NaNs
// of the binary set replaced by numbers: text has no NaN).
std::string ucd_text(const UcdTextForm& tf) {
  const UcdForm form{"", false, 1, 1, tf.gaps, tf.mixed, true, 0, 0, 0};
  std::string t = "# block\n3\n" + std::string(tf.repeat ? "data_geom" : "data") + "\n";
  for (int s = 1; s <= 3; ++s) {
    const ucdfix::File f = ucd_step(form, s);
    t += "step" + std::to_string(s) + " time " + std::to_string(s) + "\n";
    if (s == 1 || tf.repeat) {
      t += std::to_string(f.ids.size()) + " " + std::to_string(f.types.size()) + "\n";
      for (size_t j = 0; j < f.ids.size(); ++j)
        t += std::to_string(f.ids[j]) + " " + real(f.xyz[j][0]) + " " + real(f.xyz[j][1]) + " " + real(f.xyz[j][2]) +
             "\n";
      for (size_t e = 0, c = 0; e < f.types.size(); ++e) {
        t += cell_head(f, e);
        for (int k = 0; k < kCellNodes[f.types[e]]; ++k) t += " " + std::to_string(f.conns[c++]);
        t += "\n";
      }
    }
    t += tf.cells ? "5 1\n" : "5 0\n";
    t += "3 1 3 1\nt, K\nv, m/s\np, Pa\n";
    for (size_t j = 0; j < f.node.dense.size(); ++j) {
      t += std::to_string(f.ids[j]);
      for (const float v : f.node.dense[j]) t += " " + real(v == v ? v : 2.5f);
      t += "\n";
    }
    if (!tf.cells) continue;
    t += "1 1\nrho, kg\n";
    for (size_t e = 0; e < f.elem.dense.size(); ++e) t += std::to_string(e + 1) + " " + real(f.elem.dense[e][0]) + "\n";
  }
  return t;
}

// A UCD ASCII mesh is read by process 0 and handed out in slices: every
// process ends with the nodes and elements of its own sub-volumes only,
// and the output is that of one process, with node ids that are not their
// numbers, several element types, cell values averaged onto the nodes and
// the geometry given once or in every step.
TEST(Ranks, UcdAsciiSlicesGiveTheFilesOfOneProcess) {
  const UcdTextForm forms[] = {
      {"hexahedra, node values", false, false, false, false, 2, 2, 2},
      {"ids with gaps, mixed, cell values", true, true, true, false, 0, 3, 2},
      {"mixed, cell values, geometry in every step", false, true, true, true, 1, 4, 1},
      {"ids with gaps, cell values, geometry in every step", true, false, true, true, 2, 4, 2},
  };
  for (const UcdTextForm& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir tmp;
    const std::string data = tmp.file("data");
    std::filesystem::create_directories(data);
    moxi_test::write_file(data + "/bench.inp", ucd_text(form));
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=" + std::to_string(form.n_layer) +
        "\nfile_type=" + std::to_string(form.file_type) + "\nfile_number=3\n" + params_of("ucdascii");
    expect_same_as_one_process(tmp, param, form.nranks);
    expect_shares(tmp.file("many"), form.nranks, true);
  }
}

// A fault in a UCD ASCII file, found by process 0 in the geometry or in a
// later step, ends every process with the message of one process.
TEST(Ranks, UcdAsciiFaultIsNamedAsByOneProcess) {
  struct Fault {
    const char* name;
    std::string from, to, message;
  };
  const UcdTextForm form{"", true, true, true, false, 2, 3, 2};
  const std::string text = ucd_text(form);
  const std::string step3 = text.substr(text.find("step3"));
  const ucdfix::File f = ucd_step(UcdForm{"", false, 1, 1, true, true, true, 0, 0, 0}, 1);
  const std::string last = "\n" + cell_head(f, f.types.size() - 1) + " ";
  const Fault faults[] = {
      {"the last cell names no node", last, last + "77777 ", "is not a node"},
      {"a short value line in step 3", step3.substr(0, step3.find("\n", step3.find("p, Pa")) + 1) + "5000 ",
       step3.substr(0, step3.find("\n", step3.find("p, Pa")) + 1) + "5000\n", "line"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    std::string bad = text;
    const size_t at = bad.rfind(fault.from);
    ASSERT_NE(at, std::string::npos);
    bad.replace(at, fault.from.size(), fault.to);
    TempDir tmp;
    const std::string data = tmp.file("data");
    std::filesystem::create_directories(data);
    moxi_test::write_file(data + "/bench.inp", bad);
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\n" + params_of("ucdascii");
    const std::string first = expect_same_failure(tmp, param, form.nranks, fault.message);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(moxi_test::read_file(tmp.file("many/moxi_filter.err.0000")).find(first), std::string::npos);
  }
}

// A division that is not the number of processes is refused by all of
// them before anything is read.
TEST(Ranks, DivisionOtherThanTheProcessesIsRefused) {
  TempDir tmp;
  const std::string data = generate(tmp, "stl");
  prepare(tmp.file("run"), "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\n" + params_of("stl") +
                               "mpi_volume_div=2\nmpi_step_div=2\n");
  const RunResult r = run_ranks(tmp.file("run"), 3);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(moxi_test::read_file(tmp.file("run/moxi_filter.err.0002")).find("is not the 3 processes"),
            std::string::npos);
  EXPECT_TRUE(moxi_test::list_dir(tmp.file("run/out")).empty());
}

// A parameter file that one process can not use (each process here runs
// in a folder of its own, as on hosts of their own) ends every process
// within seconds, nothing written, the others' error files naming it.
TEST(Ranks, ParameterFileRefusedByOneProcessEndsEveryProcess) {
  TempDir tmp;
  const std::string data = generate(tmp, "stl");
  const std::string good = "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\n" + params_of("stl");
  prepare(tmp.file("a"), good);
  prepare(tmp.file("b"), "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\n");
  std::vector<std::string> args = {"--oversubscribe",    "--mca", "btl",   "self,tcp",           "--mca",
                                   "btl_tcp_if_include", "lo",    "--mca", "oob_tcp_if_include", "lo"};
  for (const char* dir : {"a", "a", "b"})
    for (const std::string& a : {std::string("-np"), std::string("1"), std::string("--wdir"), tmp.file(dir),
                                 std::string(MOXI_FILTER_EXE), std::string("param.txt"), std::string(":")})
      args.push_back(a);
  args.pop_back();
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = moxi_test::run_program(MOXI_MPIRUN, args, tmp.path(), mpirun_env());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(moxi_test::read_file(tmp.file("b/moxi_filter.err.0002")).find("names no input"), std::string::npos);
  for (const char* name : {"a/moxi_filter.err.0000", "a/moxi_filter.err.0001"})
    EXPECT_EQ(first_record(tmp.file(name)),
              "process 2 of 3 failed (status 255); the cause is in ./moxi_filter.err.0002.")
        << name;
  EXPECT_TRUE(moxi_test::list_dir(tmp.file("a/out")).empty());
}

// Writes the three steps of `form` into data/, after `change` (which may
// alter each step's file).
template <class Change>
std::string write_ucd_steps(const TempDir& tmp, const UcdForm& form, Change&& change) {
  const std::string data = tmp.file("data");
  std::filesystem::create_directories(data);
  for (int s = 1; s <= 3; ++s) {
    ucdfix::File f = ucd_step(form, s);
    std::string bytes = ucdfix::build(f);
    change(s, f, bytes);
    char name[32];
    std::snprintf(name, sizeof name, "/case%05d.inp", s);
    moxi_test::write_file(data + name, bytes);
  }
  return data;
}

// What process r's log says it holds: {held, all} of the elements, then
// {held, all} of the nodes (of the facets' corners for a surface); empty
// when it read the whole mesh.
std::vector<int> held_of(const std::string& log, int r) {
  const std::vector<int> ucd = share_of(log, r);
  if (!ucd.empty()) return {ucd[2], ucd[3], ucd[0], ucd[1]};
  const std::string key = "#### rank " + std::to_string(r) + ": ";
  const size_t at = log.find(key);
  int held = 0, all = 0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at + key.size(), "%d of the %d facets", &held, &all) != 2)
    return {};
  return {held, all, 3 * held, 3 * all};
}

// The parts of the mesh that the processes of the run in `dir` log
// (held_of), V volume groups times S step groups: with `sliced`, each
// process holds a part of the mesh, at least two of each step group hold
// elements, and the parts of each step group add up to the mesh and are
// those of the first step group; else no process logs a part (each read
// the whole mesh). Returns the parts.
std::vector<std::vector<int>> expect_parts(const std::string& dir, int V, int S, bool sliced) {
  std::vector<std::vector<int>> held;
  for (int r = 0; r < V * S; ++r) {
    char name[32];
    std::snprintf(name, sizeof name, "/moxi_filter.log.%04d", r);
    held.push_back(held_of(moxi_test::read_file(dir + name), r));
    if (sliced) {
      EXPECT_EQ(held.back().size(), 4u) << "process " << r << " read the whole mesh";
    } else {
      EXPECT_TRUE(held.back().empty()) << "process " << r << " holds a part of the mesh";
    }
  }
  for (const std::vector<int>& h : held)
    if (!sliced || h.size() != 4) return held;
  for (int g = 0; g < S; ++g) {
    int elements = 0, holding = 0;
    for (int v = 0; v < V; ++v) {
      const std::vector<int>& h = held[static_cast<size_t>(g * V + v)];
      SCOPED_TRACE("process " + std::to_string(g * V + v));
      EXPECT_LT(h[0], h[1]);
      EXPECT_LT(h[2], h[3]);
      EXPECT_EQ(h, held[static_cast<size_t>(v)]) << "as in the first step group";
      elements += h[0];
      holding += h[0] > 0 ? 1 : 0;
    }
    EXPECT_EQ(elements, held[0][1]) << "step group " << g << ": the parts add up to the mesh";
    EXPECT_GE(holding, 2);
  }
  return held;
}

// With step division too, the processes of each step group read the mesh
// in slices and share it among themselves as a run of volume groups alone
// does: each process holds a part of the mesh, the parts of a step group
// add up to it (the same parts in every step group), and every output file
// is that of one process. UCD binary meshes (markers, node ids with gaps,
// several element types, node and element values in three layouts), a
// binary STL surface (its one step converted by the first step group), and
// a UCD ASCII mesh and an ASCII STL surface handed out by the first
// process of each step group; output types 0, 1 and 2, 2 x 2, 3 x 2 and
// 2 x 3 processes.
TEST(Ranks, StepGroupsReadTheMeshInSlices) {
  struct Case {
    UcdForm form;  // the output type and the process count are the form's
    int step_div;
    // A generated set in place of the form's mesh ("stl", or the text
    // inputs that the first process of each step group hands out), or
    // nullptr.
    const char* generated;
  } cases[] = {
      {{"2 x 2, records, markers, dense, ids with gaps, mixed", true, 1, 1, true, true, true, 0, 4, 2}, 2, nullptr},
      {{"3 x 2, arrays, no markers, sparse arrays, mixed", false, 2, 4, false, true, true, 1, 6, 2}, 2, nullptr},
      {{"2 x 3, records, no markers, kind-planar, ids with gaps", false, 1, 2, true, false, true, 2, 6, 2}, 3, nullptr},
      {{"2 x 2, binary STL", false, 1, 1, false, false, true, 1, 4, 2}, 2, "stl"},
      {{"3 x 2, binary STL", false, 1, 1, false, false, true, 2, 6, 2}, 2, "stl"},
      {{"2 x 2, UCD ASCII", false, 1, 1, false, false, true, 2, 4, 2}, 2, "ucdascii"},
      {{"2 x 2, ASCII STL", false, 1, 1, false, false, true, 0, 4, 2}, 2, "stlascii"},
  };
  for (const Case& c : cases) {
    const UcdForm& form = c.form;
    SCOPED_TRACE(form.name);
    TempDir tmp;
    const std::string data =
        c.generated ? generate(tmp, c.generated) : write_ucd_steps(tmp, form, [](int, ucdfix::File&, std::string&) {});
    const std::string param = "in_dir=" + data +
                              "\nout_dir=out\nout_prefix=ranks\nn_layer=" + std::to_string(form.n_layer) +
                              "\nfile_type=" + std::to_string(form.file_type) + "\nfile_number=3\n" +
                              params_of(c.generated ? c.generated : "ucdbin");
    prepare(tmp.file("one"), param);
    const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
    ASSERT_EQ(one.status, 0) << one.err;
    const int V = form.nranks / c.step_div;
    prepare(tmp.file("many"),
            param + "mpi_volume_div=" + std::to_string(V) + "\nmpi_step_div=" + std::to_string(c.step_div) + "\n");
    const RunResult many = run_ranks(tmp.file("many"), form.nranks);
    EXPECT_EQ(many.status, 0) << many.err;
    moxi_test::expect_same_outcome(output_of(tmp.file("one"), one.status), output_of(tmp.file("many"), many.status));
    expect_parts(tmp.file("many"), V, c.step_div, true);
  }
}

// A failure under 2 x 2 processes ends all of them with status 1 within
// seconds, the cause (as one process names it) in the error file of each
// process that failed and their numbers in process 0's: the last step cut
// short, read by the second step group only; a connection entry that is
// no node, which makes every process read the mesh whole and fail alike.
TEST(Ranks, StepGroupFailureEndsEveryProcess) {
  const UcdForm form{"records, no markers, dense", false, 1, 1, false, false, true, 2, 4, 2};
  struct Fault {
    const char* name;
    void (*change)(int s, ucdfix::File& f, std::string& bytes);
    std::vector<int> may_fail;  // the processes that may find the fault
  } faults[] = {
      {"step 3 cut short",
       [](int s, ucdfix::File&, std::string& bytes) {
         if (s == 3) bytes.resize(bytes.size() / 2);
       },
       {2, 3}},
      {"a connection entry that is no node",
       [](int, ucdfix::File& f, std::string& bytes) {
         f.conns[f.conns.size() - 3] = 99999;
         bytes = ucdfix::build(f);
       },
       {0, 1, 2, 3}},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir tmp;
    const std::string data = write_ucd_steps(tmp, form, fault.change);
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\n" + params_of("ucdbin");
    prepare(tmp.file("one"), param);
    const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
    EXPECT_NE(one.status, 0);
    const std::string cause = first_record(tmp.file("one/moxi_filter.err.0000"));
    ASSERT_NE(cause.find("case0000"), std::string::npos) << cause;
    prepare(tmp.file("many"), param + "mpi_volume_div=2\nmpi_step_div=2\n");
    const auto start = std::chrono::steady_clock::now();
    const RunResult many = run_ranks(tmp.file("many"), 4);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(many.status, 1) << many.err;
    EXPECT_LT(seconds, 30.0);
    const std::string err0 = moxi_test::read_file(tmp.file("many/moxi_filter.err.0000"));
    int failed = 0;
    for (int r = 0; r < 4; ++r) {
      char name[32];
      std::snprintf(name, sizeof name, "/moxi_filter.err.%04d", r);
      if (moxi_test::read_file(tmp.file("many") + name).find(cause) == std::string::npos) continue;
      ++failed;
      EXPECT_NE(std::find(fault.may_fail.begin(), fault.may_fail.end(), r), fault.may_fail.end()) << "process " << r;
      if (r != 0) {
        EXPECT_NE(err0.find("process " + std::to_string(r) + " of 4 failed"), std::string::npos) << err0;
      }
    }
    EXPECT_GT(failed, 0) << err0;
  }
}

// The forms of a legacy VTK data set that divided runs hand out in slices
// from the first process of each step group.
struct VtkForm {
  const char* name;
  // "hex", "tet", "quad" (polygonal data), "mixed" (hexahedra and wedges),
  // "three" (tetrahedra, hexahedra and wedges), "voxhex" (voxels and
  // hexahedra, one UCD type), "hexempty" (hexahedra and an empty cell on
  // the point no other uses)
  const char* cells;
  bool cell_values;  // a cell scalar (averaged onto the nodes) besides the point scalar and vector
  bool step_files;   // a file per step, each bringing its mesh; else one file for every step
  int file_type, volume_div, step_div;
  bool sliced;  // whether the processes hold parts of the mesh (else it is read whole)
};

constexpr int kVX = 5, kVY = 4, kVZ = 3;

std::string vtk_real(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// An ASCII legacy file of step `step` on a slightly sheared grid of
// kVX x kVY x kVZ cells (one layer of kVX x kVY quadrilaterals for "quad"),
// with one more point that no cell uses, whose values widen the ranges of
// the point arrays (the ranges of one process are those of the arrays).
std::string vtk_text(const VtkForm& f, int step) {
  const bool quad = std::string(f.cells) == "quad";
  const int nz = quad ? 0 : kVZ, px = kVX + 1, py = kVY + 1, pz = nz + 1, np = px * py * pz;
  std::string t = "# vtk DataFile Version 3.0\nstep " + std::to_string(step) + "\nASCII\nDATASET " +
                  (quad ? "POLYDATA" : "UNSTRUCTURED_GRID") + "\nPOINTS " + std::to_string(np + 1) + " float\n";
  for (int k = 0; k < pz; ++k)
    for (int j = 0; j < py; ++j)
      for (int i = 0; i < px; ++i)
        t += vtk_real(i + 0.13 * std::sin(j + 2.0 * k)) + " " + vtk_real(j + 0.07 * i) + " " +
             vtk_real(quad ? 0.3 * std::cos(i + 0.5 * j) : k + 0.05 * i * j) + "\n";
  t += "40 -3 7\n";
  const auto at = [&](int i, int j, int k) { return i + px * (j + py * k); };
  std::vector<std::vector<int>> cells;
  std::vector<int> types;
  for (int k = 0; k < std::max(nz, 1); ++k)
    for (int j = 0; j < kVY; ++j)
      for (int i = 0; i < kVX; ++i) {
        const int c[8] = {at(i, j, k),     at(i + 1, j, k),     at(i + 1, j + 1, k),     at(i, j + 1, k),
                          at(i, j, k + 1), at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)};
        const int e = static_cast<int>(types.size());
        if (quad) {
          cells.push_back({c[0], c[1], c[2], c[3]});
          types.push_back(9);
        } else if (std::string(f.cells) == "tet") {
          for (const auto& w :
               {std::array<int, 4>{0, 1, 3, 4}, {1, 2, 3, 6}, {1, 4, 5, 6}, {3, 4, 6, 7}, {1, 3, 4, 6}}) {
            cells.push_back({c[w[0]], c[w[1]], c[w[2]], c[w[3]]});
            types.push_back(10);
          }
        } else if ((std::string(f.cells) == "mixed" || std::string(f.cells) == "three") && e % 3 == 0) {
          cells.push_back({c[0], c[1], c[2], c[4], c[5], c[6]});
          cells.push_back({c[0], c[2], c[3], c[4], c[6], c[7]});
          types.insert(types.end(), {13, 13});
        } else if (std::string(f.cells) == "three" && i % 2 == 1) {
          for (const auto& w : {std::array<int, 4>{0, 1, 3, 4}, {1, 2, 3, 6}, {1, 4, 5, 6}, {3, 4, 6, 7}}) {
            cells.push_back({c[w[0]], c[w[1]], c[w[2]], c[w[3]]});
            types.push_back(10);
          }
        } else if (std::string(f.cells) == "voxhex" && (i + j) % 2 == 0) {
          cells.push_back({c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]});
          types.push_back(11);
        } else {
          cells.push_back(std::vector<int>(c, c + 8));
          types.push_back(12);
        }
      }
  if (std::string(f.cells) == "hexempty") {
    cells.push_back({np});
    types.push_back(0);
  }
  size_t ints = 0;
  for (const auto& c : cells) ints += c.size() + 1;
  t += std::string(quad ? "POLYGONS " : "CELLS ") + std::to_string(cells.size()) + " " + std::to_string(ints) + "\n";
  for (const auto& c : cells) {
    t += std::to_string(c.size());
    for (const int v : c) t += " " + std::to_string(v);
    t += "\n";
  }
  if (!quad) {
    t += "CELL_TYPES " + std::to_string(types.size()) + "\n";
    for (const int v : types) t += std::to_string(v) + "\n";
  }
  t += "POINT_DATA " + std::to_string(np + 1) + "\nSCALARS temperature float 1\nLOOKUP_TABLE default\n";
  for (int p = 0; p < np; ++p) t += vtk_real(std::sin(0.7 * p + step) * (1 + step)) + "\n";
  t += "1000\nVECTORS velocity float\n";
  for (int p = 0; p < np; ++p)
    t += vtk_real(std::cos(0.3 * p)) + " " + vtk_real(0.01 * p - step) + " " + vtk_real(step + 0.5) + "\n";
  t += "-50 60 70\n";
  if (f.cell_values) {
    t += "CELL_DATA " + std::to_string(cells.size()) + "\nSCALARS pressure float 1\nLOOKUP_TABLE default\n";
    for (size_t c = 0; c < cells.size(); ++c) t += vtk_real(0.25 * static_cast<double>(c % 7) + 0.1 * step) + "\n";
  }
  return t;
}

// Writes steps 0 to 2 of `form` into data/ (step000000.vtk ... or, with
// one file for every step, mesh.vtk as step 0 gives it); the parameter
// lines that name them.
std::string write_vtk_steps(const std::string& data, const VtkForm& form) {
  std::filesystem::create_directories(data);
  if (!form.step_files) {
    moxi_test::write_file(data + "/mesh.vtk", vtk_text(form, 0));
    return "vtk_file=mesh.vtk\nstart_step=0\nend_step=2\n";
  }
  for (int s = 0; s <= 2; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "/step%06d.vtk", s);
    moxi_test::write_file(data + name, vtk_text(form, s));
  }
  return "vtk_in_prefix=step\nvtk_in_suffix=vtk\nstart_step=0\nend_step=2\n";
}

// A legacy VTK unstructured grid or polygonal data set is read by the
// first process of each step group and handed out in slices: every other
// process holds its own sub-volumes' part of the mesh only, and the
// output is that of one process (node values, cell values averaged onto
// the nodes, the value ranges of the arrays, one file for all steps or a
// file per step), under volume division and volume groups times step
// groups. Several cell types are converted type by type, each type's mesh
// handed out alike: every pass's parts add up to its mesh, and no process
// but the first holds the whole of any.
TEST(Ranks, VtkSlicesGiveTheFilesOfOneProcess) {
  const VtkForm forms[] = {
      {"hexahedra, cell values, a file per step", "hex", true, true, 2, 3, 1, true},
      {"tetrahedra, cell values, 2 x 2", "tet", true, false, 1, 2, 2, true},
      {"polygonal quadrilaterals, a file per step, 2 x 2", "quad", false, true, 0, 2, 2, true},
      {"hexahedra, point values", "hex", false, false, 0, 4, 1, true},
      {"hexahedra and wedges, a file per step", "mixed", true, true, 2, 2, 1, true},
      {"tetrahedra, hexahedra and wedges, 2 x 2", "three", true, false, 1, 2, 2, true},
      {"voxels with hexahedra, point values, a file per step", "voxhex", false, true, 0, 3, 1, true},
      // The empty cell's point widens the extent of one process, which the
      // slices are partitioned over.
      {"an empty cell on a point of its own", "hexempty", true, false, 1, 3, 1, true},
  };
  for (const VtkForm& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir tmp;
    const std::string inputs = write_vtk_steps(tmp.file("data"), form);
    const std::string param = "in_dir=" + tmp.file("data") + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=" +
                              std::to_string(form.file_type) + "\nfile_number=3\n" + inputs +
                              "mpi_volume_div=" + std::to_string(form.volume_div) +
                              "\nmpi_step_div=" + std::to_string(form.step_div) + "\n";
    expect_same_as_one_process(tmp, param, form.volume_div * form.step_div);
    const std::vector<std::vector<int>> held =
        expect_parts(tmp.file("many"), form.volume_div, form.step_div, form.sliced);
    if (!form.sliced || held[0].size() != 4) continue;
    // Each pass (cell type) logs its part: every cell has corners of its
    // own, so the nodes divide as the cells do, and the parts of the
    // processes of the first step group add up to the pass's mesh.
    std::vector<std::vector<std::vector<int>>> passes;
    for (int v = 0; v < form.volume_div; ++v) {
      char name[32];
      std::snprintf(name, sizeof name, "/moxi_filter.log.%04d", v);
      passes.push_back(shares_of(moxi_test::read_file(tmp.file("many") + name), v));
    }
    const size_t npasses = passes[0].size();
    EXPECT_EQ(npasses, std::string(form.cells) == "three" ? 3u : std::string(form.cells) == "mixed" ? 2u : 1u);
    for (size_t p = 0; p < npasses; ++p) {
      SCOPED_TRACE("pass " + std::to_string(p));
      int nodes = 0, elements = 0;
      for (int v = 0; v < form.volume_div; ++v) {
        const std::vector<std::vector<int>>& own = passes[static_cast<size_t>(v)];
        ASSERT_EQ(own.size(), npasses) << "process " << v;
        ASSERT_EQ(own[p].size(), 4u);
        EXPECT_EQ(own[p][1], passes[0][p][1]);
        EXPECT_EQ(own[p][3], passes[0][p][3]);
        if (v > 0) {
          EXPECT_LT(own[p][2], own[p][3]) << "process " << v << " holds the whole mesh";
        }
        nodes += own[p][0];
        elements += own[p][2];
      }
      EXPECT_EQ(nodes, passes[0][p][1]);
      EXPECT_EQ(elements, passes[0][p][3]);
    }
  }
}

// A data set of fewer cell types than the one converted before into the
// same folder: its types' sets are made again and the set of the type it
// no longer has (the tetrahedra's) is removed, as one process does.
TEST(Ranks, VtkTypesNoLongerPresentLoseTheirSets) {
  TempDir tmp;
  for (const char* cells : {"three", "mixed"}) {
    SCOPED_TRACE(cells);
    const VtkForm form{"", cells, true, true, 2, 2, 1, true};
    const std::string inputs = write_vtk_steps(tmp.file("data"), form);
    expect_same_as_one_process(tmp,
                               "in_dir=" + tmp.file("data") +
                                   "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=2\n" + inputs +
                                   "mpi_volume_div=2\n",
                               2);
    bool tetrahedra = false;
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("many/out")))
      tetrahedra = tetrahedra || e.path().filename().string().rfind("04-", 0) == 0;
    EXPECT_EQ(tetrahedra, std::string(cells) == "three");
  }
}

// Data set files are handed out alike: one that comes out unstructured (a
// .vtu) in slices, a structured one (a .vts) in slabs.
TEST(Ranks, VtkXmlDataSetsAreHandedOut) {
  for (const char* file : {"can.vtu", "StructuredGrid.vts"}) {
    SCOPED_TRACE(file);
    TempDir tmp;
    const std::string param = "in_dir=" + moxi_test::source_path("data/real/vtkxml") +
                              "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\ndataset_file=" + file +
                              "\nmpi_volume_div=3\n";
    expect_same_as_one_process(tmp, param, 3);
    expect_parts(tmp.file("many"), 3, 1, true);
  }
}

// A fault in the file of one step of a VTK data set, and the first
// message one process gives for it.
struct VtkFault {
  const char* name;
  const char* cells;  // the cells of an unstructured data set (VtkForm), else empty
  int step;
  void (*change)(std::string& text);
  const char* message;
};

// For each fault: `write(tmp, fault)` writes the steps into tmp/data
// (PREFIX%06d.vtk) and gives the parameter lines of 3 volume groups; the fault's file is
// changed, and the run must fail as one process does, with one process's
// first message in process 0's error file.
template <class Write>
void expect_faults_named(const std::vector<VtkFault>& faults, const char* prefix, Write write) {
  for (const VtkFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir tmp;
    const std::string param = write(tmp, fault);
    char name[48];
    std::snprintf(name, sizeof name, "/%s%06d.vtk", prefix, fault.step);
    std::string text = moxi_test::read_file(tmp.file("data") + name);
    fault.change(text);
    moxi_test::write_file(tmp.file("data") + name, text);
    const std::string first = expect_same_failure(tmp, param, 3, fault.message);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(moxi_test::read_file(tmp.file("many/moxi_filter.err.0000")).find(first), std::string::npos);
  }
}

// A fault in a legacy VTK data set, found by the first process in the
// geometry or in a later step's file, ends every process with status 1 and
// the message of one process in process 0's error file; so does a later
// step's file cut short in a data set of three cell types.
TEST(Ranks, VtkFaultIsNamedAsByOneProcess) {
  const std::vector<VtkFault> faults = {
      {"a cell names a point the data set does not have", "hex", 0,
       [](std::string& t) { t.replace(t.find("\n8 0 "), 5, "\n8 999 "); }, "refers to point"},
      {"step 2's file cut short", "hex", 2, [](std::string& t) { t.resize(t.find("VECTORS")); }, "step000002.vtk"},
      {"three cell types, step 2's file cut short", "three", 2, [](std::string& t) { t.resize(t.find("VECTORS")); },
       "step000002.vtk"},
  };
  expect_faults_named(faults, "step", [](const TempDir& tmp, const VtkFault& fault) {
    const VtkForm form{"", fault.cells, true, true, 2, 3, 1, true};
    return "in_dir=" + tmp.file("data") + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=2\n" +
           write_vtk_steps(tmp.file("data"), form) + "mpi_volume_div=3\n";
  });
}

// ---- Structured VTK data sets handed out in slabs ------------------------

// A legacy structured VTK data set and how a divided run converts it.
struct VtkGridForm {
  const char* name;
  const char* dataset;  // STRUCTURED_POINTS, RECTILINEAR_GRID or STRUCTURED_GRID
  int nx, ny, nz;       // points along the axes (one of them 1: a single layer)
  bool cell_values;     // a cell scalar (averaged onto the nodes) besides the point scalar and vector
  int file_type, volume_div, step_div;
};

// The ASCII legacy file of step `step`: a structured grid whose points move
// a little from step to step, a point scalar and vector, and a cell scalar
// whose largest value, on a cell inside, is above every node's average.
std::string vtk_grid_text(const VtkGridForm& f, int step) {
  const std::string kind = f.dataset;
  const int np = f.nx * f.ny * f.nz, nc = std::max(f.nx - 1, 1) * std::max(f.ny - 1, 1) * std::max(f.nz - 1, 1);
  std::string t = "# vtk DataFile Version 3.0\nstep " + std::to_string(step) + "\nASCII\nDATASET " + kind +
                  "\nDIMENSIONS " + std::to_string(f.nx) + " " + std::to_string(f.ny) + " " + std::to_string(f.nz) +
                  "\n";
  if (kind == "STRUCTURED_POINTS") {
    t += "ORIGIN -1 0.5 2\nSPACING 0.25 0.5 0.75\n";
  } else if (kind == "RECTILINEAR_GRID") {
    const int n[3] = {f.nx, f.ny, f.nz};
    for (int a = 0; a < 3; ++a) {
      t += std::string(1, "XYZ"[a]) + "_COORDINATES " + std::to_string(n[a]) + " float\n";
      for (int i = 0; i < n[a]; ++i) t += vtk_real(i * (1.0 + 0.1 * a) + 0.02 * i * i) + " ";
      t += "\n";
    }
  } else {
    t += "POINTS " + std::to_string(np) + " float\n";
    for (int k = 0; k < f.nz; ++k)
      for (int j = 0; j < f.ny; ++j)
        for (int i = 0; i < f.nx; ++i)
          t += vtk_real(i + 0.13 * std::sin(j + 2.0 * k) + 0.01 * step) + " " + vtk_real(j + 0.07 * i) + " " +
               vtk_real(k + 0.05 * i * j - 0.02 * step) + "\n";
  }
  t += "POINT_DATA " + std::to_string(np) + "\nSCALARS temperature float 1\nLOOKUP_TABLE default\n";
  for (int p = 0; p < np; ++p) t += vtk_real(std::sin(0.7 * p + step) * (1 + step)) + "\n";
  t += "VECTORS velocity float\n";
  for (int p = 0; p < np; ++p)
    t += vtk_real(std::cos(0.3 * p)) + " " + vtk_real(0.01 * p - step) + " " + vtk_real(step + 0.5) + "\n";
  if (f.cell_values) {
    t += "CELL_DATA " + std::to_string(nc) + "\nSCALARS pressure float 1\nLOOKUP_TABLE default\n";
    for (int c = 0; c < nc; ++c) t += vtk_real(0.25 * (c % 7) + 0.1 * step + (c == nc / 2 ? 10.0 : 0.0)) + "\n";
  }
  return t;
}

// Writes steps 0 to 2 of `form` into data/, a file per step; the parameter
// lines that name them.
std::string write_vtk_grid_steps(const std::string& data, const VtkGridForm& form) {
  std::filesystem::create_directories(data);
  for (int s = 0; s <= 2; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "/grid%06d.vtk", s);
    moxi_test::write_file(data + name, vtk_grid_text(form, s));
  }
  return "vtk_in_prefix=grid\nvtk_in_suffix=vtk\nstart_step=0\nend_step=2\n";
}

std::string vtk_grid_param(const TempDir& tmp, const VtkGridForm& form, const std::string& inputs) {
  return "in_dir=" + tmp.file("data") +
         "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=" + std::to_string(form.file_type) +
         "\nfile_number=3\n" + inputs + "mpi_volume_div=" + std::to_string(form.volume_div) +
         "\nmpi_step_div=" + std::to_string(form.step_div) + "\n";
}

// A legacy structured VTK data set is read by the first process of each
// step group and handed out in slabs: every other process holds its own
// sub-volumes' part of the grid only, and the output is that of one
// process (point values, cell values averaged onto the nodes, the ranges
// of the arrays, the extent of points that move from step to step), for
// the three structured kinds, 3-D grids and single layers, output types 0,
// 1 and 2, volume division and volume groups times step groups.
TEST(Ranks, VtkGridSlabsGiveTheFilesOfOneProcess) {
  const VtkGridForm forms[] = {
      {"structured grid, cell values, 3 processes", "STRUCTURED_GRID", 6, 5, 4, true, 2, 3, 1},
      {"rectilinear grid, point values, 2 x 2", "RECTILINEAR_GRID", 5, 6, 4, false, 1, 2, 2},
      {"structured points, cell values, 4 processes", "STRUCTURED_POINTS", 7, 4, 5, true, 0, 4, 1},
      {"structured grid of one layer, cell values, 2 x 2", "STRUCTURED_GRID", 7, 6, 1, true, 2, 2, 2},
      {"structured points of one layer across, point values, 2 processes", "STRUCTURED_POINTS", 6, 1, 5, false, 1, 2,
       1},
  };
  for (const VtkGridForm& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir tmp;
    const std::string param = vtk_grid_param(tmp, form, write_vtk_grid_steps(tmp.file("data"), form));
    expect_same_as_one_process(tmp, param, form.volume_div * form.step_div);
    expect_parts(tmp.file("many"), form.volume_div, form.step_div, true);
  }
}

// A fault in a structured VTK data set, found by the first process in the
// first step's file or in a later step's, ends every process with status 1
// and the message of one process in process 0's error file.
TEST(Ranks, VtkGridFaultIsNamedAsByOneProcess) {
  const VtkGridForm form{"", "STRUCTURED_GRID", 6, 5, 4, true, 2, 3, 1};
  const std::vector<VtkFault> faults = {
      {"fewer points than the dimensions declare", "", 0,
       [](std::string& t) { t.replace(t.find("POINTS 120"), 10, "POINTS 100"); }, "grid000000.vtk"},
      {"step 2's file cut short", "", 2, [](std::string& t) { t.resize(t.find("VECTORS")); }, "grid000002.vtk"},
  };
  expect_faults_named(faults, "grid", [&](const TempDir& tmp, const VtkFault&) {
    return vtk_grid_param(tmp, form, write_vtk_grid_steps(tmp.file("data"), form));
  });
}

// ---- AVS field grids read in slabs ----------------------------------------

// A field grid and the form of its files.
struct FieldForm {
  const char* name;
  const char* field;   // uniform, rectilinear or irregular
  int nx, ny, nz;      // nz 0: a 2-D grid
  bool geometry_file;  // an irregular grid in one geometry file, one value file per step
  bool doubles;        // coordinates and values as doubles
  bool kept_open;      // one value file per kind for all steps, kept open
  int file_type, nranks, step_div, n_layer;
  bool text = false;  // coordinate and value files as text
};

template <class T>
void put_values(std::string& bytes, const std::vector<double>& v) {
  for (const double x : v) {
    const T t = static_cast<T>(x);
    bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
  }
}

// Writes the grid's files into a new data folder; returns it and the
// parameter lines that read it (three steps).
std::string write_field(const TempDir& tmp, const FieldForm& f, std::string& inputs) {
  const std::string data = tmp.file("data");
  std::filesystem::create_directories(data);
  const int nz = f.nz > 0 ? f.nz : 1, N = f.nx * f.ny * nz, kinds = f.geometry_file ? 1 : 2;
  const std::string type = f.doubles ? "double" : "float";
  auto put = [&](std::string& b, const std::vector<double>& v) {
    f.doubles ? put_values<double>(b, v) : put_values<float>(b, v);
  };
  std::vector<double> x, y, z;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < f.ny; ++j)
      for (int i = 0; i < f.nx; ++i) {
        x.push_back(0.7 * i + 0.05 * std::sin(j + k));
        y.push_back(1.1 * j + 0.03 * i);
        z.push_back(0.9 * k + 0.02 * (i + j));
      }
  std::ostringstream fld;
  fld << "# grid\nndim=" << (f.nz > 0 ? 3 : 2) << "\ndim1=" << f.nx << "\ndim2=" << f.ny << "\n";
  if (f.nz > 0) fld << "dim3=" << f.nz << "\n";
  fld << "nspace=" << (f.nz > 0 ? 3 : 2) << "\nveclen=" << kinds << "\ndata=" << type << "\nfield=" << f.field
      << "\nmin_ext=-1 0.5 0\nmax_ext=4 5.5 3\n";
  inputs = "field_file=grid.fld\nstart_step=1\nend_step=3\n";
  if (f.geometry_file) {
    std::string head(656, '\0');
    const int32_t ijk[3] = {f.nx, f.ny, nz};
    std::memcpy(&head[644], ijk, sizeof ijk);
    put_values<float>(head, x);
    put_values<float>(head, y);
    put_values<float>(head, z);
    moxi_test::write_file(data + "/geom.bin", head);
    inputs += "geom_file=geom.bin\nin_prefix=val\nin_suffix=.bin\n";
  } else if (std::string(f.field) == "rectilinear") {
    // Each axis once, the first after 16 bytes.
    std::vector<double> ax[3];
    for (int i = 0; i < f.nx; ++i) ax[0].push_back(x[static_cast<size_t>(i)]);
    for (int j = 0; j < f.ny; ++j) ax[1].push_back(0.8 * j);
    for (int k = 0; k < nz; ++k) ax[2].push_back(1.3 * k - 1);
    for (int a = 0; a < (f.nz > 0 ? 3 : 2); ++a) {
      std::string b(a == 0 ? 16 : 0, '\0');
      put(b, ax[a]);
      moxi_test::write_file(data + "/axis" + std::to_string(a) + ".bin", b);
      fld << "coord " << a + 1 << " file=axis" << a << ".bin filetype=binary" << (a == 0 ? " skip=16" : "") << "\n";
    }
  } else if (std::string(f.field) == "irregular" && f.text) {
    // One number a line after a header line.
    const std::vector<double>* axes[3] = {&x, &y, &z};
    for (int a = 0; a < (f.nz > 0 ? 3 : 2); ++a) {
      std::ostringstream t;
      t << "header\n";
      for (const double v : *axes[a]) t << v << "\n";
      moxi_test::write_file(data + "/c" + std::to_string(a) + ".txt", t.str());
      fld << "coord " << a + 1 << " file=c" << a << ".txt filetype=\"ascii\" skip=1\n";
    }
  } else if (std::string(f.field) == "irregular") {
    // x after 8 bytes, one value in two; y and z plain.
    std::string bx(8, '\0'), by, bz;
    std::vector<double> pairs;
    for (const double v : x) pairs.insert(pairs.end(), {v, 99.0});
    put(bx, pairs);
    put(by, y);
    put(bz, z);
    moxi_test::write_file(data + "/x.bin", bx);
    moxi_test::write_file(data + "/y.bin", by);
    fld << "coord 1 file=x.bin filetype=binary skip=8 stride=2\ncoord 2 file=y.bin filetype=binary\n";
    if (f.nz > 0) {
      moxi_test::write_file(data + "/z.bin", bz);
      fld << "coord 3 file=z.bin filetype=binary\n";
    }
  }
  auto values = [N](int s, int t) {
    std::vector<double> v;
    for (int n = 0; n < N; ++n) v.push_back(std::sin(0.1 * (t + 1) * n + s) + t * s);
    return v;
  };
  std::string kept[2];
  for (int s = 1; s <= 3; ++s) {
    if (f.geometry_file) {
      std::string b(244, '\0');
      put_values<float>(b, values(s, 0));
      char name[32];
      std::snprintf(name, sizeof name, "/val%05d.bin", s);
      moxi_test::write_file(data + name, b);
      continue;
    }
    for (int t = 0; t < kinds; ++t) {
      if (f.text) {
        // Each step's values after a header line, read on from the step
        // before when kept open.
        std::ostringstream v;
        v << "step " << s << "\n";
        for (const double x : values(s, t)) v << x << "\n";
        kept[t] += v.str();
        const std::string name = "v" + std::to_string(t) + (f.kept_open ? "" : "_" + std::to_string(s)) + ".txt";
        if (!f.kept_open) moxi_test::write_file(data + "/" + name, v.str());
        fld << "variable " << t + 1 << " file=" << name << " filetype=\"ascii\" skip=1"
            << (f.kept_open ? " close=" + std::to_string(s == 3) : "") << "\n";
        continue;
      }
      if (f.kept_open) {
        // Each step's values after 8 bytes, read on from the step before.
        kept[t] += std::string(8, '\0');
        put(kept[t], values(s, t));
        fld << "variable " << t + 1 << " file=v" << t << ".bin filetype=binary skip=8 close=" << (s == 3) << "\n";
        continue;
      }
      std::string b;
      put(b, values(s, t));
      const std::string name = "v" + std::to_string(t) + "_" + std::to_string(s) + ".bin";
      moxi_test::write_file(data + "/" + name, b);
      fld << "variable " << t + 1 << " file=" << name << " filetype=binary\n";
    }
    if (!f.geometry_file) fld << "EOT\n";
  }
  if (f.kept_open)
    for (int t = 0; t < kinds; ++t)
      moxi_test::write_file(data + "/v" + std::to_string(t) + (f.text ? ".txt" : ".bin"), kept[t]);
  moxi_test::write_file(data + "/grid.fld", fld.str());
  return data;
}

// An AVS field grid with binary files is read in slabs: under volume
// division, with and without step groups, each process holds a part of
// the grid (the parts of a step group adding up to its cells), and every
// output file is that of one process: uniform, rectilinear and irregular
// grids (coordinates with a skip and a stride, or in a geometry file with
// per-step value files), 3-D, 2-D and single-layer grids, floats and
// doubles, value files read on from step to step (also by step groups
// that did not read the steps before theirs); output types 0, 1, 2.
TEST(Ranks, FieldSlabsGiveTheFilesOfOneProcess) {
  const FieldForm forms[] = {
      {"uniform, kept-open values, 2", "uniform", 6, 5, 4, false, false, true, 0, 2, 1, 2},
      {"rectilinear, doubles, 3", "rectilinear", 6, 5, 4, false, true, false, 1, 3, 1, 2},
      {"irregular, skip and stride, 4", "irregular", 6, 5, 4, false, false, false, 2, 4, 1, 2},
      {"irregular geometry file, 2 x 2", "irregular", 6, 5, 4, true, false, false, 1, 4, 2, 1},
      {"single layer, doubles, kept-open values, 2 x 2", "irregular", 7, 6, 1, false, true, true, 2, 4, 2, 2},
      {"2-D, 3", "irregular", 7, 6, 0, false, false, false, 0, 3, 1, 1},
      {"uniform 2-D, 2 x 2", "uniform", 9, 5, 0, false, false, false, 2, 4, 2, 1},
      // Step division alone reads the grid whole; the step groups read on
      // through the steps before theirs.
      {"kept-open values, step division alone", "uniform", 6, 5, 4, false, false, true, 2, 3, 3, 1},
      // Text files are read by the first process of each step group and
      // handed out.
      {"text coordinates, kept-open text values, 2 x 2", "irregular", 6, 5, 4, false, false, true, 1, 4, 2, 2, true},
      {"uniform, text values, 3", "uniform", 6, 5, 4, false, false, false, 0, 3, 1, 1, true},
  };
  for (const FieldForm& f : forms) {
    SCOPED_TRACE(f.name);
    TempDir tmp;
    std::string inputs;
    const std::string data = write_field(tmp, f, inputs);
    const int V = f.nranks / f.step_div;
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=" + std::to_string(f.n_layer) +
        "\nfile_type=" + std::to_string(f.file_type) + "\nfile_number=3\n" + inputs +
        "mpi_volume_div=" + std::to_string(V) + "\nmpi_step_div=" + std::to_string(f.step_div) + "\n";
    expect_same_as_one_process(tmp, param, f.nranks);
    expect_parts(tmp.file("many"), V, f.step_div, V > 1);
  }
}

// A fault in a field grid read in slabs gives the status and the message
// of one process: a coordinate file or a geometry file cut short, or a
// coordinate that is not a number (also in a text file that process 0
// hands out), make every process read the grid whole; a value file cut short (one of a step, or one read on from step
// to step) is found by every process from the file's size.
TEST(Ranks, FieldSlabFaultIsNamedAsByOneProcess) {
  struct Fault {
    FieldForm form;
    const char* file;
    size_t keep;        // bytes kept of the file, or 0
    size_t nan_at = 0;  // else: the byte of a float made NaN (of a text file, "nan" from there on)
    const char* message;
  } faults[] = {
      {{"text coordinate not a number", "irregular", 6, 5, 4, false, false, false, 2, 3, 1, 1, true},
       "c1.txt",
       0,
       0,
       "has the non-finite coordinate y = nan"},
      {{"x cut short", "irregular", 6, 5, 4, false, false, false, 2, 2, 1, 1},
       "x.bin",
       8 + 8 * 100,
       0,
       "read error 100 != 120"},
      {{"geometry file cut short", "irregular", 6, 5, 4, true, false, false, 2, 3, 1, 1},
       "geom.bin",
       656 + 4 * 300,
       0,
       "read error 60 != 120"},
      {{"z not a number", "irregular", 6, 5, 4, false, false, false, 2, 3, 1, 1},
       "z.bin",
       0,
       4 * 70,
       "has the non-finite coordinate z = nan"},
      {{"step value file cut short", "rectilinear", 6, 5, 4, false, false, false, 2, 2, 1, 1},
       "v1_2.bin",
       4 * 100,
       0,
       "read error 100 != 120"},
      {{"kept-open value file cut short", "uniform", 6, 5, 4, false, false, true, 2, 2, 1, 1},
       "v1.bin",
       2 * (8 + 4 * 120) + 50,
       0,
       "read error 10 != 120"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.form.name);
    TempDir tmp;
    std::string inputs;
    const std::string data = write_field(tmp, fault.form, inputs);
    std::string bytes = moxi_test::read_file(data + "/" + fault.file);
    if (fault.keep > 0) bytes.resize(fault.keep);
    if (fault.nan_at > 0) {
      const float nan = std::nanf("");
      std::memcpy(&bytes[fault.nan_at], &nan, sizeof nan);
    }
    if (fault.form.text) {
      // The 41st number of the file: the line after 41 line ends.
      size_t at = 0;
      for (int n = 0; n < 41; ++n) at = bytes.find('\n', at) + 1;
      bytes = bytes.substr(0, at) + "nan" + bytes.substr(bytes.find('\n', at));
    }
    moxi_test::write_file(data + "/" + fault.file, bytes);
    const std::string param = "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=2\n" + inputs;
    expect_same_failure(tmp, param, fault.form.nranks, fault.message);
    // Process 0 names it with every record of one process.
    const std::string cause = moxi_test::read_file(tmp.file("one/moxi_filter.err.0000"));
    const std::string err0 = moxi_test::read_file(tmp.file("many/moxi_filter.err.0000"));
    std::istringstream lines(cause);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(err0.find(line + "\n"), std::string::npos) << err0;
  }
}

// ---- PLOT3D blocks read in slabs ------------------------------------------

// A single-block binary PLOT3D set and the form of its files.
struct Plot3dForm {
  const char* name;
  int I, J, K;
  bool double_grid, big_endian, markers, iblanks;
  int functions;  // function variables (0: no function files)
  bool solution;  // solution files, in double precision
  int file_type, nranks, step_div;
  bool text = false;  // grid and step files as text
};

// Writes the set's grid, config and three steps into a new data folder.
std::string write_plot3d(const TempDir& tmp, const Plot3dForm& f) {
  const std::string data = tmp.file("data");
  std::filesystem::create_directories(data);
  auto raw = [&](std::string& b, const void* p, size_t n) {
    const size_t at = b.size();
    b.append(static_cast<const char*>(p), n);
    if (f.big_endian) std::reverse(b.begin() + static_cast<long>(at), b.end());
  };
  auto put_int = [&](std::string& b, int32_t v) {
    if (f.text) return void(b += std::to_string(v) + " ");
    raw(b, &v, 4);
  };
  auto put_real = [&](std::string& b, double v, bool dbl) {
    if (f.text) {
      char t[32];
      std::snprintf(t, sizeof t, "%.9g ", v);
      return void(b += t);
    }
    if (dbl) return raw(b, &v, 8);
    const float x = static_cast<float>(v);
    raw(b, &x, 4);
  };
  auto record = [&](std::string& file, const std::string& body) {
    if (f.text) return void(file += body + "\n");
    if (f.markers) put_int(file, static_cast<int32_t>(body.size()));
    file += body;
    if (f.markers) put_int(file, static_cast<int32_t>(body.size()));
  };
  const int N = f.I * f.J * f.K;
  std::string grid, body;
  put_int(body, 1);
  record(grid, body);
  body.clear();
  for (const int d : {f.I, f.J, f.K}) put_int(body, d);
  record(grid, body);
  body.clear();
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < f.K; ++k)
      for (int j = 0; j < f.J; ++j)
        for (int i = 0; i < f.I; ++i)
          put_real(body,
                   e == 0   ? 0.7 * i + 0.05 * std::sin(j + k)
                   : e == 1 ? 1.1 * j + 0.03 * i
                            : 0.9 * k + 0.02 * (i + j),
                   f.double_grid);
  if (f.iblanks)
    for (int n = 0; n < N; ++n) put_int(body, 1);
  record(grid, body);
  moxi_test::write_file(data + "/grid.xyz", grid);
  const std::string endian = f.big_endian ? "big" : "little";
  const std::string marks = f.markers ? "1" : "0";
  std::ostringstream cfg;
  const std::string mode = f.text ? "text" : "binary";
  cfg << "coordinate_file_prefix=grid\ncoordinate_file_suffix=xyz\ncoordinate_read_mode=" << mode << "\n"
      << "coordinate_mode_precision=" << (f.double_grid ? "double" : "float") << "\ncoordinate_mode_endian=" << endian
      << "\ncoordinate_mode_usebytecount=" << marks << "\ncoordinate_mode_iblanks=" << (f.iblanks ? 1 : 0) << "\n";
  if (f.functions > 0)
    cfg << "function_file_prefix=f\nfunction_file_suffix=fun\nfunction_read_mode=" << mode << "\n"
        << "function_mode_precision=float\nfunction_mode_endian=" << endian << "\nfunction_mode_usebytecount=" << marks
        << "\n";
  if (f.solution)
    cfg << "solution_file_prefix=q\nsolution_file_suffix=q\nsolution_read_mode=" << mode << "\n"
        << "solution_mode_precision=double\nsolution_mode_endian=" << endian << "\nsolution_mode_usebytecount=" << marks
        << "\n";
  moxi_test::write_file(data + "/plot3d.cfg", cfg.str());
  for (int s = 1; s <= 3; ++s) {
    char name[32];
    if (f.functions > 0) {
      std::string file;
      body.clear();
      put_int(body, 1);
      record(file, body);
      body.clear();
      for (const int d : {f.I, f.J, f.K, f.functions}) put_int(body, d);
      record(file, body);
      body.clear();
      for (int t = 0; t < f.functions; ++t)
        for (int n = 0; n < N; ++n) put_real(body, std::sin(0.1 * (t + 1) * n + s) + t, false);
      record(file, body);
      std::snprintf(name, sizeof name, "/f%06d.fun", s);
      moxi_test::write_file(data + name, file);
    }
    if (f.solution) {
      std::string file;
      body.clear();
      put_int(body, 1);
      record(file, body);
      body.clear();
      for (const int d : {f.I, f.J, f.K}) put_int(body, d);
      record(file, body);
      body.clear();
      for (const double h : {0.5, 1.0, 1e5, 0.1 * s}) put_real(body, h, true);
      record(file, body);
      body.clear();
      for (int t = 0; t < 5; ++t)
        for (int n = 0; n < N; ++n) put_real(body, std::cos(0.07 * (t + 1) * n + s) * (t + 1), true);
      record(file, body);
      std::snprintf(name, sizeof name, "/q%06d.q", s);
      moxi_test::write_file(data + name, file);
    }
  }
  return data;
}

// Binary PLOT3D blocks are read in slabs, block after block: under volume
// division, with and without step groups, each process holds a part of
// each block, and every output file is that of one process: grids in
// single and double precision, little- and big-endian, with and without
// record markers and IBLANK arrays, function and solution files, a
// single-layer block, text files handed out by the first process; and the
// generated sets of 2 and 64 blocks (output type 0, the one type of
// several blocks).
TEST(Ranks, Plot3dSlabsGiveTheFilesOfOneProcess) {
  const Plot3dForm forms[] = {
      {"double grid, functions and solution, 3", 7, 6, 5, true, false, true, false, 2, true, 2, 3, 1},
      {"big-endian, no markers, IBLANK, solution, 2 x 2", 6, 5, 4, false, true, false, true, 0, true, 1, 4, 2},
      {"single layer, functions, 4", 7, 6, 1, false, false, true, false, 2, false, 0, 4, 1},
      // Text files are read by the first process of each step group and
      // handed out.
      {"text grid, functions and solution, 2 x 2", 6, 5, 4, false, false, false, false, 2, true, 2, 4, 2, true},
      {"text, functions, 3", 7, 6, 5, false, false, false, false, 1, false, 0, 3, 1, true},
  };
  for (const Plot3dForm& f : forms) {
    SCOPED_TRACE(f.name);
    TempDir tmp;
    const std::string data = write_plot3d(tmp, f);
    const int V = f.nranks / f.step_div;
    const std::string param = "in_dir=" + data +
                              "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=" + std::to_string(f.file_type) +
                              "\nfile_number=3\n" + params_of("plot3d") + "mpi_volume_div=" + std::to_string(V) +
                              "\nmpi_step_div=" + std::to_string(f.step_div) + "\n";
    expect_same_as_one_process(tmp, param, f.nranks);
    expect_parts(tmp.file("many"), V, f.nranks / V, true);
  }
  for (const auto& [kind, V, S] : {std::tuple{"plot3d", 3, 1}, std::tuple{"plot3dmany", 2, 2}}) {
    SCOPED_TRACE(kind);
    TempDir tmp;
    const std::string data = generate(tmp, kind);
    const std::string param = "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=0\n" +
                              params_of(kind) + "mpi_volume_div=" + std::to_string(V) +
                              "\nmpi_step_div=" + std::to_string(S) + "\n";
    expect_same_as_one_process(tmp, param, V * S);
    expect_parts(tmp.file("many"), V, S, true);
  }
}

// A fault in a PLOT3D set read in slabs gives the status and the messages
// of one process: a grid file cut short, a coordinate that is not finite
// (the grid is then read whole), a function file of a later step cut
// short (its block is then read whole, which names the fault).
TEST(Ranks, Plot3dSlabFaultIsNamedAsByOneProcess) {
  const Plot3dForm form{"functions", 6, 5, 4, false, false, true, false, 2, false, 2, 3, 1};
  struct Fault {
    const char* name;
    const char* file;
    size_t cut;         // bytes cut off the end, or 0
    size_t inf_at = 0;  // else: the byte of a float made infinite
  } faults[] = {
      {"grid cut short", "grid.xyz", 40},
      {"x infinite", "grid.xyz", 0, 40 + 4 * 50},
      {"step 2's functions cut short", "f000002.fun", 100},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir tmp;
    const std::string data = write_plot3d(tmp, form);
    std::string bytes = moxi_test::read_file(data + "/" + fault.file);
    if (fault.cut > 0) bytes.resize(bytes.size() - fault.cut);
    if (fault.inf_at > 0) {
      const float inf = HUGE_VALF;
      std::memcpy(&bytes[fault.inf_at], &inf, sizeof inf);
    }
    moxi_test::write_file(data + "/" + fault.file, bytes);
    const std::string param =
        "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\n" + params_of("plot3d");
    prepare(tmp.file("one"), param);
    const RunResult one = moxi_test::run_filter(tmp.file("one"), "param.txt");
    EXPECT_NE(one.status, 0);
    prepare(tmp.file("many"), param);
    const RunResult many = run_ranks(tmp.file("many"), form.nranks);
    EXPECT_EQ(many.status, 1) << many.err;
    const std::string cause = moxi_test::read_file(tmp.file("one/moxi_filter.err.0000"));
    const std::string err0 = moxi_test::read_file(tmp.file("many/moxi_filter.err.0000"));
    EXPECT_NE(cause.find(fault.inf_at > 0 ? "non-finite coordinate" : "##ERROR"), std::string::npos) << cause;
    std::istringstream lines(cause);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(err0.find(line + "\n"), std::string::npos) << err0;
  }
}

}  // namespace
