// UCD binary step files found by fuzzing that once crashed the converter,
// rebuilt as small readable fixtures, with the result the program now gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../ucd_binary_fixture.h"

using namespace ucdfix;

namespace {

moxi_test::RunResult convert_one(const moxi_test::TempDir& dir, const File& step, const std::string& extra = "") {
  mkdir(dir.file("out").c_str(), 0755);
  moxi_test::write_file(dir.file("case00001.inp"), build(step));
  moxi_test::write_file(dir.file("p.txt"),
                        "in_dir=.\nin_prefix=case\nin_suffix=.inp\nout_dir=out\nout_prefix=o\n"
                        "start_step=1\nend_step=1\nn_layer=1\nfile_type=2\n" +
                            extra);
  return moxi_test::run_filter(dir.path(), "p.txt");
}

}  // namespace

TEST(UcdBinaryRegression, NodeComponentOfVectorLengthZero) {
  // Marked records, one node component of vector length 0 (twelve empty
  // rows) and no element components: the step has no value kinds at all,
  // and reading the rows once copied into the missing value array.
  File f = two_hexahedra();
  f.markers = true;
  f.node.comps = {{"v", "m", 0, 0, 0.0f}};
  f.node.dense.assign(12, {});
  moxi_test::TempDir dir;
  moxi_test::RunResult r = convert_one(dir, f);
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  EXPECT_EQ(moxi_test::err_of(dir.path()), "");
  moxi_test::Bytes coord;
  for (const auto& c : f.xyz) coord.f32(c[0]).f32(c[1]).f32(c[2]);
  EXPECT_EQ(moxi_test::read_file(dir.file("out/o_coord.dat")), coord.data());
  EXPECT_EQ(moxi_test::read_file(dir.file("out/o_00001_value.dat")), "");
  // Nodes, elements, element type, ..., and 0 value kinds.
  const auto head = moxi_test::as_i32(moxi_test::read_file(dir.file("out/o.mxv")));
  ASSERT_GE(head.size(), 6u);
  EXPECT_EQ(head[0], 12);
  EXPECT_EQ(head[1], 2);
  EXPECT_EQ(head[5], 0);
}

TEST(UcdBinaryRegression, ElementValuesOfAMeshWithoutElements) {
  // Twelve nodes, no elements, no node components and one element
  // component of vector length 2 in columns (datatype 2): its two records
  // are empty, and reading them once formed column pointers from the
  // missing element value table.
  File f = two_hexahedra();
  f.markers = true;
  f.elemids.clear();
  f.materials.clear();
  f.types.clear();
  f.conns.clear();
  f.elem.datatype = 2;
  f.elem.comps = {{"rho", "kg", 2, 0, 0.0f}};
  moxi_test::TempDir dir;
  moxi_test::RunResult r = convert_one(dir, f);
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  EXPECT_EQ(moxi_test::err_of(dir.path()), "");
  const auto head = moxi_test::as_i32(moxi_test::read_file(dir.file("out/o.mxv")));
  ASSERT_GE(head.size(), 6u);
  EXPECT_EQ(head[0], 12);
  EXPECT_EQ(head[1], 0);
  EXPECT_EQ(head[5], 2);
}

TEST(UcdBinaryRegression, MixedMeshWithAComponentOfVectorLengthZero) {
  // A hexahedron and a tetrahedron, converted type by type, whose only node
  // component has vector length 0: the per-type step files were once
  // written from the missing value array.
  File f = two_hexahedra();
  f.markers = true;
  f.types = {7, 4};
  f.conns = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 8};
  f.node.comps = {{"v", "m", 0, 0, 0.0f}};
  f.node.dense.assign(12, {});
  moxi_test::TempDir dir;
  moxi_test::RunResult r = convert_one(dir, f, "multi_element_type=1\n");
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  EXPECT_EQ(moxi_test::err_of(dir.path()), "");
  // One set per element type, each with its own elements and no value kinds.
  for (const char* set : {"out/07-o.mxv", "out/04-o.mxv"}) {
    const auto head = moxi_test::as_i32(moxi_test::read_file(dir.file(set)));
    ASSERT_GE(head.size(), 6u) << set;
    EXPECT_EQ(head[1], 1) << set;
    EXPECT_EQ(head[5], 0) << set;
  }
}
