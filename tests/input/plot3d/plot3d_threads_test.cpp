// PLOT3D runs of the real executable with helper threads against the same
// runs on one thread: every output file, the log and error files and
// stdout must be the same bytes, also when a sub-volume's file can not be
// written (the run then stops at the same sub-volume, with the same files
// left behind).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plot3d_test_util.h"
#include "test_support.h"

using namespace moxi_test;
using plot3d_test::record;

namespace {

struct Dims {
  int i, j, k;
};
constexpr Dims kBlocks[2] = {{6, 5, 4}, {5, 6, 5}};
constexpr int kSteps = 2;

// Two binary double blocks side by side in x, framed records with a block
// count, and float function files of two variables for steps 1 and 2.
void write_data_set(const std::string& dir) {
  Bytes count, dims, fdims;
  count.i32(2);
  for (const Dims& d : kBlocks) {
    dims.i32(d.i).i32(d.j).i32(d.k);
    fdims.i32(d.i).i32(d.j).i32(d.k).i32(2);
  }
  std::string grid = record(count) + record(dims);
  double x0 = 0;
  for (const Dims& d : kBlocks) {
    Bytes xyz;
    for (int axis = 0; axis < 3; ++axis)
      for (int k = 0; k < d.k; ++k)
        for (int j = 0; j < d.j; ++j)
          for (int i = 0; i < d.i; ++i) xyz.f64(axis == 0 ? x0 + i : axis == 1 ? j + 0.1 * std::sin(i + k) : 0.5 * k);
    grid += record(xyz);
    x0 += d.i - 1;
  }
  write_file(dir + "/g.xyz", grid);
  for (int s = 1; s <= kSteps; ++s) {
    std::string f = record(count) + record(fdims);
    int base = 0;
    for (const Dims& d : kBlocks) {
      const int n = d.i * d.j * d.k;
      Bytes v;
      for (int var = 0; var < 2; ++var)
        for (int p = 0; p < n; ++p) {
          // Block 0's variable 0: a NaN at the middle point, where a chunk
          // begins when the values are cut into 4 or 8 chunks, followed by
          // the step's extremes, so that the chunk's extremes start from
          // a NaN.
          if (base == 0 && var == 0 && p >= n / 2 && p <= n / 2 + 2)
            v.f32(p == n / 2 ? std::nanf("") : p == n / 2 + 1 ? -5000.f : 5000.f);
          else
            v.f32(static_cast<float>(s * 1000 + var * 100) + 0.25f * (base + p));
        }
      f += record(v);
      base += n;
    }
    write_file(dir + "/f00000" + std::to_string(s) + ".fun", f);
  }
  write_file(dir + "/p3.cfg",
             "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\ncoordinate_read_mode=binary\n"
             "function_file_prefix=f\nfunction_file_suffix=fun\nfunction_read_mode=binary\n"
             "function_mode_precision=float\n");
}

// Everything a run leaves: stdout, status, log, error file and each output
// file with its bytes.
std::string run_in(const std::string& data, const std::string& extra, const std::vector<std::string>& env,
                   const std::vector<std::string>& blocked = {}) {
  TempDir dir;
  run_program("/bin/mkdir", {"out"}, dir.path());
  // A directory in place of an output file makes that file unwritable.
  for (const std::string& name : blocked) block_output(dir.file("out/" + name));
  write_file(dir.file("p.txt"), "plot3d_config_file=p3.cfg\nin_dir=" + data +
                                    "\nout_dir=out\nout_prefix=o\nstart_step=1\nend_step=2\n" + extra);
  RunResult r = run_filter(dir.path(), "p.txt", env);
  std::string all = "status " + std::to_string(r.status) + "\nstdout\n" + r.out + "\nlog\n" + log_of(dir.path()) +
                    "\nerr\n" + err_of(dir.path()) + "\n";
  for (const std::string& name : list_dir(dir.file("out")))
    all += "== " + name + " " + std::to_string(read_file(dir.file("out/" + name)).size()) + "\n" +
           read_file(dir.file("out/" + name));
  return all;
}

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
const std::vector<std::string> kFourThreads = {"MOXI_THREADS=4", "MOXI_MIN_CHUNK=3"};
const std::vector<std::string> kEightThreads = {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=1"};

}  // namespace

struct ThreadCase {
  const char* name;
  const char* extra;    // parameter lines
  bool rectilinear;     // partitioned in coordinate space
  const char* blocked;  // output file made unwritable, or none
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class Plot3dThreads : public testing::TestWithParam<ThreadCase> {};

TEST_P(Plot3dThreads, SameBytesOnOneAndSeveralThreads) {
  const ThreadCase& c = GetParam();
  TempDir data;
  write_data_set(data.path());
  if (c.rectilinear)
    write_file(data.file("p3.cfg"), read_file(data.file("p3.cfg")) + "coordinate_field_type=rectilinear\n");
  std::vector<std::string> blocked;
  if (c.blocked) blocked.push_back(c.blocked);
  const std::string serial = run_in(data.path(), c.extra, kOneThread, blocked);
  if (c.blocked) {
    ASSERT_NE(serial.find("status 1\n"), std::string::npos) << serial.substr(0, 2000);
    EXPECT_NE(serial.find(std::string("can not open out/") + c.blocked), std::string::npos);
  } else {
    ASSERT_NE(serial.find("status 0\n"), std::string::npos) << serial.substr(0, 2000);
    // The blocks were merged through the temporary value files.
    ASSERT_NE(serial.find("_value.000.tmp"), std::string::npos);
    ASSERT_NE(serial.find("Concatenating multi grid components"), std::string::npos);
  }
  EXPECT_EQ(run_in(data.path(), c.extra, kFourThreads, blocked), serial);
  EXPECT_EQ(run_in(data.path(), c.extra, kEightThreads, blocked), serial);
}

// The blocked files fail different stages: a block-0 geometry file, a
// block-0 temporary value file, a value file that only the last block
// writes (after appending to the temporary files), and a descriptor, which
// only the last block writes. The run then stops at the same sub-volume
// and leaves the same files.
INSTANTIATE_TEST_SUITE_P(
    Runs, Plot3dThreads,
    testing::Values(ThreadCase{"planar_kinds", "n_layer=2\n", false, nullptr},
                    ThreadCase{"one_component", "n_layer=2\ncomponent=1\n", false, nullptr},
                    ThreadCase{"depth_1", "n_layer=1\n", false, nullptr},
                    ThreadCase{"rectilinear", "n_layer=2\n", true, nullptr},
                    ThreadCase{"geometry_fails", "n_layer=2\n", false, "o_0000009_0000064_coord.dat"},
                    ThreadCase{"temporary_fails", "n_layer=2\n", false, "o_00001_0000012_0000064_value.000.tmp"},
                    ThreadCase{"merged_value_fails", "n_layer=2\n", false, "o_00002_0000021_0000064_value.dat"},
                    ThreadCase{"descriptor_fails", "n_layer=2\n", false, "o_00001_0000030_0000064.zorml"}),
    [](const testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });
