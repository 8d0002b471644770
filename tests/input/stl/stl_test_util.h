// In-process set-up for the STL reader tests: log and error files in a
// temporary directory, a fresh mesh state and parameter record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_reader.h"
#include "state/mesh_state.h"
#include "test_support.h"

class StlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moxi_test::capture_logs(dir);
    moxi_test::fresh_state();
    Fparam.in_dir = dir.path();
    m_nfacets = 0;
  }
  void TearDown() override {
    moxi_test::release_logs();
    release_state();
    init_state();
  }
  // Empties the log and error files.
  void clear_logs() { moxi_test::clear_logs(dir); }
  std::string err() { return moxi_test::captured_err(dir); }
  std::string log() { return moxi_test::captured_log(dir); }
  // Writes `bytes` as the input file `name` in the temporary directory and
  // names it in Fparam.
  std::string input(const std::string& name, const std::string& bytes) {
    moxi_test::write_file(dir.file(name), bytes);
    Fparam.geom_file = name;
    return Fparam.in_dir + "/" + name;
  }
  void use_fixture(const std::string& name) {
    Fparam.in_dir = moxi_test::source_path("input/stl/fixtures");
    Fparam.geom_file = name;
  }
  void use_realdata(const std::string& name) {
    Fparam.in_dir = moxi_test::realdata_path("stl");
    Fparam.geom_file = name;
  }

  moxi_test::TempDir dir;
};

// `text` with every "{f}" replaced by `file`.
inline std::string with_file(std::string text, const std::string& file) {
  for (size_t at; (at = text.find("{f}")) != std::string::npos;) text.replace(at, 3, file);
  return text;
}

// The coordinates of the two facets in fixtures/two_facets.stl.
inline const std::vector<float> kTwoFacets = {0, 0, 0, 1, 0, 0,    0, 1, 0,  //
                                              1, 0, 0, 1, 1, 0.5f, 0, 1, 0};
