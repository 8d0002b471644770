// UCD ASCII control files read in blocks of lines on several threads: the
// real executable run on one thread and on eight threads with tiny chunks
// and blocks (so that every section is cut into many pieces, lines and
// sections crossing block ends) must write the same output, log and error
// bytes, including the first refused line of a broken file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// A 3x3x2 grid of hexahedra (48 nodes, 18 cells) in two steps, geometry in
// step 1 only; comment and empty lines every few lines; node data of two
// components (a scalar and a 2-vector) and one cell scalar. With `ids_from`
// other than 1 the node ids are ids_from.. (node lookup by id); with `tet` the
// last cell is a tetrahedron (mixed cell types); with `odd` some values are
// NaN (the first node's temperature, a later node's velocity, one cell's
// pressure) or negative zero, and some are written in unusual forms. The
// last line has no line feed.
std::string grid_control(int ids_from = 1, bool tet = false, bool odd = false) {
  const int nx = 4, ny = 4, nz = 3;
  auto id = [&](int i, int j, int k) { return ids_from + i + nx * (j + ny * k); };
  std::string t = "# grid of hexahedra\n2\ndata\n";
  int line = 0;
  auto put = [&](const std::string& s) {
    t += s + "\n";
    if (++line % 5 == 0) t += (line % 10 == 0) ? "\n" : "# between lines\n";
  };
  for (int s = 1; s <= 2; ++s) {
    put("step" + std::to_string(s) + " time " + std::to_string(s) + ".5");
    if (s == 1) {
      put("48 18");
      for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
          for (int i = 0; i < nx; ++i)
            put(std::to_string(id(i, j, k)) + " " + (odd && i == 2 ? "+0.5e0" : std::to_string(i * 0.25)) + "\t" +
                std::to_string(j * 0.5) + " " + std::to_string(k) + "e0");
      int c = 1;
      for (int k = 0; k < nz - 1; ++k)
        for (int j = 0; j < ny - 1; ++j)
          for (int i = 0; i < nx - 1; ++i, ++c) {
            std::string n = " " + std::to_string(id(i, j, k)) + " " + std::to_string(id(i + 1, j, k)) + " " +
                            std::to_string(id(i + 1, j + 1, k)) + " " + std::to_string(id(i, j + 1, k));
            if (tet && c == 18) {
              put(std::to_string(c) + " 2 tet" + n);
              continue;
            }
            n += " " + std::to_string(id(i, j, k + 1)) + " " + std::to_string(id(i + 1, j, k + 1)) + " " +
                 std::to_string(id(i + 1, j + 1, k + 1)) + " " + std::to_string(id(i, j + 1, k + 1));
            put(std::to_string(c) + " " + std::to_string(1 + c % 3) + " hex" + n);
          }
    }
    put("3 1");
    put("2 1 2");
    put("temperature, K");
    put("velocity, m/s");
    for (int n = 0; n < 48; ++n) {
      std::string temp = std::to_string(s * 100 + n) + ".25", vx = std::to_string(n % 7),
                  vy = "-" + std::to_string(n % 5) + ".5";
      if (odd && n == 0) temp = "nan";
      if (odd && n == 19) vx = "nan";
      if (odd && n == 29) vy = "-0";
      // Forms a quick decimal reading must leave to the full one.
      const char* forms[] = {"+1.5e+02", "2.5x", "1e",    ".5",    "1e400", "9007199254740993", "123456789012345678901",
                             "-.0625e1", "7E-3", "1.5e-", "0x1p3", "1e-30", "12345678.9e-3"};
      if (odd && n >= 3 && n < 16) temp = forms[n - 3];
      put(std::to_string(ids_from + n) + " " + temp + " " + vx + " " + vy);
    }
    put("1 1");
    put("pressure, Pa");
    for (int c = 1; c <= 18; ++c)
      put(std::to_string(c) + " " + (odd && c == 5 ? "nan" : std::to_string(c * s) + ".75"));
  }
  t.pop_back();  // the last line ends without a line feed
  return t;
}

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
// Chunks of a few lines and blocks of a few lines.
// (a few nodes each in the loops over nodes).
const std::vector<std::string> kManyChunks = {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=5", "MOXI_TEXT_BLOCK=300"};
// Blocks smaller than a line: every block is one line.
const std::vector<std::string> kLineBlocks = {"MOXI_THREADS=4", "MOXI_MIN_CHUNK=1", "MOXI_TEXT_BLOCK=1"};

using Outcome = moxi_test::RunOutcome;  // out/ by name, then the log and error file

// Converts `control` in a fresh directory with the environment `env`.
Outcome convert(const std::string& control, const std::string& extra, const std::vector<std::string>& env) {
  TempDir dir;
  write_file(dir.file("c.inp"), control);
  write_file(dir.file("p.txt"), "ucd_inp=c.inp\nout_dir=out\nout_prefix=g\nstart_step=1\nend_step=2\n" + extra);
  EXPECT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  return moxi_test::outcome_of(dir.path(), run_filter(dir.path(), "p.txt", env).status);
}

// The runs with several threads against the run on one thread, file by file.
void expect_same_as_one_thread(const std::string& control, const std::string& extra = "") {
  const Outcome one = convert(control, extra, kOneThread);
  for (const auto* env : {&kManyChunks, &kLineBlocks}) {
    SCOPED_TRACE((*env)[0] + " " + (*env)[2]);
    const Outcome many = convert(control, extra, *env);
    moxi_test::expect_same_outcome(one, many);
  }
}

std::string err_of_run(const Outcome& r) { return r.files.back().second; }

// `text` with its n-th line (1-based) replaced.
std::string with_line(const std::string& text, int n, const std::string& replacement) {
  size_t b = 0;
  for (int i = 1; i < n; ++i) b = text.find('\n', b) + 1;
  size_t e = text.find('\n', b);
  return text.substr(0, b) + replacement + (e == std::string::npos ? "" : text.substr(e));
}

// 1-based number of the first line of `text` that starts with `prefix`, at
// or after line `from`.
int line_of(const std::string& text, const std::string& prefix, int from = 1) {
  int n = 1;
  for (size_t b = 0; b < text.size(); b = text.find('\n', b) + 1, ++n) {
    if (n >= from && text.compare(b, prefix.size(), prefix) == 0) return n;
    if (text.find('\n', b) == std::string::npos) break;
  }
  return -1;
}

}  // namespace

TEST(UcdAsciiThreads, PackagingsMatchOneThread) {
  // The plain grid in every packaging and with a component selected.
  for (const char* extra : {"n_layer=1\nfile_type=0\n", "n_layer=1\nfile_type=1\n", "n_layer=0\nfile_type=2\n",
                            "n_layer=1\nfile_type=0\ncomponent=1\n"}) {
    SCOPED_TRACE(extra);
    expect_same_as_one_thread(grid_control(), extra);
  }
  const Outcome sample = convert(grid_control(), "n_layer=1\nfile_type=0\n", kManyChunks);
  EXPECT_EQ(sample.status, 0) << err_of_run(sample);
  EXPECT_GT(sample.files.size(), 10u);
}

TEST(UcdAsciiThreads, NodeLookupOddValuesAndMixedCellsMatchOneThread) {
  {
    SCOPED_TRACE("node ids from 101");
    expect_same_as_one_thread(grid_control(101), "n_layer=1\nfile_type=0\n");
  }
  {
    SCOPED_TRACE("NaN and negative zero values");
    expect_same_as_one_thread(grid_control(1, false, true), "n_layer=1\nfile_type=0\n");
  }
  {
    SCOPED_TRACE("one tetrahedron among the hexahedra");
    expect_same_as_one_thread(grid_control(1, true), "n_layer=1\nfile_type=0\n");
  }
}

TEST(UcdAsciiThreads, RefusedLinesAreReportedAsOnOneThread) {
  const std::string good = grid_control();
  const int first_node = line_of(good, "1 0.000000");
  const int first_cell = line_of(good, "1 2 hex");
  const int last_cell = line_of(good, "18 1 hex");
  const int node_values = line_of(good, "10 109.25");
  const int step2_node_values = line_of(good, "10 209.25");
  const int cell_values = line_of(good, "17 17.75");
  ASSERT_GT(first_node, 0);
  ASSERT_GT(step2_node_values, 0);
  struct Case {
    const char* what;
    std::string control;
    int line;  // the line the error names
  } cases[] = {
      {"short node line", with_line(good, first_node + 20, "21 1.0 2.0"), first_node + 20},
      {"node id out of range", with_line(good, first_node + 3, "99999999999 0 0 0"), first_node + 3},
      {"two bad cells: the first is named",
       with_line(with_line(good, last_cell, "18 1 hex 1 2 3"), first_cell + 2, "3 1 hex 1 2 3 4 5 6 7 999"),
       first_cell + 2},
      {"cell with too few fields", with_line(good, last_cell, "18 1"), last_cell},
      {"short node value line", with_line(good, node_values, "10 1.5 2"), node_values},
      {"short node value line in step 2", with_line(good, step2_node_values, "10 1.5"), step2_node_values},
      {"short cell value line", with_line(good, cell_values, "17"), cell_values},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_as_one_thread(c.control, "n_layer=1\nfile_type=0\n");
    const Outcome r = convert(c.control, "n_layer=1\nfile_type=0\n", kManyChunks);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of_run(r).find("c.inp: line " + std::to_string(c.line) + ": "), std::string::npos) << err_of_run(r);
  }
}

TEST(UcdAsciiThreads, EndOfFileInsideASectionIsReportedAsOnOneThread) {
  const std::string good = grid_control();
  // Cut in the cells, in the node values of step 2, and in its last line.
  for (const std::string& prefix : {std::string("9 1 hex"), std::string("40 239.25"), std::string("18 36.75")}) {
    SCOPED_TRACE(prefix);
    const size_t at = good.find("\n" + prefix);
    ASSERT_NE(at, std::string::npos);
    const std::string cut = good.substr(0, at + 1) + "# the rest is lost\n";
    expect_same_as_one_thread(cut, "n_layer=1\nfile_type=0\n");
    const Outcome r = convert(cut, "n_layer=1\nfile_type=0\n", kManyChunks);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of_run(r).find("c.inp: end of file after line "), std::string::npos) << err_of_run(r);
  }
}

TEST(UcdAsciiThreads, StepLoopPassesALargeGeometryBlockToTheRightLine) {
  // The step loop passes over step 1's geometry block, read before, by
  // moving to its end; here the block (long comment lines among its node
  // lines) is larger than the reader keeps buffered. The refused line in
  // step 2's values must be named by its number, on one thread and on
  // several.
  std::string text = "2\ndata\nstep1\n3 1\n1 0 0 0\n2 1 0 0\n";                // lines 1 .. 6
  for (int j = 0; j < 100; ++j) text += "#" + std::string(12000, 'x') + "\n";  // lines 7 .. 106
  text += "3 0 1 0\n1 1 tri 1 2 3\n# end of the cells\n";                      // lines 107 .. 109
  text += "1 0\n1 1\nt, K\n1 1.5\n2 2.5\n3 3.5\n";                             // lines 110 .. 115
  text += "step2\n1 0\n1 1\nt, K\n1 1.5\n2\n3 3.5\n";                          // lines 116 .. 122
  for (const auto* env : {&kOneThread, &kManyChunks}) {
    SCOPED_TRACE((*env)[0]);
    const Outcome r = convert(text, "n_layer=0\nfile_type=2\n", *env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of_run(r).find("c.inp: line 121: a node value line needs an id and 1 values, found 1 fields"),
              std::string::npos)
        << err_of_run(r);
  }
}

TEST(UcdAsciiThreads, ValueRangesAtChunkEdges) {
  // The temperatures of step 1 are 100.25 + n at node n; eight chunks of
  // six nodes start at nodes 0, 6, 12 ... A NaN never counts, except at the
  // first node, where it is the range; a NaN that starts a chunk must not
  // hide the extremes right after it.
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> temps;  // node, value written
    float min, max;
  } cases[] = {
      {"numbers", {}, 100.25f, 147.25f},
      {"NaN first", {{0, "nan"}, {7, "-1"}}, nan, nan},
      {"NaN starting a later chunk", {{6, "nan"}, {7, "-1"}, {8, "999"}}, -1.0f, 999.0f},
      {"NaN ending a chunk", {{11, "nan"}, {12, "-1"}}, -1.0f, 147.25f},
      {"a chunk of NaNs only",
       {{6, "nan"}, {7, "nan"}, {8, "nan"}, {9, "nan"}, {10, "nan"}, {11, "nan"}},
       100.25f,
       147.25f},
  };
  auto same = [](float a, float b) { return (a != a && b != b) || a == b; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string control = grid_control();
    for (const auto& [n, text] : c.temps) {
      const std::string line = "\n" + std::to_string(n + 1) + " " + std::to_string(100 + n) + ".25 ";
      const size_t at = control.find(line);
      ASSERT_NE(at, std::string::npos) << line;
      control.replace(at, line.size(), "\n" + std::to_string(n + 1) + " " + text + " ");
    }
    for (const auto* env : {&kOneThread, &kManyChunks}) {
      SCOPED_TRACE((*env)[0]);
      const Outcome r = convert(control, "n_layer=0\nfile_type=2\n", *env);
      ASSERT_EQ(r.status, 0) << err_of_run(r);
      const auto mxv = std::find_if(r.files.begin(), r.files.end(), [](const auto& f) { return f.first == "g.mxv"; });
      ASSERT_NE(mxv, r.files.end());
      // After the 60-byte head and one sub-volume's 32 bytes: the minimum
      // and maximum of every kind of step 1, temperature first.
      const std::vector<float> ranges = as_f32(mxv->second.substr(92, 8));
      EXPECT_TRUE(same(ranges[0], c.min)) << ranges[0];
      EXPECT_TRUE(same(ranges[1], c.max)) << ranges[1];
    }
  }
}
