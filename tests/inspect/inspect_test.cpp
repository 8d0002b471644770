// moxi_inspect on hand-made output sets of the three packagings: summary,
// check (clean sets and sets with one fault each), export read back.
#include <gtest/gtest.h>
#include <vtkCompositeDataIterator.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkXMLMultiBlockDataReader.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "vtm_pieces.h"

using namespace moxi_test;

namespace {

// A set of 8 sub-volumes of triangles, two of them with elements, one step
// (step 4) and two value kinds; all kinds written (planar blocks).
struct Sub {
  // Three floats per node, so the node count is the size divided by 3.
  std::vector<float> coords;
  // Three indices per triangle, counted from 0 within the sub-volume's own nodes.
  std::vector<int32_t> connect;
  std::vector<float> values;  // planar: kind 0 for every node, then kind 1
};

// Six of the eight sub-volumes stay empty. The other two give 3 + 4 = 7 nodes and 1 + 2 = 3
// triangles, with kind 0 from 1 to 7 and kind 1 from 10 to 70. The ranges in write_set and the
// texts expected by the tests repeat these numbers, so they have to change together.
std::vector<Sub> subs() {
  std::vector<Sub> v(8);
  v[0] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {1, 2, 3, 10, 20, 30}};
  v[5] = {{2, 2, 2, 3, 2, 2, 2, 3, 2, 3, 3, 2}, {0, 1, 2, 1, 3, 2}, {4, 5, 6, 7, 40, 50, 60, 70}};
  return v;
}

// Fixes the cell type and the two value kinds, leaving the counts and the file name stems to the
// caller.
std::string zorml(int n, int ncells, const std::string& vstem, const std::string& gstem) {
  return zorml_text("triangle", n, 2, ncells, vstem, gstem);
}

std::string name(const char* f, int a, int b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Writes the set with prefix "out" into `dir` in packaging `type`.
void write_set(const std::string& dir, int type) {
  std::vector<Sub> v = subs();
  const int V = 8, step = 4;
  int nnodes = 0, nelems = 0;
  Bytes mxv;
  for (const Sub& s : v) {
    nnodes += int(s.coords.size() / 3);
    nelems += int(s.connect.size() / 3);
  }
  // The head is nine 4-byte integers and six floats, 36 + 24 = 60 bytes. The group file count is 3
  // for packaging 1 and 0 otherwise.
  mxv.i32(nnodes).i32(nelems).i32(2).i32(type).i32(type == 1 ? 3 : 0).i32(2).i32(step).i32(step).i32(V);
  mxv.f32s({0, 0, 0, 4, 4, 4});
  // After the head come the node counts of all sub-volumes, then their element counts, then six
  // floats of bounds for each, and the value ranges last. With eight sub-volumes that is 60 + 32 +
  // 32 + 192 + 16 = 332 bytes.
  for (const Sub& s : v) mxv.i32(int(s.coords.size() / 3));
  for (const Sub& s : v) mxv.i32(int(s.connect.size() / 3));
  // These bounds are made from the index and do not follow the nodes: index 5 gets x from 5 to 6,
  // while its nodes lie at 2 to 3.
  for (int s = 0; s < V; ++s) mxv.f32s({float(s), 0, 0, float(s) + 1, 1, 1});
  mxv.f32s({1, 7, 10, 70});  // step 4: kind 0 from 1 to 7, kind 1 from 10 to 70
  write_file(dir + "/out.mxv", mxv.data());
  if (type == 0) {
    for (int s = 0; s < V; ++s) {
      // File names count sub-volumes from 1 and carry the total, so index 5 gives
      // out_0000006_0000008 and, for step 4, out_00004_0000006_0000008. Empty sub-volumes get
      // their files too, with no bytes of data.
      std::string g = name("out_%07d_%07d", s + 1, V), vs = "out_00004" + name("_%07d_%07d", s + 1, V);
      write_file(dir + "/" + g + "_coord.dat", Bytes().f32s(v[s].coords).data());
      write_file(dir + "/" + g + "_connect.dat", Bytes().i32s(v[s].connect).data());
      write_file(dir + "/" + vs + "_value.dat", Bytes().f32s(v[s].values).data());
      write_file(dir + "/" + vs + ".zorml", zorml(int(v[s].coords.size() / 3), int(v[s].connect.size() / 3), vs, g));
    }
  } else if (type == 1) {
    // Three groups: sub-volumes 0-2, 3-5, 6-7.
    const int ranges[3][2] = {{0, 2}, {3, 5}, {6, 7}};
    for (int g = 0; g < 3; ++g) {
      Bytes b;
      // The range inside the file counts from 0 and includes its end, whereas the group number in
      // the file name counts from 1.
      b.i32(ranges[g][0]).i32(ranges[g][1]);
      // Within a group each sub-volume has its indices before its coordinates, and the values
      // follow after the geometry of the whole group. Group 2 thus holds 8 + 24 + 48 + 32 = 112
      // bytes.
      for (int s = ranges[g][0]; s <= ranges[g][1]; ++s) b.i32s(v[s].connect).f32s(v[s].coords);
      for (int s = ranges[g][0]; s <= ranges[g][1]; ++s) b.f32s(v[s].values);
      write_file(dir + "/" + name("out_%07d_%07d.dat", g + 1, 3), b.data());
    }
  } else {
    // The arrays are joined without separators, so a reader finds a sub-volume by adding up the
    // counts before it. The coordinates of index 5 start after the 9 floats of index 0.
    Bytes c, k, val;
    for (const Sub& s : v) {
      c.f32s(s.coords);
      k.i32s(s.connect);
      val.f32s(s.values);
    }
    write_file(dir + "/out_coord.dat", c.data());
    write_file(dir + "/out_connect.dat", k.data());
    write_file(dir + "/out_00004_value.dat", val.data());
  }
}

RunResult inspect(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(MOXI_INSPECT_EXE, args, cwd);
}

}  // namespace

TEST(InspectCheck, CleanSetsOfEveryPackagingPass) {
  for (int type : {0, 1, 2}) {
    TempDir dir;
    write_set(dir.path(), type);
    RunResult r = inspect({"check", dir.file("out.mxv")}, dir.path());
    EXPECT_EQ(r.status, 0) << "type " << type << "\n" << r.out;
    EXPECT_NE(r.out.find("no problems found"), std::string::npos) << r.out;
  }
}

TEST(InspectCheck, EachFaultIsNamed) {
  struct Case {
    int type;
    const char* what;
    // A plain function pointer, so the lambdas below can not capture and receive the set's
    // directory as their argument.
    void (*spoil)(const std::string& dir);
    const char* expected;
  };
  const Case cases[] = {
      {0, "truncated coordinates",
       [](const std::string& d) {
         // One node of 3 * 4 = 12 bytes is left where the information file promises four nodes, 48
         // bytes.
         write_file(d + "/out_0000006_0000008_coord.dat", Bytes().f32s({2, 2, 2}).data());
       },
       "out_0000006_0000008_coord.dat: 12 bytes, expected 48"},
      {0, "index out of range",
       [](const std::string& d) {
         // Sub-volume 1 has three nodes, so 9 lies outside 0 to 2. The entry number counts from 0,
         // which makes the third index entry 2.
         write_file(d + "/out_0000001_0000008_connect.dat", Bytes().i32s({0, 1, 9}).data());
       },
       "sub-volume 1: connection entry 2 is 9, outside 0 to 2"},
      {0, "value beyond the recorded range",
       [](const std::string& d) {
         // The value 99 stands on one node only. The same out-of-range value on two nodes can pass
         // as a null value, as a later test shows.
         write_file(d + "/out_00004_0000006_0000008_value.dat", Bytes().f32s({4, 5, 6, 99, 40, 50, 60, 70}).data());
       },
       "step 4 kind 0: the information file records 1 to 7"},
      {0, "missing descriptor",
       [](const std::string& d) { std::remove((d + "/out_00004_0000001_0000008.zorml").c_str()); },
       "out_00004_0000001_0000008.zorml: missing"},
      {0, "descriptor with a wrong count",
       [](const std::string& d) {
         // The node count stays right and the cell count becomes 2 instead of 1, so one wrong
         // number has to be enough.
         write_file(d + "/out_00004_0000001_0000008.zorml",
                    zorml(3, 2, "out_00004_0000001_0000008", "out_0000001_0000008"));
       },
       "out_00004_0000001_0000008.zorml: does not describe sub-volume 1 (3 nodes, 1 cells"},
      {1, "truncated group file",
       [](const std::string& d) {
         std::string b = read_file(d + "/out_0000002_0000003.dat");
         // Removes the last float. The values of group 2 are 4 nodes * 2 kinds * 4 bytes = 32
         // bytes, of which 28 remain.
         write_file(d + "/out_0000002_0000003.dat", b.substr(0, b.size() - 4));
       },
       "out_0000002_0000003.dat: 28 bytes of values are not a whole number"},
      {2, "missing step value file", [](const std::string& d) { std::remove((d + "/out_00004_value.dat").c_str()); },
       "out_00004_value.dat: missing"},
      {2, "information file without value ranges",
       [](const std::string& d) {
         std::string b = read_file(d + "/out.mxv");
         // The last 16 bytes are the minimum and maximum of two kinds for the single step.
         write_file(d + "/out.mxv", b.substr(0, b.size() - 16));
       },
       "the value ranges are missing"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each case spoils a set of its own, so one fault can not hide or cause another.
    write_set(dir.path(), c.type);
    c.spoil(dir.path());
    RunResult r = inspect({"check", dir.file("out.mxv")}, dir.path());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.what << ":\n" << r.out;
  }
}

TEST(InspectCheck, NullValuesAndWiderRangesAreAccepted) {
  TempDir dir;
  write_set(dir.path(), 0);
  // Two nodes carry the same null value -999 in kind 1.
  write_file(dir.file("out_00004_0000006_0000008_value.dat"), Bytes().f32s({4, 5, 6, 7, -999, 50, -999, 70}).data());
  EXPECT_EQ(inspect({"check", dir.file("out.mxv")}, dir.path()).status, 0);
  // Values that stay inside a wider recorded range pass (kind 0 reaches only 6 of 7).
  write_file(dir.file("out_00004_0000006_0000008_value.dat"), Bytes().f32s({4, 5, 6, 6, 40, 50, 60, 70}).data());
  EXPECT_EQ(inspect({"check", dir.file("out.mxv")}, dir.path()).status, 0);
  // Two different out-of-range values are not a null value.
  write_file(dir.file("out_00004_0000006_0000008_value.dat"), Bytes().f32s({4, 5, 6, 7, -999, 50, -998, 70}).data());
  // Here -999 and -998 occur once each, so neither is repeated as a null value would be, and both
  // lie below the recorded minimum of 10.
  EXPECT_EQ(inspect({"check", dir.file("out.mxv")}, dir.path()).status, 1);
}

TEST(InspectSummary, ReportsCountsAndRanges) {
  TempDir dir;
  write_set(dir.path(), 0);
  RunResult r = inspect({"summary", dir.file("out.mxv")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The element counts are 1, 0, 0, 0, 0, 2, 0, 0, which gives median 0 and six empty ones.
  // Sub-volumes are listed from 1, so the two with elements are 1 and 6.
  for (const char* line :
       {"nodes            : 7\n", "elements         : 3\n", "element type     : 2 (triangle, 3 nodes)\n",
        "steps            : 4 to 4 (1)\n", "sub-volumes      : 8\n",
        "elements  per sub-volume: min 0, median 0, max 2, total 3, empty 6\n",
        "sub-volumes without elements: 2 3 4 5 7 8\n", "  step 4 kind 1: min 10, max 70\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A file that is no information file.
  write_file(dir.file("bad.mxv"), "short");
  RunResult bad = inspect({"summary", dir.file("bad.mxv")}, dir.path());
  EXPECT_EQ(bad.status, 1);
  // A file that can not be read as a set is reported on standard error, while the problems found
  // by check appear on standard output.
  EXPECT_NE(bad.err.find("bad.mxv: 5 bytes, shorter than the 60-byte head"), std::string::npos) << bad.err;
}

TEST(InspectExport, MultiblockReadsBackWithTheSetsCounts) {
  for (int type : {0, 1, 2}) {
    TempDir dir;
    write_set(dir.path(), type);
    RunResult r = inspect({"export", dir.file("out.mxv"), dir.file("view.vtm"), "--step", "4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    vtkNew<vtkXMLMultiBlockDataReader> reader;
    reader->SetFileName(dir.file("view.vtm").c_str());
    reader->Update();
    auto* root = vtkMultiBlockDataSet::SafeDownCast(reader->GetOutput());
    ASSERT_NE(root, nullptr);
    // Block 0 holds the sub-volumes and block 1 the edges of their boxes.
    ASSERT_EQ(root->GetNumberOfBlocks(), 2u);
    auto* pieces = vtkMultiBlockDataSet::SafeDownCast(root->GetBlock(0));
    ASSERT_NE(pieces, nullptr);
    vtkIdType points = 0, cells = 0;
    float kind1_of_last = 0;
    for (unsigned b = 0; b < pieces->GetNumberOfBlocks(); ++b) {
      auto* ds = vtkDataSet::SafeDownCast(pieces->GetBlock(b));
      // An empty sub-volume leaves a null block. The block keeps its place, so b still equals the
      // index into subs().
      if (!ds) continue;
      points += ds->GetNumberOfPoints();
      cells += ds->GetNumberOfCells();
      // Node 3 is the last node of index 5, and its kind 1 is the last value of the block, 70. If
      // the block were absent, the variable would stay 0 and the comparison below would fail.
      if (b == 5) kind1_of_last = float(ds->GetPointData()->GetArray("kind_1")->GetTuple1(3));
    }
    EXPECT_EQ(points, 7);
    EXPECT_EQ(cells, 3);
    EXPECT_EQ(kind1_of_last, 70.f);
    auto* boxes = vtkDataSet::SafeDownCast(root->GetBlock(1));
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(boxes->GetNumberOfCells(), 24);  // two non-empty sub-volumes, 12 edges each
  }
  TempDir dir;
  write_set(dir.path(), 0);
  RunResult r = inspect({"export", dir.file("out.mxv"), dir.file("view.vtm"), "--step", "5"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("step 5 is outside the set's steps 4 to 4"), std::string::npos);
}

namespace {

// A kinds file for the hand-made set: its two kinds as one vector "v".
std::string vector_kinds(const char* layout) {
  // Both kinds carry component 0 and the indices 0 and 1, which makes them the two parts of one
  // vector instead of two scalars.
  return std::string(
             "{\"kinds\": [{\"kind\": 0, \"name\": \"v x\", \"unit\": \"m\", \"component\": 0, "
             "\"component_name\": \"v\", \"index\": 0},\n"
             "{\"kind\": 1, \"name\": \"v y\", \"unit\": \"m\", \"component\": 0, \"component_name\": \"v\", "
             "\"index\": 1}],\n"
             "\"value_blocks\": {\"first_kind\": 0, \"kinds\": 2, \"layout\": \"") +
         layout + "\"}}\n";
}

}  // namespace

TEST(InspectKinds, NamesFromTheKindsFileInSummaryAndExport) {
  // The kinds file says the blocks hold the vector node after node.
  TempDir dir;
  write_set(dir.path(), 0);
  // The kinds file lies beside the information file and shares its stem, out.
  write_file(dir.file("out.kinds.json"), vector_kinds("by_node"));
  // The block now pairs the kinds of each node: 4 and 40 for node 0, 7 and 70 for node 3.
  // Sub-volume 1 keeps its planar block, so its exported values mean nothing here and are not
  // compared.
  write_file(dir.file("out_00004_0000006_0000008_value.dat"), Bytes().f32s({4, 40, 5, 50, 6, 60, 7, 70}).data());
  RunResult s = inspect({"summary", dir.file("out.mxv")}, dir.path());
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("  kind 1: v y [m]\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("  step 4 kind 1 (v y): min 10, max 70\n"), std::string::npos) << s.out;
  RunResult r = inspect({"export", dir.file("out.mxv"), dir.file("view.vtm")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  vtkNew<vtkXMLMultiBlockDataReader> reader;
  vtkMultiBlockDataSet* pieces = read_vtm_pieces(reader, dir.file("view.vtm"));
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(pieces->GetNumberOfBlocks(), 8u);
  EXPECT_EQ(pieces->GetBlock(1), nullptr);  // empty sub-volume 2 has no piece
  EXPECT_FALSE(file_exists(dir.file("view/view_0000002.vtu")));
  auto* six = vtkDataSet::SafeDownCast(pieces->GetBlock(5));
  ASSERT_NE(six, nullptr);
  vtkDataArray* v = six->GetPointData()->GetArray("v");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->GetNumberOfComponents(), 2);
  // Tells the layouts apart: read as planar, the same block would give node 3 the value 50 for the
  // first part, not 7.
  EXPECT_EQ(v->GetComponent(3, 0), 7.0);
  EXPECT_EQ(v->GetComponent(3, 1), 70.0);
}

TEST(InspectKinds, ABrokenKindsFileIsAProblemAndNamesFallBack) {
  const char* broken[][2] = {
      {"{\"kinds\": [", "not JSON"},
      {"{\"kinds\": []}", "0 kinds listed, the information file has 2"},
      {"{\"kinds\": [{\"kind\": 0, \"name\": \"a\", \"unit\": \"\", \"component\": 0, \"component_name\": \"a\", "
       "\"index\": 0}, {\"kind\": 1, \"name\": \"b\", \"unit\": \"\", \"component\": 3, \"component_name\": \"b\", "
       "\"index\": 0}]}",
       "kind 1: component 3 index 0 does not follow the kind before it"},
  };
  // The first text is cut off, the second lists no kinds although the set has two, and the third
  // jumps from component 0 to component 3.
  for (const auto& [text, reason] : broken) {
    SCOPED_TRACE(reason);
    TempDir dir;
    write_set(dir.path(), 0);
    write_file(dir.file("out.kinds.json"), text);
    RunResult c = inspect({"check", dir.file("out.mxv")}, dir.path());
    // The commands differ on purpose: check counts a broken kinds file as a problem and returns 1,
    // while summary and export warn on standard error, use plain numbers as names and still return
    // 0.
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.out.find("out.kinds.json: " + std::string(reason)), std::string::npos) << c.out;
    RunResult s = inspect({"summary", dir.file("out.mxv")}, dir.path());
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.err.find("the kinds are shown as kind_N"), std::string::npos) << s.err;
    EXPECT_NE(s.out.find("  step 4 kind 1: min 10, max 70\n"), std::string::npos) << s.out;
    RunResult e = inspect({"export", dir.file("out.mxv"), dir.file("view.vtm")}, dir.path());
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.err.find("the kinds are named kind_N"), std::string::npos) << e.err;
    // Kinds are numbered from 0 and files from 1, so kind_1 is the second kind in the piece of
    // sub-volume 6.
    EXPECT_NE(read_file(dir.file("view/view_0000006.vtu")).find("Name=\"kind_1\""), std::string::npos);
  }
}

TEST(InspectExport, AFailedWriteIsOneLineAndStatusOne) {
  struct Case {
    const char* what;
    std::string target;  // relative to the run directory
    int blocks;          // 512-byte blocks a file may have, 0 for no limit
    const char* expected;
  };
  const Case cases[] = {
      {"missing folder", "no/such/view.vtm", 0, "can not write no/such/view.vtm: no/such: No such file or directory"},
      {"folder is a file", "out.mxv/view.vtm", 0, "can not write out.mxv/view.vtm: out.mxv is not a directory"},
      {"file too large", "view.vtm", 1, "can not write view/view_0000001.vtu: File too large"},
      {"wrong extension", "view.vtk", 0, "view.vtk: the export file's name must end in .vtm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_set(dir.path(), 0);
    // With sh -c the argument after the command text becomes $0, so the program's path needs no
    // quoting inside the text. exec replaces the shell, and the status is then that of the program
    // itself.
    std::string command = "exec \"$0\" export out.mxv " + c.target;
    // A write beyond the limit would normally end the process with SIGXFSZ. The ignored signal
    // stays ignored across exec, so the write returns an error that the program can report. The
    // input set is written earlier and is not limited.
    if (c.blocks) command = "trap '' XFSZ; ulimit -f " + std::to_string(c.blocks) + "; " + command;
    RunResult r = run_program("/bin/sh", {"-c", command, MOXI_INSPECT_EXE}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The whole text is compared, so a further line from a library would fail the test.
    EXPECT_EQ(r.err, "moxi_inspect: " + std::string(c.expected) + "\n");
    EXPECT_EQ(r.out, "");
    // The export must not create the missing folder of the first case.
    EXPECT_FALSE(file_exists(dir.file("no")));
  }
}

TEST(InspectCommandLine, UsageHelpVersion) {
  TempDir dir;
  // Wrong usage returns 255, which keeps it apart from the 1 of a failed check or export.
  EXPECT_EQ(inspect({}, dir.path()).status, 255);
  EXPECT_EQ(inspect({"frobnicate", "x.mxv"}, dir.path()).status, 255);
  RunResult h = inspect({"--help"}, dir.path());
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("summary OUT_DIR/PREFIX.mxv"), std::string::npos);
  RunResult v = inspect({"--version"}, dir.path());
  EXPECT_EQ(v.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // version itself open.
  EXPECT_EQ(v.out.rfind("moxi_inspect ", 0), 0u);
}
