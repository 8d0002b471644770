// Legacy files whose arrays are typed vtktypeint32, vtktypefloat64, ... (as
// meshio writes them) convert like the same files with the type names VTK's
// legacy reader knows, through vtk_file and through dataset_file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../realdata/real_files.h"
#include "test_support.h"

using namespace moxi_test;

namespace {

const std::string kFixtures = source_path("input/vtk/fixtures");

// Output files of a conversion of `input` (one sub-volume), name -> bytes.
std::map<std::string, std::string> converted(const std::string& input, int& status) {
  TempDir dir;
  write_file(dir.file("p.param"), "in_dir=" + kFixtures + "\n" + input + "out_dir=out\nout_prefix=o\nn_layer=0\n");
  run_program("/bin/mkdir", {"-p", dir.file("out")}, dir.path());
  status = run_filter(dir.path(), "p.param").status;
  std::map<std::string, std::string> files;
  for (const std::string& f : list_dir(dir.file("out"))) files[f] = read_file(dir.file("out/" + f));
  return files;
}

TEST(VtkMeshioTypes, ConvertLikeTheKnownTypeNames) {
  // 5 points, a quadrilateral and a vertex; point arrays ids (int32), temp
  // (float64), big (int64), cell array mat (uint8) averaged onto the points.
  int status = -1;
  const auto want = converted("vtk_file=classic_types.vtk\n", status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(want, converted("vtk_file=classic_types_binary.vtk\n", status));
  const char* const inputs[] = {"vtk_file=meshio_types.vtk\n", "vtk_file=meshio_types_binary.vtk\n",
                                "dataset_file=meshio_types.vtk\n", "dataset_file=meshio_types_binary.vtk\n"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(converted(input, status), want);
    EXPECT_EQ(status, 0);
  }
  // The quadrilateral set holds its four corners; the value ranges are
  // those of the whole arrays.
  ASSERT_TRUE(want.count("03-o.mxv")) << "no quadrilateral set";
  moxi_real::InfoFile info;
  TempDir tmp;
  write_file(tmp.file("q.mxv"), want.at("03-o.mxv"));
  ASSERT_EQ(moxi_real::read_info(tmp.file("q.mxv"), info), "");
  EXPECT_EQ(info.nodes, 4);
  EXPECT_EQ(info.elements, 1);
  EXPECT_EQ(info.kinds, 4);
  EXPECT_EQ(info.ranges, (std::vector<float>{10, 14, 0.5f, 4.5f, -3, 9, 7, 9}));
}

}  // namespace
