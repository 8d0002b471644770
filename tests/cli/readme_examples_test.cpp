// The worked examples of README.md, run as they stand there: every block
// marked "<!-- example NAME: FILE -->" is written to FILE in the example's
// folder, every block marked "<!-- example NAME: run -->" is run there by
// the shell, with the programs of this build on the PATH.
#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkXMLMultiBlockDataReader.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "vtm_pieces.h"

using namespace moxi_test;

namespace {

struct Block {
  std::string target;  // a file name, or "run"
  std::string text;
};

// The example blocks of the README, by example, in the README's order.
std::map<std::string, std::vector<Block>> readme_examples() {
  const std::string readme = read_file(std::string(MOXI_SOURCE_DIR) + "/README.md");
  const std::regex block(R"(<!-- example ([a-z0-9-]+): (\S+) -->\n```[a-z]*\n([\s\S]*?)```\n)");
  std::map<std::string, std::vector<Block>> out;
  for (std::sregex_iterator m(readme.begin(), readme.end(), block), end; m != end; ++m)
    out[(*m)[1].str()].push_back({(*m)[2].str(), (*m)[3].str()});
  return out;
}

std::string build_dir() {
  const std::string exe = MOXI_FILTER_EXE;
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

TEST(ReadmeExamples, EveryInputKindConvertsAsShown) {
  const auto examples = readme_examples();
  std::set<std::string> names;
  for (const auto& [name, blocks] : examples) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"field", "plot3d", "stl", "ucd", "vtk"}));
  std::map<std::string, std::unique_ptr<TempDir>> dirs;
  for (const auto& [name, blocks] : examples) {
    SCOPED_TRACE("example " + name);
    dirs[name] = std::make_unique<TempDir>();
    const TempDir& dir = *dirs[name];
    int runs = 0;
    for (const Block& b : blocks) {
      if (b.target != "run") {
        write_file(dir.file(b.target), b.text);
        continue;
      }
      ++runs;
      RunResult r =
          run_program("/bin/sh", {"-e", "-c", b.text}, dir.path(), {"PATH=" + build_dir() + ":/usr/bin:/bin"});
      ASSERT_EQ(r.status, 0) << b.text << "\n" << r.out << r.err << err_of(dir.path());
      if (b.text.find("moxi_inspect check") != std::string::npos) {
        EXPECT_NE(r.out.find("no problems found"), std::string::npos) << r.out;
      }
    }
    EXPECT_GT(runs, 0);
  }

  // What the README says of the results.
  ASSERT_TRUE(dirs.count("plot3d") && dirs.count("vtk") && dirs.count("ucd"));
  const std::string flow = read_file(dirs["plot3d"]->file("out/flow.kinds.json"));
  for (const char* kind : {"\"density\"", "\"momentum x\"", "\"momentum z\"", "\"energy\""})
    EXPECT_NE(flow.find(kind), std::string::npos) << kind;
  EXPECT_TRUE(file_exists(dirs["ucd"]->file("bin/04-case00001")));
  vtkNew<vtkXMLMultiBlockDataReader> reader;
  vtkMultiBlockDataSet* pieces = read_vtm_pieces(reader, dirs["vtk"]->file("view.vtm"));
  ASSERT_NE(pieces, nullptr);
  auto* first = vtkDataSet::SafeDownCast(pieces->GetBlock(0));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GetPointData()->GetArray("density"), nullptr);
  ASSERT_NE(first->GetPointData()->GetArray("velocity"), nullptr);
  EXPECT_EQ(first->GetPointData()->GetArray("velocity")->GetNumberOfComponents(), 3);
}
