// End to end: meshes that mix element types, converted type by type
// through per-type intermediate files, one output set per type.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Sets up a run directory for a UCD input. The parameter text has to use the names fixed here,
// ucd_inp=c.inp and out_dir=out. A failing mkdir leaves only this helper; the calling test carries
// on.
void prepare(const TempDir& dir, const std::string& control, const std::string& param_text) {
  write_file(dir.file("c.inp"), control);
  write_file(dir.file("p.txt"), param_text);
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
}

// Skipped-type lines for every type code except the given ones.
std::string skipped_types(const std::vector<int>& present) {
  std::string out;
  // Type codes run from 0 to 15 and the lines come in increasing order, so {4, 7} gives 14 lines.
  // Tests compare the result with the program's entire standard output, which rules out any other
  // text there.
  for (int t = 0; t < 16; ++t)
    if (std::find(present.begin(), present.end(), t) == present.end()) out += " m_types[" + std::to_string(t) + "]:0\n";
  return out;
}

// File names of one output set: four that do not depend on the step, then two for each step from 1
// to steps. With steps 0 only the first four are returned. The fixed 0000001_0000001 limits it to
// runs that give a single sub-volume per type.
std::vector<std::string> output_set(const std::string& prefix, int steps) {
  std::vector<std::string> names = {prefix + ".kinds.json", prefix + ".mxv", prefix + "_0000001_0000001_connect.dat",
                                    prefix + "_0000001_0000001_coord.dat"};
  for (int s = 1; s <= steps; ++s) {
    // The step and the fixed numbers take 22 characters, so a prefix of up to 41 fits; a longer
    // one would be cut off.
    char head[64];
    std::snprintf(head, sizeof head, "%s_%05d_0000001_0000001", prefix.c_str(), s);
    names.push_back(std::string(head) + ".zorml");
    names.push_back(std::string(head) + "_value.dat");
  }
  return names;
}

}  // namespace

TEST(MultiElementEndToEnd, TetrahedraAndHexahedraGiveOneSetPerType) {
  const std::string control = read_file(source_path("e2e/fixtures/tet_hex.inp"));
  // Both settings must give the same output sets; they differ only in whether the intermediate
  // files remain in out.
  for (int temp_delete : {1, 0}) {
    SCOPED_TRACE("temp_delete " + std::to_string(temp_delete));
    TempDir dir;
    prepare(dir, control,
            "ucd_inp=c.inp\nout_dir=out\nout_prefix=case\nin_suffix=.bin\nstart_step=1\nend_step=3\n"
            "multi_element_type=1\ntemp_delete=" +
                std::to_string(temp_delete) + "\n");
    RunResult r = run_filter(dir.path(), "p.txt");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    // A successful run writes nothing to standard error.
    EXPECT_EQ(err_of(dir.path()), "");
    EXPECT_EQ(r.out, skipped_types({4, 7}));

    std::vector<std::string> want = output_set("04-case", 3);
    std::vector<std::string> hex = output_set("07-case", 3);
    want.insert(want.end(), hex.begin(), hex.end());
    // A kept intermediate file is named by type, prefix, five-digit step and in_suffix, for
    // example 04-case00001.bin. Two types and three steps add 6 names.
    if (temp_delete == 0)
      for (const char* t : {"04", "07"})
        for (int s = 1; s <= 3; ++s) want.push_back(std::string(t) + "-case0000" + std::to_string(s) + ".bin");
    // The comparison depends on order, and the names were appended set by set. The intermediate
    // files, for instance, belong between 04-case.mxv and the names that begin with 04-case_.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(dir.file("out")), want);

    // The hexahedron pass: its 8 nodes (node 9 is in no cell) numbered
    // from 1; v (3 kinds) and p, averaged over both cells at nodes 1-4
    // and written as a node component by the split, kind by kind.
    EXPECT_EQ(as_i32(read_file(dir.file("out/07-case_0000001_0000001_connect.dat"))),
              (std::vector<int32_t>{0, 1, 4, 2, 3, 5, 7, 6}));
    // Step 3 holds 4 kinds x 8 nodes = 32 values: three blocks for v, then one for p. Nodes 5-8
    // belong to the hexahedron alone and keep its 60, while nodes 1-4 get 55, the mean with the
    // tetrahedron's value.
    EXPECT_EQ(as_f32(read_file(dir.file("out/07-case_00003_0000001_0000001_value.dat"))),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 2,  2,  2,  2,  2,  2,  2,  2,
                                  0, 0, 0, 0, 0, 0, 0, 0, 55, 55, 55, 55, 60, 60, 60, 60}));
    // The tetrahedron pass holds the shared nodes 1-4 with its own numbers.
    EXPECT_EQ(as_i32(read_file(dir.file("out/04-case_0000001_0000001_connect.dat"))),
              (std::vector<int32_t>{0, 1, 2, 3}));
    // Coordinates are stored node by node as x, y, z, unlike the values, which are stored kind by
    // kind.
    EXPECT_EQ(as_f32(read_file(dir.file("out/04-case_0000001_0000001_coord.dat"))),
              (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Step 1 of the smaller set: 4 kinds x 4 nodes = 16 values, with p at 15 on all four nodes.
    EXPECT_EQ(as_f32(read_file(dir.file("out/04-case_00001_0000001_0000001_value.dat"))),
              (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 15, 15, 15, 15}));
    std::string zorml = read_file(dir.file("out/07-case_00002_0000001_0000001.zorml"));
    EXPECT_NE(zorml.find("cell_type=\"hexahedra\""), std::string::npos);
    // The three components of v and the one of p make a vector length of 4.
    EXPECT_NE(zorml.find("<Value veclen=\"4\">"), std::string::npos) << zorml;
    EXPECT_NE(read_file(dir.file("out/04-case_00002_0000001_0000001.zorml")).find("cell_type=\"tetrahedra\""),
              std::string::npos);
  }
}

// Checks the report of absent types for a mixed mesh, and that a mesh of one type still goes
// through the type-by-type path: its files carry the 07- prefix and the other 15 types are
// reported.
TEST(MultiElementEndToEnd, SkippedTypeLinesAndSingleTypeMesh) {
  struct Case {
    const char* name;
    // Starts with a line of two numbers, of which only the second, the cell count, is used; the
    // cell lines follow it.
    std::string cells;
    std::vector<int> present;
  } cases[] = {
      {"triangle and hexahedron", "2 2\n1 1 tri 1 2 3\n2 1 hex 1 2 3 4 5 6 7 8\n", {2, 7}},
      {"hexahedra only", "2 2\n1 1 hex 1 2 3 4 5 6 7 8\n2 1 hex 8 7 6 5 4 3 2 1\n", {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the text after the first two characters up to the line end: "2 2" yields "2", and the
    // control file's count line becomes "8 2", for 8 nodes and 2 cells.
    std::string control = "1\ndata\nstep1\n8 " + c.cells.substr(2, c.cells.find('\n') - 2) + "\n";
    // The three bits of j are the x, y and z of a unit cube corner: j = 5 gives node 6 at (1, 0,
    // 1).
    for (int j = 0; j < 8; ++j)
      control += std::to_string(j + 1) + " " + std::to_string(j & 1) + " " + std::to_string((j >> 1) & 1) + " " +
                 std::to_string(j >> 2) + "\n";
    // The cell lines follow the nodes, and the closing "0 0" declares neither node data nor cell
    // data.
    control += c.cells.substr(c.cells.find('\n') + 1) + "0 0\n";
    TempDir dir;
    prepare(dir, control, "ucd_inp=c.inp\nout_dir=out\nout_prefix=m\nstart_step=1\nend_step=1\nmulti_element_type=1\n");
    RunResult r = run_filter(dir.path(), "p.txt");
    ASSERT_EQ(r.status, 0) << err_of(dir.path());
    EXPECT_EQ(r.out, skipped_types(c.present));
    std::vector<std::string> want;
    for (int t : c.present) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%02d-m", t);
      // Only the step-independent names come from the helper; the two files of step 1 are added by
      // hand. A value file is expected even though the mesh has no data.
      std::vector<std::string> set = output_set(prefix, 0);
      want.insert(want.end(), set.begin(), set.end());
      want.push_back(std::string(prefix) + "_00001_0000001_0000001.zorml");
      want.push_back(std::string(prefix) + "_00001_0000001_0000001_value.dat");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(dir.file("out")), want);
  }
}

TEST(MultiElementEndToEnd, MeshWithNodesButNoCellsIsRefused) {
  // Without a type present there is no pass to run: the run must fail
  // rather than end with status 0 and nothing written.
  std::string control = "1\ndata\nstep1\n8 0\n";
  for (int j = 0; j < 8; ++j) control += std::to_string(j + 1) + " " + std::to_string(j) + " 0 0\n";
  control += "0 0\n";
  TempDir dir;
  prepare(dir, control, "ucd_inp=c.inp\nout_dir=out\nout_prefix=m\nstart_step=1\nend_step=1\nmulti_element_type=1\n");
  RunResult r = run_filter(dir.path(), "p.txt");
  EXPECT_EQ(r.status, 1);
  // The message gives the input path with its directory, ./c.inp, and the node count read from the
  // file.
  const std::string message = "./c.inp: the mesh has 8 nodes and no cells, so there is no element type to convert by.";
  EXPECT_NE(err_of(dir.path()).find(message), std::string::npos) << err_of(dir.path());
  // The refusal has to come before any output file is created, so out stays empty.
  EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{});
}

TEST(MultiElementEndToEnd, VtkHexahedronAndWedgeGiveOneSetPerType) {
  // Per-step files hex_wedge_000001.vtk and _000002.vtk (no step 0 file):
  // the geometry comes from the start step's file. The passes run in
  // increasing type code, the wedge (UCD type 6) before the hexahedron (7),
  // each with its own type in the names and the information file.
  TempDir dir;
  // The input is read straight from the fixture directory and only the output goes to the run
  // directory. multi_element_type is not set here, yet one set per type is expected.
  write_file(dir.file("p.txt"), "in_dir=" + source_path("e2e/fixtures") +
                                    "\nvtk_in_prefix=hex_wedge_\nvtk_in_suffix=vtk\nstart_step=1\nend_step=2\n"
                                    "out_dir=out\nout_prefix=hw\nfile_type=2\n");
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  RunResult r = run_filter(dir.path(), "p.txt");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(r.out, skipped_types({6, 7}));
  std::vector<std::string> want;
  // These names are built in sorted order already ('.' before '_', digits before letters), so no
  // sort is needed. With file_type=2 the names carry no sub-volume numbers.
  for (const char* t : {"06-hw", "07-hw"})
    for (const char* f : {".kinds.json", ".mxv", "_00001_value.dat", "_00002_value.dat", "_connect.dat", "_coord.dat"})
      want.push_back(std::string(t) + f);
  EXPECT_EQ(list_dir(dir.file("out")), want);
  // The third integer of the information file is the element type code. The file also holds
  // floats, so reading it as integers is meaningful only for such fields.
  EXPECT_EQ(as_i32(read_file(dir.file("out/06-hw.mxv"))).at(2), 6);
  EXPECT_EQ(as_i32(read_file(dir.file("out/07-hw.mxv"))).at(2), 7);
  EXPECT_EQ(as_i32(read_file(dir.file("out/06-hw_connect.dat"))), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(as_f32(read_file(dir.file("out/06-hw_coord.dat"))),
            (std::vector<float>{0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 2, 1, 0, 2, 1, 1, 2}));
  // Step 2 of the wedge pass holds only the values of the wedge's own six nodes, hence the gap at
  // 207. The connectivity above numbers those nodes 0 to 5 again.
  EXPECT_EQ(as_f32(read_file(dir.file("out/06-hw_00002_value.dat"))),
            (std::vector<float>{204, 205, 206, 208, 209, 210}));
  EXPECT_EQ(as_f32(read_file(dir.file("out/07-hw_00001_value.dat"))),
            (std::vector<float>{100, 101, 102, 103, 104, 105, 106, 107}));
}

TEST(MultiElementEndToEnd, EachPassDerivesItsOwnDepthAndGroupFiles) {
  // Nine tetrahedra and one hexahedron with element_average 1: the
  // tetrahedron pass gets 8 sub-volumes (9 / 8 = 1), the hexahedron pass 1,
  // and with file_number 0 each pass one group file per sub-volume.
  std::string control = "1\ndata\nstep1\n17 10\n";
  // Nodes 1-8 are the corners of a unit cube, with x changing fastest.
  for (int j = 0; j < 8; ++j)
    control += std::to_string(j + 1) + " " + std::to_string(j & 1) + " " + std::to_string((j >> 1) & 1) + " " +
               std::to_string(j >> 2) + "\n";
  // Nodes 9-17 give each tetrahedron a corner of its own, so the count line reads 8 + 9 = 17 nodes
  // and 9 + 1 = 10 cells.
  for (int j = 0; j < 9; ++j) control += std::to_string(j + 9) + " " + std::to_string(j) + " 5 5\n";
  for (int j = 0; j < 9; ++j) control += std::to_string(j + 1) + " 1 tet " + std::to_string(j + 9) + " 1 2 3\n";
  // The hexahedron lists 4 before 3 and 8 before 7 because its corners go round each face, while
  // the nodes were numbered row by row.
  control += "10 1 hex 1 2 4 3 5 6 8 7\n0 0\n";
  TempDir dir;
  prepare(dir, control,
          "ucd_inp=c.inp\nout_dir=out\nout_prefix=m\nstart_step=1\nend_step=1\nmulti_element_type=1\n"
          "element_average=1\nfile_type=1\n");
  ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
  std::vector<std::string> want = {"04-m.kinds.json", "04-m.mxv", "07-m.kinds.json", "07-m.mxv",
                                   "07-m_0000001_0000001.dat"};
  // The second number in the name is the number of groups in that pass: 1 to 8 of 8 for the
  // tetrahedra, 1 of 1 for the hexahedron.
  for (int g = 1; g <= 8; ++g) want.push_back("04-m_000000" + std::to_string(g) + "_0000008.dat");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_dir(dir.file("out")), want);
}
