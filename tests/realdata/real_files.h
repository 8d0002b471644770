// Helpers of the real-file suite: convert a file written by another
// program through the real executable, read the information file of an
// output set back, and check the set with moxi_inspect.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace moxi_real {

using moxi_test::TempDir;

// The elements of one set, `stride` floats per element in one flat array:
// the coordinates of its nodes in order, then the compared values of each
// node.
struct CellTable {
  size_t stride = 0;
  std::vector<float> data;

  size_t size() const { return stride ? data.size() / stride : 0; }
  bool empty() const { return data.empty(); }
  // Appends one element; every element of a table has the same length.
  bool add(const std::vector<float>& row) {
    if (stride == 0) stride = row.size();
    if (row.size() != stride) return false;
    data.insert(data.end(), row.begin(), row.end());
    return true;
  }
  // Row numbers in lexicographic order of the rows.
  std::vector<size_t> sorted() const {
    std::vector<size_t> order(size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const float* d = data.data();
    const size_t n = stride;
    std::sort(order.begin(), order.end(), [d, n](size_t a, size_t b) {
      return std::lexicographical_compare(d + a * n, d + a * n + n, d + b * n, d + b * n + n);
    });
    return order;
  }
  std::string row_text(size_t r) const {
    std::string t;
    for (size_t k = 0; k < stride; ++k) t += " " + std::to_string(data[r * stride + k]);
    return t;
  }
};

// What a test expects of one output set, taken from the input file itself.
struct ExpectedSet {
  std::string prefix;  // output prefix of the set ("r", "02-r", ...)
  long long nodes = 0;
  long long elements = 0;
  int type = -1;   // UCD element type of the set
  int kinds = -1;  // value kinds per node
  // Expected minimum and maximum of the first kinds (only those given).
  std::vector<float> range_min, range_max;
  // Expected data extent, minimum x, y, z then maximum x, y, z (if given).
  std::vector<float> extent;
  // Expected elements (if given), each as the coordinates of its nodes in
  // order followed by the first `compared_kinds` values of each node, in
  // any order: the set must hold exactly these.
  CellTable cells;
  int compared_kinds = 0;
};

// The fixed part of an information file, with its per-sub-volume counts and
// the value ranges of every step.
struct InfoFile {
  int nodes = 0, elements = 0, type = 0, out_type = 0, out_num = 0, kinds = 0, first = 0, last = 0, volumes = 0;
  std::vector<float> extent;  // minimum x, y, z, maximum x, y, z
  std::vector<int32_t> sub_nodes, sub_elements;
  std::vector<float> ranges;  // min, max per kind, step after step
};

// Reads `path`; an empty string means the file is sound, otherwise it names
// what is wrong with its length or counts.
inline std::string read_info(const std::string& path, InfoFile& info) {
  std::string bytes = moxi_test::read_file(path);
  if (bytes.size() < 60) return path + ": " + std::to_string(bytes.size()) + " bytes, shorter than the 60-byte head";
  std::vector<int32_t> head = moxi_test::as_i32(bytes.substr(0, 36));
  info.nodes = head[0];
  info.elements = head[1];
  info.type = head[2];
  info.out_type = head[3];
  info.out_num = head[4];
  info.kinds = head[5];
  info.first = head[6];
  info.last = head[7];
  info.volumes = head[8];
  const long long V = info.volumes, K = info.kinds, S = 1LL + info.last - info.first;
  if (V < 1 || K < 0 || S < 1) return path + ": bad counts in the head";
  const long long want = 60 + 32 * V + 8 * K * S;
  if (static_cast<long long>(bytes.size()) != want)
    return path + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(want);
  info.extent = moxi_test::as_f32(bytes.substr(36, 24));
  std::vector<int32_t> counts = moxi_test::as_i32(bytes.substr(60, 8 * V));
  info.sub_nodes.assign(counts.begin(), counts.begin() + V);
  info.sub_elements.assign(counts.begin() + V, counts.end());
  info.ranges = moxi_test::as_f32(bytes, 60 + 32 * V);
  return {};
}

// The parameter file of a conversion: output set `out/PREFIX` of one step
// with depth `n_layer` and output type 0, after the input lines `input`.
inline std::string param_text(const std::string& input, int n_layer, int step = 0) {
  return input + "out_dir=out\nout_prefix=r\nfile_type=0\nn_layer=" + std::to_string(n_layer) +
         "\nstart_step=" + std::to_string(step) + "\nend_step=" + std::to_string(step) + "\n";
}

// The lines of the error file of a successful run in `dir` other than the
// notices that a multi-block run writes there; empty when the run reported
// nothing else.
inline std::string unexpected_errors(const TempDir& dir) {
  static const char* const notices[] = {" write_mxv_multi ONE TIME FREE", " write_zorml_xmls_multi ONE TIME FREE",
                                        " write_mxv_value_multi ONE TIME FREE", " Write_mxv_value out/r.mxv."};
  const std::string err = moxi_test::err_of(dir.path());
  std::string rest;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    if (!line.empty() && std::find(std::begin(notices), std::end(notices), line) == std::end(notices))
      rest += line + "\n";
    at = end + 1;
  }
  return rest;
}

// Writes the parameter file into `dir`, creates `dir`/out and converts.
inline moxi_test::RunResult convert(const TempDir& dir, const std::string& params) {
  moxi_test::write_file(dir.file("p.txt"), params);
  std::filesystem::create_directories(dir.file("out"));
  return moxi_test::run_filter(dir.path(), "p.txt");
}

// The elements of an output set of type 0 and one step, read back from its
// per-sub-volume coordinate, connection and value files, in the form of
// ExpectedSet::cells. An empty string means they could be read.
inline std::string read_back_cells(const TempDir& dir, const std::string& prefix, const InfoFile& info, int kinds,
                                   CellTable& cells) {
  cells = CellTable();
  char name[64];
  std::vector<float> row;
  for (int s = 0; s < info.volumes; ++s) {
    const long long elems = info.sub_elements[s], nodes = info.sub_nodes[s];
    if (elems == 0) continue;
    std::snprintf(name, sizeof name, "_%07d_%07d", s + 1, info.volumes);
    const std::string base = dir.file("out/" + prefix + name);
    std::vector<float> xyz = moxi_test::as_f32(moxi_test::read_file(base + "_coord.dat"));
    std::vector<int32_t> conn = moxi_test::as_i32(moxi_test::read_file(base + "_connect.dat"));
    std::snprintf(name, sizeof name, "_%05d_%07d_%07d_value.dat", info.first, s + 1, info.volumes);
    std::vector<float> values = moxi_test::as_f32(moxi_test::read_file(dir.file("out/" + prefix + name)));
    const std::string where = "sub-volume " + std::to_string(s + 1);
    if (static_cast<long long>(xyz.size()) != 3 * nodes || conn.size() % elems != 0 ||
        static_cast<long long>(values.size()) != info.kinds * nodes)
      return where + ": files of unexpected size";
    const size_t per = conn.size() / elems;
    for (long long e = 0; e < elems; ++e) {
      row.clear();
      const int32_t* c = conn.data() + e * per;
      for (size_t k = 0; k < per; ++k) {
        if (c[k] < 0 || c[k] >= nodes) return where + ": node index out of range";
        row.insert(row.end(), {xyz[3 * c[k]], xyz[3 * c[k] + 1], xyz[3 * c[k] + 2]});
      }
      for (size_t k = 0; k < per; ++k)
        for (int v = 0; v < kinds; ++v) row.push_back(values[v * nodes + c[k]]);
      if (!cells.add(row)) return where + ": elements of different lengths";
    }
  }
  return {};
}

// Expects the read-back elements of the set to be `e.cells`, in any order.
inline void expect_cells(const TempDir& dir, const InfoFile& info, const ExpectedSet& e) {
  CellTable got;
  ASSERT_EQ(read_back_cells(dir, e.prefix, info, e.compared_kinds, got), "");
  ASSERT_EQ(got.size(), e.cells.size());
  ASSERT_EQ(got.stride, e.cells.stride);
  std::vector<size_t> g = got.sorted(), w = e.cells.sorted();
  const size_t n = got.stride;
  for (size_t i = 0; i < g.size(); ++i) {
    if (std::equal(got.data.begin() + g[i] * n, got.data.begin() + g[i] * n + n, e.cells.data.begin() + w[i] * n))
      continue;
    ADD_FAILURE() << "the set's elements differ from the input's; first difference in sorted order:\n  set  :"
                  << got.row_text(g[i]) << "\n  input:" << e.cells.row_text(w[i]);
    return;
  }
}

// Checks the output set `e.prefix` of a run in `dir` with depth `n_layer`
// against `e`: the information file's totals, element type, kind count,
// sub-volume counts, and the extent, value ranges and elements where `e`
// gives them.
inline void expect_totals(const TempDir& dir, int n_layer, const ExpectedSet& e) {
  SCOPED_TRACE("set " + e.prefix);
  InfoFile info;
  std::string problem = read_info(dir.file("out/" + e.prefix + ".mxv"), info);
  ASSERT_EQ(problem, "");
  EXPECT_EQ(info.nodes, e.nodes);
  EXPECT_EQ(info.elements, e.elements);
  if (e.type >= 0) {
    EXPECT_EQ(info.type, e.type);
  }
  if (e.kinds >= 0) {
    EXPECT_EQ(info.kinds, e.kinds);
  }
  EXPECT_EQ(info.out_type, 0);
  EXPECT_EQ(info.volumes, 1 << (3 * n_layer));
  // Every element lies in exactly one sub-volume; every node in at least one.
  long long elements = 0, nodes = 0;
  for (int32_t n : info.sub_elements) elements += n;
  for (int32_t n : info.sub_nodes) nodes += n;
  EXPECT_EQ(elements, e.elements);
  EXPECT_GE(nodes, e.nodes);
  if (!e.extent.empty()) {
    EXPECT_EQ(info.extent, e.extent);
  }
  ASSERT_GE(info.ranges.size(), 2 * e.range_min.size());
  for (size_t k = 0; k < e.range_min.size(); ++k) {
    EXPECT_EQ(info.ranges[2 * k], e.range_min[k]) << "minimum of kind " << k;
    EXPECT_EQ(info.ranges[2 * k + 1], e.range_max[k]) << "maximum of kind " << k;
  }
  if (!e.cells.empty()) expect_cells(dir, info, e);
}

// moxi_inspect's verdict on the whole output set `prefix` in `dir`/out.
inline void expect_inspect_ok(const TempDir& dir, const std::string& prefix) {
  moxi_test::RunResult check =
      moxi_test::run_program(MOXI_INSPECT_EXE, {"check", "out/" + prefix + ".mxv"}, dir.path());
  EXPECT_EQ(check.status, 0) << "set " << prefix << ":\n" << check.out << check.err;
}

// Both of the above.
inline void expect_set(const TempDir& dir, int n_layer, const ExpectedSet& e) {
  expect_totals(dir, n_layer, e);
  expect_inspect_ok(dir, e.prefix);
}

}  // namespace moxi_real
