// End to end: inputs of a single cell type (structured grids, STL
// surfaces) through the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

TEST(StructuredEndToEnd, MultiElementTypeHasNoEffectOnAFieldGrid) {
  // The same 3x3x3 field grid converted with and without
  // multi_element_type: identical files, no type-by-type passes.
  std::vector<std::string> listings[2];
  std::vector<std::string> contents[2];
  // multi is both the parameter's value and the index under which the run's results are kept.
  for (int multi = 0; multi < 2; ++multi) {
    TempDir dir;
    for (const char* n : {"uniform3.fld", "uniform3_values.txt"})
      write_file(dir.file(n), read_file(source_path(std::string("input/field/fixtures/") + n)));
    write_file(dir.file("run.param"),
               "field_file=uniform3.fld\nout_dir=out\nout_prefix=u\nn_layer=1\nend_step=1\n"
               "multi_element_type=" +
                   std::to_string(multi) + "\n");
    ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
    RunResult r = run_filter(dir.path(), "run.param");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    // A type-by-type run would print its lines of absent types here, so empty output shows that no
    // such pass took place.
    EXPECT_EQ(r.out, "");
    listings[multi] = list_dir(dir.file("out"));
    // Contents are collected in listing order, so equal listings mean that equal positions hold
    // the same file.
    for (const std::string& f : listings[multi]) contents[multi].push_back(read_file(dir.file("out/" + f)));
  }
  // Information and kinds files, geometry, steps 0 and 1.
  EXPECT_EQ(listings[0].size(), 2u + 2u * 8u + 2u * 2u * 8u);
  // The size check above expects 2 + 16 + 32 = 50 files, which also keeps two empty listings from
  // passing as equal.
  EXPECT_EQ(listings[1], listings[0]);
  EXPECT_EQ(contents[1], contents[0]);
}

// The same comparison for a surface mesh written with file_type=2. The two runs may not differ in
// names or in the bytes of the files collected below.
TEST(StructuredEndToEnd, MultiElementTypeHasNoEffectOnAnStlSurface) {
  std::vector<std::string> contents[2];
  for (int multi = 0; multi < 2; ++multi) {
    TempDir dir;
    write_file(dir.file("run.param"), "in_dir=" + source_path("input/stl/fixtures") +
                                          "\nstl_ascii_file=two_facets.stl\nout_dir=out\nout_prefix=s\nfile_type=2\n"
                                          "multi_element_type=" +
                                          std::to_string(multi) + "\n");
    ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
    RunResult r = run_filter(dir.path(), "run.param");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    EXPECT_EQ(r.out, "");
    // Checked in both runs: the names carry no type code in front, and the single step is numbered
    // 0.
    EXPECT_EQ(list_dir(dir.file("out")),
              (std::vector<std::string>{"s.kinds.json", "s.mxv", "s_00000_value.dat", "s_connect.dat", "s_coord.dat"}));
    // The kinds file is checked by its name above; the other four are compared byte by byte.
    for (const char* f : {"s.mxv", "s_00000_value.dat", "s_connect.dat", "s_coord.dat"})
      contents[multi].push_back(read_file(dir.file(std::string("out/") + f)));
  }
  EXPECT_EQ(contents[1], contents[0]);
}

TEST(StructuredEndToEnd, SubVolumeBoxOfNegativeCoordinates) {
  // A 2x2x2 uniform grid over (-3,-3,-3)-(-1,-1,-1): the sub-volume's box
  // in the information file is that of its nodes, maxima -1 included.
  TempDir dir;
  write_file(dir.file("neg.fld"),
             "# 2x2x2 uniform grid, all coordinates negative\nndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=3\n"
             "veclen=1\ndata=float\nfield=uniform\nmin_ext=-3 -3 -3\nmax_ext= -1 -1 -1\n");
  // Builds the binary value file: text records of 80 bytes, an integer 8, another text record,
  // then one float per node.
  Bytes values;
  values.text("values", 80).text("", 80).i32(8).text("", 80);
  // The values 0 to 7 give the range that closes the expected information file.
  for (int n = 0; n < 8; ++n) values.f32(static_cast<float>(n));
  // The name is in_prefix, the step number printed with format, and in_suffix: val, 1, .dat.
  write_file(dir.file("val1.dat"), values.data());
  // Output goes into the run directory itself, so no out directory is needed.
  write_file(dir.file("run.param"), "in_dir=" + dir.path() + "\nout_dir=" + dir.path() +
                                        "\nfield_file=neg.fld\nout_prefix=n\nin_prefix=val\nin_suffix=.dat\n"
                                        "format=%d\nstart_step=1\nend_step=1\n");
  ASSERT_EQ(run_filter(dir.path(), "run.param").status, 0) << err_of(dir.path());
  Bytes mxv;
  // The expected file is 100 bytes, 60 from this line and 40 from the next. The box appears in
  // both parts. With every coordinate below zero, a maximum that started from 0 would stay at 0
  // instead of reaching -1.
  mxv.i32(8).i32(1).i32(7).i32(0).i32(0).i32(1).i32(1).i32(1).i32(1).f32s({-3, -3, -3, -1, -1, -1});
  // The sub-volume's record: 8 nodes, 1 cell, its box, then the smallest and largest value.
  mxv.i32(8).i32(1).f32s({-3, -3, -3, -1, -1, -1}).f32s({0, 7});
  EXPECT_EQ(read_file(dir.file("n.mxv")), mxv.data());
}
