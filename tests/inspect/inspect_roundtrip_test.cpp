// Real conversions of small inputs of several kinds, read back by
// moxi_inspect: check passes on every packaging, a damaged file is named,
// and the export holds the input's cells and points.
#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkInformation.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkXMLMultiBlockDataReader.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "vtm_pieces.h"

using namespace moxi_test;

namespace {

// One conversion case: what to feed the filter, and the node and element totals that the summary
// and the export are compared with.
struct Input {
  const char* kind;
  std::vector<std::string> files;  // copied into the run directory
  // Has to end in a newline, because convert appends its own keys directly behind it.
  std::string params;              // input keys and steps
  int nnodes, nelements;
  bool multi_block;  // only file_type 0 applies
};

// Tests that need the example with temperature, velocity and pressure take entry 0, so it has to
// stay first. The totals follow from the inputs: a 3 x 4 x 5 point grid has 60 nodes and 2 * 3 * 4
// = 24 cells, and two STL facets have 2 * 3 = 6 nodes because corners are not shared.
std::vector<Input> inputs() {
  const std::string src = MOXI_SOURCE_DIR;
  return {
      {"ucd ascii",
       {src + "/examples/ucd_ascii/example.inp"},
       "ucd_inp=example.inp\nstart_step=1\nend_step=2\n",
       504,
       336,
       false},
      {"stl", {source_path("input/stl/fixtures/two_facets.stl")}, "stl_ascii_file=two_facets.stl\n", 6, 2, false},
      {"field",
       {source_path("input/field/fixtures/uniform3.fld"), source_path("input/field/fixtures/uniform3_values.txt")},
       "field_file=uniform3.fld\nstart_step=0\nend_step=1\n",
       27,
       8,
       false},
      {"vtk",
       {source_path("input/vtk/fixtures/structured_points_3x4x5.vtk")},
       "vtk_file=structured_points_3x4x5.vtk\n",
       60,
       24,
       false},
      {"plot3d",
       {source_path("input/plot3d/fixtures/two_blocks.cfg"), source_path("input/plot3d/fixtures/two_blocks.xyz"),
        source_path("input/plot3d/fixtures/two_blocks.f")},
       "plot3d_config_file=two_blocks.cfg\n",
       20,
       3,
       true},
  };
}

// For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
// returned.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Converts `in` in a fresh directory; returns the information file's path.
std::string convert(const TempDir& dir, const Input& in, int file_type, int n_layer) {
  // The files land side by side in the run directory, which lets the parameter lines name them
  // without a folder.
  for (const std::string& f : in.files) write_file(dir.file(base_name(f)), read_file(f));
  run_program("/bin/mkdir", {"out"}, dir.path());
  // For the UCD example, n_layer 1 gives the eight sub-volumes that the tests below count on,
  // while 0 leaves the mesh in one piece.
  write_file(dir.file("p.txt"), in.params + "out_dir=out\nout_prefix=set\nn_layer=" + std::to_string(n_layer) +
                                    "\nfile_type=" + std::to_string(file_type) + "\n");
  // EXPECT is used since GoogleTest's ASSERT macros need a void function. After a failed
  // conversion the path is still returned, and the caller's own checks fail too.
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 0) << in.kind << " type " << file_type << ": " << err_of(dir.path());
  return dir.file("out/set.mxv");
}

RunResult inspect(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(MOXI_INSPECT_EXE, args, cwd);
}

}  // namespace

TEST(InspectRoundTrip, ConvertedSetsOfEveryKindAndPackagingCheckClean) {
  for (const Input& in : inputs()) {
    for (int type : {0, 1, 2}) {
      if (in.multi_block && type != 0) continue;
      TempDir dir;
      std::string mxv = convert(dir, in, type, 1);
      RunResult r = inspect({"check", mxv}, dir.path());
      EXPECT_EQ(r.status, 0) << in.kind << " type " << type << ":\n" << r.out;
      RunResult s = inspect({"summary", mxv}, dir.path());
      // The closing newline belongs to the searched text, so a count of 60 does not match a line
      // that says 600.
      EXPECT_NE(s.out.find("nodes            : " + std::to_string(in.nnodes) + "\n"), std::string::npos)
          << in.kind << "\n"
          << s.out;
      EXPECT_NE(s.out.find("elements         : " + std::to_string(in.nelements) + "\n"), std::string::npos)
          << in.kind << "\n"
          << s.out;
    }
  }
}

TEST(InspectRoundTrip, DamagedFilesOfARealConversionAreNamed) {
  const Input in = inputs()[0];
  TempDir dir;
  std::string mxv = convert(dir, in, 0, 1);
  // The set has to pass before it is damaged, so that the problems reported later come from the
  // two changes below.
  ASSERT_EQ(inspect({"check", mxv}, dir.path()).status, 0);
  // Flip one connection index far out of range.
  std::string conn = dir.file("out/set_0000003_0000008_connect.dat");
  std::string bytes = read_file(conn);
  ASSERT_GE(bytes.size(), 8u);
  // Byte 4 begins the second 4-byte index, which the check reports as entry 1 because it counts
  // entries from 0.
  bytes[4] = '\x7f';
  write_file(conn, bytes);
  // Truncate a value file of step 2.
  std::string val = dir.file("out/set_00002_0000005_0000008_value.dat");
  std::string vb = read_file(val);
  // Three bytes less leaves a size that is no multiple of 4, so the last float is cut through.
  write_file(val, vb.substr(0, vb.size() - 3));
  // A single run has to name both files: the check goes on after the first problem.
  RunResult r = inspect({"check", mxv}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("sub-volume 3: connection entry 1 is "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("set_00002_0000005_0000008_value.dat: "), std::string::npos) << r.out;
}

TEST(InspectRoundTrip, ExportHoldsTheInputsCellsAndPoints) {
  for (const Input& in : inputs()) {
    TempDir dir;
    std::string mxv = convert(dir, in, 0, 0);  // one sub-volume: its nodes are the mesh's
    RunResult r = inspect({"export", mxv, dir.file("view.vtm")}, dir.path());
    ASSERT_EQ(r.status, 0) << in.kind << ": " << r.err;
    vtkNew<vtkXMLMultiBlockDataReader> reader;
    reader->SetFileName(dir.file("view.vtm").c_str());
    reader->Update();
    auto* root = vtkMultiBlockDataSet::SafeDownCast(reader->GetOutput());
    ASSERT_NE(root, nullptr);
    // Block 0 of the root holds the sub-volumes as a nested multiblock. SafeDownCast gives null
    // for another type, so each level is tested before it is used.
    auto* pieces = vtkMultiBlockDataSet::SafeDownCast(root->GetBlock(0));
    ASSERT_NE(pieces, nullptr);
    ASSERT_EQ(pieces->GetNumberOfBlocks(), 1u);
    auto* grid = vtkDataSet::SafeDownCast(pieces->GetBlock(0));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetNumberOfPoints(), in.nnodes) << in.kind;
    EXPECT_EQ(grid->GetNumberOfCells(), in.nelements) << in.kind;
  }
}

TEST(InspectRoundTrip, ExportNamesTheValuesAndKeepsVectorsWhole) {
  // The example's temperature, velocity (3 values) and pressure become three
  // point arrays; sub-volume 5's piece holds the values of its value file.
  TempDir dir;
  std::string mxv = convert(dir, inputs()[0], 0, 1);
  RunResult r = inspect({"export", mxv, dir.file("view.vtm"), "--step", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // File numbers count from 1 and blocks from 0: sub-volume 5 is view_0000005.vtu and block 4.
  EXPECT_TRUE(file_exists(dir.file("view/view_0000005.vtu")));
  EXPECT_FALSE(file_exists(dir.file("view/view_0000000.vtu")));
  vtkNew<vtkXMLMultiBlockDataReader> reader;
  // pieces is a plain pointer, so the reader stays in this scope for as long as the blocks are
  // used.
  vtkMultiBlockDataSet* pieces = read_vtm_pieces(reader, dir.file("view.vtm"));
  ASSERT_NE(pieces, nullptr);
  ASSERT_EQ(pieces->GetNumberOfBlocks(), 8u);
  EXPECT_STREQ(pieces->GetMetaData(4u)->Get(vtkCompositeDataSet::NAME()), "subvolume 5");
  auto* grid = vtkDataSet::SafeDownCast(pieces->GetBlock(4));
  ASSERT_NE(grid, nullptr);
  vtkPointData* pd = grid->GetPointData();
  ASSERT_EQ(pd->GetNumberOfArrays(), 3);
  vtkDataArray* t = pd->GetArray("temperature");
  vtkDataArray* v = pd->GetArray("velocity");
  vtkDataArray* p = pd->GetArray("pressure");
  ASSERT_TRUE(t && v && p);
  EXPECT_EQ(t->GetNumberOfComponents(), 1);
  EXPECT_EQ(v->GetNumberOfComponents(), 3);
  const vtkIdType n = grid->GetNumberOfPoints();
  const std::vector<float> stored = as_f32(read_file(dir.file("out/set_00002_0000005_0000008_value.dat")));
  // Five values per node, one for temperature, three for velocity and one for pressure. The size
  // is asserted first because the loop indexes up to 4 * n + j.
  ASSERT_EQ(stored.size(), size_t(5 * n));
  for (vtkIdType j : {vtkIdType(0), n - 1}) {
    EXPECT_EQ(float(t->GetComponent(j, 0)), stored[j]);
    // The file stores kind after kind, n floats each, while the export stores whole vectors. With
    // n = 10, node 3 has its second velocity value at (1 + 1) * 10 + 3 = 23 and its pressure at
    // 43.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(float(v->GetComponent(j, c)), stored[(1 + c) * n + j]);
    EXPECT_EQ(float(p->GetComponent(j, 0)), stored[4 * n + j]);
  }
}

TEST(InspectRoundTrip, AllStepsGiveATimeSeries) {
  TempDir dir;
  std::string mxv = convert(dir, inputs()[0], 2, 1);
  RunResult r = inspect({"export", mxv, dir.file("series.pvd"), "--all-steps"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.file("series.pvd") + ": steps 1 to 2, 8 sub-volumes written\n");
  const std::string pvd = read_file(dir.file("series.pvd"));
  for (int step : {1, 2}) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Step numbers are padded to five digits; the fixed "0000" suits steps of one digit.
    const std::string vtm = "series/series_0000" + std::to_string(step) + ".vtm";
    // The series names its parts relative to its own folder, so the file attribute holds no
    // temporary path.
    EXPECT_NE(pvd.find("<DataSet timestep=\"" + std::to_string(step) + "\" part=\"0\" file=\"" + vtm + "\"/>"),
              std::string::npos)
        << pvd;
    vtkNew<vtkXMLMultiBlockDataReader> reader;
    vtkMultiBlockDataSet* pieces = read_vtm_pieces(reader, dir.file(vtm));
    ASSERT_NE(pieces, nullptr);
    // Step 2's first value of sub-volume 1 is its first in the step's file.
    auto* grid = vtkDataSet::SafeDownCast(pieces->GetBlock(0));
    ASSERT_NE(grid, nullptr);
    const std::vector<float> stored = as_f32(read_file(dir.file("out/set_0000" + std::to_string(step) + "_value.dat")));
    ASSERT_FALSE(stored.empty());
    // Packaging 2 keeps a step's values in one file, beginning with sub-volume 1. Its first float
    // is therefore the temperature of that sub-volume's first node, and a mix-up of the two steps
    // would show here.
    EXPECT_EQ(float(grid->GetPointData()->GetArray("temperature")->GetComponent(0, 0)), stored[0]);
  }
}
