// Per-element-type UCD binary writer: exact bytes of a written file, local
// node numbers of shared nodes, element data written as node components,
// file names, and files read back by the binary readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input/ucd/ucd_binary.h"
#include "ucd_binary_fixture.h"

using namespace ucdfix;
using moxi_test::Bytes;

namespace {

// A hexahedron (element 1, material 5) and a tetrahedron (element 2,
// material 6) on nodes 2, 3, 6, 9; node 2 belongs to both. One node
// component of veclen 3 and one element component of veclen 1.
File hexa_and_tetra(bool with_components) {
  File f = two_hexahedra();
  f.types = {7, 4};
  f.conns = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 9};
  if (with_components) {
    f.node.comps = {{"vel", "m/s", 3, 0, 0.0f}};
    for (int j = 0; j < 12; ++j) f.node.dense.push_back({float(j), 0.5f * j, -1.0f * j});
    f.elem.comps = {{"rho", "kg", 1, 1, -7.0f}};
    f.elem.dense = {{1.0f}, {3.0f}};
  }
  return f;
}

// Reads the mixed mesh's step 3 and sets up the per-type node lists the
// splitting pass builds: type 4's nodes, then type 7's, each ascending.
void load_mixed(const Scene& sc, bool with_components) {
  Fparam.start_step = Fparam.end_step = 3;
  Fparam.in_suffix = ".bin";
  Fparam.out_prefix = "case";
  Fparam.out_dir = sc.dir.file("out");
  mkdir(Fparam.out_dir.c_str(), 0755);
  File f = hexa_and_tetra(with_components);
  f.stepno = 3;
  moxi_test::write_file(sc.dir.file("step00003.bin"), build(f));
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  sc.prepare_steps();
  ASSERT_EQ(read_ucdbin_data(3), 0) << sc.err();
  m_subvolume_nodes = {1, 2, 5, 8, 0, 1, 3, 4, 6, 7, 9, 10};
  m_nodes_trans.assign(12, 0);
}

// Fills m_nodes_trans for the `n` nodes at `offset`, writes, clears.
int write_type(int type, int nelems, int n, int offset) {
  for (int i = 0; i < n; ++i) m_nodes_trans[size_t(m_subvolume_nodes[size_t(offset + i)])] = i + 1;
  int rc = write_ucdbin(3, type, nelems, n, offset);
  m_nodes_trans.assign(12, 0);
  return rc;
}

Bytes header(int nnodes) {
  Bytes b;
  b.str("AVS UCD").f32(1.0f).text("two hexahedra", 70, '\0').i32(3).f32(0.5f).i32(nnodes).i32(1);
  return b;
}

}  // namespace

TEST(WriteUcdbin, TetrahedronFileBytes) {
  Scene sc;
  load_mixed(sc, true);
  ASSERT_EQ(write_type(4, 1, 4, 0), 0) << sc.err();
  // Nodes 2, 3, 6, 9 (x, y, z from their index) become 1 to 4; every kind,
  // the averaged element kind included, is written as node data.
  Bytes b = header(4);
  const int nodes[4] = {1, 2, 5, 8};
  for (int i = 0; i < 4; ++i) {
    const int j = nodes[i];
    b.i32(i + 1).f32(float(j % 3)).f32(float((j / 3) % 2)).f32(float(j / 6));
  }
  b.i32(1).i32(1).i32(6).u8(4).i32s({1, 2, 3, 4});
  b.i32(2).i32(1);
  b.text("vel", 16).text("m/s", 16).i32(3).i32(0).f32(0.0f);
  b.text("rho", 16).text("kg", 16).i32(1).i32(1).f32(-7.0f);
  // Node 2 averages 1.0 and 3.0; nodes 3, 6 and 9 have the tetrahedron only.
  const float rho[4] = {2.0f, 3.0f, 3.0f, 3.0f};
  for (int i = 0; i < 4; ++i) b.f32(float(nodes[i])).f32(0.5f * nodes[i]).f32(-1.0f * nodes[i]).f32(rho[i]);
  b.i32(0);
  EXPECT_EQ(moxi_test::read_file(sc.dir.file("out/04-case00003.bin")), b.data());
  EXPECT_NE(sc.log().find(" |||| filename          : " + sc.dir.file("out/04-case00003.bin") + "\n"),
            std::string::npos);
}

TEST(WriteUcdbin, FilesReadBackByTheReaders) {
  Scene sc;
  load_mixed(sc, true);
  ASSERT_EQ(write_type(4, 1, 4, 0), 0) << sc.err();
  ASSERT_EQ(write_type(7, 1, 8, 4), 0) << sc.err();
  EXPECT_EQ(moxi_test::list_dir(Fparam.out_dir), (std::vector<std::string>{"04-case00003.bin", "07-case00003.bin"}));

  // Read the hexahedron file back as the type's pass does.
  const std::vector<float> values = m_values;
  Fparam.in_dir = Fparam.out_dir;
  Fparam.in_prefix = "07-case";
  Fparam.nodesearch = 0;
  init_state();
  for (int& t : m_types) t = 0;
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  EXPECT_EQ(m_headfoot, 0);
  EXPECT_EQ(m_desctype, 1);
  EXPECT_EQ(m_ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Fparam.nodesearch, 0);
  EXPECT_EQ(m_nelemcomponents, 0);
  EXPECT_EQ(m_nnodecomponents, 2);
  EXPECT_EQ(m_nkinds, 4);
  EXPECT_EQ(m_veclens, (std::vector<int>{3, 1}));
  EXPECT_EQ(m_nullflags, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(m_names[1], "rho             ");
  EXPECT_EQ(m_materials, (std::vector<int>{5}));
  // Global nodes 1, 2, 5, 4, 7, 8, 11, 10 in local numbers; node 2 is 2
  // here and 1 in the tetrahedron file.
  EXPECT_EQ(m_connections, (std::vector<int>{1, 2, 4, 3, 5, 6, 8, 7}));
  EXPECT_EQ(m_types[7], 1);
  sc.prepare_steps();
  ASSERT_EQ(read_ucdbin_data(3), 0) << sc.err();
  const int nodes[8] = {0, 1, 3, 4, 6, 7, 9, 10};
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m_values[size_t(4 * i + k)], values[size_t(4 * nodes[i] + k)]);
}

TEST(WriteUcdbin, MeshWithoutComponents) {
  Scene sc;
  load_mixed(sc, false);
  ASSERT_EQ(m_ncomponents, 0);
  ASSERT_EQ(write_type(4, 1, 4, 0), 0) << sc.err();
  const std::string bytes = moxi_test::read_file(sc.dir.file("out/04-case00003.bin"));
  // Count 0 for the node data and 0 for the element data, nothing else.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(moxi_test::as_i32(bytes.substr(bytes.size() - 8)), (std::vector<int32_t>{0, 0}));
  Fparam.in_dir = Fparam.out_dir;
  Fparam.in_prefix = "04-case";
  init_state();
  ASSERT_EQ(read_ucdbin_geom(), 0) << sc.err();
  EXPECT_EQ(m_filesize, long(bytes.size()));
  EXPECT_EQ(m_nkinds, 0);
  sc.prepare_steps();
  EXPECT_EQ(read_ucdbin_data(3), 0) << sc.err();
}

TEST(WriteUcdbin, RefusesUnwritableFilesAndInconsistentLists) {
  Scene sc;
  load_mixed(sc, true);
  Fparam.out_dir = sc.dir.file("missing");
  EXPECT_EQ(write_type(7, 1, 8, 4), 255);
  EXPECT_EQ(sc.err(),
            " can not open " + sc.dir.file("missing/07-case00003.bin") + ".\n reason: No such file or directory.\n");

  Fparam.out_dir = sc.dir.file("out");
  const std::string name = sc.dir.file("out/07-case00003.bin");
  // The caller's element count does not match the mesh.
  size_t before = sc.err().size();
  EXPECT_EQ(write_type(7, 2, 8, 4), 255);
  EXPECT_EQ(sc.err().substr(before), " " + name + ": 1 elements of type 7, expected 2.\n");
  // A node of the type's elements has no local number.
  before = sc.err().size();
  EXPECT_EQ(write_type(7, 1, 7, 4), 255);
  EXPECT_EQ(sc.err().substr(before),
            " " + name + ": element 1 uses node 11, which has no number among the 7 nodes of type 7.\n");
  EXPECT_FALSE(moxi_test::file_exists(name));

  // A full disk: the file name leads to /dev/full, where every write fails.
  ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
  before = sc.err().size();
  EXPECT_EQ(write_type(7, 1, 8, 4), 255);
  EXPECT_EQ(sc.err().substr(before), " " + name + ": write failed (disk full?).\n");
}
