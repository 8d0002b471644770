// Shared set-up of the PLOT3D reader tests: log files in a temporary
// directory, fatal reports turned into exceptions, Fortran-style records.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "state/mesh_state.h"
#include "test_support.h"

namespace plot3d_test {

struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void throw_fatal(const char* record) { throw Fatal(record); }

// Every test runs in its own directory with its own log and error files;
// filter_fatal throws Fatal carrying the fatal record.
class Plot3dTest : public testing::Test {
 protected:
  void SetUp() override {
    moxi_test::capture_logs(dir);
    filter_set_fatal_hook(throw_fatal);
    moxi_test::fresh_state();
    Fparam.in_dir = dir.path();
    plot3d_config_defaults();
    plot3d_release();
  }
  void TearDown() override {
    filter_set_fatal_hook(nullptr);
    moxi_test::release_logs();
    plot3d_release();
    release_state();
  }
  std::string err() { return moxi_test::captured_err(dir); }
  std::string log() { return moxi_test::captured_log(dir); }
  // Applies configuration lines as the configuration file would.
  void config(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      plot3d_config_apply_line(text.data() + start, end - start);
      start = end + 1;
    }
  }
  moxi_test::TempDir dir;
};

// A record framed by 4-byte little-endian length markers.
inline std::string record(const moxi_test::Bytes& body) {
  moxi_test::Bytes b;
  b.i32(static_cast<int32_t>(body.size())).str(body.data()).i32(static_cast<int32_t>(body.size()));
  return b.data();
}

// The fatal record filter_fatal writes for `message`, `line` and `unit`.
inline std::string fatal_record(const std::string& message, int line, const std::string& unit) {
  return " ##!! Error: " + message + ". !!## | Aborting at line " + std::to_string(line) + " in " + unit + ".\n";
}

}  // namespace plot3d_test
