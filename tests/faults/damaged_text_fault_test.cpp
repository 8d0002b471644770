// Damaged text: NUL bytes and fields that are only partly a number, in each
// text reader and in the parameter and configuration files. Each is refused
// with the file and its line (the byte, for PLOT3D text) and nothing of the
// set is committed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

using namespace std::string_literals;

// Two tetrahedra, one step; line 6 is node 2, line 13 t of node 1.
const std::string kUcd =
    "1\ndata_geom\nstep1\n5 2\n1 0 0 0\n2 2 0 0\n3 0 2 0\n4 0 0 2\n5 2 2 2\n"
    "1 1 tet 1 2 3 4\n2 1 tet 5 2 3 4\n1 0\n1 1\nt, K\n1 1\n2 2\n3 3\n4 4\n5 5\n";
const std::string kUcdParams = "ucd_inp=c.inp\nin_dir=.\nout_dir=out\nout_prefix=o\nstart_step=1\nend_step=1\n";

// Changes the first match only, so a pattern needs enough context to hit the intended line. It
// must occur in the text: otherwise find gives npos and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string facet(int i) {
  const std::string x = std::to_string(i);
  return "facet normal 0 0 1\nouter loop\nvertex " + x + " 0 0\nvertex " + x + " 1 0\nvertex " + x +
         ".5 1 1\nendloop\nendfacet\n";
}

const std::string kStl = "solid s\n" + facet(0) + facet(1) + facet(2) + "endsolid s\n";
const std::string kStlParams = "stl_ascii_file=s.stl\nin_dir=.\nout_dir=out\nout_prefix=o\n";

// A 3 x 2 grid of six values read from v.txt.
const std::string kField =
    "ndim=2\ndim1=3\ndim2=2\nnspace=3\nveclen=1\ndata=float\nfield=uniform\nmin_ext= 0 0 0\nmax_ext= 2 1 1\n"
    "variable 1 file=v.txt filetype=\"ascii\"\nEOT\n";
const std::string kFieldParams =
    "field_file=g.fld\nin_dir=.\nout_dir=out\nout_prefix=o\nn_layer=0\nstart_step=0\nend_step=0\n";

// File contents are std::string so that embedded NUL bytes keep their place. The status is 255
// when the parameter file itself is damaged and 1 for the other files. Each message must end in a
// newline, because the standard error check cuts off its last character.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes; p.txt among them
  int status;
  std::string message;  // part of the error file
};

}  // namespace

TEST(DamagedText, NulBytesAndPartNumbersAreRefusedWithFileAndLine) {
  const Case cases[] = {
      {"UCD ASCII, a NUL byte inside a coordinate",
       {{"c.inp", replaced(kUcd, "2 2 0 0",
                           "2 2\0"s
                           "5 0 0")},
        {"p.txt", kUcdParams}},
       1,
       "./c.inp: line 6 holds a NUL byte; the file is damaged or not text.\n"},
      {"UCD ASCII, a coordinate only partly a number",
       {{"c.inp", replaced(kUcd, "2 2 0 0", "2 2x 0 0")}, {"p.txt", kUcdParams}},
       1,
       "./c.inp: line 6: coordinate \"2x\" is not a number\n"},
      {"UCD ASCII, a value only partly a number",
       {{"c.inp", replaced(kUcd, "\n1 1\n2 2\n", "\n1 1.5e\n2 2\n")}, {"p.txt", kUcdParams}},
       1,
       "./c.inp: line 15: node value \"1.5e\" is not a number\n"},
      {"UCD ASCII, a cell id only partly a number",
       {{"c.inp", replaced(kUcd, "2 1 tet", "2x 1 tet")}, {"p.txt", kUcdParams}},
       1,
       "./c.inp: line 11: cell id or material is not a number of the int range\n"},
      {"STL ASCII, a run of NUL bytes between facets",
       {{"s.stl", replaced(kStl, "endfacet\nfacet", "endfacet\n"s + std::string(20, '\0') + "facet")},
        {"p.txt", kStlParams}},
       1,
       "ERROR: line 9 of the STL ASCII input file ./s.stl holds a NUL byte; the file is damaged.\n"},
      {"field text values, a NUL byte inside a number",
       {{"g.fld", kField},
        {"v.txt",
         "0 1 2\n3 4\0"s
         "5 5\n"},
        {"p.txt", kFieldParams}},
       1,
       "./v.txt: line 2 holds a NUL byte; the file is damaged or not text.\n"},
      {"field file, a NUL byte in a line",
       {{"g.fld", replaced(kField, "veclen=1", "veclen=1\0"s)}, {"v.txt", "0 1 2 3 4 5\n"}, {"p.txt", kFieldParams}},
       1,
       "g.fld: line 5 holds a NUL byte; the file is damaged or not text.\n"},
      {"parameter file, a NUL byte in a line",
       {{"c.inp", kUcd},
        {"p.txt", replaced(kUcdParams, "out_prefix=o",
                           "out_prefix=o\0"s
                           "x")}},
       255,
       "p.txt: line 4 holds a NUL byte; the file is damaged or not text.\n"},
      {"PLOT3D configuration, a NUL byte in a line",
       {{"g.cfg",
         "coordinate_file_prefix=g\0"s
         "\ncoordinate_file_suffix=xyz\n"},
        {"p.txt", "plot3d_config_file=g.cfg\nin_dir=.\nout_dir=out\nout_prefix=o\n"}},
       1,
       "g.cfg: line 1 holds a NUL byte; the file is damaged or not text.\n"},
      {"PLOT3D text grid, a NUL byte inside a number",
       {{"g.cfg", "coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\ncoordinate_read_mode=text\n"},
        {"g.xyz",
         "1\n2 2 1\n0 1 0 1\n0 0 1\0"s
         "1 1\n0 0 0 0\n"},
        {"p.txt", "plot3d_config_file=g.cfg\nin_dir=.\nout_dir=out\nout_prefix=o\n"}},
       1,
       "g.xyz: value 2 of 4 at byte 20: found a NUL byte; the file is damaged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    for (const auto& [name, bytes] : c.files) write_file(dir.file(name), bytes);
    RunResult r = run_filter(dir.path(), "p.txt");
    EXPECT_EQ(r.status, c.status);
    const std::string err = err_of(dir.path());
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // On standard error more text can follow the reason on the same line, so the message is
    // searched for without its final newline.
    EXPECT_NE(r.err.find(c.message.substr(0, c.message.size() - 1)), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("out/o.mxv")));
  }
}

TEST(DamagedText, FortranExponentsAreReadAtTheirValue) {
  // The same mesh with its values and coordinates written with D exponents
  // converts to the same bytes.
  TempDir plain, fortran;
  // 2.0D+00, 0.3d1 and 400.0D-2 are 2, 3 and 4, covering both letter cases and signed and unsigned
  // exponents. A reader that stopped at the D would see a field only partly a number, which the
  // test above expects to be refused.
  const std::string d = replaced(replaced(replaced(kUcd, "2 2 0 0", "2 2.0D+00 0 0"), "\n3 3\n", "\n3 0.3d1\n"),
                                 "\n4 4\n", "\n4 400.0D-2\n");
  // The first pair spells out its type so that the second can be bare braces. Pointers let the
  // loop fill the two directories declared outside it, which the comparison below still needs.
  for (const auto& [dir, text] : {std::pair<const TempDir*, std::string>{&plain, kUcd}, {&fortran, d}}) {
    mkdir(dir->file("out").c_str(), 0755);
    write_file(dir->file("c.inp"), text);
    write_file(dir->file("p.txt"), kUcdParams + "n_layer=1\n");
    ASSERT_EQ(run_filter(dir->path(), "p.txt").status, 0) << err_of(dir->path());
  }
  const std::vector<std::string> names = list_dir(plain.file("out"));
  // The name lists are compared first, since the loop below walks one list only and would not
  // notice an extra file in fortran.
  ASSERT_EQ(list_dir(fortran.file("out")), names);
  for (const std::string& name : names)
    EXPECT_EQ(read_file(fortran.file("out/" + name)), read_file(plain.file("out/" + name))) << name;
}
