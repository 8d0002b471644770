// UCD binary variable reader: node and element sections of every datatype,
// null values, averaging onto nodes, step ranges, later step files with and
// without the geometry part, and refused step files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "input/ucd/ucd_binary.h"
#include "ucd_binary_fixture.h"

using namespace ucdfix;

namespace {

constexpr float kNull = -100000000.0f;

// Two hexahedra plus node 13, which no element uses. Node components
// "temp" (veclen 1, value j) and "vel" (veclen 3, values 10j, 10j + 1,
// 10j + 2); element component "rho" (veclen 1) with 1.0 and 3.0.
File dense_case(int node_datatype, int elem_datatype) {
  File f = two_hexahedra();
  f.ids.push_back(13);
  f.xyz.push_back({5.0f, 5.0f, 5.0f});
  f.node.datatype = node_datatype;
  f.node.comps = {{"temp", "K", 1, 0, 0.0f}, {"vel", "m/s", 3, 0, 0.0f}};
  for (int j = 0; j < 13; ++j) f.node.dense.push_back({float(j), 10.0f * j, 10.0f * j + 1, 10.0f * j + 2});
  f.elem.datatype = elem_datatype;
  f.elem.comps = {{"rho", "kg", 1, 1, -7.0f}};
  f.elem.dense = {{1.0f}, {3.0f}};
  return f;
}

// Reads `f` as the geometry and the data of step 1.
void read_step1(const Scene& sc, const File& f) {
  sc.put(1, f);
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  sc.prepare_steps();
  ASSERT_EQ(read_ucdbin_data(1), 0) << sc.err();
}

float value(int node, int kind) { return m_values[size_t(node) * size_t(m_nkinds) + size_t(kind)]; }

}  // namespace

TEST(ReadUcdbinData, DenseSectionsInEveryFormGiveTheSameValues) {
  struct Variant {
    bool markers;
    int node_dt, elem_dt, blocksize;
  };
  for (Variant v : {Variant{false, 1, 1, 0}, Variant{true, 1, 2, 0}, Variant{false, 2, 1, 2}, Variant{true, 2, 2, 3},
                    Variant{true, 1, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "markers " << v.markers << " datatypes " << v.node_dt << "/" << v.elem_dt
                                    << " blocksize " << v.blocksize);
    Scene sc;
    Fparam.blocksize = v.blocksize;
    File f = dense_case(v.node_dt, v.elem_dt);
    f.markers = v.markers;
    read_step1(sc, f);
    ASSERT_EQ(m_nkinds, 5);
    for (int j = 0; j < 13; ++j) {
      EXPECT_EQ(value(j, 0), float(j));
      EXPECT_EQ(value(j, 1), 10.0f * j);
      EXPECT_EQ(value(j, 3), 10.0f * j + 2);
    }
    // Element values averaged: nodes of the shared face get (1 + 3) / 2,
    // the others their one element's value, node 13 the null value.
    const float rho[13] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, -7};
    for (int j = 0; j < 13; ++j) EXPECT_EQ(value(j, 4), rho[j]) << "node " << j + 1;
    EXPECT_EQ(m_value_min, (std::vector<float>{0.0f, 0.0f, 1.0f, 2.0f, 1.0f}));
    EXPECT_EQ(m_value_max, (std::vector<float>{12.0f, 120.0f, 121.0f, 122.0f, 3.0f}));
    EXPECT_EQ(mt_nullflag, (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_EQ(mt_nulldata, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, -7.0f}));
  }
}

TEST(ReadUcdbinData, SparseNodeSectionsWithNulls) {
  for (int datatype : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "datatype " << datatype);
    Scene sc;
    File f = two_hexahedra();
    f.markers = true;
    f.node.datatype = datatype;
    // "a" lists node 5 only; "b" (veclen 2) has negative values on two
    // nodes for its first kind and none at all for its second.
    f.node.comps = {{"a", "u", 1}, {"b", "v", 2}};
    f.node.sparse = {{{5, {4.5f}}}, {{2, {-3.0f, kNull}}, {7, {-1.5f, kNull}}}};
    read_step1(sc, f);
    ASSERT_EQ(m_nkinds, 3);
    for (int j = 0; j < 12; ++j) {
      EXPECT_EQ(value(j, 0), j == 4 ? 4.5f : kNull);
      EXPECT_EQ(value(j, 1), j == 1 ? -3.0f : j == 6 ? -1.5f : kNull);
      EXPECT_EQ(value(j, 2), kNull);
    }
    EXPECT_EQ(m_value_min, (std::vector<float>{4.5f, -3.0f, FLT_MAX}));
    EXPECT_EQ(m_value_max, (std::vector<float>{4.5f, -1.5f, -FLT_MAX}));
    EXPECT_EQ(mt_nullflag, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(mt_nulldata, (std::vector<float>{kNull, kNull, kNull}));
  }
}

TEST(ReadUcdbinData, SparseElementSectionsFindElementsById) {
  for (int datatype : {3, 4}) {
    for (bool numbered : {true, false}) {
      SCOPED_TRACE(testing::Message() << "datatype " << datatype << (numbered ? " ids 1, 2" : " ids 200, 100"));
      Scene sc;
      File f = two_hexahedra();
      if (!numbered) f.elemids = {200, 100};
      const int first = numbered ? 1 : 200, second = numbered ? 2 : 100;
      f.elem.datatype = datatype;
      // "p" gives element 1 the null value, so only element 2 counts;
      // "q" (veclen 2) lists element 2 only, giving shared nodes its value.
      f.elem.comps = {{"p", "", 1}, {"q", "", 2}};
      f.elem.sparse = {{{first, {kNull}}, {second, {8.0f}}}, {{second, {5.0f, 6.0f}}}};
      read_step1(sc, f);
      ASSERT_EQ(m_nkinds, 3);
      for (int j = 0; j < 12; ++j) {
        const bool in2 = j % 3 != 0;  // x = 1 or 2
        EXPECT_EQ(value(j, 0), in2 ? 8.0f : kNull) << j;
        EXPECT_EQ(value(j, 1), in2 ? 5.0f : kNull) << j;
        EXPECT_EQ(value(j, 2), in2 ? 6.0f : kNull) << j;
      }
      EXPECT_EQ(m_value_min, (std::vector<float>{8.0f, 5.0f, 6.0f}));
    }
  }
}

TEST(ReadUcdbinData, SparseElementIdGivenTwiceNamesTheFirstElement) {
  // Both hexahedra carry id 5: the value for id 5 goes to the first one
  // (x = 0 and 1); the second one's own nodes (x = 2) keep the null value.
  for (int datatype : {3, 4}) {
    SCOPED_TRACE(datatype);
    Scene sc;
    File f = two_hexahedra();
    f.elemids = {5, 5};
    f.elem.datatype = datatype;
    f.elem.comps = {{"p", "", 1}};
    f.elem.sparse = {{{5, {8.0f}}}};
    read_step1(sc, f);
    for (int j = 0; j < 12; ++j) EXPECT_EQ(value(j, 0), j % 3 == 2 ? kNull : 8.0f) << j;
  }
}

TEST(ReadUcdbinData, LaterStepsWithAndWithoutTheGeometryPart) {
  Scene sc;
  Fparam.end_step = 3;
  File f1 = dense_case(1, 1);
  sc.put(1, f1);
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  sc.prepare_steps();
  ASSERT_EQ(read_ucdbin_data(1), 0) << sc.err();

  // Step 2: same size, so read with its geometry: the nodes moved.
  File f2 = f1;
  for (auto& c : f2.xyz) c[0] += 10.0f;
  f2.node.dense[0][0] = 100.0f;
  f2.stepno = 2;
  f2.time = 2.5f;
  sc.put(2, f2);
  ASSERT_EQ(read_ucdbin_data(2), 0) << sc.err();
  EXPECT_EQ(m_coords[0], 10.0f);
  EXPECT_EQ(m_min[0], 10.0f);
  EXPECT_EQ(m_stepno, 2);
  EXPECT_EQ(m_step_time, 2.5f);
  EXPECT_EQ(value(0, 0), 100.0f);
  EXPECT_EQ(m_value_max[5 + 0], 100.0f);

  // Step 3: header and data only; the coordinates stay those of step 2.
  File f3 = f1;
  f3.geometry = false;
  f3.elem.dense = {{5.0f}, {7.0f}};
  sc.put(3, f3);
  ASSERT_EQ(read_ucdbin_data(3), 0) << sc.err();
  EXPECT_EQ(m_coords[0], 10.0f);
  EXPECT_EQ(value(1, 4), 6.0f);
  EXPECT_EQ(m_value_min[10 + 4], 5.0f);
  EXPECT_EQ(m_value_max[10 + 4], 7.0f);
  // Step 1's range is untouched.
  EXPECT_EQ(m_value_max[4], 3.0f);

  // The logged geometry size is the size the geometry part would take.
  const std::string log = sc.log();
  const long expected = long(build(f1).size() - build(f3).size());
  EXPECT_NE(log.find(" |||+ geom_size         : " +
                     std::to_string(expected).insert(0, 10 - std::to_string(expected).size(), ' ') + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" |||+ geom_size         :          0\n"), std::string::npos);

  // A step file whose marker convention differs is read as carrying the
  // geometry part, whatever its size.
  File f4 = f2;
  f4.markers = true;
  for (auto& c : f4.xyz) c[1] -= 1.0f;
  sc.put(2, f4);
  ASSERT_EQ(read_ucdbin_data(2), 0) << sc.err();
  EXPECT_EQ(m_coords[1], -1.0f);
  EXPECT_EQ(value(0, 0), 100.0f);

  // The file of start_step is always read with its geometry part.
  File f5 = f1;
  f5.xyz[0][2] = -4.0f;
  sc.put(1, f5);
  ASSERT_EQ(read_ucdbin_data(1), 0) << sc.err();
  EXPECT_EQ(m_coords[2], -4.0f);
}

TEST(ReadUcdbinData, RefusesBadIdsAndMismatchedStepFiles) {
  struct Case {
    const char* what;
    File (*make)();
    const char* message;
  };
  const Case cases[] = {
      {"node id 0",
       [] {
         File f = dense_case(1, 1);
         f.node.datatype = 3;
         f.node.comps = {{"a", "", 1}, {"b", "", 3}};
         f.node.sparse = {{{0, {1.0f}}}, {}};
         return f;
       },
       "node values of component 0: node id 0 matches no node.\n"},
      {"node id 14",
       [] {
         File f = dense_case(1, 1);
         f.node.datatype = 4;
         f.node.comps = {{"a", "", 1}, {"b", "", 3}};
         f.node.sparse = {{}, {{14, {1.0f, 2.0f, 3.0f}}}};
         return f;
       },
       "node values of component 1: node id 14 matches no node.\n"},
      {"element id 3 (datatype 3)",
       [] {
         File f = dense_case(1, 3);
         f.elem.sparse = {{{3, {1.0f}}}};
         return f;
       },
       "element values of component 0: element id 3 matches no element.\n"},
      {"element id -1 (datatype 4)",
       [] {
         File f = dense_case(1, 4);
         f.elem.sparse = {{{2, {1.0f}}, {-1, {1.0f}}}};
         return f;
       },
       "element values of component 0: element id -1 matches no element.\n"},
      {"vector length",
       [] {
         File f = dense_case(1, 1);
         f.node.comps[1].veclen = 2;
         for (auto& r : f.node.dense) r.pop_back();
         return f;
       },
       "node component 1 has vector length 2, the geometry file's has 3.\n"},
      {"component count",
       [] {
         File f = dense_case(1, 1);
         f.elem.comps.clear();
         return f;
       },
       "has 0 element components, the geometry file 1.\n"},
      {"node count",
       [] {
         File f = dense_case(1, 1);
         f.ids.pop_back();
         f.xyz.pop_back();
         f.node.dense.pop_back();
         return f;
       },
       "holds 12 nodes, the geometry file 13.\n"},
      {"datatype",
       [] {
         File f = dense_case(1, 1);
         f.elem.datatype = 9;
         return f;
       },
       "element data section has datatype 9, expected 1 to 4.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene sc;
    sc.put(1, dense_case(1, 1));
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    sc.prepare_steps();
    // The file of the first step is always read with its geometry part.
    sc.put(1, c.make());
    EXPECT_EQ(read_ucdbin_data(1), 255);
    EXPECT_EQ(sc.err(), " " + sc.step_file(1) + ": " + c.message);
  }

  // A later step file that repeats the geometry but differs in size from
  // the geometry file is taken to hold header and data only; what it holds
  // then does not fit that reading and is refused, not misread.
  Scene sc;
  Fparam.end_step = 2;
  sc.put(1, dense_case(1, 1));
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  sc.prepare_steps();
  sc.put(2, dense_case(2, 3));
  EXPECT_EQ(read_ucdbin_data(2), 255);
  EXPECT_EQ(sc.err(), " " + sc.step_file(2) + ": has 13 node components, the geometry file 2.\n");
}

TEST(ReadUcdbinData, RefusesMissingAndTruncatedStepFiles) {
  Scene sc;
  Fparam.end_step = 2;
  File f = dense_case(1, 3);
  f.markers = true;
  f.elem.sparse = {{{2, {4.0f}}}};
  sc.put(1, f);
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  sc.prepare_steps();
  EXPECT_EQ(read_ucdbin_data(2), 255);
  EXPECT_EQ(sc.err(), " can not open " + sc.step_file(2) + ".\n reason: No such file or directory.\n");

  const std::string bytes = build(f);
  // Cuts of a step file at every byte position modulo 4 (strides 3 and 5),
  // read as a later step and as the first step, are refused with the file
  // named.
  sc.quiet_log();
  for (int step : {2, 1}) {
    for (size_t cut = 0; cut < bytes.size(); cut += step == 2 ? 3 : 5) {
      const size_t before = sc.err_size();
      sc.put_bytes(step, bytes.substr(0, cut));
      ASSERT_EQ(read_ucdbin_data(step), 255) << "step " << step << " cut at " << cut;
      const std::string err = sc.err_since(before);
      ASSERT_EQ(err.find(" " + sc.step_file(step) + ": "), 0u) << "cut at " << cut << ": " << err;
    }
  }
  // The whole file still reads.
  sc.put_bytes(2, bytes);
  EXPECT_EQ(read_ucdbin_data(2), 0) << sc.err();
  EXPECT_EQ(value(1, 4), 4.0f);
}

TEST(ReadUcdbinData, LogsTheStepFile) {
  Scene sc;
  File f = dense_case(1, 1);
  f.markers = true;
  read_step1(sc, f);
  const std::string log = sc.log();
  for (const char* line : {" |||+ header            :          7\n", " |||+ m_headfoot        :          1\n",
                           " |||+ headfoot          :          1\n", " |||+ keyword           : AVS UCD\n",
                           " |||+ step_time         :      0.500\n", " |||+ nnodes            :         13\n",
                           " |||+ desc_type         :          1\n", "   Fparam.nodesearch",
                           " |||+  max ->     5.00,     5.00,     5.00\n", " |||+ ncomponents       :          2\n",
                           " |||+ m_nnodekinds      :          4\n", " |||+ datatype          :          1\n",
                           " ||||  component_name    : vel             \n", " |||+ m_nelements       :          2\n",
                           " |||+ m_nelemkinds      :          1\n"}) {
    if (std::string(line) == "   Fparam.nodesearch")
      EXPECT_EQ(log.find(line), std::string::npos);  // ids are 1..n
    else
      EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_NE(log.find(" |||+ f_size            : " +
                     std::to_string(build(f).size()).insert(0, 10 - std::to_string(build(f).size()).size(), ' ')),
            std::string::npos);
}

TEST(ReadUcdbinData, CorruptedBytesAreReadOrRefusedNeverMisused) {
  // The bytes of a geometry file with markers, sparse node data and sparse
  // element data, replaced in turn by 0xff and by 0x7f: the readers either
  // accept the file or refuse it with a message; none reads or writes out
  // of bounds (the sanitizer build checks that).
  File f = dense_case(4, 3);
  f.markers = true;
  f.node.comps = {{"a", "", 1}, {"b", "", 3}};
  f.node.sparse = {{{5, {1.0f}}}, {{1, {1.0f, 2.0f, 3.0f}}, {13, {4.0f, 5.0f, 6.0f}}}};
  f.elem.sparse = {{{2, {4.0f}}, {1, {2.0f}}}};
  const std::string bytes = build(f);
  Scene sc;
  // One byte changed in place, and put back after the read.
  auto poke = [&](size_t at, char c) {
    FILE* fp = std::fopen(sc.step_file(1).c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    std::fseek(fp, long(at), SEEK_SET);
    std::fputc(c, fp);
    std::fclose(fp);
  };
  sc.put_bytes(1, bytes);
  sc.quiet_log();
  // 0xff everywhere; 0x7f at even offsets, where the high bytes of this
  // file's 4-byte fields lie (they start at odd offsets after the 15 bytes
  // of the framed keyword and the 2 + 8 bytes of the framed type record).
  for (unsigned char fill : {0xffu, 0x7fu}) {
    for (size_t at = 0; at < bytes.size(); at += fill == 0xffu ? 1 : 2) {
      release_state();
      init_state();
      for (int& t : m_types) t = 0;
      Fparam.nodesearch = 0;
      poke(at, static_cast<char>(fill));
      const size_t before = sc.err_size();
      int rc = read_ucdbin_geom();
      if (rc == 0 && m_nnodes < 1000 && m_nkinds < 100) {
        sc.prepare_steps();
        rc = read_ucdbin_data(1);
      }
      ASSERT_TRUE(rc == 0 || rc == 255) << at;
      if (rc == 255) {
        ASSERT_GT(sc.err_size(), before) << "byte " << at;
      }
      poke(at, bytes[at]);
    }
  }
}

// The first step's file is the geometry file: while it is unchanged, its
// node block is passed over, with the same log, and a file rewritten in
// between (here with a later modification time) is read anew.
TEST(ReadUcdbinData, FirstStepRereadsTheNodesOnlyWhenTheFileChanged) {
  Scene sc;
  File f = dense_case(1, 1);
  sc.put(1, f);
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  sc.prepare_steps();
  const std::vector<float> coords = m_coords;
  ASSERT_EQ(read_ucdbin_data(1), 0) << sc.err();
  EXPECT_EQ(m_coords, coords);
  const std::string log = sc.log();
  EXPECT_NE(log.find(" |||+ nnodes            :         13\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" |||+  max -> "), std::string::npos) << log;

  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  File moved = f;
  moved.xyz[0][2] = -4.0f;
  sc.put(1, moved);
  const timespec later[2] = {{0, UTIME_OMIT}, {4000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sc.step_file(1).c_str(), later, 0), 0);
  ASSERT_EQ(read_ucdbin_data(1), 0) << sc.err();
  EXPECT_EQ(m_coords[2], -4.0f);
  EXPECT_EQ(m_min[2], -4.0f);
}
