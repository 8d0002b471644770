// UCD binary step sets converted end to end by the real executable: output
// bytes of a one-sub-volume conversion, marker conventions and node layouts
// giving identical output, and refused step files failing the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "ucd_binary_fixture.h"

using namespace ucdfix;
using moxi_test::Bytes;

namespace {

// Three steps of the two hexahedra with one node scalar and one element
// scalar: step 1 carries the geometry, step 2 header and data only, step 3
// the geometry again (same size as step 1) with every node moved by +1 in z.
std::vector<File> three_steps(bool markers, int desctype, int datatype = 1) {
  std::vector<File> steps;
  for (int s = 1; s <= 3; ++s) {
    File f = two_hexahedra();
    f.markers = markers;
    f.desctype = desctype;
    f.stepno = s;
    f.time = 0.25f * s;
    f.geometry = s != 2;
    if (s == 3)
      for (auto& c : f.xyz) c[2] += 1.0f;
    f.node.datatype = f.elem.datatype = datatype;
    f.node.comps = {{"temp", "K", 1, 0, 0.0f}};
    for (int j = 0; j < 12; ++j) f.node.dense.push_back({float(100 * s + j)});
    f.elem.comps = {{"rho", "kg", 1, 0, 0.0f}};
    f.elem.dense = {{float(s)}, {float(s + 2)}};
    steps.push_back(f);
  }
  return steps;
}

// Writes the step files into `dir`/in and converts them into `dir`/out.
moxi_test::RunResult convert(const moxi_test::TempDir& dir, const std::vector<File>& steps,
                             const std::string& extra = "") {
  mkdir(dir.file("in").c_str(), 0755);
  mkdir(dir.file("out").c_str(), 0755);
  for (size_t i = 0; i < steps.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "in/case%05zu.inp", i + 1);
    moxi_test::write_file(dir.file(name), build(steps[i]));
  }
  moxi_test::write_file(dir.file("p.txt"),
                        "in_dir=in\nin_prefix=case\nin_suffix=.inp\nout_dir=out\nout_prefix=res\n"
                        "start_step=1\nend_step=3\nn_layer=0\nfile_type=0\n" +
                            extra);
  return moxi_test::run_filter(dir.path(), "p.txt");
}

// Fifteen twenty-node hexahedra, apart from each other along x, whose node
// ids leave gaps (element e's nodes are 100 (e + 1) + 1 ...): the node
// block is large against the little that follows it (no node data, two
// element scalars), so a size check that counted one record per node in
// the four-array layout would find the file short.
std::vector<File> quadratic_steps(bool markers, int desctype) {
  static const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  static const int edge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  File g;
  g.markers = markers;
  g.desctype = desctype;
  for (int e = 0; e < 15; ++e) {
    for (int k = 0; k < 20; ++k) {
      const int* a = corner[k < 8 ? k : edge[k - 8][0]];
      const int* b = corner[k < 8 ? k : edge[k - 8][1]];
      g.ids.push_back(100 * (e + 1) + k + 1);
      g.xyz.push_back(
          {2.0f * float(e) + 0.5f * float(a[0] + b[0]), 0.5f * float(a[1] + b[1]), 0.5f * float(a[2] + b[2])});
      g.conns.push_back(100 * (e + 1) + k + 1);
    }
    g.elemids.push_back(e + 1);
    g.materials.push_back(1);
    g.types.push_back(14);
  }
  g.elem.comps = {{"p", "Pa", 1, 0, 0.0f}, {"q", "Pa", 1, 0, 0.0f}};
  std::vector<File> steps;
  for (int s = 1; s <= 3; ++s) {
    File f = g;
    f.stepno = s;
    f.geometry = s != 2;
    for (int e = 0; e < 15; ++e) f.elem.dense.push_back({float(s * e), float(-e)});
    steps.push_back(f);
  }
  return steps;
}
}  // namespace

// All output files of a run, by name.
std::vector<std::pair<std::string, std::string>> outputs(const moxi_test::TempDir& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& n : moxi_test::list_dir(dir.file("out")))
    files.emplace_back(n, moxi_test::read_file(dir.file("out/" + n)));
  return files;
}

TEST(ConvertUcdbin, OneSubvolumeOutputBytes) {
  moxi_test::TempDir dir;
  auto r = convert(dir, three_steps(false, 1));
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  EXPECT_EQ(moxi_test::err_of(dir.path()), "");

  // Coordinates of step 1's geometry, node by node.
  Bytes coord;
  for (int j = 0; j < 12; ++j) coord.f32(float(j % 3)).f32(float((j / 3) % 2)).f32(float(j / 6));
  EXPECT_EQ(moxi_test::read_file(dir.file("out/res_0000001_0000001_coord.dat")), coord.data());
  // Connections as 0-based local node numbers.
  Bytes connect;
  for (int c : two_hexahedra().conns) connect.i32(c - 1);
  EXPECT_EQ(moxi_test::read_file(dir.file("out/res_0000001_0000001_connect.dat")), connect.data());

  // Values kind by kind: the node scalar, then the element scalar averaged
  // onto the nodes (elements carry s and s + 2, the shared face s + 1).
  for (int s = 1; s <= 3; ++s) {
    Bytes values;
    for (int j = 0; j < 12; ++j) values.f32(float(100 * s + j));
    for (int j = 0; j < 12; ++j) values.f32(float(s + j % 3));
    char name[64];
    std::snprintf(name, sizeof name, "out/res_%05d_0000001_0000001_value.dat", s);
    EXPECT_EQ(moxi_test::read_file(dir.file(name)), values.data()) << name;
  }

  // Information file: sizes, type, kinds, steps, and the ranges of every
  // step and kind at its end.
  const std::string mxv = moxi_test::read_file(dir.file("out/res.mxv"));
  ASSERT_EQ(mxv.size(), 60u + 32u + 8u * 2u * 3u);
  const auto head = moxi_test::as_i32(mxv.substr(0, 36));
  EXPECT_EQ(head[0], 12);
  EXPECT_EQ(head[1], 2);
  EXPECT_EQ(head[2], 7);
  EXPECT_EQ(head[5], 2);
  EXPECT_EQ(head[6], 1);
  EXPECT_EQ(head[7], 3);
  EXPECT_EQ(head[8], 1);
  EXPECT_EQ(moxi_test::as_f32(mxv.substr(36, 24)), (std::vector<float>{0, 0, 0, 2, 1, 1}));
  EXPECT_EQ(moxi_test::as_f32(mxv.substr(mxv.size() - 48)),
            (std::vector<float>{100, 111, 1, 3, 200, 211, 2, 4, 300, 311, 3, 5}));

  const std::string zorml = moxi_test::read_file(dir.file("out/res_00002_0000001_0000001.zorml"));
  EXPECT_NE(zorml.find("cell_type=\"hexahedra\""), std::string::npos) << zorml;
  EXPECT_NE(zorml.find("<Value veclen=\"2\">"), std::string::npos) << zorml;
}

TEST(ConvertUcdbin, MarkersLayoutsAndNodeIdsGiveIdenticalOutput) {
  moxi_test::TempDir ref_dir;
  ASSERT_EQ(convert(ref_dir, three_steps(false, 1), "n_layer=1\n").status, 0) << moxi_test::err_of(ref_dir.path());
  const auto ref = outputs(ref_dir);
  ASSERT_GT(ref.size(), 10u);

  struct Variant {
    const char* what;
    bool markers;
    int desctype;
    bool ids_times_ten;
    const char* extra;
    int datatype = 1;
  };
  const Variant variants[] = {
      {"markers", true, 1, false, ""},
      {"four node arrays", false, 2, false, ""},
      {"markers, four node arrays, small pieces", true, 2, false, "blocksize=3\n"},
      {"node ids 10, 20, ...", false, 1, true, ""},
      {"kind-planar data sections", true, 1, false, "", 2},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    moxi_test::TempDir dir;
    auto steps = three_steps(v.markers, v.desctype, v.datatype);
    if (v.ids_times_ten)
      for (File& f : steps) {
        for (int& id : f.ids) id *= 10;
        for (int& c : f.conns) c *= 10;
      }
    auto r = convert(dir, steps, std::string("n_layer=1\n") + v.extra);
    ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
    EXPECT_EQ(outputs(dir), ref);
  }
}

TEST(ConvertUcdbin, FourNodeArraysWithLittleAfterThemAreRead) {
  // The geometry file of step 1 and the repeated geometry of step 3 both
  // hold 300 nodes in four arrays with record markers, 4 (1200 + 8) bytes.
  moxi_test::TempDir ref_dir, dir;
  ASSERT_EQ(convert(ref_dir, quadratic_steps(true, 1), "n_layer=1\n").status, 0) << moxi_test::err_of(ref_dir.path());
  auto r = convert(dir, quadratic_steps(true, 4), "n_layer=1\n");
  ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
  EXPECT_EQ(moxi_test::err_of(dir.path()), "");
  const auto head = moxi_test::as_i32(moxi_test::read_file(dir.file("out/res.mxv")).substr(0, 36));
  EXPECT_EQ(head[0], 300);
  EXPECT_EQ(head[1], 15);
  EXPECT_EQ(head[2], 14);
  EXPECT_EQ(outputs(dir), outputs(ref_dir));
}

TEST(ConvertUcdbin, SplitByTypeRefusesAMeshWithoutCells) {
  // Nodes and node data but no element: no type to convert by.
  std::vector<File> steps = three_steps(true, 1);
  for (File& f : steps) {
    f.elemids.clear();
    f.materials.clear();
    f.types.clear();
    f.conns.clear();
    f.elem = Section();
  }
  moxi_test::TempDir dir;
  auto r = convert(dir, steps, "multi_element_type=1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(moxi_test::err_of(dir.path())
                .find(" in/case00001.inp: the mesh has 12 nodes and no cells, so there is no element type to "
                      "convert by.\n"),
            std::string::npos)
      << moxi_test::err_of(dir.path());
  EXPECT_EQ(moxi_test::list_dir(dir.file("out")), std::vector<std::string>{});
}

TEST(ConvertUcdbin, RefusedFilesFailTheRun) {
  {  // a later step file cut short
    moxi_test::TempDir dir;
    auto steps = three_steps(true, 1);
    mkdir(dir.file("in").c_str(), 0755);
    auto r0 = convert(dir, steps);
    ASSERT_EQ(r0.status, 0);
    const std::string step2 = build(steps[1]);
    moxi_test::write_file(dir.file("in/case00002.inp"), step2.substr(0, step2.size() - 6));
    auto r = moxi_test::run_filter(dir.path(), "p.txt");
    EXPECT_EQ(r.status, 1);
    const std::string err = moxi_test::err_of(dir.path());
    EXPECT_NE(
        err.find(
            " in/case00002.inp: element value records at byte 425: 24 bytes needed, but the file ends at byte 443.\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find(" read_ucdbin_data error.\n"), std::string::npos) << err;
  }
  {  // a quadratic pyramid in the geometry file
    moxi_test::TempDir dir;
    auto steps = three_steps(false, 1);
    steps[0].types[1] = 12;
    auto r = convert(dir, steps);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(moxi_test::err_of(dir.path()), " Unkown element type : 12\n read_ucdbin_geom error.\n");
  }
  {  // a missing step file
    moxi_test::TempDir dir;
    auto steps = three_steps(false, 1);
    steps.pop_back();
    auto r = convert(dir, steps);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(moxi_test::err_of(dir.path()),
              " can not open in/case00003.inp.\n reason: No such file or directory.\n read_ucdbin_data error.\n");
  }
}

TEST(ConvertUcdbin, MixedMeshSplitByType) {
  // A hexahedron (element 1, values s) and a tetrahedron on nodes 2, 3, 6,
  // 9 (element 2, values s + 2); node 2 is shared.
  auto steps = three_steps(false, 1);
  for (File& f : steps) {
    f.types = {7, 4};
    f.conns = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 9};
  }
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep ? "temp_delete=0" : "temp_delete=1");
    moxi_test::TempDir dir;
    auto r = convert(dir, steps, keep ? "multi_element_type=1\ntemp_delete=0\n" : "multi_element_type=1\n");
    ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
    const auto names = moxi_test::list_dir(dir.file("out"));
    for (const char* inter : {"04-res00001.inp", "04-res00003.inp", "07-res00002.inp"})
      EXPECT_EQ(std::count(names.begin(), names.end(), inter), keep) << inter;

    // The tetrahedron set: its four nodes renumbered 0 to 3 in increasing
    // global order, the element data averaged over the whole mixed mesh.
    const int tet[4] = {1, 2, 5, 8};
    Bytes coord;
    for (int j : tet) coord.f32(float(j % 3)).f32(float((j / 3) % 2)).f32(float(j / 6));
    EXPECT_EQ(moxi_test::read_file(dir.file("out/04-res_0000001_0000001_coord.dat")), coord.data());
    EXPECT_EQ(moxi_test::read_file(dir.file("out/04-res_0000001_0000001_connect.dat")),
              Bytes().i32s({0, 1, 2, 3}).data());
    const int hex[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    EXPECT_EQ(moxi_test::read_file(dir.file("out/07-res_0000001_0000001_connect.dat")),
              Bytes().i32s({0, 1, 3, 2, 4, 5, 7, 6}).data());
    for (int s = 1; s <= 3; ++s) {
      Bytes v4, v7;
      for (int j : tet) v4.f32(float(100 * s + j));
      for (int j : tet) v4.f32(float(j == 1 ? s + 1 : s + 2));
      for (int j : hex) v7.f32(float(100 * s + j));
      for (int j : hex) v7.f32(float(j == 1 ? s + 1 : s));
      char name[64];
      std::snprintf(name, sizeof name, "out/04-res_%05d_0000001_0000001_value.dat", s);
      EXPECT_EQ(moxi_test::read_file(dir.file(name)), v4.data()) << name;
      std::snprintf(name, sizeof name, "out/07-res_%05d_0000001_0000001_value.dat", s);
      EXPECT_EQ(moxi_test::read_file(dir.file(name)), v7.data()) << name;
    }
  }
}

// A real single-type mesh converted straight from the control file and
// through the per-type split (written by write_ucdbin, read back by the
// binary readers) gives the same output files.
TEST(ConvertUcdbin, RealMeshThroughTheSplitMatchesTheDirectConversion) {
  const std::string text = moxi_test::read_file(moxi_test::realdata_path("ucd/out_hex_stack.inp"));
  ASSERT_FALSE(text.empty());
  // Count line "nnodes ncells nnodedata ncelldata nmodel", then the node
  // and cell lines, then the data sections.
  long long counts[4] = {};
  size_t at = 0;
  {
    const size_t end = text.find('\n');
    const char* p = text.data();
    const char* stop = text.data() + end;
    for (long long& c : counts) {
      while (p < stop && *p == ' ') ++p;
      p = std::from_chars(p, stop, c).ptr;
    }
    at = end + 1;
  }
  const size_t geom_begin = at;
  for (long long i = 0; i < counts[0] + counts[1]; ++i) at = text.find('\n', at) + 1;
  const std::string control = "1\ndata_geom\nstep1\n" + std::to_string(counts[0]) + " " + std::to_string(counts[1]) +
                              "\n" + text.substr(geom_begin, at - geom_begin) + std::to_string(counts[2]) + " " +
                              std::to_string(counts[3]) + "\n" + text.substr(at);

  std::vector<std::pair<std::string, std::string>> sets[2];
  for (int split : {0, 1}) {
    moxi_test::TempDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    moxi_test::write_file(dir.file("ctl.inp"), control);
    moxi_test::write_file(dir.file("p.txt"), std::string("ucd_inp=ctl.inp\nout_dir=out\nout_prefix=r\n") +
                                                 "start_step=1\nend_step=1\nn_layer=1\nfile_type=0\n" +
                                                 (split ? "multi_element_type=1\n" : ""));
    auto r = moxi_test::run_filter(dir.path(), "p.txt");
    ASSERT_EQ(r.status, 0) << moxi_test::err_of(dir.path());
    for (const auto& n : moxi_test::list_dir(dir.file("out"))) {
      // The split set carries the type in its prefix; its descriptors name
      // their data files with it.
      std::string name = split ? n.substr(3) : n;
      std::string bytes = moxi_test::read_file(dir.file("out/" + n));
      if (split && name.find(".zorml") != std::string::npos)
        for (size_t p; (p = bytes.find("\"07-r_")) != std::string::npos;) bytes.erase(p + 1, 3);
      sets[split].emplace_back(name, bytes);
    }
    if (split) {
      EXPECT_EQ(moxi_test::list_dir(dir.file("out"))[0].substr(0, 3), "07-");
    }
  }
  ASSERT_GT(sets[0].size(), 8u);
  EXPECT_EQ(sets[1], sets[0]);
}
