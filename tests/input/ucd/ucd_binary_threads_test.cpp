// UCD binary step sets converted with one thread and with several threads
// cut into many small chunks: every output, log and error file must be the
// same bytes, in every node layout, marker convention and data section
// datatype, and on the refused files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "ucd_binary_fixture.h"

using namespace ucdfix;
using moxi_test::Bytes;

namespace {

constexpr int NX = 3, NY = 2, NZ = 2;  // hexahedra per axis
constexpr int PX = NX + 1, PY = NY + 1, PZ = NZ + 1;
constexpr int kNodes = PX * PY * PZ;  // 36
constexpr int kCells = NX * NY * NZ;  // 12
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 3 x 2 x 2 block of unit hexahedra, nodes numbered x fastest, with
// three node components and one element component whose values are laid
// out to show how the value ranges treat NaN, -0 and null values:
//   temp (nullflag 0): node 5 is -0, node 20 is +0, node 10 NaN, the rest
//                      100 s + j; minimum -0 (the first of the equal
//                      extremes), maximum 100 s + 35
//   vel (3 kinds, nullflag 1, null -1): x is null on the even nodes and
//                      j - 10 on the odd ones; y is NaN on node 0 and j
//                      elsewhere; z is null everywhere
//   p (nullflag 0):    NaN on node 0, so its range stays NaN
//   rho (element, nullflag 1, null 0): element e carries e, null on the
//                      elements 3 and 8
File grid_step(int s, bool markers, int desctype, int datatype) {
  File f;
  f.markers = markers;
  f.desctype = desctype;
  f.stepno = s;
  f.time = 0.5f * s;
  f.geometry = s != 2;
  f.title = "grid";
  for (int k = 0; k < PZ; ++k)
    for (int j = 0; j < PY; ++j)
      for (int i = 0; i < PX; ++i) {
        f.ids.push_back(int(f.ids.size()) + 1);
        f.xyz.push_back({float(i), float(j), float(k) + (s == 3 ? 0.5f : 0.0f)});
      }
  for (int k = 0; k < NZ; ++k)
    for (int j = 0; j < NY; ++j)
      for (int i = 0; i < NX; ++i) {
        const int a = 1 + i + PX * j + PX * PY * k, up = PX * PY;
        f.conns.insert(f.conns.end(), {a, a + 1, a + 1 + PX, a + PX, a + up, a + up + 1, a + up + 1 + PX, a + up + PX});
        f.elemids.push_back(int(f.elemids.size()) + 1);
        f.materials.push_back(1 + int(f.materials.size()) % 3);
        f.types.push_back(7);
      }
  f.node.datatype = f.elem.datatype = datatype;
  f.node.comps = {{"temp", "K", 1, 0, 0.0f}, {"vel", "m/s", 3, 1, -1.0f}, {"p", "Pa", 1, 0, 0.0f}};
  for (int j = 0; j < kNodes; ++j) {
    float temp = float(100 * s + j);
    if (j == 5) temp = -0.0f;
    if (j == 20) temp = 0.0f;
    if (j == 10) temp = kNaN;
    f.node.dense.push_back(
        {temp, j % 2 ? float(j - 10) : -1.0f, j == 0 ? kNaN : float(j), -1.0f, j == 0 ? kNaN : float(s * j)});
  }
  f.elem.comps = {{"rho", "kg", 1, 1, 0.0f}};
  for (int e = 1; e <= kCells; ++e) f.elem.dense.push_back({e == 3 || e == 8 ? 0.0f : float(e)});
  return f;
}

std::vector<File> grid_steps(bool markers, int desctype, int datatype) {
  std::vector<File> steps;
  for (int s = 1; s <= 3; ++s) steps.push_back(grid_step(s, markers, desctype, datatype));
  return steps;
}

struct RunFiles {
  int status = -1;
  std::vector<std::pair<std::string, std::string>> files;  // output files, then log and error
};

// Writes the step files into a new directory, converts them with the given
// environment and returns everything the run left.
RunFiles convert(const std::vector<std::string>& steps, const std::vector<std::string>& env, const std::string& extra,
                 const std::string& blocked = "") {
  moxi_test::TempDir dir;
  mkdir(dir.file("in").c_str(), 0755);
  mkdir(dir.file("out").c_str(), 0755);
  // An output file that folders at its names keep from being created.
  if (!blocked.empty()) moxi_test::block_output(dir.file("out/" + blocked));
  for (size_t i = 0; i < steps.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "in/case%05zu.inp", i + 1);
    moxi_test::write_file(dir.file(name), steps[i]);
  }
  moxi_test::write_file(dir.file("p.txt"),
                        "in_dir=in\nin_prefix=case\nin_suffix=.inp\nout_dir=out\nout_prefix=res\n"
                        "start_step=1\nend_step=3\nn_layer=1\nfile_type=0\n" +
                            extra);
  RunFiles run;
  run.status = moxi_test::run_filter(dir.path(), "p.txt", env).status;
  for (const auto& n : moxi_test::list_dir(dir.file("out")))
    run.files.emplace_back(n, moxi_test::read_file(dir.file("out/" + n)));
  run.files.emplace_back("log", moxi_test::log_of(dir.path()));
  run.files.emplace_back("err", moxi_test::err_of(dir.path()));
  return run;
}

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
// Several threads, and chunks of a few items, so that every parallel loop
// of the readers really cuts even this small input.
const std::vector<std::vector<std::string>> kThreaded = {
    {"MOXI_THREADS=4", "MOXI_MIN_CHUNK=3"},
    {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=1"},
};

// Converts with one thread and with the threaded settings; all must leave
// the same files. Returns the one-thread run.
RunFiles convert_everywhere(const std::vector<std::string>& steps, const std::string& extra = "",
                            const std::string& blocked = "") {
  RunFiles one = convert(steps, kOneThread, extra, blocked);
  for (const auto& env : kThreaded) {
    SCOPED_TRACE(env[0] + " " + env[1]);
    RunFiles many = convert(steps, env, extra, blocked);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.files.size(), one.files.size());
    for (size_t i = 0; i < one.files.size() && i < many.files.size(); ++i) {
      EXPECT_EQ(many.files[i].first, one.files[i].first);
      EXPECT_TRUE(many.files[i].second == one.files[i].second) << one.files[i].first << " differs";
    }
  }
  return one;
}

std::vector<std::string> built(const std::vector<File>& steps) {
  std::vector<std::string> bytes;
  for (const File& f : steps) bytes.push_back(build(f));
  return bytes;
}

const std::string& file_of(const RunFiles& run, const std::string& name) {
  static const std::string none;
  for (const auto& f : run.files)
    if (f.first == name) return f.second;
  return none;
}

}  // namespace

TEST(UcdbinThreads, LayoutsAndDatatypesGiveTheSameFilesOnAnyThreadCount) {
  struct Variant {
    const char* what;
    bool markers;
    int desctype;
    int datatype;
    bool renumber;  // node ids 10, 20, ... instead of 1, 2, ...
    const char* extra;
  };
  const Variant variants[] = {
      {"node records, no markers", false, 1, 1, false, ""},
      {"node records, markers", true, 1, 1, false, ""},
      {"four node arrays, kind-planar values, markers", true, 2, 2, false, ""},
      {"four node arrays, small read pieces", false, 2, 1, false, "blocksize=2\n"},
      {"node ids 10, 20, ...", false, 1, 1, true, ""},
      // The geometry files are written beside the steps, and step 3 moves
      // the nodes: its reader waits for them before it takes the new
      // coordinates.
      {"one file per kind of output, nodes moved in step 3", false, 1, 1, false, "file_type=2\n"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    auto steps = grid_steps(v.markers, v.desctype, v.datatype);
    if (v.renumber)
      for (File& f : steps) {
        for (int& id : f.ids) id *= 10;
        for (int& c : f.conns) c *= 10;
      }
    const RunFiles run = convert_everywhere(built(steps), v.extra);
    ASSERT_EQ(run.status, 0) << file_of(run, "err");
    EXPECT_EQ(file_of(run, "err"), "");
    if (std::string(v.extra) == "file_type=2\n") {
      EXPECT_FALSE(file_of(run, "res_coord.dat").empty());
    }

    // The value ranges at the end of the information file, per step and
    // kind (temp, vel x, y, z, p, rho), minimum then maximum.
    const float big = std::numeric_limits<float>::max();
    Bytes ranges;
    for (int s = 1; s <= 3; ++s) {
      ranges.f32(-0.0f).f32(float(100 * s + 35));
      ranges.f32(-9.0f).f32(25.0f);
      ranges.f32(1.0f).f32(35.0f);
      ranges.f32(big).f32(-big);
      ranges.f32(kNaN).f32(kNaN);
      ranges.f32(1.0f).f32(12.0f);
    }
    const std::string& mxv = file_of(run, "res.mxv");
    ASSERT_GE(mxv.size(), ranges.data().size());
    EXPECT_TRUE(mxv.substr(mxv.size() - ranges.data().size()) == ranges.data())
        << "ranges differ from the hand-derived ones";
  }
}

TEST(UcdbinThreads, RefusedFilesReportTheSameOnAnyThreadCount) {
  struct Case {
    const char* what;
    void (*spoil)(std::vector<std::string>& files);
    const char* err;
  };
  const Case cases[] = {
      {"a quadratic pyramid as the last element",
       [](std::vector<std::string>& files) {
         auto steps = grid_steps(false, 1, 1);
         steps[0].types.back() = 12;
         files[0] = build(steps[0]);
       },
       " Unkown element type : 12\n read_ucdbin_geom error.\n"},
      {"two connection entries outside the nodes: the first is named",
       [](std::vector<std::string>& files) {
         auto steps = grid_steps(false, 1, 1);
         steps[0].conns[90] = 99;
         steps[0].conns[50] = 0;
         files[0] = build(steps[0]);
       },
       " in/case00001.inp: connection entry 50 is node 0, outside 1 to 36.\n read_ucdbin_geom error.\n"},
      {"step 2 ends inside its node values",
       // Header 89 bytes, component count and datatype 8, three headers of
       // 44: the 36 rows of 5 floats (720 bytes) start at byte 229.
       [](std::vector<std::string>& files) { files[1].resize(229 + 700); },
       " in/case00002.inp: node value record at byte 229: 720 bytes needed, but the file ends at byte "
       "929.\n read_ucdbin_data error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = built(grid_steps(false, 1, 1));
    c.spoil(files);
    // Also with the geometry files written beside the steps: a refused
    // step is reported after them, as the plain loop reports it.
    for (const char* extra : {"", "file_type=2\n"}) {
      const RunFiles run = convert_everywhere(files, extra);
      EXPECT_EQ(run.status, 1) << extra;
      EXPECT_EQ(file_of(run, "err"), c.err) << extra;
    }
  }
}

// A mesh of two element types goes through the splitting pass, which reads
// the whole mesh with the same readers and writes one file per type and
// step; the passes then read those files back.
TEST(UcdbinThreads, MixedMeshSplitGivesTheSameFilesOnAnyThreadCount) {
  auto steps = grid_steps(false, 1, 1);
  for (File& f : steps) {
    // The last hexahedron becomes the tetrahedron on its first, second,
    // third and fifth nodes.
    const std::vector<int> last(f.conns.end() - 8, f.conns.end());
    f.conns.resize(f.conns.size() - 8);
    f.conns.insert(f.conns.end(), {last[0], last[1], last[2], last[4]});
    f.types.back() = 4;
  }
  const RunFiles run = convert_everywhere(built(steps), "multi_element_type=1\ntemp_delete=0\n");
  ASSERT_EQ(run.status, 0) << file_of(run, "err");
  EXPECT_EQ(file_of(run, "err"), "");
  // The per-type files of the split: one per type and step.
  for (const char* name : {"04-res00001.inp", "04-res00003.inp", "07-res00002.inp"})
    EXPECT_FALSE(file_of(run, name).empty()) << name;
}

// Six steps in one file per kind of output: the files of a step are checked
// while later steps run. A step file refused late, or a value file that can
// not be created, ends the run with the log, the error file and the output
// files the plain loop leaves, whatever the threads.
TEST(UcdbinThreads, LongRunsStopWhereThePlainLoopStops) {
  std::vector<File> steps;
  for (int s = 1; s <= 6; ++s) {
    File f = grid_step(s == 2 ? 2 : 1, false, 1, 1);
    f.stepno = s;
    f.geometry = s == 1;
    steps.push_back(f);
  }
  const std::string extra = "file_type=2\nend_step=6\n";
  const RunFiles whole = convert_everywhere(built(steps), extra);
  ASSERT_EQ(whole.status, 0) << file_of(whole, "err");
  EXPECT_FALSE(file_of(whole, "res_00006_value.dat").empty());

  auto files = built(steps);
  files[4].resize(files[4].size() / 2);
  const RunFiles refused = convert_everywhere(files, extra);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(file_of(refused, "err").find("in/case00005.inp"), std::string::npos) << file_of(refused, "err");
  EXPECT_FALSE(file_of(refused, "res_00004_value.dat").empty());

  const RunFiles blocked = convert_everywhere(built(steps), extra, "res_00005_value.dat");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(file_of(blocked, "err"), " can not open out/res_00005_value.dat.\n reason: Is a directory.\n");
}
