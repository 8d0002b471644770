// Shared set-up of the in-process VTK reader tests: fresh parameters and
// mesh state, log and error files in a temporary directory, the fixture
// folder as input directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_unstructured.h"
#include "state/mesh_state.h"
#include "test_support.h"

class VtkReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    moxi_test::clear_logs(dir);
    moxi_test::capture_logs(dir);
    moxi_test::fresh_state();
    Fparam.input_format = InputKind::VTK;
    Fparam.in_dir = moxi_test::source_path("input/vtk/fixtures");
    m_type_nnodes = vtk_type_nnodes;
    vtk_close_dataset();
  }
  void TearDown() override {
    vtk_close_dataset();
    release_state();
    init_state();
    moxi_test::release_logs();
  }

  // Opens `file` of the fixture folder (or of in_dir when already set).
  int open(const std::string& file, int start = 0, int end = 0) {
    Fparam.field_file = file;
    Fparam.start_step = start;
    Fparam.end_step = end;
    return vtk_open_dataset();
  }
  // Range arrays for the steps, as the driver allocates them.
  void alloc_ranges() {
    m_nsteps = Fparam.end_step - Fparam.start_step + 1;
    m_value_min.assign(static_cast<size_t>(m_nsteps) * m_nkinds, 0.0f);
    m_value_max.assign(static_cast<size_t>(m_nsteps) * m_nkinds, 0.0f);
  }
  std::string err() { return moxi_test::captured_err(dir); }
  std::string log() { return moxi_test::captured_log(dir); }

  moxi_test::TempDir dir;
};
