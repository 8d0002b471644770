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
    setenv("FILTER_ERRFILE", dir.file("err").c_str(), 1);
    setenv("FILTER_LOGFILE", dir.file("log").c_str(), 1);
    close_ucd_inp_file();
    release_state();
    init_state();
    for (int& t : m_types) t = 0;
    Fparam = PARAM();
    Fparam.in_dir = dir.path();
    m_ucd_mode = 0;
  }
  void TearDown() override {
    close_ucd_inp_file();
    filter_log_close();
    unsetenv("FILTER_ERRFILE");
    unsetenv("FILTER_LOGFILE");
    release_state();
    init_state();
  }
  std::string err() {
    filter_log_close();
    return moxi_test::read_file(dir.file("err.0000"));
  }
  std::string log() {
    filter_log_close();
    return moxi_test::read_file(dir.file("log.0000"));
  }
  void clear_logs() {
    filter_log_close();
    std::remove(dir.file("err.0000").c_str());
    std::remove(dir.file("log.0000").c_str());
  }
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
