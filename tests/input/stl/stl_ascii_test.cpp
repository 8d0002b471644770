// ASCII STL reader: accepted layouts, real files, and refused files with
// their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stl_test_util.h"

using namespace moxi_test;

// Compares every fixture with the one coordinate list kTwoFacets, so indentation, CRLF line ends
// and a split into two solids must not change the facets or their order.
TEST_F(StlTest, AsciiLayoutsReadTheSameFacets) {
  const char* fixtures[] = {"two_facets.stl", "indented_crlf.stl", "two_solids.stl"};
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    // SetUp runs once for the whole loop, so the state is renewed by hand; each fixture is then
    // judged on its own coordinates and facet count.
    release_state();
    init_state();
    use_fixture(name);
    ASSERT_EQ(stl_ascii_read_geom(), 0) << err();
    EXPECT_EQ(m_nfacets, 2);
    EXPECT_EQ(m_coords, kTwoFacets);
  }
  // The error file is not cleared between the passes, so this one check covers all three fixtures.
  EXPECT_EQ(err(), "");
  std::string l = log();
  // Matches both lines as one piece: the extraction line must directly follow the count. One match
  // anywhere is enough, so this does not show that each pass logged it.
  EXPECT_NE(l.find(" Preliminary facet Count :2   .\n Extracted 2 facets 2 .\n"), std::string::npos) << l;
}

TEST_F(StlTest, AsciiRealFilesReadEveryFacet) {
  struct Case {
    const char* file;
    int facets;
  } cases[] = {{"Spider_ascii.stl", 1368}, {"sphereWithHole.stl", 285}, {"triangle_with_two_solids.stl", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    release_state();
    init_state();
    use_realdata(c.file);
    ASSERT_EQ(stl_ascii_read_geom(), 0) << err();
    EXPECT_EQ(m_nfacets, c.facets);
    // Nine floats a facet, three vertices of three coordinates: 1368 facets give 12312 floats. It
    // is an ASSERT because the check after the loop takes iterators from offset 9.
    ASSERT_EQ(m_coords.size(), 9u * c.facets);
  }
  // The second solid of the last file holds the facet (3,3,0) (2,3,0) (0,2,0).
  EXPECT_EQ(std::vector<float>(m_coords.begin() + 9, m_coords.end()), (std::vector<float>{3, 3, 0, 2, 3, 0, 0, 2, 0}));
  EXPECT_EQ(err(), "");
}

TEST_F(StlTest, AsciiAndBinarySpiderHoldTheSameVertices) {
  use_realdata("Spider_ascii.stl");
  ASSERT_EQ(stl_ascii_read_geom(), 0) << err();
  // Both readers fill m_coords, so the ASCII result must be copied before the state is released
  // for the binary run.
  std::vector<float> ascii = m_coords;
  release_state();
  init_state();
  use_realdata("Spider_binary.stl");
  ASSERT_EQ(stl_bin_read_geom(), 0) << err();
  ASSERT_EQ(m_coords.size(), ascii.size());
  // Compared by index, so both files must list their facets and vertices in the same order. The
  // tolerance is absolute, as decimal text need not give back the exact binary float.
  for (size_t i = 0; i < ascii.size(); ++i) ASSERT_NEAR(m_coords[i], ascii[i], 6e-7) << "coordinate " << i;
}

// One facet read completely, for cases that fail after it.
#define GOOD_FACET "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"

TEST_F(StlTest, AsciiRefusedFilesNameFileLineAndCause) {
  struct Case {
    const char* what;
    std::string text;
    std::string err;  // the whole error file, {f} for the input file
  } cases[] = {
      {"endsolid inside a facet", "solid s\n" GOOD_FACET "facet normal 0 0 1\nvertex 1 1 1\nendsolid s\n",
       " Unexpected 'endsolid'\n"
       " ERROR: line 11 of the STL ASCII input file {f}: 'endsolid' inside the facet of line 9 (no 'endfacet').\n"
       " ERROR: The stl_ascii_read function did not execute correctly:9   .\n"},
      {"end of file inside a facet", GOOD_FACET "facet normal 0 0 1\n  vertex 1 1 1\n",
       " Unexpected end of file\n"
       " ERROR: the STL ASCII input file {f} ends inside the facet of line 8 (no 'endfacet').\n"
       " ERROR: The stl_ascii_read function did not execute correctly:9   .\n"},
      {"two vertices", "facet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nendfacet\n",
       " ERROR: line 4 of the STL ASCII input file {f}: 'endfacet' after 2 'vertex' lines in the facet of line 1 "
       "(a facet has three).\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
      {"four vertices", "facet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\nendfacet\n",
       " ERROR: line 5 of the STL ASCII input file {f}: a fourth 'vertex' in the facet of line 1 (a facet has "
       "three).\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
      {"facet normal inside a facet", "facet normal 0 0 1\nvertex 0 0 0\nfacet normal 0 0 1\n",
       " ERROR: line 3 of the STL ASCII input file {f}: 'facet normal' inside the facet of line 1 (no "
       "'endfacet').\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
      {"unknown line outside a facet", GOOD_FACET "  fac3t normal 0 0 1\n",
       " ERROR: line 8 of the STL ASCII input file {f} is not an STL line: \"  fac3t normal 0 0 1\".\n"
       " ERROR: The stl_ascii_read function did not execute correctly:9   .\n"},
      {"misspelt endfacet: the next facet names it",
       GOOD_FACET "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n  end facet\n"
                  "facet normal 0 0 1\n",
       " ERROR: line 15 of the STL ASCII input file {f}: 'facet normal' inside the facet of line 8 (no 'endfacet'); "
       "line 14 is not an STL line: \"  end facet\".\n"
       " ERROR: The stl_ascii_read function did not execute correctly:9   .\n"},
      {"misspelt vertex: the first unknown line is quoted",
       "facet normal 0 0 1\nvertx 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nvertex 1 1 1\nendfacet\n",
       " ERROR: line 6 of the STL ASCII input file {f}: a fourth 'vertex' in the facet of line 1 (a facet has three); "
       "line 2 is not an STL line: \"vertx 0 0 0\".\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
      {"no facets", "solid empty\nendsolid empty\n",
       " ERROR: the STL ASCII input file {f} holds no facets (no 'facet normal' line).\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
      {"overlong line", "solid s\n# " + std::string(70000, 'x') + "\n" GOOD_FACET,
       " ERROR: line 2 of the STL ASCII input file {f} is longer than 65536 characters.\n"
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    release_state();
    init_state();
    std::string path = input("bad.stl", c.text);
    // The error file is compared whole, so messages left by earlier cases have to go first.
    clear_logs();
    EXPECT_EQ(stl_ascii_read_geom(), 255);
    EXPECT_EQ(err(), with_file(c.err, path));
  }
}

TEST_F(StlTest, AsciiVertexNumbersMustBeThreeFiniteFloats) {
  // Too few numbers, commas as separators, a token that is no number, a value that is not finite,
  // one beyond the float range (about 3.4e38) and an exponent without digits.
  const char* lines[] = {"vertex 1 2",     "vertex 1,2,3",    "vertex 1 2 x3",
                         "vertex nan 0 0", "vertex 1e50 0 0", "vertex 1 2 3e"};
  for (const char* v : lines) {
    SCOPED_TRACE(v);
    release_state();
    init_state();
    std::string path = input("bad.stl", std::string("facet normal 0 0 1\n  ") + v + "\n");
    clear_logs();
    EXPECT_EQ(stl_ascii_read_geom(), 255);
    // The vertex line is written with two leading spaces but quoted without them, unlike unknown
    // lines, which keep their indentation.
    EXPECT_EQ(err(), with_file(" ERROR: line 2 of the STL ASCII input file {f}: expected three finite numbers "
                               "after 'vertex', found \"" +
                                   std::string(v) +
                                   "\".\n"
                                   " ERROR: The stl_ascii_read function did not execute correctly:0   .\n",
                               path));
  }
}

TEST_F(StlTest, AsciiBadCommandIsLoggedWithTheLine) {
  input("bad.stl", "solid s\nfacet\n");
  EXPECT_EQ(stl_ascii_read_geom(), 255);
  // A bare "facet" does not add to the preliminary count, which is logged even though the read
  // then fails.
  EXPECT_EQ(log(), " Preliminary facet Count :0   .\n");
  release_state();
  init_state();
  input("bad.stl", GOOD_FACET "\tnot a keyword\n");
  // Drops the count line of the first half, since the log is again compared whole.
  clear_logs();
  EXPECT_EQ(stl_ascii_read_geom(), 255);
  // The preliminary count includes the good facet, and the refused line is logged with its leading
  // tab.
  EXPECT_EQ(log(), " Preliminary facet Count :1   .\n  Bad STL command in facet  \tnot a keyword.\n");
}

TEST_F(StlTest, AsciiMissingFile) {
  Fparam.geom_file = "none.stl";
  EXPECT_EQ(stl_ascii_read_geom(), 255);
  // Only the bare name was set, but the message must give the full path inside the test's
  // directory.
  EXPECT_EQ(err(), with_file(" ERROR: Can't open the STL ASCII input file: {f}\n reason: No such file or directory.\n"
                             " ERROR: The stl_ascii_read function did not execute correctly:0   .\n",
                             dir.file("none.stl")));
}
