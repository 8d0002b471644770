// Steps of a data set file: the time values of a .series or .pvd file in
// increasing order, entries of one time appended as the parts of one step,
// the step range from start_step and end_step, and the refusals; ghost
// cells of a piece.
#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <string>
#include <vector>

#include "../realdata/real_files.h"

using namespace moxi_test;
using namespace moxi_real;

namespace {

// Both files are read while the program's globals are set up, before the first test runs, and are
// shared by the tests as plain bytes.
const std::string kQuad = read_file(source_path("data/real/vtkxml/quad_append_raw.vtu"));  // 16 points, 9 quads
const std::string kCan = read_file(source_path("data/real/vtkxml/can.vtu"));               // 6724 points

// What one conversion left, held by value because the folder it ran in is local to run() and its
// path is not handed out.
struct Outcome {
  int status = -1;
  std::string log, err;
  InfoFile info;
  // Empty when info was read. run() only records the text, since refused conversions pass through
  // it as well, so a test that uses info should look here first.
  std::string info_problem;
};

// Converts `main` (written with the other `files` into a fresh folder).
Outcome run(const std::vector<std::pair<std::string, std::string>>& files, const std::string& params) {
  TempDir dir;
  for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
  Outcome o;
  // params lands between fixed lines, so it has to be empty or end in a newline; otherwise its
  // last value would run into "out_dir=out".
  o.status = convert(dir, "in_dir=.\n" + params + "out_dir=out\nout_prefix=r\nfile_type=0\nn_layer=1\n").status;
  o.log = log_of(dir.path());
  o.err = err_of(dir.path());
  o.info_problem = read_info(dir.file("out/r.mxv"), o.info);
  return o;
}

// JSON text of a file series, entries in the order given. Names go in unescaped, so they must hold
// no quote or backslash. std::to_string writes six decimals (0.5 becomes 0.500000), so times
// closer than that would turn into one time.
std::string series(const std::vector<std::pair<std::string, double>>& entries) {
  std::string s = "{ \"file-series-version\" : \"1.0\", \"files\" : [";
  for (size_t i = 0; i < entries.size(); ++i)
    s += std::string(i ? "," : "") + " { \"name\" : \"" + entries[i].first +
         "\", \"time\" : " + std::to_string(entries[i].second) + " }";
  return s + " ] }";
}

TEST(DatasetSteps, SeriesTimesInOrderAndPartsAppended) {
  // Listed out of order: the steps follow the times.
  Outcome all = run({{"a.vtu", kQuad}, {"m.vtu.series", series({{"a.vtu", 2.5}, {"a.vtu", 1}, {"a.vtu", 0.5}})}},
                    "dataset_file=m.vtu.series\n");
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(all.info_problem, "");
  // Steps are counted from 0 by rank of time, not by place in the list: 0.5, 1 and 2.5 become 0, 1
  // and 2.
  EXPECT_EQ(all.info.first, 0);
  EXPECT_EQ(all.info.last, 2);
  // All three entries name the same mesh. 9 and not 27 shows that entries of different times are
  // not appended to each other.
  EXPECT_EQ(all.info.elements, 9);
  EXPECT_NE(all.log.find("step 0: time 0.5\n"), std::string::npos) << all.log;
  EXPECT_NE(all.log.find("step 1: time 1\n"), std::string::npos);
  EXPECT_NE(all.log.find("step 2: time 2.5\n"), std::string::npos);
  // Two entries of time 0 are one step of 18 quadrilaterals (72 corners);
  // the next step, of one part, has fewer points and cells and is refused.
  const auto files = std::vector<std::pair<std::string, std::string>>{
      {"a.vtu", kQuad}, {"b.vtu", kQuad}, {"m.vtu.series", series({{"a.vtu", 0}, {"b.vtu", 0}, {"a.vtu", 1}})}};
  // end_step=0 keeps the smaller step 1 out of the run, so the appended step can be looked at by
  // itself.
  Outcome parts = run(files, "dataset_file=m.vtu.series\nend_step=0\n");
  ASSERT_EQ(parts.status, 0) << parts.err;
  EXPECT_EQ(parts.info.elements, 18);
  // The two parts bring 2 * 16 = 32 points, but each quadrilateral gets its own four corners: 18 *
  // 4 = 72.
  EXPECT_EQ(parts.info.nodes, 72);
  Outcome both = run(files, "dataset_file=m.vtu.series\n");
  EXPECT_NE(both.status, 0);
  // The message counts points as read, after the parts are appended (32) and before cells get
  // corners of their own (72).
  EXPECT_NE(both.err.find("(step 1): 16 points and 9 cells, but step 0 has 32 points and 18 cells"), std::string::npos)
      << both.err;
}

// The collection holds steps 0 to 2, and a key left out stands for that end of the range. An end
// past the last step is refused, not cut back to 2, and so is a start after the end.
TEST(DatasetSteps, StepRange) {
  const auto files = std::vector<std::pair<std::string, std::string>>{
      {"a.vtu", kQuad},
      {"m.pvd",
       "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n"
       "<DataSet timestep=\"0\" file=\"a.vtu\"/>\n<DataSet timestep=\"1\" file=\"a.vtu\"/>\n"
       "<DataSet timestep=\"2\" file=\"a.vtu\"/>\n</Collection>\n</VTKFile>\n"}};
  const struct {
    const char* params;
    int first, last;  // -1: refused
  } cases[] = {
      {"", 0, 2},
      {"start_step=1\n", 1, 2},
      {"end_step=1\n", 0, 1},
      {"start_step=2\nend_step=2\n", 2, 2},
      {"start_step=1\nend_step=3\n", -1, -1},
      {"start_step=2\nend_step=1\n", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome o = run(files, std::string("dataset_file=m.pvd\n") + c.params);
    if (c.first < 0) {
      EXPECT_NE(o.status, 0);
      // Both kinds of bad range give the same message, which names the steps that exist.
      EXPECT_NE(o.err.find("the data set has steps 0 to 2"), std::string::npos) << o.err;
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.info_problem, "");
    EXPECT_EQ(o.info.first, c.first);
    EXPECT_EQ(o.info.last, c.last);
  }
}

TEST(DatasetSteps, FormatFromTheExtensionOrTheKey) {
  // The same bytes under the same name are refused in the first row below, where only the
  // dataset_format key is missing.
  EXPECT_EQ(run({{"a.xml", kQuad}}, "dataset_file=a.xml\ndataset_format=vtu\n").status, 0);
  // Each row is one refusal and a part of its message. Entries of a series are counted from 1 in
  // messages, unlike steps. The entry without a time also names a file that is not there, yet the
  // missing time is what gets reported.
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    const char* params;
    const char* message;
  } refused[] = {
      {{{"a.xml", kQuad}}, "dataset_file=a.xml\n", "a.xml: the extension does not tell the format"},
      {{{"a.vtu", kQuad}}, "dataset_file=a.vtu\ndataset_format=nastran\n", "unknown dataset_format"},
      {{}, "dataset_file=none.vtu\n", "can not open ./none.vtu"},
      {{{"m.series", "{ \"files\" : [ { \"name\" : \"a.vtu\" } ] }"}},
       "dataset_file=m.series\n",
       "entry 1 needs a \"name\" text and a \"time\" number"},
      {{{"m.series", "not json"}}, "dataset_file=m.series\n", "not a JSON file series"},
      {{{"m.series", series({{"gone.vtu", 0}})}}, "dataset_file=m.series\n", "can not read ./gone.vtu"},
      {{{"m.pvd", "<VTKFile><Other/></VTKFile>"}}, "dataset_file=m.pvd\n", "no <Collection>"},
      // VTK's own errors reach the error file, without the object addresses
      // that would differ from run to run.
      {{{"t.vtu", kCan.substr(0, 20000)}},
       "dataset_file=t.vtu\n",
       "VTK error: vtkXMLDataParser: Error reading uncompressed binary data header"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    Outcome o = run(c.files, c.params);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // VTK puts the object's address in its messages as "(0x...", so this text must be absent in
    // each row.
    EXPECT_EQ(o.err.find("(0x"), std::string::npos) << o.err;
  }
}

// Here the later step is the larger one; the series test above has the smaller one. A step must
// match step 0 in either direction.
TEST(DatasetSteps, StepsOfOtherSizesAreRefused) {
  Outcome o = run({{"a.vtu", kQuad}, {"c.vtu", kCan}, {"m.vtu.series", series({{"a.vtu", 0}, {"c.vtu", 1}})}},
                  "dataset_file=m.vtu.series\n");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("(step 1): 6724 points and 4800 cells, but step 0 has 16 points and 9 cells"), std::string::npos)
      << o.err;
}

}  // namespace

namespace {

// Cells flagged as ghosts belong to a neighbouring piece: they are dropped,
// and the flags are not converted as values.
TEST(DatasetGhosts, GhostCellsOfUnstructuredPiecesAreDropped) {
  vtkNew<vtkPoints> points;
  // Twelve points, x running fastest, so the id is i + 3 * j + 6 * k, with x from 0 to 2 and y and
  // z from 0 to 1.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) points->InsertNextPoint(i, j, k);
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  // b is the cell's lowest corner. The ids go round the bottom face, then round the top one, as
  // VTK orders a hexahedron: 0 1 4 3 6 7 10 9 for the first cell. The second, shifted by one in x,
  // shares the face x = 1.
  for (vtkIdType b : {0, 1}) {
    const vtkIdType ids[8] = {b, b + 1, b + 4, b + 3, b + 6, b + 7, b + 10, b + 9};
    grid->InsertNextCell(VTK_HEXAHEDRON, 8, ids);
  }
  vtkNew<vtkUnsignedCharArray> ghosts;
  // VTK knows ghost flags by this array name. The values follow cell order: the first cell is
  // kept, the second is a duplicate.
  ghosts->SetName(vtkDataSetAttributes::GhostArrayName());
  ghosts->InsertNextValue(0);
  ghosts->InsertNextValue(vtkDataSetAttributes::DUPLICATECELL);
  grid->GetCellData()->AddArray(ghosts);
  vtkNew<vtkFloatArray> heat;
  heat->SetName("heat");
  heat->InsertNextValue(1.0f);
  // The ghost's value differs from the kept cell's, so a ghost that slipped through would widen
  // the range to 5.
  heat->InsertNextValue(5.0f);
  grid->GetCellData()->AddArray(heat);
  TempDir dir;
  vtkNew<vtkXMLUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(dir.file("g.vtu").c_str());
  ASSERT_EQ(writer->Write(), 1);
  RunResult r = convert(dir, "in_dir=.\ndataset_file=g.vtu\nout_dir=out\nout_prefix=r\nfile_type=0\nn_layer=0\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  InfoFile info;
  ASSERT_EQ(read_info(dir.file("out/r.mxv"), info), "");
  EXPECT_EQ(info.elements, 1);
  // The four points at x = 2 belong to the ghost alone and go with it, leaving 8 of 12.
  EXPECT_EQ(info.nodes, 8);
  // Only heat counts as a value; the flag array would have made it 2.
  EXPECT_EQ(info.kinds, 1);
  EXPECT_EQ(info.ranges, (std::vector<float>{1.0f, 1.0f}));
  // Smallest x, y, z, then largest: x ends at 1, where the ghost would have stretched it to 2.
  EXPECT_EQ(info.extent, (std::vector<float>{0, 0, 0, 1, 1, 1}));
}

}  // namespace
