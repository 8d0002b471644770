// The UCD ASCII geometry and data readers: mesh, element types, node
// numbering, component tables, values with cell data averaged onto nodes,
// and the lines they refuse.
#include <string>
#include <vector>

#include "ucd_ascii_fixture.h"

using namespace moxi_test;

namespace {

// Positions the open control file at step 1's block.
void at_step1() { ASSERT_EQ(seek_ucd_ascii_step(1), 0); }

// Node-to-cell lists of the data reader's precondition, for cells whose
// 1-based node numbers are given.
void cells_around_nodes(int nnodes, const std::vector<std::vector<int>>& cells) {
  // Builds a flat list: node j's cells are the m_elem_in_node_num[j] entries that start at
  // m_elem_in_node_addr[j]. For four nodes and the cells {1, 2} and {2, 3}, the addresses are 0,
  // 1, 3, 4, the counts 1, 2, 1, 0 and the list 1, 1, 2, 2.
  m_elem_in_node_num.assign(nnodes, 0);
  m_elem_in_node_addr.assign(nnodes, 0);
  std::vector<std::vector<int>> around(nnodes);
  // Node numbers come in 1-based and become indexes here, while the cell numbers are stored
  // 1-based.
  for (size_t e = 0; e < cells.size(); ++e)
    for (int v : cells[e]) around[v - 1].push_back(static_cast<int>(e) + 1);
  m_elem_in_node.clear();
  for (int j = 0; j < nnodes; ++j) {
    // The address has to be taken before the node's cells are appended. A node without cells gets
    // the current end of the list and count 0.
    m_elem_in_node_addr[j] = static_cast<int>(m_elem_in_node.size());
    m_elem_in_node_num[j] = static_cast<int>(around[j].size());
    m_elem_in_node.insert(m_elem_in_node.end(), around[j].begin(), around[j].end());
  }
}

// Sizes the value arrays for one step starting at `start`.
void value_arrays(int start, int nsteps) {
  // m_nnodes and m_nkinds must already be set, so the geometry and a data pass with step -1 come
  // before this call.
  Fparam.start_step = start;
  // The values are one row of m_nkinds per node. The filler -1 is none of the values expected
  // below, so an entry the reader failed to write would show up.
  m_values.assign(static_cast<size_t>(m_nnodes) * m_nkinds, -1.0f);
  // The extremes have one row of m_nkinds per step, counted from start_step.
  m_value_min.assign(static_cast<size_t>(nsteps) * m_nkinds, 0.0f);
  m_value_max.assign(static_cast<size_t>(nsteps) * m_nkinds, 0.0f);
}

}  // namespace

// The step label is followed by more text and the count line has two fields beyond the node and
// cell counts; neither may disturb the reading.
TEST_F(UcdAsciiTest, GeometryOfMixedCellsWithTypeWords) {
  // Eleven nodes; cells "prism2" and "tet2" must not be taken for prism and
  // tet, "pt" matches no word and is a point cell; tabs separate fields.
  std::string text = "1\ndata_geom\nstep1 t=0\n20 4 0 0\n";
  // x rises from 1.5 to 20.5 while y falls from -1 to -20, so each end of the box must be found
  // separately per axis.
  for (int j = 1; j <= 20; ++j)
    text += std::to_string(j) + "\t" + std::to_string(j) + ".5 " + std::to_string(-j) + " 0\n";
  text += "1 3 prism2 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n";
  text += "2 3\ttet2\t1 2 3 4 5 6 7 8 9 10\n";
  text += "3 4 pt 20\n";
  // A hex cell takes its first eight ids. The 99 is no node of this mesh, so reading it as an id
  // would get the line refused.
  text += "4 4 hex 1 2 3 4 5 6 7 8 99 extra fields are ignored\n";
  open_control(text);
  at_step1();
  ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
  EXPECT_EQ(m_nnodes, 20);
  EXPECT_EQ(m_nelements, 4);
  EXPECT_EQ(std::vector<int>(m_elemtypes.begin(), m_elemtypes.end()), (std::vector<int>{13, 11, 0, 7}));
  EXPECT_EQ(m_connectsize, 15 + 10 + 1 + 8);
  // The cells' node lists lie one after another: 15 entries of prism2 and 10 of tet2 put the point
  // cell's single node at index 25.
  EXPECT_EQ(m_connections[15 + 10], 20);
  EXPECT_EQ(m_materials, (std::vector<int>{3, 3, 4, 4}));
  EXPECT_EQ(m_types[13], 1);
  EXPECT_EQ(m_types[11], 1);
  EXPECT_EQ(m_types[0], 1);
  EXPECT_EQ(m_types[7], 1);
  EXPECT_EQ(m_element_type, 7);  // the last cell's type
  EXPECT_EQ(m_elemcoms, 8);
  // The four cells have four different types, which sets the mixed-mesh flag; the ids 1 to 20 in
  // order need no node search.
  EXPECT_EQ(Fparam.mult_element_type, 1);
  EXPECT_EQ(Fparam.nodesearch, 0);
  EXPECT_EQ(m_min[0], 1.5f);
  EXPECT_EQ(m_max[0], 20.5f);
  EXPECT_EQ(m_min[1], -20.0f);
  EXPECT_EQ(m_max[1], -1.0f);
  std::string l = log();
  EXPECT_NE(l.find(" |||| max ->    20.50,    -1.00,     0.00\n |||| min ->     1.50,   -20.00,     0.00\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find(" |||| m_nelements       :          4\n |||| m_connectsize     :         34\n"
                   " |||| Trai    (type 2)  :          0\n"),
            std::string::npos);
  EXPECT_NE(l.find(" |||| Hexa    (type 7)  :          1\n"), std::string::npos);
  EXPECT_NE(l.find(" |||| Prism2  (type13)  :          1\n |||| Hexa2   (type14)  :          0\n"), std::string::npos);
  EXPECT_EQ(err(), "");
}

// The ids 10, 20, 30 cannot serve as positions in the node arrays. The connections therefore keep
// the file's ids, and nodesearch is set to show that they still have to be looked up.
TEST_F(UcdAsciiTest, NodeIdsOtherThanOneToNSetNodesearch) {
  open_control("1\ndata\nstep1\n3 2\n10 0 0 0\n20 1 0 0\n30 0 1 0\n1 1 tri 10 20 30\n2 1 tri 30 20 10\n0 0\n");
  at_step1();
  ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
  EXPECT_EQ(Fparam.nodesearch, 1);
  EXPECT_EQ(m_ids, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(m_connections, (std::vector<int>{10, 20, 30, 30, 20, 10}));  // ids until renumbered
  EXPECT_EQ(Fparam.mult_element_type, 0);
  std::string l = log();
  EXPECT_NE(l.find(" |||| max"), std::string::npos);
  EXPECT_NE(l.find("      mids[         0]        : 10\n      Fparam.nodesearch : 1\n"), std::string::npos) << l;
}

// Messages count cells by position, not by the id in the file: the point cell line starts with id
// 3 but is reported as cell 2. Its third field, "5", is no type word, which makes it a point cell,
// and the next field, "6", is its node id.
TEST_F(UcdAsciiTest, RefusedGeometryLinesNameTheLine) {
  const std::string head = "1\ndata_geom\nstep1\n";
  struct Case {
    const char* name;
    std::string block;
    std::string message;  // after "FILE: "
  } cases[] = {
      {"count line short", "3\n", "line 4: expected the node count and the cell count"},
      {"negative count", "-3 1\n", "line 4: node count \"-3\" is not a count"},
      {"node line short", "2 1\n1 0 0 0\n2 0 0\n1 1 line 1 2\n",
       "line 6: a node line needs an id and three coordinates, found 3 fields"},
      {"cell without type", "2 1\n1 0 0 0\n2 1 0 0\n1 1\n",
       "line 7: a cell line needs an id, a material, a type and node ids, found 2 fields"},
      {"too few node ids", "3 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n1 1 tri 1 2\n",
       "line 8: a \"tri\" cell needs 3 node ids, found 2"},
      {"id beyond the nodes", "2 1\n1 0 0 0\n2 1 0 0\n1 1 line 1 3\n", "line 7: node id \"3\" of cell 1 is not a node"},
      {"unknown id with ids", "2 1\n10 0 0 0\n20 1 0 0\n1 1 line 10 40\n",
       "line 7: node id \"40\" of cell 1 is not a node"},
      {"end of file in nodes", "2 1\n1 0 0 0\n", "end of file after line 5; expected 2 node lines, found 1"},
      {"point cell id not a node", "2 2\n1 0 0 0\n2 0 0 0\n1 1 line 1 2\n3 4 5 6 7 8 9\n",
       "line 8: node id \"6\" of cell 2 is not a node"},
      {"end of file in cells", "2 2\n1 0 0 0\n2 0 0 0\n1 1 line 1 2\n",
       "end of file after line 7; expected 2 cell lines, found 1"},
      {"count beyond the file", "200000000 0\n1 0 0 0\n",
       "line 4: 200000000 node and cell lines declared, but only 8 bytes remain in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case empties the logs and resets the mesh state
    // itself; otherwise the exact comparison of the error text would see earlier messages.
    clear_logs();
    release_state();
    init_state();
    open_control(head + c.block);
    at_step1();
    EXPECT_EQ(read_ucd_ascii_geom(), 255);
    EXPECT_EQ(err(), " " + path("c.inp") + ": " + c.message + "\n");
  }
  // The label of a missing step is named when its block is read.
  clear_logs();
  open_control(head + "1 0\n1 0 0 0\n");
  // The seek returns 0 although the file has no step2, so its result does not prove that the step
  // exists.
  ASSERT_EQ(seek_ucd_ascii_step(2), 0);
  EXPECT_EQ(read_ucd_ascii_geom(), 255);
  EXPECT_EQ(err(), " " + path("c.inp") +
                       ": step label \"step2\" not found; expected the geometry count line (node count, cell count)\n");
}

TEST_F(UcdAsciiTest, DataBlockDescribesComponentsWithoutValuesForGeometryStage) {
  // 3 node values as components of lengths 1 and 2; no cell values. Labels
  // are trimmed, cut to 16 bytes and padded; a missing unit is blank.
  open_control(
      "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 0 0\n1 1 line 1 2\n"
      "3 0\n2 1 2\n  pressure ,  Pa  \na_very_long_component_name\n1 1 2 3\n2 4 5 6\n");
  at_step1();
  ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
  // Step -1 reads the component description only. It follows the geometry directly, because the
  // file then stands at the kinds line.
  ASSERT_EQ(read_ucd_ascii_data(-1), 0) << err();
  EXPECT_EQ(m_nnodekinds, 3);
  EXPECT_EQ(m_nelemkinds, 0);
  EXPECT_EQ(m_nkinds, 3);
  EXPECT_EQ(m_ncomponents, 2);
  EXPECT_EQ(m_nnodecomponents, 2);
  EXPECT_EQ(m_nelemcomponents, 0);
  // Lengths, names and units have one entry per component, here two, but null flags and null
  // values have one per value kind: 1 + 2 = 3.
  EXPECT_EQ(m_veclens, (std::vector<int>{1, 2}));
  EXPECT_EQ(m_names, (std::vector<std::string>{"pressure        ", "a_very_long_comp"}));
  EXPECT_EQ(m_units, (std::vector<std::string>{"Pa              ", "                "}));
  EXPECT_EQ(m_nullflags, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(m_nulldatas, (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(m_values.empty());  // no values for step -1
}

TEST_F(UcdAsciiTest, StepValuesAverageCellDataOntoNodes) {
  // Node 4 is used by no cell and gets the null value 0 for the cell kind.
  // Tabs separate the value fields. Step 2 of a run from step 1.
  open_control(
      "2\ndata\nstep1\n4 2\n1 0 0 0\n2 1 0 0\n3 2 0 0\n4 9 9 9\n1 1 line 1 2\n2 1 line 2 3\n"
      "1 1\n1 1\nt, K\n1\t1.5\n2\t-2\n3\t4\n4\t0.25\n1 1\ncv, x\n1 10\n2 21\n"
      "step2\n1 1\n1 1\nt, K\n1 7\n2 8\n3 9\n4 10\n1 1\ncv, x\n1 1\n2 2\n");
  at_step1();
  ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
  // This first pass supplies m_nkinds, without which the value arrays could not be sized.
  ASSERT_EQ(read_ucd_ascii_data(-1), 0) << err();
  ASSERT_EQ(m_nkinds, 2);
  cells_around_nodes(4, {{1, 2}, {2, 3}});
  value_arrays(1, 2);
  // The description pass has already gone past the start of step 1's data, so the file is rewound.
  // The geometry is then skipped rather than read again, as it stands between the label and the
  // data.
  ASSERT_EQ(rewind_ucd_inp_file(), 0);
  ASSERT_EQ(seek_ucd_ascii_step(1), 0);
  ASSERT_EQ(skip_ucd_ascii_geom(), 0);
  ASSERT_EQ(read_ucd_ascii_data(1), 0) << err();
  // Each node holds its node value, then its averaged cell value. Node 2 touches both cells and
  // gets (10 + 21) / 2 = 15.5; nodes 1 and 3 touch one cell each and get 10 and 21.
  EXPECT_EQ(m_values, (std::vector<float>{1.5f, 10, -2, 15.5f, 4, 21, 0.25f, 0}));
  // Step 2 lies further on in the file and has no geometry block, so neither a rewind nor a skip
  // is needed.
  ASSERT_EQ(seek_ucd_ascii_step(2), 0);
  ASSERT_EQ(read_ucd_ascii_data(2), 0) << err();
  EXPECT_EQ(m_values, (std::vector<float>{7, 1, 8, 1.5f, 9, 2, 10, 0}));
  // Step 1 fills the first two entries, step 2 the last two. The cell kind's minimum is 0 in both
  // steps because the null value of node 4 counts too.
  EXPECT_EQ(m_value_min, (std::vector<float>{-2, 0, 7, 0}));
  EXPECT_EQ(m_value_max, (std::vector<float>{4, 21, 10, 2}));
  EXPECT_EQ(m_names[1], "cv              ");
  EXPECT_EQ(err(), "");
}

TEST_F(UcdAsciiTest, RefusedDataLinesNameTheLine) {
  const std::string geom = "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 0 0\n1 1 line 1 2\n";  // lines 1-7
  struct Case {
    const char* name;
    std::string data;
    std::string message;
  } cases[] = {
      {"kinds line short", "2\n", "line 8: expected the number of node values and the number of cell values"},
      {"vector lengths short", "2 0\n2 1\n",
       "line 9: expected 2 vector lengths after the node component count, found 1"},
      {"vector lengths differ", "2 0\n1 3\nv, m\n1 0 0 0\n2 0 0 0\n",
       "line 9: the node vector lengths add up to 3, the kinds line declares 2 node values"},
      {"value line short", "2 0\n1 2\nv, m\n1 0 0\n2 0\n",
       "line 12: a node value line needs an id and 2 values, found 2 fields"},
      {"cell values missing", "0 1\n1 1\np, x\n", "end of file after line 10; expected 1 cell value lines, found 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    release_state();
    init_state();
    open_control(geom + c.data);
    at_step1();
    // The geometry must be accepted first, so that the refusal comes from the data lines alone.
    ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
    EXPECT_EQ(read_ucd_ascii_data(-1), 255);
    EXPECT_EQ(err(), " " + path("c.inp") + ": " + c.message + "\n");
  }
  // A step whose layout differs from the first step's cannot be stored.
  clear_logs();
  open_control(geom + "1 0\n1 1\nv, m\n1 0\n2 0\n" + "step2\n2 0\n1 2\nv, m\n1 0 0\n2 0 0\n");
  at_step1();
  ASSERT_EQ(read_ucd_ascii_geom(), 0);
  ASSERT_EQ(read_ucd_ascii_data(-1), 0);
  // The arrays are sized for the first step's single kind: two nodes give two floats. Step 2 would
  // need four, so it has to be refused before its values are stored.
  value_arrays(1, 2);
  ASSERT_EQ(seek_ucd_ascii_step(2), 0);
  EXPECT_EQ(read_ucd_ascii_data(2), 255);
  EXPECT_EQ(err(),
            " " + path("c.inp") +
                ": line 14: step 2 declares 2 node and 0 cell values, the first step 1 node and 0 cell values\n");
}

TEST_F(UcdAsciiTest, RealFileWrappedAsControlFile) {
  // A standard single-step file, wrapped: step count, mode, label, count
  // line, its nodes and cells, the kinds line, then its data sections.
  std::string src = read_file(realdata_path("ucd/cellsnd.ascii.inp"));
  ASSERT_FALSE(src.empty());
  // The header's 12 characters, line end included, are cut off below. Its counts are split over
  // two lines in the control file: "13 12" before the nodes and "1 2" before the data.
  size_t head = src.find("13 12 1 2 0\n");
  ASSERT_NE(head, std::string::npos);
  std::string body = src.substr(head + 12);
  // The first component line marks where the cells end, which is where the kinds line has to be
  // inserted.
  size_t data = body.find("1 1\ntemperature");
  ASSERT_NE(data, std::string::npos);
  open_control("1\ndata_geom\nstep1\n13 12\n" + body.substr(0, data) + "1 2\n" + body.substr(data));
  at_step1();
  ASSERT_EQ(read_ucd_ascii_geom(), 0) << err();
  EXPECT_EQ(Fparam.nodesearch, 1);  // ids start at 0
  // Eight triangles and four quadrilaterals make up the 12 cells.
  EXPECT_EQ(m_types[2], 8);
  EXPECT_EQ(m_types[3], 4);
  EXPECT_EQ(Fparam.mult_element_type, 1);
  ASSERT_EQ(read_ucd_ascii_data(-1), 0) << err();
  EXPECT_EQ(m_nkinds, 3);
  // Node components come before cell components, and equal names are kept apart: "temperature" is
  // listed once for the nodes and once for the cells.
  EXPECT_EQ(m_names, (std::vector<std::string>{"temperature     ", "temperature     ", "pressure        "}));
  EXPECT_EQ(m_units, (std::vector<std::string>{"F               ", "F               ", "p               "}));
}
