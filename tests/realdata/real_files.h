// Helpers of the real-file suite: convert a file written by another
// program through the real executable, read the information file of an
// output set back, and check the set with moxi_inspect.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace moxi_real {

using moxi_test::TempDir;

// What a test expects of one output set, taken from the input file itself.
struct ExpectedSet {
  std::string prefix;  // output prefix of the set ("r", "02-r", ...)
  long long nodes = 0;
  long long elements = 0;
  int type = -1;       // UCD element type of the set
  int kinds = -1;      // value kinds per node
  // Expected minimum and maximum of the first kinds (only those given).
  std::vector<float> range_min, range_max;
  // Expected data extent, minimum x, y, z then maximum x, y, z (if given).
  std::vector<float> extent;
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

// Writes the parameter file into `dir`, creates `dir`/out and converts.
inline moxi_test::RunResult convert(const TempDir& dir, const std::string& params) {
  moxi_test::write_file(dir.file("p.txt"), params);
  std::filesystem::create_directories(dir.file("out"));
  return moxi_test::run_filter(dir.path(), "p.txt");
}

// Checks the information file of the output set `e.prefix` of a run in
// `dir` with depth `n_layer`: totals, element type, kind count, sub-volume
// counts and the value ranges given in `e`.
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
  for (size_t k = 0; k < e.range_min.size() && 2 * k + 1 < info.ranges.size(); ++k) {
    EXPECT_EQ(info.ranges[2 * k], e.range_min[k]) << "minimum of kind " << k;
    EXPECT_EQ(info.ranges[2 * k + 1], e.range_max[k]) << "maximum of kind " << k;
  }
}

// moxi_inspect's verdict on the whole output set `prefix` in `dir`/out.
inline void expect_inspect_ok(const TempDir& dir, const std::string& prefix) {
  moxi_test::RunResult check = moxi_test::run_program(MOXI_INSPECT_EXE, {"check", "out/" + prefix + ".mxv"}, dir.path());
  EXPECT_EQ(check.status, 0) << "set " << prefix << ":\n" << check.out << check.err;
}

inline void expect_set(const TempDir& dir, int n_layer, const ExpectedSet& e) {
  expect_totals(dir, n_layer, e);
  expect_inspect_ok(dir, e.prefix);
}

}  // namespace moxi_real
