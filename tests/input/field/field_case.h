// In-process set-up shared by the field input tests: a temporary input
// directory, fresh parameters and state, the log and error text of a call,
// and the arrays the driver would allocate before the readers run.
#pragma once

#include <cstdlib>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/field/field_file.h"
#include "input/field/struct_grid.h"
#include "state/mesh_state.h"
#include "test_support.h"

struct FieldCase {
  moxi_test::TempDir dir;

  FieldCase() {
    moxi_test::capture_logs(dir);
    moxi_test::fresh_state();
    Fparam.in_dir = dir.path();
    Fparam.input_format = InputKind::FIELD;
    create_coord_file_slots();
    create_value_file_slots(0);
  }
  ~FieldCase() {
    create_value_file_slots(0);
    moxi_test::release_logs();
  }

  void write(const std::string& name, const std::string& bytes) const { moxi_test::write_file(dir.file(name), bytes); }

  // Writes `text` as the field file and parses it for steps first..last.
  int parse(const std::string& text, int first = 0, int last = 0) {
    write("grid.fld", text);
    Fparam.field_file = "grid.fld";
    Fparam.start_step = first;
    Fparam.end_step = last;
    return read_filter_fld();
  }

  // What the driver sets up before the readers: zeroed coordinates, the
  // value and range arrays and empty value slots.
  void allocate() {
    m_coords.assign(static_cast<size_t>(m_nnodes) * 3, 0.f);
    m_nsteps = Fparam.end_step - Fparam.start_step + 1;
    m_values.assign(static_cast<size_t>(m_nnodes) * m_nkinds, 0.f);
    m_value_min.assign(static_cast<size_t>(m_nsteps) * m_nkinds, 0.f);
    m_value_max.assign(static_cast<size_t>(m_nsteps) * m_nkinds, 0.f);
    create_value_file_slots(m_nkinds);
  }

  // Parse and allocate; the parse must succeed.
  bool setup(const std::string& text, int first = 0, int last = 0) {
    if (parse(text, first, last) != 0) return false;
    allocate();
    return true;
  }

  std::string err() const { return moxi_test::captured_err(dir); }
  std::string log() const { return moxi_test::captured_log(dir); }
};
