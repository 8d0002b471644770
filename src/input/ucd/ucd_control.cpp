/*
 * Reads the control part of a UCD text file and moves through its steps by way of the one shared
 * m_inp_file. read_ucd_inp_file opens the file and takes the step count and mode from its first
 * two significant lines, leaving it open just after them. Seeking a step and skipping its geometry
 * both move forward from the current position, so going back to an earlier step needs
 * rewind_ucd_inp_file first.
 */
#include "input/ucd/ucd_control.h"

#include <string>
#include <string_view>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "state/mesh_state.h"

char m_ucd_mode = 0;
UcdTextFile m_inp_file;

namespace {

// Label of the last step sought when the search ran to the end of the file; empty once a step is
// found.
std::string g_missing_label;

// The geometry block read last (see ucd_note_geometry_block).
struct GeometryBlock {
  bool known = false;
  int64_t from = 0, to = 0;
  long from_line = 0, to_line = 0;
} g_geometry;

}  // namespace

namespace {

// Mode keywords are tested in this order, so "data" wins over "geom".
int mode_of(std::string_view line) {
  // Contains both shorter keywords, so it must be tested before them.
  if (line.find("data_geom") != std::string_view::npos) return UCD_DATA_GEOM;
  if (line.find("data") != std::string_view::npos) return UCD_DATA;
  if (line.find("geom") != std::string_view::npos) return UCD_GEOM;
  return 0;
}

// Gives 0 when the first field is missing or not an integer.
int line_int(std::string_view line) {
  std::string_view f[1];
  int v = 0;
  if (ucd_split(line, f, 1) == 1 && ucd_int(f[0], v)) return v;
  return 0;
}

}  // namespace

int read_ucd_inp_file() {
  filename = input_path(Fparam.ucd_inp);
  g_missing_label.clear();
  g_geometry = GeometryBlock();
  if (!m_inp_file.open(filename)) {
    // Saved at once, since the logging call may change errno.
    const int err = errno;
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    filter_log_reason(err);
    return 255;
  }
  // Stays 1 only when the file has no significant line.
  Fparam.nstep = 1;
  m_ucd_mode = 0;
  m_ucdbin = 0;

  std::string_view line;
  const bool first = m_inp_file.next_significant(line);
  if (m_inp_file.too_long()) {
    m_inp_file.close();
    return 255;
  }
  if (first && mode_of(line) != 0) {
    filter_log(FILTER_ERR, "Not support ucd-binary by avsinp-file : %s\n", filename.c_str());
    m_ucdbin = 1;
    m_inp_file.close();
    return 255;
  }
  // The keyword test consumed the first line, which is read again below as the step count.
  if (!m_inp_file.rewind()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    m_inp_file.close();
    return 255;
  }
  if (m_inp_file.next_significant(line)) {
    int steps = line_int(line);
    Fparam.nstep = steps;
    if (m_inp_file.next_significant(line)) {
      int mode = mode_of(line);
      if (mode != 0) m_ucd_mode = static_cast<char>(mode);
    }
  }
  if (m_inp_file.too_long()) {
    m_inp_file.close();
    return 255;
  }
  return 0;
}

int seek_ucd_ascii_step(int step) {
  if (!m_inp_file.is_open()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  std::string label = "step" + std::to_string(step);
  std::string_view line;
  while (m_inp_file.next_significant(line)) {
    if (line.find(label) != std::string_view::npos) {
      g_missing_label.clear();
      return 0;
    }
  }
  // Reaching the end still returns 0; the caller learns of the missing step from this label.
  g_missing_label = label;
  return 0;
}

void ucd_note_geometry_block(int64_t from, long from_line, int64_t to, long to_line) {
  g_geometry = GeometryBlock{true, from, to, from_line, to_line};
}

int skip_ucd_ascii_geom() {
  if (!m_inp_file.is_open()) return 255;
  // The jump holds only from the exact start of the noted block; anywhere else the lines are
  // counted.
  if (g_geometry.known && m_inp_file.offset() == g_geometry.from && m_inp_file.line_no() == g_geometry.from_line) {
    m_inp_file.jump(g_geometry.to, g_geometry.to_line);
    return 0;
  }
  std::string_view line;
  long long nodes = 0, cells = 0;
  if (m_inp_file.next_significant(line)) {
    std::string_view f[2];
    int n = ucd_split(line, f, 2);
    int v = 0;
    if (n >= 1 && ucd_int(f[0], v)) nodes = v;
    if (n >= 2 && ucd_int(f[1], v)) cells = v;
  }
  // A header starting "8 6" gives 14 lines to pass; whatever the parallel pass leaves is read
  // singly below.
  long long want = nodes + cells;
  long long seen = want > 0 ? ucd_parallel_lines(m_inp_file, want, nullptr, nullptr) : 0;
  while (seen < want && m_inp_file.next_significant(line)) ++seen;
  // A block that declares no lines reads on to the end of the file.
  if (want <= 0)
    while (m_inp_file.next_significant(line)) {
    }
  return 0;
}

int rewind_ucd_inp_file() {
  if (!m_inp_file.is_open() || !m_inp_file.rewind()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  return 0;
}

void close_ucd_inp_file() {
  m_inp_file.close();
  g_missing_label.clear();
  g_geometry = GeometryBlock();
}

const std::string& ucd_missing_step_label() { return g_missing_label; }
