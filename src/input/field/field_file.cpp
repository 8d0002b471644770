#include "input/field/field_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "input/field/field_io.h"
#include "state/kind_labels.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

using field_io::FilePtr;
using field_io::leading_int;
using field_io::leading_real;
using field_io::LineReader;
using field_io::next_token;

namespace {

constexpr size_t kMaxWord = 15;       // longest data / field word
constexpr size_t kMaxFileName = 511;  // longest data file name
constexpr int kLoggedSteps = 4;       // steps of the table shown in the log

// Delimiters of the key and value of a key line, and of the words of a
// file reference or extent line.
constexpr std::string_view kKeyDelims = " =\t";
constexpr std::string_view kWordDelims = " \t";

enum class Key { NSTEP, NDIM, DIM1, DIM2, DIM3, NSPACE, VECLEN, DATA, FIELD, MIN_EXT, MAX_EXT, COORD, VARIABLE, NONE };

// The first word contained in the key decides.
Key classify_key(std::string_view key) {
  static const struct {
    const char* word;
    Key key;
  } words[] = {
      {"nstep", Key::NSTEP},       {"ndim", Key::NDIM},       {"dim1", Key::DIM1},       {"dim2", Key::DIM2},
      {"dim3", Key::DIM3},         {"nspace", Key::NSPACE},   {"veclen", Key::VECLEN},   {"data", Key::DATA},
      {"field", Key::FIELD},       {"min_ext", Key::MIN_EXT}, {"max_ext", Key::MAX_EXT}, {"coord", Key::COORD},
      {"variable", Key::VARIABLE},
  };
  for (const auto& w : words)
    if (key.find(w.word) != std::string_view::npos) return w.key;
  return Key::NONE;
}

bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

// A skipped line: empty, or a comment starting in the first column.
bool skipped(std::string_view line) { return line.empty() || line[0] == '#'; }

enum class Control { ENDDO, EOT, DO, OTHER };
Control classify_control(std::string_view line) {
  if (contains(line, "ENDDO")) return Control::ENDDO;
  if (contains(line, "EOT")) return Control::EOT;
  if (contains(line, "DO")) return Control::DO;
  return Control::OTHER;
}

// Key and value of a key line (the value is empty when the line has no
// second token).
void key_and_value(std::string_view line, std::string_view& key, std::string_view& value) {
  size_t pos = 0;
  key = value = std::string_view();
  if (next_token(line, pos, kKeyDelims, key)) next_token(line, pos, kKeyDelims, value);
}

// The `n`-th (0-based) blank-separated word of the line, if there is one.
bool nth_word(std::string_view line, int n, std::string_view& word) {
  size_t pos = 0;
  for (int i = 0; i <= n; ++i)
    if (!next_token(line, pos, kWordDelims, word)) return false;
  return true;
}

// Number of step-table entries kept: the steps the file describes, but no
// more than the run converts (or than the log shows), so that a huge nstep
// does not reserve memory for steps nobody reads.
int table_steps(int nstep) {
  long long run = static_cast<long long>(Fparam.end_step) - Fparam.start_step + 1;
  long long keep = std::max<long long>(run, kLoggedSteps);
  return static_cast<int>(std::clamp<long long>(std::min<long long>(nstep, keep), 0, INT_MAX));
}

// Brings every table entry to the current nspace / veclen sizes.
bool size_entries() {
  try {
    for (STEPF& sf : Fparam.stepf) {
      sf.coord.resize(static_cast<size_t>(std::clamp(Fparam.nspace, 0, 3)));
      sf.value.resize(static_cast<size_t>(std::max(Fparam.veclen, 0)));
    }
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(sf).\n");
    return false;
  } catch (const std::length_error&) {
    filter_log(FILTER_ERR, "can not allocate memory(sf).\n");
    return false;
  }
  return true;
}

struct Parser {
  std::string path;
  LineReader reader;
  int lineno = 0;
  bool table_made = false;
  bool ndim_read = false, veclen_read = false;
  int64_t file_size = 0;  // bytes of the field file
  int dim_line[3] = {0, 0, 0};
  int nstep_line = 0;
  // Words of the label and unit lines: one per value component.
  std::vector<std::string> labels, units;

  // The blank-separated words after the line's first '=', quotes removed.
  static std::vector<std::string> words_after_equals(std::string_view line) {
    std::vector<std::string> out;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return out;
    std::string_view rest = line.substr(eq + 1);
    size_t pos = 0;
    std::string_view word;
    while (next_token(rest, pos, kWordDelims, word)) {
      std::string w;
      for (char ch : word)
        if (ch != '"') w += ch;
      out.push_back(std::move(w));
    }
    return out;
  }

  template <class... A>
  int refuse(const char* fmt, A... args) {
    std::string f = "%s line %d: ";
    f += fmt;
    filter_log(FILTER_ERR, f.c_str(), path.c_str(), lineno, args...);
    return 255;
  }

  int make_table() {
    if (table_made) return 0;
    if (alloc_stepf() != 0) return 255;
    table_made = true;
    return 0;
  }

  // Pass 1: the number of steps (an nstep key, or the count of EOT lines
  // before the first DO / ENDDO line).
  void count_steps(std::FILE* f, bool& known) {
    Fparam.nstep = 1;
    known = false;
    int eot = 0;
    std::string_view line;
    lineno = 0;
    while (reader.next(f, line)) {
      ++lineno;
      if (skipped(line)) continue;
      if (contains(line, "=")) {
        std::string_view key, value;
        key_and_value(line, key, value);
        if (contains(key, "nstep")) {
          Fparam.nstep = leading_int(value);
          nstep_line = lineno;
          known = true;
          return;
        }
        continue;
      }
      Control c = classify_control(line);
      if (c == Control::ENDDO || c == Control::DO) return;
      if (c == Control::EOT) {
        Fparam.nstep = ++eot;
        known = true;
      }
    }
  }

  int file_reference(Key key, std::string_view line, std::string_view value, int step) {
    bool is_coord = key == Key::COORD;
    int n = leading_int(value);
    int limit = is_coord ? std::min(Fparam.nspace, 3) : Fparam.veclen;
    if (n < 1 || n > limit)
      return refuse("%s index %d is outside 1 to %d.\n", is_coord ? "coord" : "variable", n, limit);
    if (make_table() != 0) return 255;
    if (step >= table_steps(Fparam.nstep)) return 0;  // a step the run never reads
    if (static_cast<size_t>(step) >= Fparam.stepf.size()) {
      try {
        Fparam.stepf.resize(static_cast<size_t>(step) + 1);
      } catch (const std::bad_alloc&) {
        filter_log(FILTER_ERR, "can not allocate memory(sf).\n");
        return 255;
      }
    }
    if (!size_entries()) return 255;
    STEPF& sf = Fparam.stepf[static_cast<size_t>(step)];
    STEP_FILE& e = is_coord ? sf.coord[static_cast<size_t>(n - 1)] : sf.value[static_cast<size_t>(n - 1)];
    const size_t c = static_cast<size_t>(n - 1);

    size_t pos = 0;
    std::string_view word;
    while (next_token(line, pos, kWordDelims, word)) {
      size_t eq = word.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view setting = word.substr(eq + 1);
      if (contains(word, "file=")) {
        if (setting.size() > kMaxFileName)
          return refuse("file name is longer than %d characters.\n", static_cast<int>(kMaxFileName));
        e.fname.assign(setting);
        (is_coord ? Fparam.coordfile[c] : Fparam.valuefile).assign(setting);
      } else if (contains(word, "filetype=")) {
        e.ftype.assign(setting);
        (is_coord ? Fparam.coordtype[c] : Fparam.valuetype).assign(setting);
      } else if (contains(word, "skip=")) {
        int v = leading_int(setting);
        if (v < 0) return refuse("skip %d is negative.\n", v);
        e.skip = v;
        (is_coord ? Fparam.coordskip[c] : Fparam.valueskip) = v;
      } else if (contains(word, "offset=")) {
        e.offset = leading_int(setting);
      } else if (contains(word, "stride=")) {
        int v = leading_int(setting);
        if (v < 1) return refuse("stride %d is less than 1.\n", v);
        e.stride = v;
        if (is_coord) Fparam.coordstride[c] = v;
      } else if (contains(word, "close=")) {
        e.close = static_cast<signed char>(static_cast<unsigned char>(leading_int(setting) & 0xff));
      }
    }
    return 0;
  }

  int key_line(std::string_view line, int step) {
    std::string_view key, value;
    key_and_value(line, key, value);
    Key k = classify_key(key);
    switch (k) {
      case Key::NSTEP:
        Fparam.nstep = leading_int(value);
        nstep_line = lineno;
        break;
      case Key::NDIM:
        Fparam.ndim = leading_int(value);
        ndim_read = true;
        break;
      case Key::DIM1:
      case Key::DIM2:
      case Key::DIM3: {
        int axis = k == Key::DIM1 ? 0 : k == Key::DIM2 ? 1 : 2;
        (axis == 0 ? Fparam.dim1 : axis == 1 ? Fparam.dim2 : Fparam.dim3) = leading_int(value);
        dim_line[axis] = lineno;
        break;
      }
      case Key::NSPACE: {
        int v = leading_int(value);
        if (v < 0 || v > 3) return refuse("nspace %d is outside 0 to 3.\n", v);
        Fparam.nspace = v;
        if (table_made && !size_entries()) return 255;
        break;
      }
      case Key::VECLEN: {
        int v = leading_int(value);
        if (v < 0) return refuse("veclen %d is negative.\n", v);
        // Every value component past the first needs a "variable" line of
        // its own (nine bytes at least) in this file; a larger count could
        // never be read and would only fill the step table.
        if (v > 1 && static_cast<int64_t>(v) * 9 > file_size)
          return refuse("veclen %d is more value components than a file of %lld bytes can name files for.\n", v,
                        static_cast<long long>(file_size));
        Fparam.veclen = v;
        veclen_read = true;
        if (table_made && !size_entries()) return 255;
        break;
      }
      case Key::DATA:
      case Key::FIELD:
        if (value.size() > kMaxWord)
          return refuse("%s word \"%.*s\" is longer than %d characters.\n", k == Key::DATA ? "data" : "field",
                        static_cast<int>(std::min<size_t>(value.size(), 64)), value.data(), static_cast<int>(kMaxWord));
        (k == Key::DATA ? Fparam.data : Fparam.field).assign(value);
        break;
      case Key::MIN_EXT:
      case Key::MAX_EXT: {
        // The first value follows the key; the other two are taken from
        // fixed blank-separated word positions (2nd and 3rd for min_ext,
        // 3rd and 4th for max_ext). Missing words leave their value alone.
        std::array<float, 3>& ext = k == Key::MIN_EXT ? Fparam.min_ext : Fparam.max_ext;
        if (!value.empty()) ext[0] = static_cast<float>(leading_real(value));
        int first = k == Key::MIN_EXT ? 1 : 2;
        for (int i = 0; i < 2; ++i) {
          std::string_view word;
          if (nth_word(line, first + i, word)) ext[static_cast<size_t>(i + 1)] = static_cast<float>(leading_real(word));
        }
        break;
      }
      case Key::COORD:
      case Key::VARIABLE:
        return file_reference(k, line, value, step);
      case Key::NONE:
        if (key == "label") labels = words_after_equals(line);
        if (key == "unit") units = words_after_equals(line);
        break;
    }
    return 0;
  }

  void reset_header() {
    PARAM& p = Fparam;
    p.ndim = 1;
    p.dim1 = p.dim2 = p.dim3 = 1;
    p.nspace = 1;
    p.veclen = 1;
    p.data.clear();
    p.field.clear();
    for (int i = 0; i < 3; ++i) {
      p.coordfile[static_cast<size_t>(i)].clear();
      p.coordtype[static_cast<size_t>(i)].clear();
      p.coordskip[static_cast<size_t>(i)] = 0;
      p.coordstride[static_cast<size_t>(i)] = 1;
    }
    p.valuefile.clear();
    p.valuetype.clear();
    p.valueskip = 0;
    p.min_ext = {0.f, 0.f, 0.f};
    p.max_ext = {0.f, 0.f, 0.f};
    p.stepf.clear();
  }

  // Pass 2: the header and the step table. `do_step` receives the step of
  // the DO line (-1 without one).
  int read_header(std::FILE* f, bool nstep_known, int& do_step) {
    reset_header();
    int step = 0;
    do_step = -1;
    std::string_view line;
    lineno = 0;
    while (reader.next(f, line)) {
      ++lineno;
      // Pass 1 read on over damaged lines; they end the run here.
      if (std::memchr(line.data(), '\0', line.size())) {
        log_nul_line(path, lineno);
        return 255;
      }
      if (skipped(line)) continue;
      if (contains(line, "filetype=ascii")) {
        filter_log(FILTER_ERR, "Not support file_type=ascii .\n");
        filter_log(FILTER_ERR, "(%s line %d)\n", path.c_str(), lineno);
        return 255;
      }
      if (contains(line, "filetype=unformatted")) {
        filter_log(FILTER_ERR, "Not support file_type=unformatted .\n");
        filter_log(FILTER_ERR, "(%s line %d)\n", path.c_str(), lineno);
        return 255;
      }
      if (contains(line, "=")) {
        if (key_line(line, step) != 0) return 255;
        if (!table_made && nstep_known && ndim_read && veclen_read && make_table() != 0) return 255;
        continue;
      }
      Control c = classify_control(line);
      if (c == Control::EOT) {
        if (++step >= Fparam.nstep) break;
      } else if (c == Control::DO) {
        do_step = step;
      }
    }
    return 0;
  }
};

void log_header(int do_step) {
  const PARAM& p = Fparam;
  filter_log(FILTER_LOG, "param->nstep    : %d\n", p.nstep);
  filter_log(FILTER_LOG, "param->ndim     : %d\n", p.ndim);
  filter_log(FILTER_LOG, "param->dim1     : %d\n", p.dim1);
  filter_log(FILTER_LOG, "param->dim2     : %d\n", p.dim2);
  filter_log(FILTER_LOG, "param->dim3     : %d\n", p.dim3);
  filter_log(FILTER_LOG, "param->nspace   : %d\n", p.nspace);
  filter_log(FILTER_LOG, "param->veclen   : %d\n", p.veclen);
  filter_log(FILTER_LOG, "param->data     : %s\n", p.data.c_str());
  filter_log(FILTER_LOG, "param->field    : %s\n", p.field.c_str());
  for (size_t i = 0; i < 3; ++i) {
    filter_log(FILTER_LOG, "param->coordfile   : %s\n", p.coordfile[i].c_str());
    filter_log(FILTER_LOG, "param->coordtype   : %s\n", p.coordtype[i].c_str());
    filter_log(FILTER_LOG, "param->coordskip   : %d\n", p.coordskip[i]);
    filter_log(FILTER_LOG, "param->coordstride : %d\n", p.coordstride[i]);
  }
  filter_log(FILTER_LOG, "param->valuefile   : %s\n", p.valuefile.c_str());
  filter_log(FILTER_LOG, "param->valuetype   : %s\n", p.valuetype.c_str());
  filter_log(FILTER_LOG, "param->valueskip   : %d\n", p.valueskip);
  filter_log(FILTER_LOG, "do_step            : %d\n", do_step);
  for (size_t i = 0; i < 3; ++i)
    filter_log(FILTER_LOG, "param->min_ext[%d]  : %f\n", static_cast<int>(i), p.min_ext[i]);
  for (size_t i = 0; i < 3; ++i)
    filter_log(FILTER_LOG, "param->max_ext[%d]  : %f\n", static_cast<int>(i), p.max_ext[i]);
}

void log_entries(const char* what, int step, const std::vector<STEP_FILE>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const STEP_FILE& e = entries[i];
    int n = static_cast<int>(i);
    filter_log(FILTER_LOG, "param->stepf[%3d].%s[%2d].fname : %s\n", step, what, n, e.fname.c_str());
    filter_log(FILTER_LOG, "param->stepf[%3d].%s[%2d].ftype : %s\n", step, what, n, e.ftype.c_str());
    filter_log(FILTER_LOG, "param->stepf[%3d].%s[%2d].skip  : %d\n", step, what, n, e.skip);
    filter_log(FILTER_LOG, "param->stepf[%3d].%s[%2d].offset: %d\n", step, what, n, e.offset);
    filter_log(FILTER_LOG, "param->stepf[%3d].%s[%2d].stride: %d\n", step, what, n, e.stride);
    filter_log(FILTER_LOG, "param->stepf[%3d].%s[%2d].close : %d\n", step, what, n, e.close);
  }
}

// Steps after the DO line's step repeat its files.
void repeat_block(int do_step) {
  if (do_step < 1 || static_cast<size_t>(do_step) >= Fparam.stepf.size()) return;
  const STEPF src = Fparam.stepf[static_cast<size_t>(do_step)];
  for (size_t s = static_cast<size_t>(do_step) + 1; s < Fparam.stepf.size(); ++s) Fparam.stepf[s] = src;
}

}  // namespace

int alloc_stepf() {
  try {
    STEPF blank;
    blank.coord.resize(static_cast<size_t>(std::clamp(Fparam.nspace, 0, 3)));
    blank.value.resize(static_cast<size_t>(std::max(Fparam.veclen, 0)));
    Fparam.stepf.assign(static_cast<size_t>(table_steps(Fparam.nstep)), blank);
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(sf).\n");
    return 255;
  } catch (const std::length_error&) {
    filter_log(FILTER_ERR, "can not allocate memory(sf).\n");
    return 255;
  }
  return 0;
}

namespace {

// Size of a file, or -1 when it cannot be examined (the value reader
// reports that when it opens the file, as it does for an unnamed file).
long long file_bytes(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// The value files of the first converted step must be able to hold one
// value per node, each taking one byte at the least, before anything is
// allocated for the grid: a grid far larger than its data is refused here
// and not after coordinates of many gigabytes were made for it.
int check_first_step_files(long long nnodes) {
  const PARAM& p = Fparam;
  if (!p.in_prefix.empty()) {
    const std::string path = step_file_name(p.start_step);
    const long long bytes = file_bytes(path);
    if (bytes >= 0 && bytes < 244 + 4 * nnodes) {
      filter_log(FILTER_ERR, "value file %s has %lld bytes, too few for the %lld values of the grid.\n", path.c_str(),
                 bytes, nnodes);
      return 255;
    }
    return 0;
  }
  if (p.stepf.empty()) return 0;
  const std::vector<STEP_FILE>& entries = p.stepf[0].value;
  for (size_t t = 0; t < entries.size() && t < static_cast<size_t>(std::max(p.veclen, 0)); ++t) {
    const STEP_FILE& e = entries[t];
    const std::string path = input_path(p.in_dir, e.fname);
    if (e.fname.empty()) continue;  // refused by the value reader
    const long long bytes = file_bytes(path);
    const long long skip = contains(e.ftype, "ascii") ? 0 : std::max(e.skip, 0);
    if (bytes >= 0 && bytes - skip < nnodes) {
      filter_log(FILTER_ERR, "value file %s has %lld bytes, too few for the %lld values of the grid.\n", path.c_str(),
                 bytes, nnodes);
      return 255;
    }
  }
  return 0;
}

}  // namespace

int read_filter_fld() {
  Parser ps;
  ps.path = input_path(Fparam.field_file);
  FilePtr f(input_fopen(ps.path, "r"));
  if (!f) {
    const int err = errno;
    std::printf("Can't open file : %s\n", ps.path.c_str());
    filter_log(FILTER_ERR, "Can't open file : %s\n", ps.path.c_str());
    filter_log_reason(err);
    return 255;
  }

  if (std::fseek(f.get(), 0, SEEK_END) == 0) ps.file_size = std::ftell(f.get());
  std::rewind(f.get());
  bool nstep_known = false;
  ps.count_steps(f.get(), nstep_known);
  if (Fparam.nstep < 1) {
    ps.lineno = ps.nstep_line;
    return ps.refuse("nstep %d is less than 1.\n", Fparam.nstep);
  }
  std::rewind(f.get());

  int do_step = -1;
  if (ps.read_header(f.get(), nstep_known, do_step) != 0) return 255;
  if (std::fclose(f.release()) != 0) {
    filter_log(FILTER_ERR, "can not close %s.\n", ps.path.c_str());
    return 255;
  }
  if (Fparam.nstep < 1) {
    ps.lineno = ps.nstep_line;
    return ps.refuse("nstep %d is less than 1.\n", Fparam.nstep);
  }
  log_header(do_step);

  // Every step the run may read gets an entry, sized for the final nspace
  // and veclen, whether or not the file named its files.
  if (!ps.table_made && alloc_stepf() != 0) return 255;
  try {
    Fparam.stepf.resize(static_cast<size_t>(table_steps(Fparam.nstep)));
  } catch (const std::bad_alloc&) {
    filter_log(FILTER_ERR, "can not allocate memory(sf).\n");
    return 255;
  }
  if (!size_entries()) return 255;
  repeat_block(do_step);

  int shown = std::min<int>(kLoggedSteps, static_cast<int>(Fparam.stepf.size()));
  for (int s = 0; s < shown; ++s) {
    log_entries("coord", s, Fparam.stepf[static_cast<size_t>(s)].coord);
    log_entries("value", s, Fparam.stepf[static_cast<size_t>(s)].value);
  }

  const PARAM& p = Fparam;
  if (p.ndim != 2 && p.ndim != 3) {
    filter_log(FILTER_ERR, "Not support dimension : %d\n", p.ndim);
    return 255;
  }
  const int dims[3] = {p.dim1, p.dim2, p.ndim == 3 ? p.dim3 : 1};
  for (int a = 0; a < p.ndim; ++a) {
    if (dims[a] < 1) {
      ps.lineno = ps.dim_line[a];
      return ps.refuse("dim%d %d is less than 1.\n", a + 1, dims[a]);
    }
  }
  // A grid of one layer gives quadrilaterals over its other two axes (the
  // coordinates are still read as the file declares them); a line of
  // nodes has no cells.
  const StructCells cells = struct_cells_of(dims[0], dims[1], dims[2]);
  if (cells.ndim == 0) {
    filter_log(FILTER_ERR, "%s: a grid of %d x %d x %d nodes has no cells to convert.\n", ps.path.c_str(), dims[0],
               dims[1], dims[2]);
    return 255;
  }
  m_element_type = cells.element_type;
  m_elemcoms = cells.elemcoms;
  // Products are capped above INT_MAX before the next factor, so that
  // none overflows.
  auto capped_product = [](long long a, long long b, long long c) {
    long long ab = std::min<long long>(a * b, static_cast<long long>(INT_MAX) + 1);
    return std::min<long long>(ab * c, static_cast<long long>(INT_MAX) + 1);
  };
  const long long nnodes = capped_product(dims[0], dims[1], dims[2]);
  const long long nelements = cells.ncells;
  if (nnodes > INT_MAX || nelements * m_elemcoms > INT_MAX) {
    filter_log(FILTER_ERR, "%s: a grid of %d x %d x %d nodes is too large.\n", ps.path.c_str(), dims[0], dims[1],
               dims[2]);
    return 255;
  }

  // Values come from the step table unless per-step value files are named
  // by prefix; the table must then cover every step of the run.
  long long run = static_cast<long long>(p.end_step) - p.start_step + 1;
  if (p.in_prefix.empty()) {
    if (run > p.nstep) {
      filter_log(FILTER_ERR, "%s describes %d step(s), but the run converts steps %d to %d (%lld steps).\n",
                 ps.path.c_str(), p.nstep, p.start_step, p.end_step, run);
      return 255;
    }
  } else if (p.veclen != 1) {
    filter_log(FILTER_ERR, "%s: per-step value files (in_prefix) hold one value component, but veclen is %d.\n",
               ps.path.c_str(), p.veclen);
    return 255;
  }

  if (check_first_step_files(nnodes) != 0) return 255;

  m_nnodes = static_cast<int>(nnodes);
  m_nelements = static_cast<int>(nelements);
  m_connectsize = m_elemcoms * m_nelements;
  m_desctype = 1;
  m_datatype = 1;
  m_ncomponents = p.veclen;
  m_nkinds = p.veclen;
  m_kind_labels.clear();
  for (size_t k = 0; k < static_cast<size_t>(std::max(p.veclen, 0)); ++k)
    add_kind_quantity(m_kind_labels, k < ps.labels.size() ? ps.labels[k] : "", k < ps.units.size() ? ps.units[k] : "",
                      1);
  return 0;
}
