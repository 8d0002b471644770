// In-process set-up for the UCD control file and ASCII reader tests: log
// and error files in a temporary directory, a fresh state and parameter
// record, and control files written into that directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_control.h"
#include "state/mesh_state.h"
#include "test_support.h"

class UcdAsciiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moxi_test::capture_logs(dir);
    close_ucd_inp_file();
    moxi_test::fresh_state();
    Fparam.in_dir = dir.path();
    m_ucd_mode = 0;
  }
  void TearDown() override {
    close_ucd_inp_file();
    moxi_test::release_logs();
    release_state();
    init_state();
  }
  std::string err() { return moxi_test::captured_err(dir); }
  std::string log() { return moxi_test::captured_log(dir); }
  void clear_logs() { moxi_test::clear_logs(dir); }
  // Writes the control file and opens it; the file then stands behind
  // its mode line.
  void open_control(const std::string& text, const std::string& name = "c.inp") {
    moxi_test::write_file(dir.file(name), text);
    Fparam.ucd_inp = name;
    ASSERT_EQ(read_ucd_inp_file(), 0) << err();
  }
  // Next significant line of the open control file, "" at its end.
  std::string next_significant() {
    std::string_view line;
    return m_inp_file.next_significant(line) ? std::string(line) : std::string();
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }

  moxi_test::TempDir dir;
};
