// End to end: the kinds file beside the information file names every value
// kind as the input does, for each input kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// One kind as the file lists it: name, unit, quantity number and name, index.
struct Kind {
  // A vector quantity gives one entry per direction and the direction is part of the name, as in
  // "velocity x"; a scalar keeps its plain name. The unit is an empty string where the input gives
  // none.
  std::string name, unit;
  // Counts quantities rather than kinds, and runs on from node data into cell data: in the UCD
  // case temperature is 0, velocity 1 and stress_magnitude 2, although stress_magnitude is kind 4.
  int component;
  std::string component_name;
  // Position inside the quantity: 0, 1, 2 for the x, y and z of a vector, and 0 for a scalar.
  int index;
};

// Returns the list in file order and hands the whole parsed document back through doc, so that a
// caller can go on to check value_blocks without reading the file again. A missing key makes at()
// throw, which fails the test.
std::vector<Kind> kinds_of(const std::string& path, nlohmann::json& doc) {
  doc = nlohmann::json::parse(read_file(path));
  std::vector<Kind> out;
  int k = 0;
  for (const auto& e : doc.at("kinds")) {
    // Each entry carries its own number, which must equal its place in the list: 0, 1, 2 and so
    // on. A mismatch is recorded, but the remaining entries are still collected.
    EXPECT_EQ(e.at("kind").get<int>(), k++);
    // The values convert implicitly from JSON, so a number where a string belongs throws. The
    // order in the braces must follow the field order of Kind.
    out.push_back({e.at("name"), e.at("unit"), e.at("component"), e.at("component_name"), e.at("index")});
  }
  return out;
}

void expect_kinds(const std::vector<Kind>& got, const std::vector<Kind>& want) {
  // The loop indexes got by the size of want, so the sizes must agree first. The assertion leaves
  // only this function: the caller goes on to its own checks.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("kind " + std::to_string(k));
    EXPECT_EQ(got[k].name, want[k].name);
    EXPECT_EQ(got[k].unit, want[k].unit);
    EXPECT_EQ(got[k].component, want[k].component);
    EXPECT_EQ(got[k].component_name, want[k].component_name);
    EXPECT_EQ(got[k].index, want[k].index);
  }
}

// A single-step UCD control file: two tetrahedra, node data temperature and
// a velocity vector, cell data with a name longer than its 16-byte field.
const char* kUcd =
    "1\ndata\nstep1\n5 2\n"
    "1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 1 1\n"
    "1 1 tet 1 2 3 4\n2 1 tet 2 3 4 5\n"
    "4 1\n2 1 3\ntemperature, K\nvelocity, m/s\n"
    "1 1 0 0 0\n2 2 0 0 0\n3 3 0 0 0\n4 4 0 0 0\n5 5 0 0 0\n"
    "1 1\nstress_magnitude_avg, Pa\n1 7\n2 8\n";

}  // namespace

// Each row of the table is a complete run: its files and parameters go into a directory of their
// own, the filter converts them, and the kinds file must match the row's list entry by entry. A
// new input kind needs only a new row.
TEST(KindsFile, NamesComeFromEachInputKind) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // written into the run directory
    std::string params;
    std::vector<Kind> want;
  };
  const std::string vtk = read_file(source_path("input/vtk/fixtures/structured_points_3x4x5.vtk"));
  const std::string values = read_file(source_path("input/field/fixtures/uniform3_values.txt"));
  // One grid of 2x2x2 nodes and a line of four header numbers, followed by the solution values.
  std::string q = "1\n2 2 2\n0.5 1 100000 0\n";
  // Five quantities at 8 nodes make 40 values: density, three momentum components and energy. The
  // function file in the PLOT3D row likewise holds 2 functions x 8 nodes = 16 values.
  for (int v = 0; v < 40; ++v) q += std::to_string(v) + " ";
  const Case cases[] = {
      {"UCD ASCII: component names and units",
       {{"c.inp", kUcd}},
       "ucd_inp=c.inp\nstart_step=1\nend_step=1\n",
       {{"temperature", "K", 0, "temperature", 0},
        {"velocity x", "m/s", 1, "velocity", 0},
        {"velocity y", "m/s", 1, "velocity", 1},
        {"velocity z", "m/s", 1, "velocity", 2},
        {"stress_magnitude", "Pa", 2, "stress_magnitude", 0}}},
      {"VTK: point arrays, then cell arrays",
       {{"g.vtk", vtk}},
       "vtk_file=g.vtk\n",
       {{"temp", "", 0, "temp", 0},
        {"vel x", "", 1, "vel", 0},
        {"vel y", "", 1, "vel", 1},
        {"vel z", "", 1, "vel", 2},
        {"pressure", "", 2, "pressure", 0}}},
      {"AVS field: labels and units, one per value component",
       {{"u.fld",
         "ndim=3\ndim1=3\ndim2=3\ndim3=3\nnspace=3\nveclen=2\ndata=float\nfield=uniform\n"
         "label = density temperature\nunit = kg/m3\n"
         "variable 1 file=v.txt filetype=\"ascii\"\nvariable 2 file=v.txt filetype=\"ascii\"\nEOT\n"},
        {"v.txt", values}},
       "field_file=u.fld\n",
       {{"density", "kg/m3", 0, "density", 0}, {"temperature", "", 1, "temperature", 0}}},
      {"PLOT3D: the solution's quantities, then the function variables by number",
       {{"g.xyz", "1\n2 2 2\n0 1 0 1 0 1 0 1\n0 0 1 1 0 0 1 1\n0 0 0 0 1 1 1 1\n"},
        {"g.q", q},
        {"g.f", "1\n2 2 2 2\n1 2 3 4 5 6 7 8\n-1 -2 -3 -4 -5 -6 -7 -8\n"},
        {"p3d.cfg",
         "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\nsolution_file_prefix=g\nsolution_file_suffix=q\n"
         "function_file_prefix=g\nfunction_file_suffix=f\n"}},
       "plot3d_config_file=p3d.cfg\n",
       {{"density", "", 0, "density", 0},
        {"momentum x", "", 1, "momentum", 0},
        {"momentum y", "", 1, "momentum", 1},
        {"momentum z", "", 1, "momentum", 2},
        {"energy", "", 2, "energy", 0},
        {"function 1", "", 3, "function 1", 0},
        {"function 2", "", 4, "function 2", 0}}},
      {"STL: an unnamed value",
       {{"t.stl", read_file(source_path("input/stl/fixtures/two_facets.stl"))}},
       "stl_ascii_file=t.stl\n",
       {{"kind_0", "", 0, "kind_0", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row writes the same output name, out/k.kinds.json, so a directory per row keeps one
    // run from reading the result of another.
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
    // The row's own parameters are appended to the common ones, so the common text has to end with
    // a newline.
    write_file(dir.file("p.txt"), "in_dir=.\nout_dir=out\nout_prefix=k\nn_layer=1\n" + c.params);
    ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
    // A failed run ends the whole test, later rows included, since there would be no kinds file to
    // read. The program's error text is added to the failure message.
    ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
    nlohmann::json doc;
    // This call also fills doc, so it must come before the value_blocks checks.
    expect_kinds(kinds_of(dir.file("out/k.kinds.json"), doc), c.want);
    // With no component selected, the value blocks start at kind 0 and cover the full list, one
    // kind after another. A key missing here reads as null and fails the comparison instead of
    // throwing.
    EXPECT_EQ(doc["value_blocks"]["first_kind"], 0);
    EXPECT_EQ(doc["value_blocks"]["kinds"], c.want.size());
    EXPECT_EQ(doc["value_blocks"]["layout"], "by_kind");
  }
}

TEST(KindsFile, SelectedComponentAndOneFilePerElementType) {
  // component=1 writes the velocity's three kinds node after node; with
  // multi_element_type every set has its kinds file, with the same names.
  TempDir dir;
  std::string mixed = kUcd;
  // The second tetrahedron becomes a triangle, which gives two element types with the cell count
  // unchanged. 15 is the length of the text searched for; the replacement may be shorter. Node 5
  // is then in no cell.
  mixed.replace(mixed.find("2 1 tet 2 3 4 5"), 15, "2 1 tri 2 3 4");
  write_file(dir.file("c.inp"), mixed);
  write_file(dir.file("p.txt"),
             "in_dir=.\nout_dir=out\nout_prefix=k\nucd_inp=c.inp\nstart_step=1\nend_step=1\ncomponent=1\n"
             "multi_element_type=1\n");
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  ASSERT_EQ(run_filter(dir.path(), "p.txt").status, 0) << err_of(dir.path());
  // The names start with the two-digit type code, 02 for the triangle and 04 for the tetrahedron.
  for (const char* set : {"out/02-k.kinds.json", "out/04-k.kinds.json"}) {
    SCOPED_TRACE(set);
    nlohmann::json doc;
    std::vector<Kind> got = kinds_of(dir.file(set), doc);
    // Guards the fixed indices 3 and 4 below. All five kinds stay listed although only three are
    // written as values.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3].name, "velocity z");
    EXPECT_EQ(got[4].component_name, "stress_magnitude");
    // first_kind is an index into the kinds list, not the component number, though both are 1
    // here: temperature is kind 0, so velocity takes kinds 1 to 3.
    EXPECT_EQ(doc["value_blocks"]["first_kind"], 1);
    EXPECT_EQ(doc["value_blocks"]["kinds"], 3);
    EXPECT_EQ(doc["value_blocks"]["layout"], "by_node");
  }
}

TEST(KindsFile, AWriteThatFailsEndsTheRun) {
  // A directory in the way of the kinds file: the run fails after the
  // information file, naming the file.
  TempDir dir;
  write_file(dir.file("c.inp"), kUcd);
  write_file(dir.file("p.txt"), "in_dir=.\nout_dir=out\nout_prefix=k\nucd_inp=c.inp\nstart_step=1\nend_step=1\n");
  // With -p this creates out as well as a directory bearing the kinds file's name, so opening that
  // name for writing must fail.
  ASSERT_EQ(run_program("/bin/mkdir", {"-p", "out/k.kinds.json"}, dir.path()).status, 0);
  EXPECT_EQ(run_filter(dir.path(), "p.txt").status, 1);
  const std::string err = err_of(dir.path());
  // Two messages are expected: one with the path that could not be opened, one with the step that
  // failed.
  EXPECT_NE(err.find("can not open out/k.kinds.json."), std::string::npos) << err;
  EXPECT_NE(err.find("write_kinds_json error."), std::string::npos) << err;
}
