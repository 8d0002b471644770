// Grid, solution and function data sets: block layouts in binary and text,
// block offsets, values copied per node with their step extremes, and the
// refusals of files that do not match the grid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plot3d_test_util.h"

using namespace moxi_test;
using namespace plot3d_test;

namespace {

// One scalar of a record. Integers travel in the double as well, which holds each 32-bit integer
// exactly; is_int decides the width and text form when serialize writes it.
struct Item {
  bool is_int;
  double v;
};
using Rec = std::vector<Item>;

// The defaults describe a binary file of doubles in host byte order, with record markers and a
// block count. config_lines turns each departure from them into a setting, so file and
// configuration come from the same Layout.
struct Layout {
  bool binary = true;
  bool markers = true;
  bool count = true;
  bool dbl = true;
  bool big = false;
};

// Reversing the host's bytes gives big-endian output only on a little-endian host. Call it once
// per scalar: a whole array passed in one call would have its element order reversed too.
void put(std::string& out, const void* p, size_t n, bool big) {
  std::string b(static_cast<const char*>(p), n);
  if (big) std::reverse(b.begin(), b.end());
  out += b;
}

// Writes records in the encoding of `L`; the block-count record is left
// out when `L.count` is false (the caller passes it first).
std::string serialize(const std::vector<Rec>& recs, const Layout& L) {
  std::string out;
  // Starting at 1 drops the first record whatever it holds, so each *_records function has to put
  // the block count there.
  for (size_t r = L.count ? 0 : 1; r < recs.size(); ++r) {
    std::string body;
    for (const Item& it : recs[r]) {
      if (!L.binary) {
        // Nine significant digits are enough here because the generators yield short decimals such
        // as 105.5, which come back unchanged.
        char t[64];
        if (it.is_int)
          std::snprintf(t, sizeof t, "%d ", static_cast<int>(it.v));
        else
          std::snprintf(t, sizeof t, "%.9g ", it.v);
        body += t;
      } else if (it.is_int) {
        int32_t i = static_cast<int32_t>(it.v);
        put(body, &i, 4, L.big);
      } else if (L.dbl) {
        put(body, &it.v, 8, L.big);
      } else {
        float f = static_cast<float>(it.v);
        put(body, &f, 4, L.big);
      }
    }
    if (!L.binary) {
      // In text, a record is one line and L.markers has no effect on the file.
      out += body + "\n";
    } else if (L.markers) {
      // The marker counts the payload alone, without the two markers. The dimension record of a
      // two-block grid has 6 integers, so its markers say 24 and it takes 32 bytes in the file.
      int32_t m = static_cast<int32_t>(body.size());
      put(out, &m, 4, L.big);
      out += body;
      put(out, &m, 4, L.big);
    } else {
      out += body;
    }
  }
  return out;
}

struct Dims {
  int I, J, K;
  int N() const { return I * J * K; }
};

// Each index has its own scale, so a value read from the wrong place shows where it came from:
// block 1, axis 2, node 11 gives 5.5 + 20 + 100 = 125.5. In the small blocks the node part stays
// below 10 and cannot run into the next axis. Solution and function values follow the same idea,
// with 1000 per step.
double grid_value(int b, int e, int n) { return 0.5 * n + 10.0 * e + 100.0 * b; }
double solution_value(int s, int b, int v, int n) { return 1000.0 * s + 100.0 * b + 10.0 * v + 0.25 * n; }
// Negated, so that values fall with the node index: the minimum lies at the last node and the
// maximum at node 0, the reverse of solution_value.
double function_value(int s, int b, int v, int n) { return -(1000.0 * s + 100.0 * b + 10.0 * v + 0.5 * n); }

// Record order is block count, dimensions of all blocks, then one record per block with all x, all
// y and all z.
std::vector<Rec> grid_records(const std::vector<Dims>& blocks, bool iblank) {
  std::vector<Rec> recs;
  recs.push_back({{true, static_cast<double>(blocks.size())}});
  Rec dims;
  for (const Dims& d : blocks) dims.insert(dims.end(), {{true, double(d.I)}, {true, double(d.J)}, {true, double(d.K)}});
  recs.push_back(dims);
  for (size_t b = 0; b < blocks.size(); ++b) {
    Rec r;
    for (int e = 0; e < 3; ++e)
      for (int n = 0; n < blocks[b].N(); ++n) r.push_back({false, grid_value(int(b), e, n)});
    // IBLANK integers belong to the same record as the coordinates, so they count towards its
    // marker. They stay 4 bytes wide even when the coordinates are doubles.
    if (iblank)
      for (int n = 0; n < blocks[b].N(); ++n) r.push_back({true, n % 2 ? -1.0 : 1.0});
    recs.push_back(r);
  }
  return recs;
}

// Each block takes two records here, a four-value header and then the five variables one after
// another. With markers that makes four marker integers per block, which the offset checks rely
// on.
std::vector<Rec> solution_records(const std::vector<Dims>& blocks, int s) {
  std::vector<Rec> recs;
  recs.push_back({{true, static_cast<double>(blocks.size())}});
  Rec dims;
  for (const Dims& d : blocks) dims.insert(dims.end(), {{true, double(d.I)}, {true, double(d.J)}, {true, double(d.K)}});
  recs.push_back(dims);
  for (size_t b = 0; b < blocks.size(); ++b) {
    // The first and third values are what the tests expect back as mach and reyn; the last one
    // carries the step number.
    recs.push_back({{false, 0.5}, {false, 1.0}, {false, 1e5}, {false, double(s)}});
    Rec r;
    for (int v = 0; v < 5; ++v)
      for (int n = 0; n < blocks[b].N(); ++n) r.push_back({false, solution_value(s, int(b), v, n)});
    recs.push_back(r);
  }
  return recs;
}

// Unlike a solution file, the dimension record has four integers per block, the variable count V
// being the fourth, and there is no header record before a block's values.
std::vector<Rec> function_records(const std::vector<Dims>& blocks, int V, int s) {
  std::vector<Rec> recs;
  recs.push_back({{true, static_cast<double>(blocks.size())}});
  Rec dims;
  for (const Dims& d : blocks)
    dims.insert(dims.end(), {{true, double(d.I)}, {true, double(d.J)}, {true, double(d.K)}, {true, double(V)}});
  recs.push_back(dims);
  for (size_t b = 0; b < blocks.size(); ++b) {
    Rec r;
    for (int v = 0; v < V; ++v)
      for (int n = 0; n < blocks[b].N(); ++n) r.push_back({false, function_value(s, int(b), v, n)});
    recs.push_back(r);
  }
  return recs;
}

// Only departures from the defaults are written, and text mode is expressed by writing no
// read_mode line. A test that changes layout must therefore call plot3d_config_defaults first, or
// settings of the previous layout stay in force.
std::string config_lines(const char* group, const Layout& L) {
  std::string g = group;
  std::string c;
  if (L.binary) c += g + "_read_mode=binary\n";
  if (!L.markers) c += g + "_mode_usebytecount=0\n";
  if (!L.count) c += g + "_mode_useblockcount=0\n";
  if (!L.dbl) c += g + "_mode_precision=float\n";
  if (L.big) c += g + "_mode_endian=big\n";
  return c;
}

// The blocks have 8 and 12 nodes. Unequal sizes make an offset computed from the wrong block
// visible.
const std::vector<Dims> kTwoBlocks = {{2, 2, 2}, {2, 3, 2}};

}  // namespace

// Tests call grid, solution and function to write files and settings, then steps, then
// plot3d_read_datasets, then value_arrays, and only then read single blocks.
class Plot3dDataset : public Plot3dTest {
 protected:
  // The settings of grid, solution and function have to add up, since one test calls them in turn
  // before a single read.
  void grid(const std::vector<Dims>& blocks, const Layout& L, bool iblank = false) {
    write_file(dir.file("g.xyz"), serialize(grid_records(blocks, iblank), L));
    config("coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n" + config_lines("coordinate", L) +
           (iblank ? "coordinate_mode_iblanks=1\n" : ""));
  }
  void solution(const std::vector<Dims>& blocks, const Layout& L, int nsteps) {
    for (int s = 0; s < nsteps; ++s) write_file(step_name("q", s, nsteps), serialize(solution_records(blocks, s), L));
    config("solution_file_prefix=q\nsolution_file_suffix=dat\n" + config_lines("solution", L));
  }
  void function(const std::vector<Dims>& blocks, int V, const Layout& L, int nsteps) {
    for (int s = 0; s < nsteps; ++s)
      write_file(step_name("f", s, nsteps), serialize(function_records(blocks, V, s), L));
    config("function_file_prefix=f\nfunction_file_suffix=dat\n" + config_lines("function", L));
  }
  // A single step gives a plain name such as q.dat; with several steps the six-digit number
  // follows the prefix, as in q000001.dat.
  std::string step_name(const char* prefix, int s, int nsteps) {
    char n[16];
    std::snprintf(n, sizeof n, "%06d", s);
    return dir.file(std::string(prefix) + (nsteps > 1 ? n : "") + ".dat");
  }
  void steps(int nsteps) {
    Fparam.start_step = 0;
    Fparam.end_step = nsteps - 1;
  }
  // Value arrays for K kinds, as the driver allocates them before its step loop.
  void value_arrays(int64_t nnodes, int K) {
    // Values are interleaved by node: kind k of node n is at n * K + k, and the extremes of step s
    // are at s * K + k. The filler -7 lets a test see which slots a read left alone. Call this
    // after plot3d_read_datasets, as the sizes depend on plot3d_data.nsteps.
    m_nkinds = K;
    m_values.assign(static_cast<size_t>(nnodes * K), -7.f);
    m_value_min.assign(static_cast<size_t>(plot3d_data.nsteps * K), -7.f);
    m_value_max.assign(static_cast<size_t>(plot3d_data.nsteps * K), -7.f);
  }
  // An ASSERT in here ends only this helper, not the calling test, which goes on with its own
  // checks.
  void expect_grid(const std::vector<Dims>& blocks) {
    ASSERT_EQ(plot3d_data.nblocks, static_cast<int>(blocks.size()));
    for (size_t b = 0; b < blocks.size(); ++b) {
      const COORD_BLOCK& c = plot3d_data.coord[b];
      EXPECT_EQ(c.I, blocks[b].I);
      EXPECT_EQ(c.J, blocks[b].J);
      EXPECT_EQ(c.K, blocks[b].K);
      ASSERT_EQ(c.N, blocks[b].N());
      for (int e = 0; e < 3; ++e)
        for (int n = 0; n < c.N; ++n) ASSERT_EQ(c.xyz.arrays[e].get(n), float(grid_value(int(b), e, n))) << b << e << n;
    }
  }
  // The parameter is a plain function pointer, so only lambdas without captures can be passed;
  // they can use m_values because it needs no capture. If nothing is thrown, the returned text
  // matches none of the expected reports and the caller's comparison fails.
  std::string fatal_of(void (*f)()) {
    try {
      f();
    } catch (const Fatal& e) {
      return e.what();
    }
    return "no fatal report";
  }
};

TEST_F(Plot3dDataset, GridLayouts) {
  // Every encoding of the same two-block grid reads the same coordinates.
  const Layout layouts[] = {
      {true, true, true, true, false},  {true, false, true, true, false},  {true, true, true, false, true},
      {true, false, true, false, true}, {false, false, true, true, false},
  };
  for (const Layout& L : layouts) {
    SCOPED_TRACE(testing::Message() << "binary " << L.binary << " markers " << L.markers << " double " << L.dbl
                                    << " big " << L.big);
    // Needed in each pass: without it the big-endian or no-marker settings of one layout would
    // still apply to the next.
    plot3d_config_defaults();
    grid(kTwoBlocks, L);
    plot3d_read_datasets();
    expect_grid(kTwoBlocks);
    EXPECT_EQ(plot3d_data.min_x, 0.f);
    // The maximum comes from the last node of block 1, 5.5 + 100 = 105.5, while min_z is node 0 of
    // block 0, so the extents must span both blocks.
    EXPECT_EQ(plot3d_data.max_x, float(grid_value(1, 0, 11)));
    EXPECT_EQ(plot3d_data.min_z, 20.f);
    EXPECT_EQ(plot3d_data.max_z, float(grid_value(1, 2, 11)));
  }
  std::string l = log();
  EXPECT_NE(l.find(" ## block =>[ min_x:+0.00000   min_y:+10.00000   min_z:+20.00000]   \n"), std::string::npos);
  EXPECT_NE(l.find(" ## All blocks  =>[ max_x:+105.50000   max_y:+115.50000   max_z:+125.50000] \t \n"),
            std::string::npos);
}

TEST_F(Plot3dDataset, SingleBlockGridWithoutCountRecord) {
  Layout L;
  L.count = false;
  L.dbl = false;
  // Without a count record the file does not say how many blocks it has, hence a grid of one
  // block.
  grid({{3, 2, 2}}, L);
  plot3d_read_datasets();
  expect_grid({{3, 2, 2}});
}

TEST_F(Plot3dDataset, IblankValuesAreDiscarded) {
  Layout L;
  // Block 1 starts after the IBLANK integers of block 0, so skipping the wrong number of bytes
  // would shift its coordinates.
  grid(kTwoBlocks, L, true);
  plot3d_read_datasets();
  expect_grid(kTwoBlocks);
  // Text grids with IBLANK too.
  plot3d_config_defaults();
  L.binary = false;
  grid(kTwoBlocks, L, true);
  plot3d_read_datasets();
  expect_grid(kTwoBlocks);
}

TEST_F(Plot3dDataset, TwoBlockSolutionOffsetsAndValues) {
  Layout L;  // binary, double, markers, count
  grid(kTwoBlocks, L);
  solution(kTwoBlocks, L, 1);
  steps(1);
  plot3d_read_datasets();
  ASSERT_EQ(plot3d_data.solution_offset.size(), 3u);
  // 44 bytes: the two dimension triples take 24, the count 4, and the markers of these two records
  // 16. The offset points at the leading marker of the block's header record.
  EXPECT_EQ(plot3d_data.solution_offset[0], 12 * 2 + 4 + 16);
  // Block 0 adds five variables of 8 nodes and four header values, 44 doubles or 352 bytes, plus
  // four markers: 44 + 352 + 16 = 412.
  EXPECT_EQ(plot3d_data.solution_offset[1], 12 * 2 + 4 + 16 + (5 * 8 + 4) * 8 + 16);
  value_arrays(12, 5);
  // The arguments after the array are step, block and gap. For a solution the gap is the number of
  // slots left after the five variables of each node.
  plot3d_read_solution_block(m_values, 0, 1, 0);
  for (int n = 0; n < 12; ++n)
    for (int v = 0; v < 5; ++v) ASSERT_EQ(m_values[n * 5 + v], float(solution_value(0, 1, v, n)));
  EXPECT_EQ(plot3d_data.solution[1].mach, 0.5);
  EXPECT_EQ(plot3d_data.solution[1].reyn, 1e5);
  for (int v = 0; v < 5; ++v) {
    // solution_value rises with n, so the extremes sit at the first and last node of the block.
    EXPECT_EQ(m_value_min[v], float(solution_value(0, 1, v, 0)));
    EXPECT_EQ(m_value_max[v], float(solution_value(0, 1, v, 11)));
  }
}

TEST_F(Plot3dDataset, SolutionAndFunctionFillSevenSlotsPerNode) {
  Layout L;
  L.dbl = false;
  grid(kTwoBlocks, L);
  solution(kTwoBlocks, L, 2);
  function(kTwoBlocks, 2, L, 2);
  steps(2);
  plot3d_read_datasets();
  // Count, dimensions and their markers take 52 bytes; block 0 adds 8 nodes x 2 variables x 4
  // bytes and two markers, 72 bytes, which gives 124.
  EXPECT_EQ(plot3d_data.function_offset[1], 16 * 2 + 4 + 16 + 8 * 2 * 4 + 8);
  value_arrays(12, 7);
  // Step index 1 of block 1: function first (leading gap 5), then solution.
  plot3d_read_function_block(m_values, 1, 1, 5);
  // Both reads have to use a stride of 7: the function read skips 5 slots and fills 2, the
  // solution read fills 5 and skips 2. Neither may overwrite the other's slots.
  plot3d_read_solution_block(m_values, 1, 1, 2);
  for (int n = 0; n < 12; ++n) {
    for (int v = 0; v < 5; ++v) ASSERT_EQ(m_values[n * 7 + v], float(solution_value(1, 1, v, n)));
    for (int v = 0; v < 2; ++v) ASSERT_EQ(m_values[n * 7 + 5 + v], float(function_value(1, 1, v, n)));
  }
  for (int k = 0; k < 7; ++k) EXPECT_EQ(m_value_min[k], -7.f) << "step 0 untouched";
  // Step 1's extremes begin at index 7, the number of kinds per node; the function kinds follow
  // the solution's at 12.
  for (int v = 0; v < 5; ++v) EXPECT_EQ(m_value_min[7 + v], float(solution_value(1, 1, v, 0)));
  for (int v = 0; v < 2; ++v) {
    // Function values fall with n, so node 11 holds the minimum and node 0 the maximum.
    EXPECT_EQ(m_value_min[12 + v], float(function_value(1, 1, v, 11)));
    EXPECT_EQ(m_value_max[12 + v], float(function_value(1, 1, v, 0)));
  }
  EXPECT_NE(log().find(" #### Read function block  1 step 1  into m_values[]\n"), std::string::npos);
}

TEST_F(Plot3dDataset, FilesWithoutCountRecords) {
  // No block counts: the block count is the grid's, block 0 starts after the
  // dimension record.
  Layout L;
  L.count = false;
  // The grid keeps its count record, as it is the only source for the number of blocks here.
  grid(kTwoBlocks, Layout{});
  solution(kTwoBlocks, L, 1);
  function(kTwoBlocks, 1, L, 1);
  steps(1);
  plot3d_read_datasets();
  // The dimension record alone comes first: 24 bytes and two markers make 32. A function file has
  // 4 integers per block, so 32 + 8 = 40.
  EXPECT_EQ(plot3d_data.solution_offset[0], 12 * 2 + 8);
  EXPECT_EQ(plot3d_data.function_offset[0], 16 * 2 + 8);
  value_arrays(12, 6);
  plot3d_read_solution_block(m_values, 0, 1, 1);
  plot3d_read_function_block(m_values, 0, 1, 5);
  for (int n = 0; n < 12; ++n) {
    // Slots 4 and 5 are neighbours, the last solution kind and the first function kind, where a
    // wrong gap would show.
    ASSERT_EQ(m_values[n * 6 + 4], float(solution_value(0, 1, 4, n)));
    ASSERT_EQ(m_values[n * 6 + 5], float(function_value(0, 1, 0, n)));
  }
}

TEST_F(Plot3dDataset, TextFilesAreReadBlockByBlock) {
  Layout L;
  L.binary = false;
  L.markers = false;
  // The last two blocks both have 12 nodes but differ in shape. The largest block sets the size of
  // the value arrays; block 0 fills only its first 8 nodes.
  const std::vector<Dims> three = {{2, 2, 2}, {2, 3, 2}, {3, 2, 2}};
  grid(three, L);
  solution(three, L, 2);
  function(three, 2, L, 2);
  steps(2);
  plot3d_read_datasets();
  value_arrays(12, 7);
  // Any block of any step, also out of order.
  for (int s : {1, 0}) {
    // The order goes back from the last block to the first, then forward, and step 1 is read
    // before step 0, so a reader that only moves forward through a text file would fail.
    for (int b : {2, 0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "step " << s << " block " << b);
      plot3d_read_solution_block(m_values, s, b, 2);
      plot3d_read_function_block(m_values, s, b, 5);
      for (int n = 0; n < three[b].N(); ++n) {
        ASSERT_EQ(m_values[n * 7 + 3], float(solution_value(s, b, 3, n)));
        ASSERT_EQ(m_values[n * 7 + 6], float(function_value(s, b, 1, n)));
      }
    }
  }
}

TEST_F(Plot3dDataset, MissingCoordinateGroup) {
  config("solution_file_prefix=q\n");
  EXPECT_EQ(fatal_of([] { plot3d_read_datasets(); }),
            fatal_record("Cannot work without a coordinate data file", 112, "filter_io_plot3d\\filter_io_plot3d"));
}

TEST_F(Plot3dDataset, FunctionBlockCountMismatch) {
  grid(kTwoBlocks, Layout{});
  function({{2, 2, 2}, {2, 3, 2}, {2, 2, 2}}, 1, Layout{}, 1);
  steps(1);
  // A find result of 0 means that the report begins with this text; the rest of it is left open.
  EXPECT_EQ(fatal_of([] { plot3d_read_datasets(); }).find(" ##!! Error: Number of blocks not matching."), 0u);
  EXPECT_EQ(err().find(" ERROR: Number of blocks not matching: 2 != 3 \n"), 0u);
}

TEST_F(Plot3dDataset, SolutionDimensionsMustMatchTheGrid) {
  grid(kTwoBlocks, Layout{});
  // Both versions of block 1 have 12 nodes, so comparing node totals would not tell them apart;
  // the dimensions must be compared one by one.
  solution({{2, 2, 2}, {3, 2, 2}}, Layout{}, 1);
  steps(1);
  EXPECT_EQ(
      fatal_of([] { plot3d_read_datasets(); }).find(" ##!! Error: Solution block dimensions differ from the grid."),
      0u);
  EXPECT_NE(err().find("block 1 is 3 x 2 x 2, but the grid block is 2 x 3 x 2"), std::string::npos);
}

TEST_F(Plot3dDataset, BadGridFilesAreRefusedBeforeAllocating) {
  const std::string unit = "filter_io_plot3d\\filter_io_plot3d_dataSetG";
  // Empty bytes stand for a missing file. That case gets its expected texts in the loop, and its
  // fatal and err fields are not used.
  struct Case {
    const char* name;
    std::string bytes;
    std::string fatal;
    const char* err;
  } cases[] = {
      {"no file", "", "", ""},
      {"huge block count", record(Bytes().i32(100000000)),
       fatal_record("Failed to read grid file block dimensions", 234, unit),
       "block count 100000000 does not fit the file"},
      {"huge dimensions", record(Bytes().i32(1)) + record(Bytes().i32s({4000, 4000, 4000})),
       fatal_record("Failed to read block dimensions", 135, unit), "block 0 has dimensions 4000 x 4000 x 4000"},
      {"zero dimension", record(Bytes().i32(1)) + record(Bytes().i32s({2, 0, 2})),
       fatal_record("Failed to read block dimensions", 135, unit), "block 0 has dimensions 2 x 0 x 2"},
      {"short coordinates", record(Bytes().i32(1)) + record(Bytes().i32s({10, 10, 10})) + record(Bytes().f64(1)),
       fatal_record("Failed to read coordinates", 100, "filter_io_plot3d\\filter_io_plot3d_coordinateBlock"),
       "the 1 blocks need 24008 bytes after byte 32, the file has 48 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plot3d_config_defaults();
    config("coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\ncoordinate_read_mode=binary\n");
    std::remove(dir.file("g.xyz").c_str());
    // Error output must start empty for each case, or a message left by an earlier one could
    // satisfy the check.
    std::remove(dir.file("err.0000").c_str());
    if (!c.bytes.empty()) write_file(dir.file("g.xyz"), c.bytes);
    std::string f = fatal_of([] { plot3d_read_datasets(); });
    if (c.bytes.empty()) {
      EXPECT_EQ(f, fatal_record("Failed to open grid file", 231, unit));
      EXPECT_EQ(err().find(" ##filter_io_reader cannot open data file " + dir.file("g.xyz") + " \n"), 0u);
      continue;
    }
    // For the short coordinates, 3 x 1000 doubles and two markers need 24008 bytes. Count and
    // dimension records end at byte 32, and a record with one double brings the file to only 48.
    EXPECT_EQ(f, c.fatal);
    EXPECT_NE(err().find(c.err), std::string::npos) << err();
  }
}

TEST_F(Plot3dDataset, ShortStepFilesAreRefused) {
  grid(kTwoBlocks, Layout{});
  std::string q = serialize(solution_records(kTwoBlocks, 0), Layout{});
  // The complete file has 940 bytes: block 1 starts at 412 and takes 64 doubles and four markers,
  // 528 bytes. Cutting 20 leaves 920.
  write_file(dir.file("q.dat"), q.substr(0, q.size() - 20));
  config("solution_file_prefix=q\nsolution_file_suffix=dat\nsolution_read_mode=binary\n");
  steps(1);
  EXPECT_EQ(fatal_of([] { plot3d_read_datasets(); }).find(" ##!! Error: Solution file too short."), 0u);
  EXPECT_NE(err().find("the file has 920 bytes, too few for its 2 blocks (940 bytes)"), std::string::npos) << err();
}

TEST_F(Plot3dDataset, BadValueInTextStepFileEndsTheRun) {
  Layout L;
  L.binary = false;
  grid(kTwoBlocks, L);
  std::string q = serialize(solution_records(kTwoBlocks, 0), L);
  // 100.25 is variable 0 at node 1 of block 1. The replacement has the same length, so the rest of
  // the text keeps its place.
  q.replace(q.rfind("100.25"), 6, "1oo.25");
  write_file(dir.file("q.dat"), q);
  config("solution_file_prefix=q\nsolution_file_suffix=dat\n");
  steps(1);
  plot3d_read_datasets();
  value_arrays(12, 5);
  // Block 0 comes before the damaged value and must still read normally; the report is due only
  // when block 1 is read.
  plot3d_read_solution_block(m_values, 0, 0, 0);
  EXPECT_EQ(
      fatal_of([] { plot3d_read_solution_block(m_values, 0, 1, 0); }),
      fatal_record("Failed to read solution block data", 103, "filter_io_plot3d\\filter_io_plot3d_solutionBlock"));
  EXPECT_NE(err().find("found \"1oo.25\""), std::string::npos);
}

TEST_F(Plot3dDataset, FunctionVariableCounts) {
  // Any number of variables per block is read.
  grid({{2, 2, 2}}, Layout{});
  function({{2, 2, 2}}, 20, Layout{}, 1);
  steps(1);
  plot3d_read_datasets();
  value_arrays(8, 20);
  plot3d_read_function_block(m_values, 0, 0, 0);
  for (int n = 0; n < 8; ++n) ASSERT_EQ(m_values[n * 20 + 19], float(function_value(0, 0, 19, n)));
  // The values of variable 19 run downwards from -190 at node 0, so the first node gives the
  // maximum.
  EXPECT_EQ(m_value_max[19], float(function_value(0, 0, 19, 0)));

  // A count that cannot be in the file, and counts that differ between blocks.
  struct {
    const char* name;
    // In the second case, byte 44 is where block 1's variable count starts: 12 bytes of count
    // record, a 4-byte marker, four integers of block 0 and three of block 1. In the first,
    // 2000000000 variables of 8 points exceed both the file and a 32-bit product.
    std::string bytes;
    const char* fatal;
    const char* err;
  } cases[] = {
      {"huge V", record(Bytes().i32(2)) + record(Bytes().i32s({2, 2, 2, 2000000000, 2, 3, 2, 1})),
       " ##!! Error: Function file too short.", "block 0 announces 2000000000 function variables of 8 points"},
      {"V differs", serialize(function_records(kTwoBlocks, 1, 0), Layout{}).replace(44, 4, Bytes().i32(2).data()),
       " ##!! Error: Function variable counts differ between blocks.",
       "block 1 has 2 function variables, block 0 has 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plot3d_config_defaults();
    std::remove(dir.file("err.0000").c_str());
    grid(kTwoBlocks, Layout{});
    write_file(dir.file("f.dat"), c.bytes);
    config("function_file_prefix=f\nfunction_file_suffix=dat\nfunction_read_mode=binary\n");
    EXPECT_EQ(fatal_of([] { plot3d_read_datasets(); }).find(c.fatal), 0u);
    EXPECT_NE(err().find(c.err), std::string::npos) << err();
  }
}

TEST_F(Plot3dDataset, LargeBinaryBlocksReadPieceByPiece) {
  // 270336 points: the arrays are read in chunks, each through several
  // pieces. The values go up and down, so that the extremes lie inside the
  // arrays; array 1 holds NaNs, which the extremes pass over, and array 2
  // starts with one, which stays. (The threaded runs in
  // plot3d_threads_test.cpp put a NaN at a chunk's start.)
  const Dims big = {66, 64, 64};
  const int N = big.N();
  const int V = 3;
  // Expected values are computed again from v and n when checking, so no second copy of the arrays
  // is kept.
  auto value = [](int v, int n) {
    if ((v == 1 && (n == 150001 || n == 262144)) || (v == 2 && n == 0)) return std::nan("");
    // Array 1's extremes right after a NaN.
    if (v == 1 && n == 262145) return -1000.0;
    if (v == 1 && n == 262146) return 1000.0;
    // The product n * 7919 reaches 2140782865 at the last node, just within a 32-bit int; a larger
    // block would overflow it. Results are multiples of 0.5 up to 50001, which a float holds
    // exactly, so both precisions compare equal.
    return 0.5 * ((n * 7919 + 123 * v) % 100003) - 100.0 * v;
  };
  struct Case {
    const char* name;
    bool big_endian, dbl, markers;
  };
  const Case cases[] = {{"big-endian doubles", true, true, true}, {"floats without markers", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plot3d_config_defaults();
    plot3d_release();
    grid({big}, Layout{});
    Layout L;
    L.big = c.big_endian;
    L.dbl = c.dbl;
    L.markers = c.markers;
    // serialize writes only the count and dimension records here. The value record is assembled
    // below and has to follow the same framing, with its byte count before and after the payload.
    std::string f = serialize({{{true, 1.0}}, {{true, 66.0}, {true, 64.0}, {true, 64.0}, {true, double(V)}}}, L);
    std::string body;
    for (int v = 0; v < V; ++v)
      for (int n = 0; n < N; ++n) {
        if (c.dbl) {
          const double d = value(v, n);
          put(body, &d, 8, c.big_endian);
        } else {
          const float x = static_cast<float>(value(v, n));
          put(body, &x, 4, c.big_endian);
        }
      }
    if (c.markers) {
      // 811008 doubles make 6488064 bytes, which fits the 32-bit marker.
      const int32_t m = static_cast<int32_t>(body.size());
      std::string framed;
      put(framed, &m, 4, c.big_endian);
      framed += body;
      put(framed, &m, 4, c.big_endian);
      body = framed;
    }
    write_file(step_name("f", 0, 1), f + body);
    config("function_file_prefix=f\nfunction_file_suffix=dat\n" + config_lines("function", L));
    steps(1);
    plot3d_read_datasets();
    // One slot more than there are variables: the read skips slot 0 of each node, which must keep
    // its filler.
    value_arrays(N, V + 1);
    plot3d_read_function_block(m_values, 0, 0, 1);
    for (int v = 0; v < V; ++v) {
      float lo = 0, hi = 0;
      for (int n = 0; n < N; ++n) {
        const float want = float(value(v, n));
        const float got = m_values[static_cast<size_t>(n) * (V + 1) + 1 + v];
        // Only a NaN differs from itself, and ASSERT_EQ would fail even for two NaNs, so these
        // values need a test of their own.
        if (want != want)
          ASSERT_NE(got, got) << v << " " << n;
        else
          ASSERT_EQ(got, want) << v << " " << n;
        // Comparisons with NaN are false, so a NaN inside the array changes neither bound, while
        // one at node 0 is taken as the start and is never replaced.
        if (n == 0 || want < lo) lo = want;
        if (n == 0 || want > hi) hi = want;
      }
      if (v < 2) {
        EXPECT_EQ(m_value_min[1 + v], lo) << v;
        EXPECT_EQ(m_value_max[1 + v], hi) << v;
        // Array 0 has its minimum at node 0, where the formula gives 0. In array 1 the formula
        // goes no lower than -100, so the -1000 placed after the NaN must win.
        EXPECT_EQ(lo, v == 0 ? 0.f : -1000.f);
      } else {
        EXPECT_NE(m_value_min[1 + v], m_value_min[1 + v]) << "a leading NaN stays";
        EXPECT_NE(m_value_max[1 + v], m_value_max[1 + v]);
      }
    }
    EXPECT_EQ(m_value_min[0], -7.f) << "the leading slot is untouched";
  }
}

TEST_F(Plot3dDataset, LargeGridArraysReadInParts) {
  // 540000 points: each coordinate array (4.3 MB of big-endian doubles) is
  // read in parts side by side. Every value and the extents must come out
  // as written; the logged extents keep the file's double precision (the
  // largest x is not a float) although the coordinates are kept as floats.
  const int I = 90, J = 80, K = 75, N = I * J * K;
  // The last x would be 1000000.125 as a float, so the logged 1000000.12346 can only come from the
  // double. At node 0, y is -0.125 * 0 = -0.0, hence the minus sign in the log, although it
  // compares equal to 0.
  auto coord = [](int e, int n) {
    if (e == 0 && n == N - 1) return 1000000.123456;
    return e == 1 ? -0.125 * ((n * 37) % 1001) : 0.25 * n + 1000.0 * e;
  };
  Layout L;
  L.big = true;
  std::string body;
  for (int e = 0; e < 3; ++e)
    for (int n = 0; n < N; ++n) {
      const double d = coord(e, n);
      put(body, &d, 8, true);
    }
  const int32_t m = static_cast<int32_t>(body.size());
  std::string framed;
  put(framed, &m, 4, true);
  framed += body;
  put(framed, &m, 4, true);
  write_file(dir.file("g.xyz"),
             serialize({{{true, 1.0}}, {{true, double(I)}, {true, double(J)}, {true, double(K)}}}, L) + framed);
  config("coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n" + config_lines("coordinate", L));
  steps(1);
  plot3d_read_datasets();
  ASSERT_EQ(plot3d_data.nblocks, 1);
  const COORD_BLOCK& c = plot3d_data.coord[0];
  ASSERT_EQ(c.N, N);
  for (int e = 0; e < 3; ++e)
    for (int n = 0; n < N; ++n) ASSERT_EQ(c.xyz.arrays[e].get(n), float(coord(e, n))) << e << " " << n;
  EXPECT_EQ(plot3d_data.min_x, 0.f);
  EXPECT_EQ(plot3d_data.max_x, float(1000000.123456));
  // The largest z is 0.25 * 539999 + 2000 = 136999.75, at the last node.
  EXPECT_NE(log().find(" ## block =>[ max_x:+1000000.12346   max_y:-0.00000   max_z:+136999.75000]"), std::string::npos)
      << log();
  EXPECT_EQ(plot3d_data.min_y, -125.f);
  EXPECT_EQ(plot3d_data.max_y, 0.f);
  EXPECT_EQ(plot3d_data.min_z, 2000.f);
}

TEST_F(Plot3dDataset, ShortLaterStepFileEndsTheRead) {
  // Only the step-0 file is measured up front; a later one that ends inside
  // a block is reported when the block is read, array by array.
  Layout L;
  L.markers = false;
  grid(kTwoBlocks, Layout{});
  function(kTwoBlocks, 2, L, 2);
  const std::string f1 = read_file(step_name("f", 1, 2));
  // Block 1 ends the file with 2 x 12 doubles. Removing 20 leaves 4, so its first array is already
  // short, which is why the message reports 4 of 12 objects; block 0 stays whole.
  write_file(step_name("f", 1, 2), f1.substr(0, f1.size() - 20 * 8));
  steps(2);
  plot3d_read_datasets();
  value_arrays(12, 2);
  plot3d_read_function_block(m_values, 1, 0, 0);
  // The last value of block 0, variable 1 at node 7, lies directly before the damaged block.
  EXPECT_EQ(m_values[7 * 2 + 1], float(function_value(1, 0, 1, 7)));
  EXPECT_EQ(fatal_of([] { plot3d_read_function_block(m_values, 1, 1, 0); }),
            fatal_record("Failed to read function block", 357, "filter_io_plot3d\\filter_io_plot3d_dataSetF"));
  EXPECT_NE(
      err().find(" ##ERROR: filter_io_readBuffer - Expected 12 objects of size 8, but was only able to read 4 \n"),
      std::string::npos)
      << err();
}
