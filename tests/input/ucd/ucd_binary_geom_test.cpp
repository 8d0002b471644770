// UCD binary geometry reader: record markers, node layouts, node numbering,
// element types, component tables and refused files.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "input/ucd/ucd_binary.h"
#include "ucd_binary_fixture.h"

using namespace ucdfix;

namespace {

// The state the geometry reader fills, for comparing two reads.
struct GeomState {
  // Per-mesh numbers first, then the arrays. Every member is a copy, so a snapshot stays valid
  // after a later read overwrites the globals.
  int headfoot, nnodes, desctype, nelements, connectsize, ncomp, nkinds, nnodekinds, nelemkinds;
  std::vector<int> ids, elemids, materials, conns, veclens, nullflags;
  std::vector<float> coords, nulldatas;
  std::vector<char> types;
  std::vector<std::string> names, units;
  // Plain arrays, which can not be initialised from other arrays, so snapshot() leaves them empty
  // and copies them afterwards.
  float min[3], max[3];
  std::string title;
  int stepno;
  float time;
};

// The braces fill the members by position, so their order must follow the declaration of
// GeomState; two neighbouring ints swapped here would still compile. The title is taken as all 70
// bytes, so whatever follows its terminating zero is compared too.
GeomState snapshot() {
  GeomState s{m_headfoot,
              m_nnodes,
              m_desctype,
              m_nelements,
              m_connectsize,
              m_ncomponents,
              m_nkinds,
              m_nnodekinds,
              m_nelemkinds,
              m_ids,
              m_elemids,
              m_materials,
              m_connections,
              m_veclens,
              m_nullflags,
              m_coords,
              m_nulldatas,
              m_elemtypes,
              m_names,
              m_units,
              {},
              {},
              std::string(m_title, 70),
              m_stepno,
              m_step_time};
  std::memcpy(s.min, m_min, sizeof s.min);
  std::memcpy(s.max, m_max, sizeof s.max);
  return s;
}

// Leaves out headfoot and desctype, which the variants change on purpose and the test checks by
// itself. Floats are compared exactly, since the same stored values are expected whatever the
// file's layout. EXPECT rather than ASSERT lets one run show every member that differs.
void expect_same(const GeomState& a, const GeomState& b) {
  EXPECT_EQ(a.nnodes, b.nnodes);
  EXPECT_EQ(a.nelements, b.nelements);
  EXPECT_EQ(a.connectsize, b.connectsize);
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(a.coords, b.coords);
  EXPECT_EQ(a.elemids, b.elemids);
  EXPECT_EQ(a.materials, b.materials);
  EXPECT_EQ(a.types, b.types);
  EXPECT_EQ(a.conns, b.conns);
  EXPECT_EQ(a.ncomp, b.ncomp);
  EXPECT_EQ(a.nkinds, b.nkinds);
  EXPECT_EQ(a.names, b.names);
  EXPECT_EQ(a.units, b.units);
  EXPECT_EQ(a.veclens, b.veclens);
  EXPECT_EQ(a.nullflags, b.nullflags);
  EXPECT_EQ(a.nulldatas, b.nulldatas);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.stepno, b.stepno);
  EXPECT_EQ(a.time, b.time);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.min[i], b.min[i]);
    EXPECT_EQ(a.max[i], b.max[i]);
  }
}

// Two hexahedra with one dense node scalar and one element scalar.
File with_components(int node_datatype) {
  File f = two_hexahedra();
  f.node.datatype = node_datatype;
  f.node.comps = {{"pressure", "Pa", 1, 0, 0.0f}};
  // Datatypes 1 and 2 get a row for each of the 12 nodes, node index j carrying the value j. The
  // others get a list of entries per component, each with its own number.
  if (node_datatype <= 2) {
    for (int j = 0; j < 12; ++j) f.node.dense.push_back({float(j)});
  } else {
    f.node.sparse = {{{3, {7.0f}}, {5, {9.0f}}}};
  }
  // The element scalar has null flag 1 and null value -1, the node scalar flag 0 and 0.0, so a
  // mix-up of the two sections shows in nullflags and nulldatas.
  f.elem.comps = {{"density", "kg/m3", 1, 1, -1.0f}};
  f.elem.dense = {{1.0f}, {3.0f}};
  return f;
}

// One way of writing and reading the same mesh. The field order matters, as the table in the test
// fills it by position.
struct Variant {
  bool markers;
  int desctype;
  int blocksize;
  int node_datatype;
};

}  // namespace

TEST(ReadUcdbinGeom, MarkersLayoutsAndPieceSizesGiveTheSameState) {
  // The reference: no markers, one record per node, default piece size.
  GeomState ref;
  {
    // The inner block ends this Scene before the variants make their own; ref holds copies and
    // outlives it.
    Scene sc;
    sc.put(1, with_components(1));
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    ref = snapshot();
    EXPECT_EQ(m_headfoot, 0);
    EXPECT_EQ(m_filesize, long(build(with_components(1)).size()));
  }
  EXPECT_EQ(ref.nnodes, 12);
  // Node index 11 has id 12: ids count from 1, array positions from 0. Coordinates lie as x, y, z
  // per node, so index 5 starts at entry 15.
  EXPECT_EQ(ref.ids[11], 12);
  EXPECT_EQ(ref.coords[3 * 5 + 0], 2.0f);  // node 6: x 2, y 1, z 0
  EXPECT_EQ(ref.coords[3 * 5 + 1], 1.0f);
  EXPECT_EQ(ref.coords[3 * 5 + 2], 0.0f);
  EXPECT_EQ(ref.conns, two_hexahedra().conns);
  EXPECT_EQ(ref.materials, (std::vector<int>{5, 6}));
  // Names and units keep their fixed width of 16 characters, filled with blanks: 8 letters and 8
  // blanks here. Entry 0 is the node component and entry 1 the element component.
  EXPECT_EQ(ref.names[0], "pressure        ");
  EXPECT_EQ(ref.units[1], "kg/m3           ");
  EXPECT_EQ(ref.nullflags, (std::vector<int>{0, 1}));
  EXPECT_EQ(ref.nulldatas, (std::vector<float>{0.0f, -1.0f}));
  EXPECT_EQ(ref.max[0], 2.0f);
  EXPECT_EQ(ref.min[2], 0.0f);
  EXPECT_EQ(ref.max[2], 1.0f);
  // The explicit length 14 keeps the zero byte in the expected string: 13 letters and blanks, then
  // the terminator. Without it the literal would end at the zero and the check would miss it.
  EXPECT_EQ(ref.title.substr(0, 14), std::string("two hexahedra\0", 14));
  EXPECT_EQ(ref.time, 0.5f);

  // The first two entries and the last change a single setting each (markers, node layout,
  // datatype), so a failure there points to one cause; the others combine settings.
  const Variant variants[] = {
      {true, 1, 0, 1},  {false, 2, 0, 1}, {true, 2, 0, 1},  {true, 1, 3, 1},
      {false, 2, 1, 1}, {true, 2, 5, 2},  {false, 1, 0, 2},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(testing::Message() << "markers " << v.markers << " desctype " << v.desctype << " blocksize "
                                    << v.blocksize << " datatype " << v.node_datatype);
    Scene sc;
    Fparam.blocksize = v.blocksize;
    File f = with_components(v.node_datatype);
    f.markers = v.markers;
    f.desctype = v.desctype;
    sc.put(1, f);
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    // These two must follow the variant, not the reference, which is why expect_same() does not
    // look at them.
    EXPECT_EQ(m_headfoot, v.markers ? 1 : 0);
    EXPECT_EQ(m_desctype, v.desctype);
    expect_same(snapshot(), ref);
  }
}

TEST(ReadUcdbinGeom, LogsHeaderAndSummary) {
  Scene sc;
  File f = with_components(1);
  f.markers = true;
  sc.put(1, f);
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  const std::string log = sc.log();
  // Each line is searched for by itself, so the order of the lines is not checked, but spelling,
  // padding and line end are. The connect size 16 is 2 hexahedra of 8 nodes; the null value -1
  // belongs to the element component.
  for (const char* line : {" |||| headder           :          7\n",
                           " |||| m_headfoot        :          1\n",
                           " |||| keyword           : AVS UCD\n",
                           " |||| version           :      1.000\n",
                           " |||| step_no           :          1\n",
                           " |||| step_time         :      0.500\n",
                           " |||| m_nnodes          :         12\n",
                           " |||| m_desctype        :          1\n",
                           " |||| max ->     2.00,     1.00,     1.00\n",
                           " |||| min ->     0.00,     0.00,     0.00\n",
                           " |||| element id read         \n",
                           " |||| element material read   \n",
                           " |||| element_type      :          7\n",
                           " |||| m_elemcoms        :          8\n",
                           " |||| m_connectsize     :         16\n",
                           " |||| Hexa    (type 7)  :          2\n",
                           " |||| Prism2  (type13)  :          0\n",
                           " |||| m_nnodecomponents :          1\n",
                           " ||||  m_datatype        :          1\n",
                           " ||||  component_name    : pressure        \n",
                           " ||||  null_data         :   -1.00000\n",
                           " |||| m_nelemcomponents :          1\n",
                           " |||| m_nkinds          :          2\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The path depends on the test's directory, so this line is put together at run time.
  EXPECT_NE(log.find(" |||| filename          : " + sc.step_file(1) + "\n"), std::string::npos);
  EXPECT_NE(log.find(" |||| m_filesize        : "), std::string::npos);
}

TEST(ReadUcdbinGeom, NodeNumbering) {
  {  // ids 1..n in order leave nodesearch as it was, 0 or 1
    // Both starting values are needed: starting from 0 shows that ordered ids do not raise the
    // flag, starting from 1 that they do not clear it.
    for (signed char before : {0, 1}) {
      Scene sc;
      Fparam.nodesearch = before;
      sc.put(1, two_hexahedra());
      ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
      EXPECT_EQ(Fparam.nodesearch, before);
    }
  }
  {  // other ids raise it and name the first node out of order; connections stay ids
    Scene sc;
    File f = two_hexahedra();
    // Ids and connections are scaled together so that each connection still names an existing
    // node. Node index 0 then has id 10 where 1 would be in order, which is the entry the log
    // names.
    for (int& id : f.ids) id *= 10;
    for (int& c : f.conns) c *= 10;
    sc.put(1, f);
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    EXPECT_EQ(Fparam.nodesearch, 1);
    EXPECT_EQ(m_connections[0], 10);
    const std::string log = sc.log();
    EXPECT_NE(log.find("      mids[         0]        : 10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("      Fparam.nodesearch : 1\n"), std::string::npos);
  }
}

TEST(ReadUcdbinGeom, ElementTypesAndCounts) {
  {  // hexahedra only
    Scene sc;
    // Set to 1 beforehand so that the 0 expected below proves the reader clears it for a mesh of
    // one type.
    Fparam.mult_element_type = 1;
    sc.put(1, two_hexahedra());
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    EXPECT_EQ(m_element_type, 7);
    EXPECT_EQ(m_elemcoms, 8);
    EXPECT_EQ(m_connectsize, 16);
    EXPECT_EQ(Fparam.mult_element_type, 0);
    EXPECT_EQ(m_types[7], 2);
  }
  {  // a hexahedron followed by a tetrahedron on its corner nodes
    Scene sc;
    File f = two_hexahedra();
    f.types = {7, 4};
    // Eight entries for the hexahedron, then four for the tetrahedron: 12 in all, so entry 11 is
    // the tetrahedron's last node.
    f.conns = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 9};
    sc.put(1, f);
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    // With mixed types this holds the code of element 0, while m_types counts the elements under
    // each code.
    EXPECT_EQ(m_element_type, 7);
    EXPECT_EQ(m_connectsize, 12);
    EXPECT_EQ(Fparam.mult_element_type, 1);
    EXPECT_EQ(m_types[7], 1);
    EXPECT_EQ(m_types[4], 1);
    EXPECT_EQ(m_connections[11], 9);
  }
}

TEST(ReadUcdbinGeom, RefusedElementCodes) {
  // Codes outside the accepted set, as element 0 and as a later element.
  for (int code : {12, 13, 0, 1, 8, 15, 200}) {
    for (int pos : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " at " << pos);
      Scene sc;
      File f = two_hexahedra();
      // Only the type byte changes; the connections still describe two hexahedra. The code alone
      // must cause the refusal.
      f.types[size_t(pos)] = uint8_t(code);
      sc.put(1, f);
      EXPECT_EQ(read_ucdbin_geom(), 255);
      // This message carries no file name, unlike the other refusals. Code 200 also shows that the
      // type byte is taken as unsigned: read as signed it would print as -56.
      EXPECT_EQ(sc.err(), " Unkown element type : " + std::to_string(code) + "\n");
      // With the bad code at element 1, the hexahedron before it has been counted once; at element
      // 0 nothing has.
      EXPECT_EQ(m_types[7], pos);  // the elements counted before the refused one
    }
  }
}

TEST(ReadUcdbinGeom, ComponentTablesNodeThenElement) {
  Scene sc;
  File f = two_hexahedra();
  // A component gives as many kinds as its vector length: 1 for temp and 3 for velocity make 4
  // node kinds, and stress makes 5 in all. Hence the rows of 4 values.
  f.node.comps = {{"temp", "K", 1, 0, 0.0f}, {"velocity", "m/s", 3, 1, -9.0f}};
  for (int j = 0; j < 12; ++j) f.node.dense.push_back({1.0f, 2.0f, 3.0f, 4.0f});
  f.elem.comps = {{"stress", "MPa", 1, 1, -5.0f}};
  f.elem.dense = {{1.0f}, {2.0f}};
  sc.put(1, f);
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  EXPECT_EQ(m_nnodecomponents, 2);
  EXPECT_EQ(m_nnodekinds, 4);
  EXPECT_EQ(m_nelemkinds, 1);
  EXPECT_EQ(m_nkinds, 5);
  EXPECT_EQ(m_ncomponents, 3);
  EXPECT_EQ(m_names[2], "stress          ");
  // Vector lengths are kept per component, null flags and null values per kind, so velocity's -9
  // appears three times, at kinds 1 to 3.
  EXPECT_EQ(m_veclens, (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(m_nullflags, (std::vector<int>{0, 1, 1, 1, 1}));
  EXPECT_EQ(m_nulldatas, (std::vector<float>{0.0f, -9.0f, -9.0f, -9.0f, -5.0f}));
  EXPECT_EQ(m_datatype, 1);
}

TEST(ReadUcdbinGeom, SparseNodeSectionsArePassedToTheElementSection) {
  for (int datatype : {3, 4}) {
    for (bool markers : {false, true}) {
      SCOPED_TRACE(testing::Message() << "datatype " << datatype << " markers " << markers);
      Scene sc;
      File f = two_hexahedra();
      f.markers = markers;
      f.node.datatype = datatype;
      f.node.comps = {{"a", "u", 2}, {"b", "v", 1}};
      // Component a has two entries of two values, b one entry of one value. The element section
      // is found only if each list is stepped over with its own entry count and vector length.
      f.node.sparse = {{{5, {1.0f, 2.0f}}, {6, {3.0f, 4.0f}}}, {{1, {5.0f}}}};
      // Differs from both node datatypes, so the last check can tell which section m_datatype came
      // from.
      f.elem.datatype = 2;
      f.elem.comps = {{"e", "w", 1, 0, 0.0f}};
      f.elem.dense = {{1.0f}, {3.0f}};
      sc.put(1, f);
      ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
      EXPECT_EQ(m_nnodekinds, 3);
      EXPECT_EQ(m_nelemcomponents, 1);
      EXPECT_EQ(m_names[2], "e               ");
      EXPECT_EQ(m_nullflags, (std::vector<int>{1, 1, 1, 0}));
      EXPECT_EQ(m_nulldatas, (std::vector<float>{-100000000.0f, -100000000.0f, -100000000.0f, 0.0f}));
      EXPECT_EQ(m_datatype, 2);  // the element section's
    }
  }
}

TEST(ReadUcdbinGeom, RefusesBrokenFiles) {
  Scene sc;
  EXPECT_EQ(read_ucdbin_geom(), 255);
  EXPECT_EQ(sc.err(), " can not open " + sc.step_file(1) + " .\n reason: No such file or directory.\n");

  // Cuts of a file with markers and components, at every second byte, are
  // refused with the file named; none crashes or reads past the end.
  File full = with_components(3);
  full.markers = true;
  const std::string bytes = build(full);
  sc.quiet_log();
  // Cut 0 is an empty file, and the loop ends before the full length, so each file tried lacks at
  // least one byte.
  for (size_t cut = 0; cut < bytes.size(); cut += 2) {
    // One Scene serves all the cuts, so what the previous read left is reset by hand, the type
    // counters separately.
    init_state();
    for (int& t : m_types) t = 0;
    // The error file grows from cut to cut; remembering its size limits the check to this read's
    // message.
    const size_t before = sc.err_size();
    sc.put_bytes(1, bytes.substr(0, cut));
    ASSERT_EQ(read_ucdbin_geom(), 255) << "cut at " << cut;
    const std::string err = sc.err_since(before);
    ASSERT_EQ(err.find(" " + sc.step_file(1) + ": "), 0u) << "cut at " << cut << ": " << err;
  }
}

TEST(ReadUcdbinGeom, RefusesBadCountsAndDatatypes) {
  struct Case {
    const char* what;
    void (*edit)(File&);
    const char* message;
  };
  const Case cases[] = {
      {"node datatype 5", [](File& f) { f.node.datatype = 5; }, "node data section has datatype 5, expected 1 to 4.\n"},
      {"element datatype 0", [](File& f) { f.elem.datatype = 0; },
       "element data section has datatype 0, expected 1 to 4.\n"},
      {"negative vector length",
       [](File& f) {
         // The rows are emptied along with the length, leaving 12 rows without values.
         f.node.comps[0].veclen = -1;
         f.node.dense.assign(12, {});
       },
       "node component 0 has vector length -1.\n"},
      {"connection outside the nodes", [](File& f) { f.conns[3] = 13; },
       "connection entry 3 is node 13, outside 1 to 12.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene sc;
    File f = with_components(1);
    c.edit(f);
    sc.put(1, f);
    EXPECT_EQ(read_ucdbin_geom(), 255);
    // Comparing the whole error text also proves that only one message is written.
    EXPECT_EQ(sc.err(), " " + sc.step_file(1) + ": " + c.message);
  }

  // A sparse section's values say nothing of its vector lengths: a huge one
  // is refused before its per-kind tables are allocated.
  {
    Scene sc;
    File f = with_components(3);
    // One more than the limit of 1 << 24, or 16777216, so this is the smallest length refused for
    // a single component.
    f.node.comps[0].veclen = (1 << 24) + 1;
    sc.put(1, f);
    EXPECT_EQ(read_ucdbin_geom(), 255);
    EXPECT_EQ(sc.err(), " " + sc.step_file(1) +
                            ": node component 0 has vector length 16777217: the node components would hold more "
                            "than 16777216 values per node.\n");
  }

  // A mesh without nodes and elements reads; negative counts do not.
  constexpr size_t kNnodesAt = 7 + 4 + 70 + 4 + 4, kNelementsAt = kNnodesAt + 8;
  File empty = two_hexahedra();
  empty.ids.clear();
  empty.xyz.clear();
  empty.elemids.clear();
  empty.materials.clear();
  empty.types.clear();
  empty.conns.clear();
  {
    Scene sc;
    sc.put(1, empty);
    ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
    EXPECT_EQ(m_nnodes, 0);
    EXPECT_EQ(m_nelements, 0);
    // The element count stands at byte 97, as no node records come before it. Its 4 bytes and 8
    // for the two zero component counts make 109.
    EXPECT_EQ(m_filesize, long(kNelementsAt + 4 + 8));
  }
  for (auto [at, message] :
       {std::pair{kNnodesAt, "negative node count -1.\n"}, std::pair{kNelementsAt, "negative element count -1.\n"}}) {
    Scene sc;
    std::string bytes = build(empty);
    const int32_t minus = -1;
    // The offsets are odd (89 and 97), so the bytes are copied in rather than written through an
    // int pointer, which would be misaligned.
    std::memcpy(&bytes[at], &minus, 4);
    sc.put_bytes(1, bytes);
    EXPECT_EQ(read_ucdbin_geom(), 255);
    EXPECT_EQ(sc.err(), " " + sc.step_file(1) + ": " + message);
  }

  // Counts far beyond the file's size are refused before any allocation.
  for (size_t at : {size_t(7 + 4 + 70 + 4 + 4), size_t(7 + 4 + 70 + 4 + 4 + 4 + 4 + 12 * 16)}) {
    Scene sc;
    std::string bytes = build(two_hexahedra());
    // As a node count of 2147483647 with 16 bytes per node this asks for about 34 GB, a product
    // that does not fit in 32 bits. The second offset, 289, is the element count behind 12 node
    // records.
    int32_t huge = 0x7fffffff;
    std::memcpy(&bytes[at], &huge, 4);
    sc.put_bytes(1, bytes);
    EXPECT_EQ(read_ucdbin_geom(), 255);
    // Only the common end of the message is searched for, because the two counts fail on different
    // records.
    EXPECT_NE(sc.err().find("but the file ends at byte " + std::to_string(bytes.size())), std::string::npos)
        << sc.err();
  }
}
