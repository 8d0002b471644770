// End to end: UCD ASCII control files converted by the real executable in
// all three packagings, with the geometry modes, step lookup, node id
// renumbering, depth from the element average, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

std::string fixture(const std::string& name) { return read_file(source_path("e2e/fixtures/" + name)); }

// Parameter file for control file c.inp in the run directory.
std::string params(const std::string& extra) { return "ucd_inp=c.inp\nout_dir=out\nout_prefix=o\n" + extra; }

// Both files use relative names, so the run has to start in dir.path(). A failed ASSERT here
// returns from this helper only; the calling test goes on with its own run and checks.
void prepare(const TempDir& dir, const std::string& control, const std::string& param_text) {
  write_file(dir.file("c.inp"), control);
  write_file(dir.file("p.txt"), param_text);
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
}

std::vector<float> floats(const std::string& path) { return as_f32(read_file(path)); }
std::vector<int32_t> ints(const std::string& path) { return as_i32(read_file(path)); }

// Expected blocks of two_tets.inp: sub-volume 1 holds cell 1 (nodes 1-4),
// sub-volume 6 cell 2 (nodes 2-5, cell 2 lists node 5 first). Values are
// kind by kind: t, then p averaged over the cells around each node.
const std::vector<float> kCoord1 = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2};
const std::vector<float> kCoord6 = {2, 0, 0, 0, 2, 0, 0, 0, 2, 2, 2, 2};
const std::vector<int32_t> kConn1 = {0, 1, 2, 3};
// Connections count from 0 within their own sub-volume, whose nodes stay in ascending id order:
// nodes 2, 3, 4, 5 are local nodes 0 to 3. Cell 2 lists nodes 5, 2, 3, 4, which gives 3, 0, 1, 2.
const std::vector<int32_t> kConn6 = {3, 0, 1, 2};
// p is given per cell, 10 for cell 1 and 20 for cell 2 in this step. Node 1 touches cell 1 alone
// and keeps 10; nodes 2 to 4 belong to both cells and get (10 + 20) / 2 = 15.
const std::vector<float> kStep1Vol1 = {1, 2, 3, 4, 10, 15, 15, 15};
// Nodes 2 to 4 keep the 15 they have in sub-volume 1: the average takes in both cells although
// only cell 2 lies in this block.
const std::vector<float> kStep1Vol6 = {2, 3, 4, 5, 15, 15, 15, 20};
const std::vector<float> kStep2Vol1 = {-1, -2, -3, -4, 0.5f, 1, 1, 1};
const std::vector<float> kStep2Vol6 = {-2, -3, -4, -5, 1, 1, 1, 1.5f};
// Value ranges (minimum, maximum) of step 1 t, p, step 2 t, p.
const std::vector<float> kRanges = {1, 5, 10, 20, -5, -1, 0.5f, 1.5f};

template <class T>
std::vector<T> cat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads the whole file as floats and returns the last n, where n is steps x kinds x 2 (a minimum
// and a maximum). The integers at the head of the file make no sense as floats but are cut off. A
// file that is too short gives an empty vector, so the comparison fails instead of the iterator
// running in front of begin().
std::vector<float> mxv_ranges(const std::string& path, size_t n) {
  std::vector<float> all = floats(path);
  if (all.size() < n) return {};
  return std::vector<float>(all.end() - static_cast<long>(n), all.end());
}

}  // namespace

TEST(UcdAsciiEndToEnd, FileType0WritesEverySubVolumeAndStep) {
  TempDir dir;
  prepare(dir, fixture("two_tets.inp"), params("start_step=1\nend_step=2\nn_layer=1\nfile_type=0\n"));
  RunResult r = run_filter(dir.path(), "p.txt");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(err_of(dir.path()), "");
  const std::string o = dir.file("out/o_");
  EXPECT_EQ(floats(o + "0000001_0000008_coord.dat"), kCoord1);
  EXPECT_EQ(ints(o + "0000001_0000008_connect.dat"), kConn1);
  EXPECT_EQ(floats(o + "0000006_0000008_coord.dat"), kCoord6);
  EXPECT_EQ(ints(o + "0000006_0000008_connect.dat"), kConn6);
  EXPECT_EQ(floats(o + "00001_0000001_0000008_value.dat"), kStep1Vol1);
  EXPECT_EQ(floats(o + "00001_0000006_0000008_value.dat"), kStep1Vol6);
  EXPECT_EQ(floats(o + "00002_0000001_0000008_value.dat"), kStep2Vol1);
  EXPECT_EQ(floats(o + "00002_0000006_0000008_value.dat"), kStep2Vol6);
  // Descriptors for every sub-volume and step, empty sub-volumes included.
  for (int step = 1; step <= 2; ++step)
    for (int v = 1; v <= 8; ++v) {
      char name[64];
      std::snprintf(name, sizeof name, "out/o_%05d_%07d_0000008.zorml", step, v);
      EXPECT_TRUE(file_exists(dir.file(name))) << name;
    }
  EXPECT_EQ(mxv_ranges(dir.file("out/o.mxv"), 8), kRanges);
  std::string log = log_of(dir.path());
  // volm_loop counts from 0 and subvolume_id from 1, so sub-volume 6 is pass 5. Its one
  // tetrahedron gives 1 element, 4 nodes and 4 connection entries.
  EXPECT_NE(log.find("  ||| volm_loop    : 5\n  ||| subvolume_id : 6\n  |||  subvolume_elems : 1\n"
                     "  |||  subvolume_nodes : 4\n  |||  subvolume_conns : 4\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" :::: time_step 2 end.\n"), std::string::npos);
  EXPECT_NE(log.find("   total number of sub-volumes :          8\n"), std::string::npos);
}

TEST(UcdAsciiEndToEnd, FileTypes1And2PackTheSameBlocks) {
  {
    SCOPED_TRACE("file_type 2");
    // Value files carry the step in five digits whatever the input format.
    TempDir dir;
    prepare(dir, fixture("two_tets.inp"), params("start_step=1\nend_step=2\nn_layer=1\nfile_type=2\nformat=%03d\n"));
    ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
    // Blocks follow each other in sub-volume order and the six empty sub-volumes add no bytes.
    // kConn6 appears unchanged: its indices still start from 0 in its own block and are not
    // shifted by the 4 nodes ahead of it.
    EXPECT_EQ(floats(dir.file("out/o_coord.dat")), cat<float>({kCoord1, kCoord6}));
    EXPECT_EQ(ints(dir.file("out/o_connect.dat")), cat<int32_t>({kConn1, kConn6}));
    EXPECT_EQ(floats(dir.file("out/o_00001_value.dat")), cat<float>({kStep1Vol1, kStep1Vol6}));
    EXPECT_EQ(floats(dir.file("out/o_00002_value.dat")), cat<float>({kStep2Vol1, kStep2Vol6}));
    EXPECT_EQ(mxv_ranges(dir.file("out/o.mxv"), 8), kRanges);
  }
  {
    SCOPED_TRACE("file_type 1, two groups of four sub-volumes");
    TempDir dir;
    prepare(dir, fixture("two_tets.inp"), params("start_step=1\nend_step=2\nn_layer=1\nfile_type=1\nfile_number=2\n"));
    ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
    // Header, connections, coordinates, then each step's values.
    std::string g1 = read_file(dir.file("out/o_0000001_0000002.dat"));
    std::string g2 = read_file(dir.file("out/o_0000002_0000002.dat"));
    Bytes e1, e2;
    // Each group opens with its first and last sub-volume, counted from 0: 8 sub-volumes in 2
    // groups give 0 to 3 and 4 to 7. Sub-volume 6 has index 5 and so lands in the second file.
    // Unlike in the other packagings, both steps share one file.
    e1.i32(0).i32(3).i32s(kConn1).f32s(kCoord1).f32s(kStep1Vol1).f32s(kStep2Vol1);
    e2.i32(4).i32(7).i32s(kConn6).f32s(kCoord6).f32s(kStep1Vol6).f32s(kStep2Vol6);
    EXPECT_EQ(g1, e1.data());
    EXPECT_EQ(g2, e2.data());
    EXPECT_EQ(mxv_ranges(dir.file("out/o.mxv"), 8), kRanges);
  }
}

TEST(UcdAsciiEndToEnd, GeometryModesSkipTheRightBlocks) {
  // Four steps; node 1 (the first node of sub-volume 1 with n_layer 0)
  // carries the step number times 100. Blocks marked G hold a geometry.
  const std::string geom = "3 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n1 1 tri 1 2 3\n";
  // One node value kind and no cell values. Node 1 differs from step to step, so a value taken
  // from the wrong block shows up: 200 in step 3's output would mean step 2's block was read.
  auto data = [](int step) { return "1 0\n1 1\nt, K\n1 " + std::to_string(step * 100) + "\n2 0\n3 0\n"; };
  auto control = [&](const std::string& mode, const std::string& geom_steps) {
    std::string t = "4\n# comment before the mode line\n" + mode + "\n";
    for (int s = 1; s <= 4; ++s) {
      t += "step" + std::to_string(s) + "\n# comment inside a block\n";
      if (geom_steps.find(char('0' + s)) != std::string::npos) t += geom;
      t += data(s);
    }
    return t;
  };
  // The geometry need not sit in the first step converted: in the geom case it is in block 1 while
  // the run starts at step 2. In the data case blocks 1 and 3 both hold one and the run starts at
  // 3.
  struct Case {
    const char* mode;
    const char* geom_steps;  // blocks that hold a geometry
    int start, end;
  } cases[] = {
      {"data_geom", "1234", 1, 4},  // every block: skipped in every step
      {"data", "13", 3, 4},         // skipped in step 3's block only
      {"geom", "1", 2, 4},          // never skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    prepare(dir, control(c.mode, c.geom_steps),
            params("start_step=" + std::to_string(c.start) + "\nend_step=" + std::to_string(c.end) + "\n"));
    ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
    for (int s = c.start; s <= c.end; ++s) {
      char name[64];
      std::snprintf(name, sizeof name, "out/o_%05d_0000001_0000001_value.dat", s);
      EXPECT_EQ(floats(dir.file(name)), (std::vector<float>{static_cast<float>(s * 100), 0, 0})) << name;
    }
  }
}

TEST(UcdAsciiEndToEnd, NodeIdsRenumberedAndUnknownIdRefused) {
  // Node ids 30, 10, 20 in file order; the cell names them by id.
  std::string ok = "1\ndata\nstep1\n3 1\n30 0 0 0\n10 1 0 0\n20 0 1 0\n1 1 tri 10 20 30\n0 0\n";
  TempDir dir;
  prepare(dir, ok, params("start_step=1\nend_step=1\n"));
  ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
  // Node ids become positions in file order: 30 is 0, 10 is 1, 20 is 2. The cell's 10 20 30
  // therefore turns into 1, 2, 0.
  EXPECT_EQ(ints(dir.file("out/o_0000001_0000001_connect.dat")), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_NE(log_of(dir.path()).find("      mids[         0]        : 30\n"), std::string::npos);

  TempDir bad;
  std::string unknown = ok;
  unknown.replace(unknown.find("tri 10 20 30"), 12, "tri 10 40 30");
  prepare(bad, unknown, params("start_step=1\nend_step=1\n"));
  EXPECT_EQ(run_filter(bad.path(), "p.txt").status, 1);
  EXPECT_EQ(err_of(bad.path()), " ./c.inp: line 8: node id \"40\" of cell 1 is not a node\n read_ucdbin_geom error.\n");
  EXPECT_FALSE(file_exists(bad.file("out/o.mxv")));
}

TEST(UcdAsciiEndToEnd, DepthFromElementAverage) {
  // 700 point cells: 700 / 8 = 87 is above 10, 700 / 64 = 10 is not.
  std::string t = "1\ndata\nstep1\n700 700\n";
  // 7, 11 and 13 share no factor and their product, 1001, exceeds 700, so no two of the points
  // coincide.
  for (int j = 1; j <= 700; ++j)
    t += std::to_string(j) + " " + std::to_string(j % 7) + " " + std::to_string(j % 11) + " " + std::to_string(j % 13) +
         "\n";
  for (int j = 1; j <= 700; ++j) t += std::to_string(j) + " 1 pt " + std::to_string(j) + "\n";
  t += "0 0\n";
  // The average is an integer quotient: 700 / 64 is 10.9, which would still exceed 10 if the
  // fraction were kept. Two levels give 8 x 8 = 64 sub-volumes; an explicit n_layer=1 overrides
  // the average and gives 8.
  struct Case {
    const char* extra;
    const char* volumes;
  } cases[] = {{"element_average=10\n", "m_nvolumes  = 64\n"},
               {"element_average=10\nn_layer=1\n", "m_nvolumes  = 8\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    TempDir dir;
    prepare(dir, t, params(std::string("start_step=1\nend_step=1\nfile_type=9\n") + c.extra));
    ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
    EXPECT_NE(log_of(dir.path()).find(std::string(" #### m_nsteps         = 1, ") + c.volumes), std::string::npos);
  }
}

TEST(UcdAsciiEndToEnd, FailuresAndExitStatuses) {
  {
    SCOPED_TRACE("mode keyword on the first line");
    TempDir dir;
    prepare(dir, "data_geom\nstep1\n", params(""));
    EXPECT_EQ(run_filter(dir.path(), "p.txt").status, 1);
    EXPECT_EQ(err_of(dir.path()), " Not support ucd-binary by avsinp-file : ./c.inp\n read_ucd_inp_file error.\n");
  }
  {
    SCOPED_TRACE("step 3 fails after steps 1 and 2 are written");
    // A third block whose third node value line lacks its value.
    std::string t = fixture("two_tets.inp");
    const std::string block2 = t.substr(t.find("step2"));
    std::string block3 = "step3" + block2.substr(5);
    // Node 3's t line keeps its id and loses its value, so the reader finds 1 field where it needs
    // 2.
    block3.replace(block3.find("3 -3\n"), 5, "3\n");
    t += block3;
    TempDir dir;
    prepare(dir, t, params("start_step=1\nend_step=3\nn_layer=1\n"));
    EXPECT_EQ(run_filter(dir.path(), "p.txt").status, 1);
    std::string err = err_of(dir.path());
    EXPECT_NE(err.find("a node value line needs an id and 1 values, found 1 fields\n read_ucdbin_data error.\n"),
              std::string::npos)
        << err;
    // Output of finished steps stays on disk when a later step fails. Without file_type the names
    // are those of file_type 0.
    EXPECT_EQ(floats(dir.file("out/o_00002_0000006_0000008_value.dat")), kStep2Vol6);
    EXPECT_FALSE(file_exists(dir.file("out/o_00003_0000001_0000008.zorml")));
    // The information file ends with the sub-volume boxes: no value ranges.
    EXPECT_EQ(read_file(dir.file("out/o.mxv")).size(), 60u + 32u * 8u);
  }
  {
    SCOPED_TRACE("parameter file missing");
    TempDir dir;
    // A parameter file that can not be read ends the run with 255; the failed conversions above
    // end with 1.
    EXPECT_EQ(run_filter(dir.path(), "none.txt").status, 255);
  }
}

TEST(UcdAsciiEndToEnd, MixedCellsWithoutTypeSplitFormOneSet) {
  // A quadrilateral and a triangle, multi_element_type not set: one output
  // set whose connections hold each cell's own node count.
  const std::string mesh =
      "1\ndata\nstep1\n5 2\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 2 0 0\n1 1 quad 1 2 3 4\n2 1 tri 2 5 3\n"
      "1 0\n1 1\nt, K\n1 1\n2 2\n3 3\n4 4\n5 5\n";
  // Both cells in one flat list of local indices: 1 2 3 4 gives 0, 1, 2, 3 and 2 5 3 gives 1, 4,
  // 2. That makes 7 entries, as the triangle is not padded to four.
  const std::vector<int32_t> conn = {0, 1, 2, 3, 1, 4, 2};
  struct Case {
    int file_type;
    const char* connect_file;
  } cases[] = {{0, "out/o_0000001_0000001_connect.dat"}, {2, "out/o_connect.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_type);
    TempDir dir;
    prepare(dir, mesh, params("start_step=1\nend_step=1\nfile_type=" + std::to_string(c.file_type) + "\n"));
    RunResult r = run_filter(dir.path(), "p.txt");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ints(dir.file(c.connect_file)), conn);
  }
}

TEST(UcdAsciiEndToEnd, GroupFilesDealSubVolumesRoundRobin) {
  // The ranges are contiguous and count from 0. 64 sub-volumes in 5 groups is 12 each with 4 left
  // over, so the first four groups hold 13 and the last 12. With 10 groups for 8 sub-volumes the
  // last two are empty, written as 8, 7: a first above its last. Without file_number each
  // sub-volume gets its own group.
  struct Case {
    const char* extra;
    std::vector<std::pair<int, int>> ranges;  // header of each group file
  } cases[] = {
      {"n_layer=2\nfile_number=5\n", {{0, 12}, {13, 25}, {26, 38}, {39, 51}, {52, 63}}},
      {"n_layer=1\nfile_number=10\n", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 7}, {8, 7}}},
      {"n_layer=1\n", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    TempDir dir;
    prepare(dir, fixture("two_tets.inp"), params(std::string("start_step=1\nend_step=1\nfile_type=1\n") + c.extra));
    ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
    const int n = static_cast<int>(c.ranges.size());
    EXPECT_EQ(list_dir(dir.file("out")).size(), static_cast<size_t>(n + 2));  // and the information and kinds files
    for (int g = 0; g < n; ++g) {
      char name[64];
      std::snprintf(name, sizeof name, "out/o_%07d_%07d.dat", g + 1, n);
      std::vector<int32_t> v = ints(dir.file(name));
      ASSERT_GE(v.size(), 2u) << name;
      EXPECT_EQ(v[0], c.ranges[g].first) << name;
      EXPECT_EQ(v[1], c.ranges[g].second) << name;
      if (c.ranges[g].second < c.ranges[g].first) {
        EXPECT_EQ(v.size(), 2u) << name;  // header only
      }
    }
  }
}

TEST(UcdAsciiEndToEnd, BundledExampleConverts) {
  // The README's example: 504 nodes, 336 hexahedra, 5 value kinds, 2 steps.
  TempDir dir;
  write_file(dir.file("p.txt"), "in_dir=" + std::string(MOXI_SOURCE_DIR) +
                                    "\nucd_inp=examples/ucd_ascii/example.inp\nout_dir=out\nout_prefix=example\n"
                                    "start_step=1\nend_step=2\nn_layer=1\nfile_type=0\n");
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
  // The information and kinds files make 2; 8 sub-volumes x 2 geometry files make 16; 8
  // sub-volumes x 2 steps x 2 files, values and descriptor, make 32.
  EXPECT_EQ(list_dir(dir.file("out")).size(), 2u + 16u + 32u);
  std::vector<int32_t> head = ints(dir.file("out/example.mxv"));
  ASSERT_GE(head.size(), 2u);
  EXPECT_EQ(head[0], 504);
  EXPECT_EQ(head[1], 336);
  // Step 1: temperature 310 + i + j/2 - k/4 over the grid, pressure
  // 1000 + 5 (i + j + k) per cell averaged onto the corner nodes.
  std::vector<float> r = mxv_ranges(dir.file("out/example.mxv"), 20);
  ASSERT_EQ(r.size(), 20u);
  // The counts fit a grid of 9 x 8 x 7 nodes. The lowest temperature is at i = j = 0, k = 6, 310 -
  // 1.5; the highest at i = 8, j = 7, k = 0, 310 + 8 + 3.5.
  EXPECT_EQ(r[0], 308.5f);
  EXPECT_EQ(r[1], 321.5f);
  // Pressure is the fifth kind, hence indices 8 and 9. Its extremes survive the averaging because
  // a corner node of the grid touches one cell only: cell (0, 0, 0) gives 1000 and cell (7, 6, 5)
  // gives 1000 + 5 x 18 = 1090.
  EXPECT_EQ(r[8], 1000.0f);
  EXPECT_EQ(r[9], 1090.0f);
}
