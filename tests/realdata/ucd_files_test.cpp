// Standard single-step UCD files written by a mesh generator and a data
// archive, converted through the executable. Each file is wrapped here as a
// one-step control file (step count 1, mode data_geom, label step1, its count
// line, nodes and cells, then its kinds line and data sections). What is
// expected comes from the file's own lines, read here: the whole mesh for
// single-type files, and for mixed files, converted type by type, the cells
// of each type with the distinct nodes they use. Each set's totals, extent
// and value ranges are checked, and its elements are compared one by one
// with the file's cells: node coordinates, node data and cell data averaged
// over the cells around each node.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "real_files.h"

using namespace moxi_test;
using namespace moxi_real;

namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

long long to_int(std::string_view s) {
  long long v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

float to_float(std::string_view s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return static_cast<float>(v);
}

// Element type code of a standard UCD cell word.
int type_code(std::string_view word) {
  static const std::map<std::string_view, int> codes = {{"pt", 0},  {"line", 1}, {"tri", 2},   {"quad", 3},
                                                        {"tet", 4}, {"pyr", 5},  {"prism", 6}, {"hex", 7}};
  auto it = codes.find(word);
  return it == codes.end() ? -1 : it->second;
}

// A standard UCD file taken apart independently of the program's reader.
struct UcdFile {
  long long nnodes = 0, ncells = 0;
  int node_kinds = 0, cell_kinds = 0;
  std::vector<long long> node_ids;                 // position -> id
  std::vector<std::array<float, 3>> coords;        // per node
  std::vector<std::vector<float>> cell_values;     // per cell, cell_kinds values
  std::vector<int> cell_types;                     // per cell
  std::vector<std::vector<long long>> cell_nodes;  // node ids per cell
  std::vector<std::vector<float>> node_values;     // per node, node_kinds values
  std::string control;                             // the one-step control file
  std::string problem;
};

UcdFile take_apart(const std::string& text) {
  UcdFile f;
  std::vector<std::string_view> lines;
  std::string_view all(text);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    at = end + 1;
  }
  if (lines.empty()) {
    f.problem = "no count line";
    return f;
  }
  std::vector<std::string_view> head = fields(lines[0]);
  if (head.size() < 4) {
    f.problem = "count line with fewer than 4 fields";
    return f;
  }
  f.nnodes = to_int(head[0]);
  f.ncells = to_int(head[1]);
  f.node_kinds = static_cast<int>(to_int(head[2]));
  f.cell_kinds = static_cast<int>(to_int(head[3]));
  const size_t geom_end = 1 + f.nnodes + f.ncells;
  if (lines.size() < geom_end) {
    f.problem = "fewer lines than nodes and cells";
    return f;
  }
  for (long long j = 0; j < f.nnodes; ++j) {
    std::vector<std::string_view> node = fields(lines[1 + j]);
    if (node.size() < 4) {
      f.problem = "node line with fewer than 4 fields";
      return f;
    }
    f.node_ids.push_back(to_int(node[0]));
    f.coords.push_back({to_float(node[1]), to_float(node[2]), to_float(node[3])});
  }
  for (long long c = 0; c < f.ncells; ++c) {
    std::vector<std::string_view> cell = fields(lines[1 + f.nnodes + c]);
    f.cell_types.push_back(cell.size() > 2 ? type_code(cell[2]) : -1);
    std::vector<long long> ids;
    for (size_t k = 3; k < cell.size(); ++k) ids.push_back(to_int(cell[k]));
    f.cell_nodes.push_back(ids);
  }
  // Node data: component line, one label line per component, node rows.
  size_t at = geom_end;
  if (f.node_kinds > 0) {
    if (lines.size() <= at) {
      f.problem = "no node data";
      return f;
    }
    const long long ncomp = to_int(fields(lines[at])[0]);
    at += 1 + ncomp;
    if (static_cast<long long>(lines.size()) < static_cast<long long>(at) + f.nnodes) {
      f.problem = "fewer node value lines than nodes";
      return f;
    }
    for (long long j = 0; j < f.nnodes; ++j) {
      std::vector<std::string_view> row = fields(lines[at + j]);
      std::vector<float> values;
      for (size_t k = 1; k < row.size(); ++k) values.push_back(to_float(row[k]));
      f.node_values.push_back(values);
    }
    at += f.nnodes;
  }
  // Cell data: the same layout with one row per cell.
  if (f.cell_kinds > 0) {
    if (lines.size() <= at) {
      f.problem = "no cell data";
      return f;
    }
    const long long ncomp = to_int(fields(lines[at])[0]);
    at += 1 + ncomp;
    if (static_cast<long long>(lines.size()) < static_cast<long long>(at) + f.ncells) {
      f.problem = "fewer cell value lines than cells";
      return f;
    }
    for (long long c = 0; c < f.ncells; ++c) {
      std::vector<std::string_view> row = fields(lines[at + c]);
      std::vector<float> values;
      for (size_t k = 1; k < row.size(); ++k) values.push_back(to_float(row[k]));
      f.cell_values.push_back(values);
    }
  }
  // The wrapper: everything after the count line stays as it stands; only
  // the count line is split into the geometry and the kinds line.
  const char* geom_begin = lines[1].data();
  const char* data_begin = geom_end < lines.size() ? lines[geom_end].data() : text.data() + text.size();
  f.control = "1\ndata_geom\nstep1\n" + std::to_string(f.nnodes) + " " + std::to_string(f.ncells) + "\n" +
              std::string(geom_begin, data_begin) + std::to_string(f.node_kinds) + " " + std::to_string(f.cell_kinds) +
              "\n" + std::string(data_begin, text.data() + text.size());
  return f;
}

// The expected set of the cells of `type` (all cells when `type` is -1).
ExpectedSet expected(const UcdFile& f, const std::string& prefix, int type) {
  ExpectedSet e;
  e.prefix = prefix;
  e.kinds = f.node_kinds + f.cell_kinds;
  std::set<long long> used;
  for (size_t c = 0; c < f.cell_types.size(); ++c) {
    if (type >= 0 && f.cell_types[c] != type) continue;
    ++e.elements;
    used.insert(f.cell_nodes[c].begin(), f.cell_nodes[c].end());
    e.type = f.cell_types[c];
  }
  e.nodes = type >= 0 ? static_cast<long long>(used.size()) : f.nnodes;
  std::vector<long long> held;  // node positions of the set
  for (long long j = 0; j < f.nnodes; ++j)
    if (type < 0 || used.count(f.node_ids[j])) held.push_back(j);
  // Data extent over the nodes of the set.
  e.extent = {f.coords[held[0]][0], f.coords[held[0]][1], f.coords[held[0]][2],
              f.coords[held[0]][0], f.coords[held[0]][1], f.coords[held[0]][2]};
  for (long long j : held)
    for (int a = 0; a < 3; ++a) {
      e.extent[a] = std::min(e.extent[a], f.coords[j][a]);
      e.extent[3 + a] = std::max(e.extent[3 + a], f.coords[j][a]);
    }
  std::unordered_map<long long, long long> position;
  for (long long j = 0; j < f.nnodes; ++j) position[f.node_ids[j]] = j;
  // The values of every node: its node data, then each cell kind averaged
  // over every cell (of any type) around the node, 0 at a node without cells.
  const int K = f.node_kinds + f.cell_kinds;
  std::vector<std::vector<long long>> cells_at(f.nnodes);
  for (size_t c = 0; c < f.cell_nodes.size(); ++c)
    for (long long id : f.cell_nodes[c]) cells_at[position.at(id)].push_back(static_cast<long long>(c));
  std::vector<float> values(f.nnodes * K, 0.0f);
  for (long long j = 0; j < f.nnodes; ++j) {
    for (int k = 0; k < f.node_kinds; ++k) values[j * K + k] = f.node_values[j].at(k);
    if (cells_at[j].empty()) continue;
    for (int k = 0; k < f.cell_kinds; ++k) {
      float sum = 0;
      for (long long c : cells_at[j]) sum += f.cell_values[c].at(k);
      values[j * K + f.node_kinds + k] = sum / static_cast<float>(cells_at[j].size());
    }
  }
  for (int k = 0; k < K; ++k) {
    float lo = values[held[0] * K + k], hi = lo;
    for (long long j : held) {
      lo = std::min(lo, values[j * K + k]);
      hi = std::max(hi, values[j * K + k]);
    }
    e.range_min.push_back(lo);
    e.range_max.push_back(hi);
  }
  // Every cell of the set: its nodes' coordinates, then their values.
  std::vector<float> row;
  for (size_t c = 0; c < f.cell_types.size(); ++c) {
    if (type >= 0 && f.cell_types[c] != type) continue;
    row.clear();
    for (long long id : f.cell_nodes[c]) {
      const auto& x = f.coords[position.at(id)];
      row.insert(row.end(), x.begin(), x.end());
    }
    for (long long id : f.cell_nodes[c]) {
      const float* v = values.data() + position.at(id) * K;
      row.insert(row.end(), v, v + K);
    }
    e.cells.add(row);
  }
  e.compared_kinds = K;
  return e;
}

struct UcdCase {
  const char* file;
  int n_layer;
  bool mixed;  // converted type by type
};

// Test names show the case by its file name.
inline void PrintTo(const UcdCase& c, std::ostream* os) { *os << c.file; }

const UcdCase kCases[] = {
    {"out_prism_stack.inp", 2, false},        {"out_hex_stack.inp", 2, false}, {"output_conn2.inp", 3, false},
    {"output_poly_e_sort.inp", 2, false},     {"tet_well_pnts.inp", 2, false}, {"cellsnd.ascii.inp", 2, true},
    {"out_prism_outside_faces.inp", 2, true},
};

class UcdRealFiles : public ::testing::TestWithParam<UcdCase> {};

}  // namespace

TEST_P(UcdRealFiles, ConvertWithTheFilesOwnCounts) {
  const UcdCase& c = GetParam();
  UcdFile f = take_apart(read_file(realdata_path(std::string("ucd/") + c.file)));
  ASSERT_EQ(f.problem, "");
  TempDir dir;
  write_file(dir.file("step.inp"), f.control);
  std::string input = "ucd_inp=step.inp\n";
  if (c.mixed) input += "multi_element_type=1\n";
  RunResult r = convert(dir, param_text(input, c.n_layer, 1));
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(unexpected_errors(dir), "");
  if (!c.mixed) {
    expect_set(dir, c.n_layer, expected(f, "r", -1));
    return;
  }
  std::set<int> types(f.cell_types.begin(), f.cell_types.end());
  ASSERT_GT(types.size(), 1u);
  for (int t : types) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-r", t);
    expect_set(dir, c.n_layer, expected(f, prefix, t));
    // The intermediate file of the type is removed after use.
    EXPECT_FALSE(file_exists(dir.file("out/" + std::string(prefix) + "00001")));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, UcdRealFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UcdCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
