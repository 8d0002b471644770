// STL conversions with the facets read and numbered on several threads: the
// real executable run on one thread and on several threads with chunks of a
// few facets must write the same output, log and error bytes, and the
// bounding box must come out as the plain loop over all nodes gives it.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

constexpr int kFacets = 24;

// 24 facets whose bounding box is decided in several chunks: node 0 is
// (+0, 3, -0); facet 12, the first of a chunk in both cuts used below,
// starts at (-0, 1, +0), equal to node 0's x and z but of the other sign and
// the only other node with x or z 0, so the box keeps node 0's signs on
// both; the lowest y (-7.25) is in the last facet. Box: (+0, -7.25, -2.5625)
// to (3.0625, 4, -0).
std::vector<float> facet_coords() {
  std::vector<float> c;
  for (int f = 0; f < kFacets; ++f) {
    for (int v = 0; v < 3; ++v) {
      const float off = f == 0 ? 0.0f : 0.0625f;
      c.push_back(static_cast<float>(f % 6) * 0.5f + static_cast<float>(v) * 0.25f + off);
      c.push_back(3.0f - static_cast<float>(f / 6) + static_cast<float>(v) * 0.5f);
      c.push_back(-(static_cast<float>(f % 4) * 0.75f) - static_cast<float>(v) * 0.125f - off);
    }
  }
  c[2] = -0.0f;
  c[9 * 12 + 0] = -0.0f;
  c[9 * 12 + 2] = 0.0f;
  c[9 * 23 + 4] = -7.25f;
  return c;
}

std::string binary_stl(const std::vector<float>& c) {
  Bytes b;
  b.text("threads", 80, '\0').i32(static_cast<int32_t>(c.size() / 9));
  for (size_t f = 0; f < c.size(); f += 9) {
    b.f32(0).f32(0).f32(1);
    for (size_t k = 0; k < 9; ++k) b.f32(c[f + k]);
    b.u8(0).u8(0);
  }
  return b.data();
}

std::string ascii_stl(const std::vector<float>& c) {
  auto num = [](float v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  std::string t = "solid threads\n";
  for (size_t f = 0; f < c.size(); f += 9) {
    t += "facet normal 0 0 1\nouter loop\n";
    for (size_t v = f; v < f + 9; v += 3) t += "vertex " + num(c[v]) + " " + num(c[v + 1]) + " " + num(c[v + 2]) + "\n";
    t += "endloop\nendfacet\n";
  }
  return t + "endsolid threads\n";
}

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
// Eight chunks of three facets, and four chunks of six.
const std::vector<std::vector<std::string>> kThreaded = {{"MOXI_THREADS=8", "MOXI_MIN_CHUNK=3"},
                                                         {"MOXI_THREADS=4", "MOXI_MIN_CHUNK=1"}};
// Up to 64 chunks: an ASCII file is then cut into pieces shorter than its
// lines, many of which hold no line start at all.
const std::vector<std::vector<std::string>> kTinyRanges = {{"MOXI_THREADS=64", "MOXI_MIN_CHUNK=1"}};

using Outcome = moxi_test::RunOutcome;  // out/ by name, then the log and error file

// Converts `bytes` as the STL file of `key` in a fresh directory.
Outcome convert(const std::string& key, const std::string& bytes, const std::string& extra,
                const std::vector<std::string>& env) {
  TempDir dir;
  write_file(dir.file("s.stl"), bytes);
  write_file(dir.file("p.txt"),
             key + "=s.stl\nin_dir=.\nout_dir=out\nout_prefix=t\nstart_step=0\nend_step=1\n" + extra);
  EXPECT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  return moxi_test::outcome_of(dir.path(), run_filter(dir.path(), "p.txt", env).status);
}

// The threaded runs against the run on one thread `one`, file by file.
void expect_same_as(const Outcome& one, const std::string& key, const std::string& bytes, const std::string& extra,
                    const std::vector<std::vector<std::string>>& envs = kThreaded) {
  for (const auto& env : envs) {
    SCOPED_TRACE(env[0] + " " + env[1]);
    const Outcome many = convert(key, bytes, extra, env);
    moxi_test::expect_same_outcome(one, many);
  }
}

Outcome expect_same_as_one_thread(const std::string& key, const std::string& bytes, const std::string& extra) {
  Outcome one = convert(key, bytes, extra, kOneThread);
  expect_same_as(one, key, bytes, extra);
  return one;
}

const std::string& file_named(const Outcome& r, const std::string& name) {
  for (const auto& f : r.files)
    if (f.first == name) return f.second;
  static const std::string none;
  return none;
}

}  // namespace

TEST(StlThreads, ConversionsMatchOneThread) {
  const std::vector<float> c = facet_coords();
  // The box as six floats after the nine counts of the information file;
  // compared as bytes, so that the signs of the zeros count.
  const std::string box = Bytes().f32s({0.0f, -7.25f, -2.5625f, 3.0625f, 4.0f, -0.0f}).data();
  // The readers and the mesh do not depend on the output packaging: one
  // packaging of many files and the one of a single group file.
  const struct {
    const char* key;
    const char* extra;
  } runs[] = {{"stl_bin_file", "n_layer=1\nfile_type=0\n"},
              {"stl_bin_file", "n_layer=0\nfile_type=2\n"},
              {"stl_ascii_file", "n_layer=1\nfile_type=0\n"}};
  for (const auto& [key, extra] : runs) {
    SCOPED_TRACE(std::string(key) + " " + extra);
    const std::string bytes = key == std::string("stl_bin_file") ? binary_stl(c) : ascii_stl(c);
    const Outcome one = expect_same_as_one_thread(key, bytes, extra);
    ASSERT_EQ(one.status, 0) << one.files.back().second;
    const std::string mxv = file_named(one, "t.mxv");
    ASSERT_GE(mxv.size(), 60u);
    EXPECT_TRUE(mxv.substr(36, 24) == box);
    EXPECT_NE(file_named(one, "log").find(" |||| max ->     3.06,     4.00,    -0.00\n"), std::string::npos);
  }
  // One file per kind of output over eight sub-volumes, with the helpers'
  // local numbers taken from maps wherever a table would be wider than one
  // node: the surface's sub-volumes, whose node lists are their facets'
  // corners one after another, are numbered without one.
  // The facets go round the eight octants, one in sixteen to the first,
  // so that every sub-volume's nodes lie far apart in the numbering.
  std::vector<float> spread;
  for (int f = 0; f < 256; ++f) {
    const int o = f % 16 == 0 ? 0 : 1 + f % 7;
    for (int v = 0; v < 3; ++v) {
      spread.push_back(static_cast<float>(o & 1) + 0.1f + 0.2f * static_cast<float>(v) +
                       0.001f * static_cast<float>(f));
      spread.push_back(static_cast<float>((o >> 1) & 1) + 0.3f + 0.1f * static_cast<float>(v));
      spread.push_back(static_cast<float>((o >> 2) & 1) + 0.5f - 0.1f * static_cast<float>(v));
    }
  }
  const std::string two = "n_layer=1\nfile_type=2\n";
  const Outcome spread_one = convert("stl_bin_file", binary_stl(spread), two, kOneThread);
  ASSERT_EQ(spread_one.status, 0) << spread_one.files.back().second;
  expect_same_as(spread_one, "stl_bin_file", binary_stl(spread), two,
                 {{"MOXI_THREADS=4", "MOXI_MIN_CHUNK=1", "MOXI_TABLE_SPAN=1"}});
  const Outcome sample = convert("stl_bin_file", binary_stl(c), "n_layer=1\nfile_type=0\n", kThreaded[0]);
  EXPECT_EQ(sample.status, 0);
  EXPECT_EQ(as_i32(file_named(sample, "t.mxv"))[0], 3 * kFacets);
}

TEST(StlThreads, CoordinatesNotFiniteAreReportedAsOnOneThread) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> bad;  // coordinate index, value
    std::string named;                       // the part of the message naming the first bad coordinate
  } cases[] = {
      // Facet 18 (index 17) lies in the sixth chunk of three; facet 21 in the seventh.
      {"two bad facets in later chunks: the first is named",
       {{9 * 20 + 1, inf}, {9 * 17 + 8, nan}},
       "vertex 3 of facet 18 (byte offset " + std::to_string(84 + 17 * 50 + 12 + 32) + ")"},
      {"first chunk and last chunk",
       {{9 * 23, nan}, {9 * 1 + 4, -inf}},
       "vertex 2 of facet 2 (byte offset " + std::to_string(84 + 50 + 12 + 16) + ")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<float> c = facet_coords();
    for (const auto& [at, v] : k.bad) c[at] = v;
    const Outcome one = expect_same_as_one_thread("stl_bin_file", binary_stl(c), "n_layer=1\nfile_type=0\n");
    EXPECT_EQ(one.status, 1);
    const std::string& err = one.files.back().second;
    EXPECT_NE(err.find(k.named + " has a coordinate that is not a finite number.\n"), std::string::npos) << err;
    EXPECT_EQ(one.files.size(), 2u);  // nothing in out/
  }
}

namespace {

// An ASCII file of `n` facets laid out as exporters write them, with the
// line ends `eol`, a comment and a blank line between some facets, an
// unknown line inside one facet and a second solid.
std::string ascii_layout(int n, const std::string& eol) {
  std::string t = "solid a" + eol;
  for (int f = 0; f < n; ++f) {
    if (f == n / 2) t += "endsolid a" + eol + "solid b" + eol;
    if (f % 3 == 1) t += "# facet " + std::to_string(f) + eol + eol;
    t += "  facet normal 9 9 9" + eol + "    outer loop" + eol;
    for (int v = 0; v < 3; ++v) {
      t += "\tvertex " + std::to_string(f) + ".5 " + std::to_string(v - f) + "e-1  " + std::to_string(f * v) + eol;
      if (f == 4 && v == 1) t += "      color 1 0 0" + eol;
    }
    t += "    endloop" + eol + "  endfacet" + eol;
  }
  return t + "endsolid b";  // no line end after the last line
}

// `text` with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(StlThreads, AsciiLayoutsMatchOneThread) {
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
    const Outcome one = expect_same_as_one_thread("stl_ascii_file", ascii_layout(16, eol), "n_layer=1\nfile_type=0\n");
    ASSERT_EQ(one.status, 0) << one.files.back().second;
    EXPECT_NE(file_named(one, "log").find(" Extracted 16 facets 16 .\n"), std::string::npos);
    expect_same_as(one, "stl_ascii_file", ascii_layout(16, eol), "n_layer=1\nfile_type=0\n", kTinyRanges);
    // Keywords in upper case, and in mixed case, read as in lower case.
    std::string upper = ascii_layout(16, eol), mixed = upper;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (size_t i = 0; i < mixed.size(); i += 2)
      mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    for (const std::string* text : {&upper, &mixed}) {
      SCOPED_TRACE(text == &upper ? "upper case" : "mixed case");
      expect_same_as(one, "stl_ascii_file", *text, "n_layer=1\nfile_type=0\n",
                     {{"MOXI_THREADS=1", "MOXI_MIN_CHUNK=1"}});
      expect_same_as(one, "stl_ascii_file", *text, "n_layer=1\nfile_type=0\n", kTinyRanges);
    }
  }
  for (const char* file : {"two_solids.stl", "indented_crlf.stl"}) {
    SCOPED_TRACE(file);
    const Outcome one = expect_same_as_one_thread(
        "stl_ascii_file", read_file(source_path("input/stl/fixtures/") + file), "n_layer=1\nfile_type=0\n");
    EXPECT_EQ(one.status, 0) << one.files.back().second;
  }
  const Outcome spider = expect_same_as_one_thread("stl_ascii_file", read_file(realdata_path("stl/Spider_ascii.stl")),
                                                   "n_layer=1\nfile_type=0\n");
  EXPECT_EQ(spider.status, 0);
}

TEST(StlThreads, AsciiRefusedFilesAreReportedAsOnOneThread) {
  const std::string good = ascii_layout(16, "\n");
  struct Case {
    const char* what;
    std::string text;
    std::string named;  // part of the error file
  } cases[] = {
      {"bad number in a later facet", replaced(good, "vertex 11.5 -10e-1", "vertex 11.5 x"), "line "},
      {"fourth vertex", replaced(good, "\tvertex 9.5 -7e-1  18\n", "\tvertex 9.5 -7e-1  18\n\tvertex 1 1 1\n"),
       "a fourth 'vertex'"},
      {"two vertices", replaced(good, "\tvertex 14.5 -13e-1  14\n", ""), "after 2 'vertex' lines"},
      {"endsolid inside a facet", replaced(good, "24\n    endloop\n  endfacet\n", "24\nendsolid x\n"),
       "Unexpected 'endsolid'"},
      {"facet without endfacet before the next", replaced(good, "  endfacet\n# facet 7", "# facet 7"),
       "'facet normal' inside the facet"},
      {"bad command between facets", replaced(good, "# facet 10", "facet 10"), "is not an STL line"},
      {"end of file inside the last facet", good.substr(0, good.rfind("    endloop")), "ends inside the facet"},
      {"overlong line in a later facet", replaced(good, "      color", "# " + std::string(70000, 'c')), "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.text != good);
    const Outcome one = expect_same_as_one_thread("stl_ascii_file", c.text, "n_layer=1\nfile_type=0\n");
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.files.back().second.find(c.named), std::string::npos) << one.files.back().second;
  }
}
