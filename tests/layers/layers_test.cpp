// Every include of the program's sources follows the layer table of
// docs/architecture.md: a file includes headers of its own layer or of a
// layer its row names, and an input kind never includes another kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One row of the table. `may_use` need not list the layer itself, because the test accepts an
// include within the same layer before it looks here.
struct Layer {
  std::string name;
  std::string folder;  // relative to the source root; "src/input/*" for the kinds
  std::set<std::string> may_use;
};

// Backticks are stripped along with blanks, so a table cell written as code yields the bare folder
// name; a string of nothing else gives "".
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t`");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t`");
  return s.substr(a, b - a + 1);
}

// The rows of the table headed "| layer | folder | may use |".
std::vector<Layer> read_table(const fs::path& doc) {
  std::ifstream in(doc);
  std::vector<Layer> layers;
  std::string line;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line.rfind("| layer | folder | may use |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    // The first line that does not start with a bar ends the table, so tables further down the
    // document are not read as layers.
    if (line.empty() || line[0] != '|') break;
    if (line.rfind("|---", 0) == 0) continue;
    std::vector<std::string> cells;
    // Dropping the leading bar makes the layer name cell 0: "| a | src/a | b c |" gives "a",
    // "src/a" and "b c".
    std::stringstream ss(line.substr(1));
    std::string cell;
    while (std::getline(ss, cell, '|')) cells.push_back(trim(cell));
    if (cells.size() < 3) continue;
    Layer l{cells[0], cells[1], {}};
    // Names in the third cell are separated by whitespace only; a comma would stay part of the
    // name and match no layer.
    std::stringstream uses(cells[2]);
    std::string u;
    while (uses >> u) l.may_use.insert(u);
    layers.push_back(l);
  }
  return layers;
}

// The layer (and, for input kinds, the kind folder) of a path relative to
// the source root, such as "src/input/ucd/ucd_ascii.cpp" or "frame/x.h".
struct Place {
  std::string layer;
  std::string kind;
};

// The first row whose folder holds the path wins, so row order matters if folders nest. `out` is
// meaningful only when the result is true.
bool place_of(const std::vector<Layer>& layers, const std::string& rel, Place& out) {
  for (const Layer& l : layers) {
    const bool any_kind = l.folder.size() > 2 && l.folder.compare(l.folder.size() - 2, 2, "/*") == 0;
    const std::string base = any_kind ? l.folder.substr(0, l.folder.size() - 1) : l.folder + "/";
    if (rel.rfind(base, 0) != 0) continue;
    out.layer = l.name;
    out.kind.clear();
    if (any_kind) {
      const std::string rest = rel.substr(base.size());
      const size_t slash = rest.find('/');
      // A file directly in the parent folder of the kinds belongs to no kind, and so to no layer.
      if (slash == std::string::npos) return false;
      out.kind = rest.substr(0, slash);
    }
    return true;
  }
  return false;
}

TEST(Layers, IncludesFollowTheTable) {
  const fs::path root = MOXI_SOURCE_DIR;
  const std::vector<Layer> layers = read_table(root / "docs/architecture.md");
  ASSERT_GE(layers.size(), 8u) << "the layer table of docs/architecture.md was not found";
  std::map<std::string, const Layer*> by_name;
  // The pointers stay valid because `layers` is const and outlives the map.
  for (const Layer& l : layers) by_name[l.name] = &l;

  std::vector<std::string> wrong;
  size_t files = 0, includes = 0;
  for (const char* top : {"src", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      Place from;
      if (!place_of(layers, rel, from)) {
        wrong.push_back(rel + ": in no layer of the table");
        continue;
      }
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.rfind("#include \"", 0) != 0) continue;
        // The opening `#include "` is 10 characters long, so the path starts at index 10.
        const size_t end = t.find('"', 10);
        if (end == std::string::npos) continue;
        const std::string target = t.substr(10, end - 10);
        if (target.find('/') == std::string::npos) continue;  // beside the file
        ++includes;
        Place to;
        // Include paths are taken relative to src, also for files under app.
        if (!place_of(layers, "src/" + target, to)) {
          wrong.push_back(rel + ":" + std::to_string(number) + ": " + target + " is in no layer");
          continue;
        }
        if (to.layer == from.layer) {
          // Outside the input kinds both strings are empty, so this differs only between two
          // kinds.
          if (to.kind != from.kind)
            wrong.push_back(rel + ":" + std::to_string(number) + ": input kind " + from.kind + " includes kind " +
                            to.kind + " (" + target + ")");
          continue;
        }
        // `from.layer` was taken from a row, so the lookup finds an entry and never inserts a null
        // pointer.
        if (!by_name[from.layer]->may_use.count(to.layer))
          wrong.push_back(rel + ":" + std::to_string(number) + ": layer " + from.layer + " may not use " + to.layer +
                          " (" + target + ")");
      }
    }
  }
  // These floors keep the test from passing when the walk or the include matching finds next to
  // nothing.
  EXPECT_GT(files, 50u);
  EXPECT_GT(includes, 100u);
  std::string all;
  for (const std::string& w : wrong) all += w + "\n";
  EXPECT_TRUE(wrong.empty()) << all;
}

}  // namespace
