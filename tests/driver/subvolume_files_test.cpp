// The sub-volume files of file_type 0 (geometry, and descriptors and values
// per step) are written by several threads; a run that fails on one
// sub-volume must still stop there, as a sub-volume by sub-volume loop
// would: the same messages, the log up to that sub-volume, and no files of
// the later sub-volumes or steps.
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

std::string geom_name(const std::string& out, int volume, const char* tail) {
  char text[64];
  std::snprintf(text, sizeof text, "/s_%07d_0000064%s", volume, tail);
  return out + text;
}

// Runs the two-facet surface into 64 sub-volumes and three steps, with the
// file `blocked` made impossible to create (a folder holds its name).
RunResult convert_blocked(const TempDir& dir, const std::string& blocked) {
  const std::string out = dir.file("out");
  mkdir(out.c_str(), 0755);
  write_file(dir.file("s.stl"), two_facets());
  block_output(blocked);
  write_file(dir.file("p.txt"), "stl_bin_file=s.stl\nin_dir=" + dir.path() + "\nout_dir=" + out +
                                    "\nout_prefix=s\nn_layer=2\nfile_type=0\nstart_step=0\nend_step=2\n");
  return run_filter(dir.path(), "p.txt");
}

// Number of sub-volume record groups in the log from `from` on.
int volume_records(const std::string& log, size_t from) {
  int n = 0;
  for (size_t at = log.find("||| volm_loop", from); at != std::string::npos; at = log.find("||| volm_loop", at + 1))
    ++n;
  return n;
}

TEST(SubvolumeFiles, FailedSubvolumeStopsTheStepWhereTheLoopWould) {
  TempDir dir;
  const std::string out = dir.file("out");
  // Step 1's value file of sub-volume 3.
  RunResult r = convert_blocked(dir, name(out, 1, 3, "_value.dat"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err_of(dir.path()), " can not open " + name(out, 1, 3, "_value.dat") +
                                    ".\n reason: Is a directory.\n write_zorml_value error.\n");
  for (int v = 1; v <= 64; ++v) {
    EXPECT_TRUE(file_exists(name(out, 0, v, ".zorml"))) << v;
    EXPECT_TRUE(file_exists(name(out, 0, v, "_value.dat"))) << v;
    EXPECT_EQ(file_exists(name(out, 1, v, ".zorml")), v <= 3) << v;
    if (v != 3) {
      EXPECT_EQ(file_exists(name(out, 1, v, "_value.dat")), v < 3) << v;
    }
    EXPECT_FALSE(file_exists(name(out, 2, v, ".zorml"))) << v;
  }
  // Step 1's part of the log holds the records of sub-volumes 0 to 2, the
  // failed one last, and nothing after them.
  const std::string log = log_of(dir.path());
  const size_t step1 = log.find(":::: time_step 1 start.\n");
  ASSERT_NE(step1, std::string::npos);
  EXPECT_EQ(volume_records(log, step1), 3);
  const size_t last = log.rfind("  ||| volm_loop    : 2\n  ||| subvolume_id : 11\n");
  ASSERT_NE(last, std::string::npos);
  EXPECT_GT(last, step1);
  EXPECT_EQ(std::count(log.begin() + static_cast<long>(last), log.end(), '\n'), 5);
}

TEST(SubvolumeFiles, FailedGeometryFileStopsBeforeTheLaterSubvolumes) {
  TempDir dir;
  const std::string out = dir.file("out");
  RunResult r = convert_blocked(dir, geom_name(out, 3, "_connect.dat"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err_of(dir.path()),
            " can not open " + geom_name(out, 3, "_connect.dat") + ".\n reason: Is a directory.\n write_geom error.\n");
  for (int v = 1; v <= 64; ++v) {
    EXPECT_EQ(file_exists(geom_name(out, v, "_coord.dat")), v <= 3) << v;
    if (v != 3) {
      EXPECT_EQ(file_exists(geom_name(out, v, "_connect.dat")), v < 3) << v;
    }
    EXPECT_FALSE(file_exists(name(out, 0, v, ".zorml"))) << v;
  }
  const std::string log = log_of(dir.path());
  EXPECT_NE(log.find("|||| output (file_type=0) start.\n"), std::string::npos);
  EXPECT_EQ(log.find("|||| output (file_type=0) end.\n"), std::string::npos);
}

}  // namespace
