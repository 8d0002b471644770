// Structured readers: uniform coordinates, the binary geometry file,
// coordinate files (interleaved and general, text and binary), per-step
// value files and the step table's value files with their data types,
// strides, kept-open files and short files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "field_case.h"

using moxi_test::Bytes;

namespace {

std::array<float, 3> node(int n) {
  size_t b = static_cast<size_t>(n) * 3;
  return {m_coords.at(b), m_coords.at(b + 1), m_coords.at(b + 2)};
}

std::vector<float> component(int t) {
  std::vector<float> v;
  for (int n = 0; n < m_nnodes; ++n) v.push_back(m_values.at(static_cast<size_t>(n * m_nkinds + t)));
  return v;
}

using F3 = std::array<float, 3>;

const char* kGrid2x2 = "ndim=2\ndim1=2\ndim2=2\nnspace=2\nveclen=1\nfield=uniform\n";

}  // namespace

TEST(ReadStructGrid, UniformGrids) {
  {
    // No extents: integer coordinates 0 to 2, and the extents become the
    // index box.
    FieldCase fc;
    ASSERT_TRUE(fc.setup("ndim=3\ndim1=3\ndim2=3\ndim3=3\nfield=uniform\n"));
    ASSERT_EQ(read_struct_grid(), 0);
    EXPECT_EQ(node(0), (F3{0, 0, 0}));
    EXPECT_EQ(node(1), (F3{1, 0, 0}));
    EXPECT_EQ(node(5), (F3{2, 1, 0}));
    EXPECT_EQ(node(22), (F3{1, 1, 2}));
    EXPECT_EQ(node(26), (F3{2, 2, 2}));
    EXPECT_EQ(Fparam.max_ext, (F3{2, 2, 2}));
    EXPECT_EQ(fc.log().find("read geom data"), std::string::npos);  // uniform grids log nothing
  }
  {
    // Extents (0,0,0)-(1,2,4): spacing 0.5, 1 and 2.
    FieldCase fc;
    ASSERT_TRUE(fc.setup("ndim=3\ndim1=3\ndim2=3\ndim3=3\nfield=uniform\nmin_ext=0 0 0\nmax_ext= 1 2 4\n"));
    ASSERT_EQ(read_struct_grid(), 0);
    EXPECT_EQ(node(1), (F3{0.5f, 0, 0}));
    EXPECT_EQ(node(3), (F3{0, 1, 0}));
    EXPECT_EQ(node(9), (F3{0, 0, 2}));
    EXPECT_EQ(node(26), (F3{1, 2, 4}));
  }
  {
    // 2-D: z is 0 for every node, even with a z extent.
    FieldCase fc;
    ASSERT_TRUE(fc.setup("ndim=2\ndim1=2\ndim2=3\nfield=uniform\nmin_ext=5 1 7\nmax_ext= 9 3 8\n"));
    ASSERT_EQ(read_struct_grid(), 0);
    EXPECT_EQ(node(0), (F3{5, 1, 0}));
    EXPECT_EQ(node(1), (F3{9, 1, 0}));
    EXPECT_EQ(node(2), (F3{5, 2, 0}));
    EXPECT_EQ(node(5), (F3{9, 3, 0}));
  }
  {
    // A single node along an axis sits at min_ext.
    FieldCase fc;
    ASSERT_TRUE(fc.setup("ndim=3\ndim1=1\ndim2=3\ndim3=2\nfield=uniform\nmin_ext=5 1 7\nmax_ext= 9 3 8\n"));
    ASSERT_EQ(read_struct_grid(), 0);
    EXPECT_EQ(node(0), (F3{5, 1, 7}));
    EXPECT_EQ(node(2), (F3{5, 3, 7}));
    EXPECT_EQ(node(3), (F3{5, 1, 8}));
  }
}

TEST(ReadStructGrid, InterleavedAndGeneralBinaryPathsAgree) {
  // A 2x2x2 irregular grid whose x, y, z float triples sit in one file.
  Bytes xyz;
  std::vector<F3> expect;
  for (int n = 0; n < 8; ++n) {
    F3 p{0.25f * n, -1.5f * n, 10.f + n};
    expect.push_back(p);
    xyz.f32(p[0]).f32(p[1]).f32(p[2]);
  }
  auto run = [&](const char* ftype) {
    FieldCase fc;
    fc.write("xyz.bin", xyz.data());
    std::string t = "ndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=3\nveclen=1\ndata=float\nfield=irregular\n";
    for (int e = 0; e < 3; ++e)
      t += "coord " + std::to_string(e + 1) + " file=xyz.bin filetype=" + ftype + " skip=" + std::to_string(4 * e) +
           " stride=3\n";
    EXPECT_TRUE(fc.setup(t));
    EXPECT_EQ(read_struct_grid(), 0) << fc.err();
    std::vector<F3> got;
    for (int n = 0; n < 8; ++n) got.push_back(node(n));
    EXPECT_EQ(m_max[2], 17.f);
    EXPECT_EQ(m_min[1], -10.5f);
    EXPECT_NE(fc.log().find(" |||| read geom data end.\n"), std::string::npos);
    return got;
  };
  EXPECT_EQ(run("binary"), expect);  // interleaved fast path
  EXPECT_EQ(run("raw"), expect);     // general strided path
}

TEST(ReadStructGrid, RectilinearTextFilesXFastest) {
  FieldCase fc;
  fc.write("x.txt", "0 1.5\n3\t4.5\n");
  fc.write("y.txt", "header line\n-1 -2 -3\n");
  fc.write("z.txt", "7\n8\n");
  ASSERT_TRUE(
      fc.setup("ndim=3\ndim1=4\ndim2=3\ndim3=2\nnspace=3\nveclen=1\nfield=rectilinear\n"
               "coord 1 file=x.txt filetype=\"ascii\"\ncoord 2 file=y.txt filetype=\"ascii\" skip=1\n"
               "coord 3 file=z.txt filetype=\"ascii\"\n"));
  ASSERT_EQ(read_struct_grid(), 0) << fc.err();
  ASSERT_EQ(m_nnodes, 24);
  EXPECT_EQ(node(0), (F3{0, -1, 7}));
  EXPECT_EQ(node(1), (F3{1.5f, -1, 7}));
  EXPECT_EQ(node(3), (F3{4.5f, -1, 7}));
  EXPECT_EQ(node(4), (F3{0, -2, 7}));
  EXPECT_EQ(node(12), (F3{0, -1, 8}));
  EXPECT_EQ(node(23), (F3{4.5f, -3, 8}));
  EXPECT_EQ((F3{m_min[0], m_min[1], m_min[2]}), (F3{0, -3, 7}));
  EXPECT_EQ((F3{m_max[0], m_max[1], m_max[2]}), (F3{4.5f, -1, 8}));
  EXPECT_NE(fc.log().find("  max ->     4.50,    -1.00,     8.00\n"), std::string::npos);
}

TEST(ReadStructGrid, BinaryCoordinateFiles) {
  const char* head = "ndim=3\ndim1=3\ndim2=2\ndim3=2\nnspace=2\nveclen=1\nfield=rectilinear\n";
  {
    // Rectilinear axes need only their own dimension's values; data types
    // convert (short x, skip past a 2-byte header); z, given by no file, is 0
    // even where an earlier placement left index coordinates.
    FieldCase fc;
    fc.write("x.bin", Bytes().u8(0xff).u8(0xff).str(std::string("\x05\x00\xfb\xff\x10\x00", 6)).data());
    fc.write("y.bin", Bytes().u8(0xfe).u8(0xff).u8(3).u8(0).data());
    ASSERT_TRUE(fc.setup(std::string(head) + "data=short\ncoord 1 file=x.bin skip=2\ncoord 2 file=y.bin\n"));
    for (float& c : m_coords) c = 9.f;
    ASSERT_EQ(read_struct_grid(), 0) << fc.err();
    EXPECT_EQ(node(0), (F3{5, -2, 0}));
    EXPECT_EQ(node(2), (F3{16, -2, 0}));
    EXPECT_EQ(node(4), (F3{-5, 3, 0}));
  }
  {
    // A binary coordinate file with fewer values than its axis is refused.
    FieldCase fc;
    fc.write("x.bin", Bytes().f32(1).f32(2).data());
    fc.write("y.bin", Bytes().f32(1).f32(2).data());
    ASSERT_TRUE(fc.setup(std::string(head) + "data=float\ncoord 1 file=x.bin\ncoord 2 file=y.bin\n"));
    EXPECT_EQ(read_struct_grid(), 255);
    std::string err = fc.err();
    EXPECT_NE(err.find(" read error 2 != 3 .\n"), std::string::npos) << err;
    EXPECT_NE(err.find("x.bin ends after 2 of its 3 values"), std::string::npos) << err;
    EXPECT_NE(err.find(" filter_binary error.\n"), std::string::npos);
  }
  {
    // Irregular grids need m_nnodes values from every file, here with
    // stride 2 (13 floats hold 7 values at stride 2, not 8).
    FieldCase fc;
    Bytes x;
    for (int i = 0; i < 13; ++i) x.f32(static_cast<float>(i));
    fc.write("x.bin", x.data());
    fc.write("y.bin", x.data());
    ASSERT_TRUE(
        fc.setup("ndim=3\ndim1=4\ndim2=2\ndim3=1\nnspace=2\nveclen=1\nfield=irregular\ndata=float\n"
                 "coord 1 file=x.bin stride=2\ncoord 2 file=y.bin skip=4 stride=1\n"));
    EXPECT_EQ(read_struct_grid(), 255);
    EXPECT_NE(fc.err().find(" read error 7 != 8 .\n"), std::string::npos) << fc.err();
  }
  {
    // An unknown coordinate data word ("integer" is a value file word) is
    // refused.
    FieldCase fc;
    fc.write("x.bin", Bytes().i32(1).i32(2).i32(3).data());
    ASSERT_TRUE(fc.setup(std::string(head) + "data=integer\ncoord 1 file=x.bin\ncoord 2 file=x.bin\n"));
    EXPECT_EQ(read_struct_grid(), 255);
    EXPECT_NE(fc.err().find("data type \"integer\" is not one of byte, short, int, float, double"), std::string::npos);
  }
  {
    FieldCase fc;
    ASSERT_TRUE(fc.setup(std::string(head) + "coord 1 file=absent.bin\n"));
    EXPECT_EQ(read_struct_grid(), 255);
    EXPECT_NE(fc.err().find(" can not open " + fc.dir.file("absent.bin") + ".\n"), std::string::npos);
  }
}

TEST(ReadStructGrid, GeometryFile) {
  // 3x2x1 grid; the title record holds "cube" and I J K say 2 x 1 x 1, so
  // the box covers only the first two nodes.
  Bytes g;
  g.text("", 80).text("", 80).text(std::string("cube") + '\0', 80, 'x').text("", 80).text("", 80).text("", 80);
  g.i32(0).text("", 80).text("", 80).i32(2).i32(1).i32(1);
  g.f32s({1, 2, 30, 4, 5, 6}).f32s({-1, -2, -3, -4, -5, -6}).f32s({0, 0.5f, 0, 0, 0, 9});
  FieldCase fc;
  fc.write("grid.geom", g.data());
  Fparam.geom_file = "grid.geom";
  ASSERT_TRUE(fc.setup("ndim=3\ndim1=3\ndim2=2\ndim3=1\nveclen=1\nfield=irregular\n"));
  m_ids.assign(6, 0);
  ASSERT_EQ(read_struct_grid(), 0) << fc.err();
  EXPECT_STREQ(m_title, "cube");
  EXPECT_EQ(node(2), (F3{30, -3, 0}));
  EXPECT_EQ(node(5), (F3{6, -6, 9}));
  EXPECT_EQ(m_ids, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ((F3{m_max[0], m_max[1], m_max[2]}), (F3{2, -1, 0.5f}));
  EXPECT_EQ((F3{m_min[0], m_min[1], m_min[2]}), (F3{1, -2, 0}));

  // One float short of the z array.
  fc.write("grid.geom", g.data().substr(0, g.size() - 4));
  EXPECT_EQ(read_struct_grid(), 255);
  EXPECT_NE(fc.err().find(" read error 5 != 6 .\n"), std::string::npos);
}

TEST(ReadStepfValues, TextStrideOffsetAndShortFile) {
  {
    // Stride 2 after passing one number: the 2nd, 4th, 6th, 8th numbers.
    FieldCase fc;
    fc.write("v.txt", "# two header lines\n# here\n10 11 12\n13\t14 15 16 17 18\n");
    ASSERT_TRUE(
        fc.setup(std::string(kGrid2x2) + "variable 1 file=v.txt filetype=\"ascii\" skip=2 offset=1 stride=2\n"));
    ASSERT_EQ(read_variables_per_step(0), 0) << fc.err();
    EXPECT_EQ(component(0), (std::vector<float>{11, 13, 15, 17}));
    EXPECT_EQ(m_value_min[0], 11.f);
    EXPECT_EQ(m_value_max[0], 17.f);
  }
  {
    // A text file one value short: the missing value is 0.
    FieldCase fc;
    fc.write("v.txt", "5 6 7\n");
    ASSERT_TRUE(fc.setup(std::string(kGrid2x2) + "variable 1 file=v.txt filetype=\"ascii\"\n"));
    m_values.assign(4, 99.f);
    ASSERT_EQ(read_variables_per_step(0), 0) << fc.err();
    EXPECT_EQ(component(0), (std::vector<float>{5, 6, 7, 0}));
    EXPECT_EQ(m_value_min[0], 0.f);
  }
  {
    // Text errors: the file ends while skipping lines; a word that is not a
    // number.
    FieldCase fc;
    fc.write("v.txt", "1 2 3 4\n");
    fc.write("w.txt", "1 2 x3 4\n");
    ASSERT_TRUE(
        fc.setup("ndim=2\ndim1=2\ndim2=2\nveclen=2\nvariable 1 file=v.txt filetype=\"ascii\" skip=3\n"
                 "variable 2 file=w.txt filetype=\"ascii\"\n"));
    EXPECT_EQ(read_variables_per_step(0), 255);
    EXPECT_NE(fc.err().find(" can not open " + fc.dir.file("v.txt") + ".\n"), std::string::npos);
    Fparam.stepf[0].value[0].skip = 0;
    EXPECT_EQ(read_variables_per_step(0), 255);
    EXPECT_NE(fc.err().find("w.txt line 1: expected a number, found \"x3\".\n"), std::string::npos) << fc.err();
  }
}

TEST(ReadStepfValues, KeptOpenFileContinuesAcrossSteps) {
  // Three steps name one binary file with close=0; each step reads on where
  // the previous one stopped, after its own 4-byte skip.
  Bytes v;
  for (int s = 0; s < 3; ++s) {
    v.i32(-1);
    for (int n = 0; n < 4; ++n) v.f32(static_cast<float>(10 * s + n));
  }
  FieldCase fc;
  fc.write("all.bin", v.data());
  std::string t = std::string(kGrid2x2) + "data=float\n";
  for (int s = 0; s < 3; ++s) t += "variable 1 file=all.bin skip=4 close=0\nEOT\n";
  ASSERT_TRUE(fc.setup(t, 5, 7));
  for (int step = 5; step <= 7; ++step) {
    ASSERT_EQ(read_variables_per_step(step), 0) << fc.err();
    int s = step - 5;
    EXPECT_EQ(component(0), (std::vector<float>{10.f * s, 10.f * s + 1, 10.f * s + 2, 10.f * s + 3}));
    EXPECT_EQ(m_value_min[static_cast<size_t>(s)], 10.f * s);
    EXPECT_EQ(m_value_max[static_cast<size_t>(s)], 10.f * s + 3);
  }
}

TEST(ReadStepfValues, DataTypesAndShortBinaryFiles) {
  struct Case {
    const char* data;
    std::string bytes;
    int result;
    std::vector<float> values;
    const char* message;
  } cases[] = {
      {"integer", Bytes().i32s({-7, 0, 100000, 3}).data(), 0, {-7, 0, 100000, 3}, ""},
      {"byte", Bytes().u8(0x80).u8(1).u8(0x7f).u8(0xff).data(), 0, {-128, 1, 127, -1}, ""},
      {"short", Bytes().i32(0x7fff8000).i32(0x0002ffff).data(), 0, {-32768, 32767, -1, 2}, ""},
      {"double", Bytes().f64(0.1).f64(-2.5).f64(1e300).f64(4).data(), 0, {0.1f, -2.5f, INFINITY, 4}, ""},
      // "int" names no value type: nothing is read.
      {"int", Bytes().i32s({1, 2, 3, 4}).data(), 255, {}, " read error 0 != 4 .\n"},
      // One value short.
      {"float", Bytes().f32s({1, 2, 3}).data(), 255, {}, " read error 3 != 4 .\n"},
  };
  for (const Case& c : cases) {
    FieldCase fc;
    fc.write("v.bin", c.bytes);
    ASSERT_TRUE(fc.setup(std::string(kGrid2x2) + "data=" + c.data + "\nvariable 1 file=v.bin\n"));
    ASSERT_EQ(read_variables_per_step(0), c.result) << c.data << fc.err();
    if (c.result == 0)
      EXPECT_EQ(component(0), c.values) << c.data;
    else
      EXPECT_NE(fc.err().find(c.message), std::string::npos) << c.data << fc.err();
  }
}

TEST(ReadStepfValues, ComponentsInterleaveAndMissingFiles) {
  {
    // Two components land node-major in m_values.
    FieldCase fc;
    fc.write("a.bin", Bytes().f32s({1, 2, 3, 4}).data());
    fc.write("b.txt", "-1 -2 -3 -4\n");
    ASSERT_TRUE(
        fc.setup("ndim=2\ndim1=2\ndim2=2\nveclen=2\ndata=float\nvariable 1 file=a.bin\n"
                 "variable 2 file=b.txt filetype=\"ascii\"\n"));
    ASSERT_EQ(read_variables_per_step(0), 0) << fc.err();
    EXPECT_EQ(m_values, (std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4}));
    EXPECT_EQ(m_value_min, (std::vector<float>{1, -4}));
    EXPECT_EQ(m_value_max, (std::vector<float>{4, -1}));
  }
  {
    // A step the file names no value file for.
    FieldCase fc;
    ASSERT_TRUE(fc.setup("nstep=2\n" + std::string(kGrid2x2) + "data=float\nvariable 1 file=a.bin\nEOT\n", 0, 1));
    fc.write("a.bin", Bytes().f32s({1, 2, 3, 4}).data());
    ASSERT_EQ(read_variables_per_step(0), 0);
    EXPECT_EQ(read_variables_per_step(1), 255);
    EXPECT_NE(fc.err().find("names no file for value 1 of step index 1"), std::string::npos) << fc.err();
  }
}

TEST(ReadStepValueFile, PrefixFiles) {
  FieldCase fc;
  Fparam.in_prefix = "val_";
  Fparam.in_suffix = ".bin";
  Fparam.format = "%03d";
  ASSERT_TRUE(fc.setup(kGrid2x2, 3, 4));
  Bytes file;
  file.text("title", 80).text("", 80).i32(1).text("", 80).f32s({2, -8, 6, 0.5f});
  fc.write("val_003.bin", file.data());
  ASSERT_EQ(read_variables_per_step(3), 0) << fc.err();
  EXPECT_EQ(m_values, (std::vector<float>{2, -8, 6, 0.5f}));
  EXPECT_EQ(m_step_str, "003");
  EXPECT_EQ(m_value_min[0], -8.f);
  EXPECT_EQ(m_value_max[0], 6.f);

  fc.write("val_004.bin", file.data().substr(0, file.size() - 4));
  EXPECT_EQ(read_variables_per_step(4), 255);
  EXPECT_NE(fc.err().find(" read error 3 != 4 .\n"), std::string::npos);
  EXPECT_EQ(read_step_value_file(5), 255);
  EXPECT_NE(fc.err().find(" can not open " + fc.dir.file("val_005.bin") + ".\n"), std::string::npos);
}

TEST(ReadStructGrid, SecondReadKeepsTheGridUntilTheMeshIsReplaced) {
  Bytes g;
  for (int i = 0; i < 6; ++i) g.text("", 80);
  g.i32(0).text("", 80).text("", 80).i32(3).i32(2).i32(1);
  g.f32s({1, 2, 3, 4, 5, 6}).f32s({0, 0, 0, 1, 1, 1}).f32s({0, 0, 0, 0, 0, 0});
  FieldCase fc;
  fc.write("grid.geom", g.data());
  Fparam.geom_file = "grid.geom";
  ASSERT_TRUE(fc.setup("ndim=3\ndim1=3\ndim2=2\ndim3=1\nveclen=1\nfield=irregular\n"));
  ASSERT_EQ(read_struct_grid(), 0) << fc.err();
  // A mark the file does not hold shows whether the second read repeats
  // the first.
  m_coords[0] = 99;
  ASSERT_EQ(read_struct_grid_again(), 0) << fc.err();
  EXPECT_EQ(m_coords[0], 99);
  // The same array, refilled in place by a reader: the grid is read anew
  // although the array's address and size are those of the first read.
  const float* before = m_coords.data();
  mesh_replaced();
  ASSERT_EQ(read_struct_grid_again(), 0) << fc.err();
  EXPECT_EQ(m_coords.data(), before);
  EXPECT_EQ(node(0), (F3{1, 0, 0}));
}
