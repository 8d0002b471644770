// STL conversions through the real executable: the whole output set of a
// small surface byte for byte, refused files ending the run with status 1,
// and the real STL files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Runs moxi_filter in `dir` on a parameter file with the given input key
// and extra lines; the output goes to dir/out.
RunResult convert(const TempDir& dir, const std::string& key, const std::string& in_dir, const std::string& file,
                  const std::string& extra) {
  std::string out = dir.file("out");
  run_program("/bin/mkdir", {"-p", out}, dir.path());
  write_file(dir.file("param.txt"), key + "=" + file + "\nin_dir=" + in_dir + "\nout_dir=" + out + "\n" + extra);
  return run_filter(dir.path(), "param.txt");
}

// The descriptor of one sub-volume and step of a triangle mesh with one kind.
std::string descriptor(const std::string& value_stem, const std::string& geom_stem, int nnodes, int ncells) {
  return zorml_text("triangle", nnodes, 1, ncells, value_stem, geom_stem);
}

std::string name7(const char* fmt, int a, int b = 0, int c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

const char* kFixtures = "input/stl/fixtures";

}  // namespace

// two_facets.stl over two levels of one step each: the box (0,0,0)-(1,1,0.5)
// has its midpoints at (0.5, 0.5, 0.25); facet 0 starts at (0,0,0), octant 0,
// facet 1 at (1,0,0), octant 1. The other six sub-volumes stay empty.
TEST(StlConvert, TwoFacetsWholeOutputSet) {
  TempDir dir;
  RunResult r = convert(dir, "stl_ascii_file", source_path(kFixtures), "two_facets.stl",
                        "out_prefix=t\nn_layer=1\nstart_step=0\nend_step=1\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(err_of(dir.path()), "");
  const std::string out = dir.file("out") + "/";

  const float v = 1.1754944e-38f;
  const int nodes[8] = {3, 3, 0, 0, 0, 0, 0, 0};
  const std::vector<float> coords[2] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 1, 0.5f, 0, 1, 0}};
  std::vector<std::string> expected_names{"t.kinds.json", "t.mxv"};
  for (int s = 0; s < 8; ++s) {
    SCOPED_TRACE("sub-volume " + std::to_string(s + 1));
    std::string geom = name7("t_%07d_%07d", s + 1, 8);
    Bytes xyz, conn;
    if (s < 2) {
      xyz.f32s(coords[s]);
      conn.i32s({0, 1, 2});
    }
    EXPECT_EQ(read_file(out + geom + "_coord.dat"), xyz.data());
    EXPECT_EQ(read_file(out + geom + "_connect.dat"), conn.data());
    expected_names.push_back(geom + "_connect.dat");
    expected_names.push_back(geom + "_coord.dat");
    for (int step = 0; step <= 1; ++step) {
      std::string stem = name7("t_%05d_%07d_%07d", step, s + 1, 8);
      EXPECT_EQ(read_file(out + stem + ".zorml"), descriptor(stem, geom, nodes[s], s < 2 ? 1 : 0));
      EXPECT_EQ(read_file(out + stem + "_value.dat"), Bytes().f32s(std::vector<float>(nodes[s], v)).data());
      expected_names.push_back(stem + ".zorml");
      expected_names.push_back(stem + "_value.dat");
    }
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(list_dir(dir.file("out")), expected_names);

  Bytes mxv;
  mxv.i32s({6, 2, 2, 0, 0, 1, 0, 1, 8}).f32s({0, 0, 0, 1, 1, 0.5f});
  mxv.i32s({3, 3, 0, 0, 0, 0, 0, 0}).i32s({1, 1, 0, 0, 0, 0, 0, 0});
  // Leaf boxes by octant, min x y z then max x y z.
  mxv.f32s({0, 0, 0, 0.5f, 0.5f, 0.25f, 0.5f, 0, 0, 1, 0.5f, 0.25f});
  mxv.f32s({0.5f, 0.5f, 0, 1, 1, 0.25f, 0, 0.5f, 0, 0.5f, 1, 0.25f});
  mxv.f32s({0, 0.5f, 0.25f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 0.25f, 1, 1, 0.5f});
  mxv.f32s({0.5f, 0, 0.25f, 1, 0.5f, 0.5f, 0, 0, 0.25f, 0.5f, 0.5f, 0.5f});
  // Value ranges of the two steps: the STL step branch leaves them at their start value 0.
  mxv.f32s({0, 0, 0, 0});
  EXPECT_EQ(read_file(out + "t.mxv"), mxv.data());

  std::string log = log_of(dir.path());
  for (const char* line : {" INPUT IS STL ASCII.\n", " Preliminary facet Count :2   .\n", " Extracted 2 facets 2 .\n",
                           " INPUT IS STL.\n", " NUMBER OF FACETS: 2\n", " ENTER STL BRANCH.\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(StlConvert, RefusedFilesEndTheRunWithStatusOne) {
  struct Case {
    const char* what;
    const char* key;
    std::string bytes;
    std::string err;  // {f} for the input file
  } cases[] = {
      {"ASCII facet without endfacet", "stl_ascii_file",
       "solid s\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendsolid s\n",
       " Unexpected 'endsolid'\n"
       " ERROR: line 6 of the STL ASCII input file {f}: 'endsolid' inside the facet of line 2 (no 'endfacet').\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"
       " stl_ascii_read_geom error in filter_convert .\n"},
      {"binary file shorter than its count", "stl_bin_file",
       Bytes().text("", 80, '\0').i32(1).f32s(std::vector<float>(9, 1.f)).data(),
       " ERROR: the STL binary input file {f} is 120 bytes long, but its 1 facets need 134 bytes (the file ends "
       "inside facet 1).\n"
       " stl_bin_read_geom error in filter_convert .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in.stl"), c.bytes);
    RunResult r = convert(dir, c.key, dir.path(), "in.stl", "out_prefix=t\n");
    EXPECT_EQ(r.status, 1);
    std::string e = c.err;
    for (size_t at; (at = e.find("{f}")) != std::string::npos;) e.replace(at, 3, dir.file("in.stl"));
    EXPECT_EQ(err_of(dir.path()), e);
    EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{});
  }
}

// The real STL files convert; the information file holds three nodes per
// facet and one element per facet.
TEST(StlConvert, RealFilesConvert) {
  struct Case {
    const char* key;
    const char* file;
    int facets;
  } cases[] = {{"stl_ascii_file", "Spider_ascii.stl", 1368},
               {"stl_bin_file", "Spider_binary.stl", 1368},
               {"stl_ascii_file", "sphereWithHole.stl", 285},
               {"stl_ascii_file", "triangle_with_two_solids.stl", 2},
               {"stl_bin_file", "42400-IDGH.stl", 11036}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    RunResult r = convert(dir, c.key, realdata_path("stl"), c.file, "out_prefix=r\nn_layer=2\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    std::vector<int32_t> head = as_i32(read_file(dir.file("out/r.mxv")));
    ASSERT_GE(head.size(), 9u);
    EXPECT_EQ(head[0], 3 * c.facets);
    EXPECT_EQ(head[1], c.facets);
    EXPECT_EQ(head[2], 2);
    EXPECT_EQ(head[8], 64);
  }
}

// The ASCII and binary Spider hold the same facets in the same order, so
// their sub-volumes get the same elements and the same connection files.
TEST(StlConvert, SpiderAsciiAndBinaryGiveEqualConnections) {
  TempDir a, b;
  ASSERT_EQ(convert(a, "stl_ascii_file", realdata_path("stl"), "Spider_ascii.stl", "out_prefix=s\nn_layer=2\n").status,
            0);
  ASSERT_EQ(convert(b, "stl_bin_file", realdata_path("stl"), "Spider_binary.stl", "out_prefix=s\nn_layer=2\n").status,
            0);
  int nonempty = 0;
  for (int s = 1; s <= 64; ++s) {
    std::string name = name7("/out/s_%07d_%07d_connect.dat", s, 64);
    std::string ca = read_file(a.path() + name);
    EXPECT_EQ(ca, read_file(b.path() + name)) << name;
    if (!ca.empty()) ++nonempty;
  }
  EXPECT_GT(nonempty, 1);
}
