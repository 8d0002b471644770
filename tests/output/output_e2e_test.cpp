// The output files as the real converter writes them: two triangles of STL
// input (fixtures/two_triangles.stl) for group files with surplus groups, an
// output type beyond 2 and a disk that fills up during the run; a UCD mesh
// of three element types (fixtures/three_types.inp) written as one set.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using moxi_test::Bytes;
using moxi_test::read_file;

namespace {

// Every STL node carries the smallest normal float.
const float kStlValue = 1.1754944e-38f;

std::string params(const std::string& extra) {
  return "stl_ascii_file=two_triangles.stl\nout_prefix=tri\nstart_step=0\nend_step=0\n" + extra;
}

void prepare(const moxi_test::TempDir& dir, const std::string& extra) {
  moxi_test::write_file(dir.file("two_triangles.stl"),
                        read_file(moxi_test::source_path("output/fixtures/two_triangles.stl")));
  moxi_test::write_file(dir.file("p.txt"), params(extra));
}

Bytes mxv_head(int output_type, int out_num, int nvolumes) {
  Bytes b;
  b.i32(6).i32(2).i32(2).i32(output_type).i32(out_num).i32(1).i32(0).i32(0).i32(nvolumes);
  b.f32s({0, 0, 0, 1, 1, 0});
  return b;
}

// Three groups for one sub-volume: the first holds header, connections,
// coordinates and the step's values; the two surplus ones only a header
// whose end is one less than its start.
TEST(OutputE2e, GroupFilesWithSurplusGroups) {
  moxi_test::TempDir dir;
  prepare(dir, "n_layer=0\nfile_type=1\nfile_number=3\n");
  auto r = moxi_test::run_filter(dir.path(), "p.txt");
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  Bytes group;
  group.i32(0).i32(0).i32s({0, 1, 2, 3, 4, 5});
  group.f32s({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  for (int t = 0; t < 6; ++t) group.f32(kStlValue);
  EXPECT_EQ(read_file(dir.file("tri_0000001_0000003.dat")), group.data());
  EXPECT_EQ(read_file(dir.file("tri_0000002_0000003.dat")), Bytes().i32(1).i32(0).data());
  EXPECT_EQ(read_file(dir.file("tri_0000003_0000003.dat")), Bytes().i32(1).i32(0).data());
  Bytes mxv = mxv_head(1, 3, 1);
  // The STL step sets the values without touching the ranges, which stay 0.
  mxv.i32(6).i32(2).f32s({0, 0, 0, 1, 1, 0}).f32(0).f32(0);
  EXPECT_EQ(read_file(dir.file("tri.mxv")), mxv.data());
}

// An output type beyond 2 writes no geometry or values and is recorded as 2.
TEST(OutputE2e, OutputTypeFiveRecordedAsTwo) {
  moxi_test::TempDir dir;
  prepare(dir, "n_layer=0\nfile_type=5\n");
  auto r = moxi_test::run_filter(dir.path(), "p.txt");
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  EXPECT_EQ(
      moxi_test::list_dir(dir.path()),
      (std::vector<std::string>{"moxi_filter.log.0000", "p.txt", "tri.kinds.json", "tri.mxv", "two_triangles.stl"}));
  EXPECT_EQ(moxi_test::as_i32(read_file(dir.file("tri.mxv")))[3], 2);
}

// A UCD mesh of tetrahedron, triangle and quadrilateral converted with
// multi_element_type 0 is one mixed set: every element with its own node
// count, a sub-volume's elements in increasing index, in both the per
// sub-volume files and the concatenated type-2 files.
TEST(OutputE2e, MixedElementTypesAsOneSet) {
  const std::vector<int32_t> sv1 = {0, 1, 2, 3, 1, 2, 4, 5};  // tet 1 2 3 4, quad 2 3 6 7
  const std::vector<int32_t> sv6 = {0, 1, 2};                 // tri 5 6 7
  for (int type : {0, 2}) {
    moxi_test::TempDir dir;
    moxi_test::write_file(dir.file("c.inp"), read_file(moxi_test::source_path("output/fixtures/three_types.inp")));
    moxi_test::write_file(dir.file("p.txt"),
                          "ucd_inp=c.inp\nout_prefix=m\nstart_step=1\nend_step=1\nn_layer=1\n"
                          "multi_element_type=0\nfile_type=" +
                              std::to_string(type) + "\n");
    auto r = moxi_test::run_filter(dir.path(), "p.txt");
    ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
    if (type == 0) {
      EXPECT_EQ(read_file(dir.file("m_0000001_0000008_connect.dat")), Bytes().i32s(sv1).data());
      EXPECT_EQ(read_file(dir.file("m_0000006_0000008_connect.dat")), Bytes().i32s(sv6).data());
      std::string xml = read_file(dir.file("m_00001_0000001_0000008.zorml"));
      EXPECT_NE(xml.find("<Node nnodes=\"6\">"), std::string::npos) << xml;
      EXPECT_NE(xml.find("<Cell ncells=\"2\">"), std::string::npos) << xml;
    } else {
      Bytes both;
      both.i32s(sv1).i32s(sv6);
      EXPECT_EQ(read_file(dir.file("m_connect.dat")), both.data());
    }
  }
}

// The information file of 512 sub-volumes (16 KiB) does not fit under a
// file size limit of 8 KiB: the run names the file and fails.
// The same when the signal a file size limit raises keeps its default
// action (a shell's `ulimit -f`), which would end the process unannounced.
TEST(OutputE2e, FullDiskFailsTheRun) {
  for (const bool ignored : {true, false}) {
    moxi_test::TempDir dir;
    prepare(dir, "n_layer=3\nfile_type=2\n");
    EXPECT_EQ(moxi_test::run_filter_limited(dir.path(), "p.txt", {}, 8192, ignored), 1) << ignored;
    EXPECT_EQ(moxi_test::err_of(dir.path()), " can not write ./tri.mxv.\n write_mxv error.\n") << ignored;
  }
}

}  // namespace
