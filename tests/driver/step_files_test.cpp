// The per-step files of file_type 0 are written by several threads; a run
// that fails on one sub-volume must still stop there, as a sub-volume by
// sub-volume loop would: the same messages, the log up to that sub-volume,
// and no files of the later sub-volumes of that step or of later steps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Two triangles of a binary STL file, spread over the unit cube.
std::string two_facets() {
  Bytes b;
  b.text("two facets", 80, '\0').i32(2);
  const float v[2][9] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 1, 0, 1}};
  for (const auto& f : v) {
    b.f32s({0, 0, 1});
    for (float x : f) b.f32(x);
    b.text("", 2, '\0');
  }
  return b.data();
}

std::string name(const std::string& out, int step, int volume, const char* tail) {
  char text[64];
  std::snprintf(text, sizeof text, "/s_%05d_%07d_0000064%s", step, volume, tail);
  return out + text;
}

TEST(StepFiles, FailedSubvolumeStopsTheStepWhereTheLoopWould) {
  TempDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  write_file(dir.file("s.stl"), two_facets());
  // Step 1's value file of sub-volume 3 cannot be created: a folder holds its name.
  ASSERT_EQ(mkdir(name(out, 1, 3, "_value.dat").c_str(), 0755), 0);
  write_file(dir.file("p.txt"), "stl_bin_file=s.stl\nin_dir=" + dir.path() + "\nout_dir=" + out +
                                    "\nout_prefix=s\nn_layer=2\nfile_type=0\nstart_step=0\nend_step=2\n");
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err_of(dir.path()), " can not open " + name(out, 1, 3, "_value.dat") + ".\n write_zorml_value error.\n");

  for (int v = 1; v <= 64; ++v) {
    EXPECT_TRUE(file_exists(name(out, 0, v, ".zorml"))) << v;
    EXPECT_TRUE(file_exists(name(out, 0, v, "_value.dat"))) << v;
    EXPECT_EQ(file_exists(name(out, 1, v, ".zorml")), v <= 3) << v;
    if (v != 3) {
      EXPECT_EQ(file_exists(name(out, 1, v, "_value.dat")), v < 3) << v;
    }
    EXPECT_FALSE(file_exists(name(out, 2, v, ".zorml"))) << v;
  }
  // Step 1's part of the log holds the records of sub-volumes 0 to 2 (the
  // failed one last) and nothing after them.
  const std::string log = log_of(dir.path());
  const size_t step1 = log.find(":::: time_step 1 start.\n");
  ASSERT_NE(step1, std::string::npos);
  const std::string tail = log.substr(step1);
  int volumes = 0;
  for (size_t at = tail.find("||| volm_loop"); at != std::string::npos; at = tail.find("||| volm_loop", at + 1))
    ++volumes;
  EXPECT_EQ(volumes, 3);
  const size_t last = tail.rfind("  ||| volm_loop    : 2\n  ||| subvolume_id : 11\n");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(std::count(tail.begin() + static_cast<long>(last), tail.end(), '\n'), 5);
}

}  // namespace
