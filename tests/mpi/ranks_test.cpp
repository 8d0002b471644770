// Runs divided among processes under mpirun: the output files must be
// those of one process, byte for byte, and a failure on one process must
// end them all. Each case is one ctest entry (see tests/CMakeLists.txt),
// which names it in MOXI_MPI_CASE as "KIND FILE_TYPE VOLUME_DIV STEP_DIV
// FILE_NUMBER"; the data sets come from the benchmark generator, small.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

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
// process).
RunOutcome output_of(const std::string& dir, int status) {
  RunOutcome r = moxi_test::outcome_of(dir, status);
  r.files.resize(r.files.size() - 2);
  return r;
}

std::string generate(const TempDir& tmp, const std::string& kind) {
  const std::string data = tmp.file("data");
  std::filesystem::create_directories(data);
  const RunResult g = moxi_test::run_program(MOXI_GENERATOR, {kind, std::to_string(kSize), data}, data);
  EXPECT_EQ(g.status, 0) << g.err;
  return data;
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
  // "dataset:PATH": a data set file beside the tests, else a generated set.
  const bool dataset = kind.rfind("dataset:", 0) == 0;
  const std::string path = dataset ? kind.substr(8) : "";
  const std::string data =
      dataset ? moxi_test::source_path("data/real/" + std::filesystem::path(path).parent_path().string())
              : generate(tmp, kind);
  const std::string inputs =
      dataset ? "dataset_file=" + std::filesystem::path(path).filename().string() + "\n" : params_of(kind);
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

// The second of three steps is cut short: the process of the second step
// group fails while the others go on; every one of them ends, at once, with
// status 1, the cause in the failing process's error file and its number
// in that of process 0.
TEST(Ranks, TruncatedStepEndsEveryProcess) {
  TempDir tmp;
  const std::string data = generate(tmp, "ucdbin");
  const std::string step2 = data + "/case00002.inp";
  const std::string bytes = moxi_test::read_file(step2);
  moxi_test::write_file(step2, bytes.substr(0, bytes.size() / 2));
  prepare(tmp.file("run"), "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=1\nfile_type=2\n" +
                               params_of("ucdbin") + "mpi_volume_div=1\nmpi_step_div=3\n");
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
}

// A binary STL surface is read in slices and its facets sent to the
// processes of their sub-volumes: every process ends with its own share,
// the shares adding up to the surface, and the output is that of one
// process.
TEST(Ranks, StlFacetsAreSharedOut) {
  TempDir tmp;
  const std::string data = generate(tmp, "stl");
  const std::string param =
      "in_dir=" + data + "\nout_dir=out\nout_prefix=ranks\nn_layer=2\nfile_type=2\n" + params_of("stl");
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

}  // namespace
