#include "frame/filter_param.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/input_file.h"
#include "frame/input_kind.h"
#include "frame/leading_int.h"
#include "frame/param_keys.h"
#include "frame/path_rules.h"
#include "frame/run_report.h"

PARAM Fparam;

namespace {

// Base-10 integer from the raw text after '=': leading white space, an
// optional sign, digits up to the first non-digit; no digits give 0.
// Values beyond the int range are clamped.
// Whether the mpi_volume_div and mpi_step_div keys are used (filter_param_use_mpi_keys).
bool g_mpi_keys = false;

// Base-10 integer from the raw text after '=': leading white space, an
// optional sign, digits up to the first non-digit; no digits give 0.
// Values beyond the int range are clamped.
int parse_int(const char* text) { return leading_int(text, " \t\n\r\v\f"); }

// Keeps the low eight bits and reads them as signed: 1 stays 1, 255 becomes -1 and 257 becomes 1.
signed char low8(int v) { return static_cast<signed char>(static_cast<unsigned char>(v & 0xff)); }

enum Key {
  K_KIND,  // a key of an input kind (input_kind.h)
  K_DATASET_FORMAT,
  K_DATASET_PATCHES,
  K_IN_PREFIX,
  K_IN_SUFFIX,
  K_OUT_PREFIX,
  K_OUT_SUFFIX,
  K_FORMAT,
  K_IN_DIR,
  K_OUT_DIR,
  K_FIELD_FILE,
  K_GEOM_FILE,
  K_UCD_INP,
  K_START_STEP,
  K_END_STEP,
  K_N_LAYER,
  K_ELEM_AVE,
  K_OUT_NUM,
  K_FILE_TYPE,
  K_COMPONENT,
  K_NODESEARCH,
  K_HEADFOOT,
  K_AVSUCD,
  K_MPI_VOLUME_DIV,
  K_MPI_STEP_DIV,
  K_MPI_DIV,
  K_MULTI_ELEMENT,
  K_TEMP_DELETE,
  K_BLOCKSIZE,
  K_NONE
};

// Key words in matching order, after the keys of the input kinds (see
// key_words); the first one found anywhere in the line wins.
struct KeyWord {
  const char* word;
  Key key;
};
const KeyWord kKeyWords[] = {
    {"dataset_format", K_DATASET_FORMAT},
    {"dataset_patches", K_DATASET_PATCHES},
    {"in_prefix", K_IN_PREFIX},
    {"in_suffix", K_IN_SUFFIX},
    {"out_prefix", K_OUT_PREFIX},
    {"out_suffix", K_OUT_SUFFIX},
    {"format", K_FORMAT},
    {"in_dir", K_IN_DIR},
    {"out_dir", K_OUT_DIR},
    {"field_file", K_FIELD_FILE},
    {"geom_file", K_GEOM_FILE},
    {"ucd_inp", K_UCD_INP},
    {"start_step", K_START_STEP},
    {"end_step", K_END_STEP},
    {"n_layer", K_N_LAYER},
    {"layer_number", K_N_LAYER},
    {"element_average", K_ELEM_AVE},
    {"ave_element", K_ELEM_AVE},
    {"file_number", K_OUT_NUM},
    {"output_number", K_OUT_NUM},
    {"file_type", K_FILE_TYPE},
    {"output_type", K_FILE_TYPE},
    {"component", K_COMPONENT},
    {"nodesearch", K_NODESEARCH},
    {"headfoot", K_HEADFOOT},
    {"avsucd", K_AVSUCD},
    {"mpi_volume_div", K_MPI_VOLUME_DIV},
    {"mpi_step_div", K_MPI_STEP_DIV},
    {"mpi_div", K_MPI_DIV},
    {"multi_element_type", K_MULTI_ELEMENT},
    {"temp_delete", K_TEMP_DELETE},
    {"blocksize", K_BLOCKSIZE},
};

// A key word of the matching order: for K_KIND also the kind it selects
// and the parameter its value fills.
struct KeyMatch {
  const char* word;
  Key key;
  const INPUT_KIND_ROW* row;
  const INPUT_KIND_KEY* kind_key;
};

// The matching order: the keys of the input kinds, row by row, then
// kKeyWords.
const std::vector<KeyMatch>& key_words() {
  static const std::vector<KeyMatch> all = [] {
    std::vector<KeyMatch> v;
    for (const INPUT_KIND_ROW& row : input_kind_rows())
      for (const INPUT_KIND_KEY* k = row.keys; k->word; ++k) v.push_back({k->word, K_KIND, &row, k});
    for (const KeyWord& kw : kKeyWords) v.push_back({kw.word, kw.key, nullptr, nullptr});
    return v;
  }();
  return all;
}

// Key words are tried one after another; n_layer / layer_number and the
// other synonyms sit at the same rank, so "first key word found" is the
// first entry of the table contained in the key text (the line's text
// before its first '='). nullptr when none is.
const KeyMatch* find_key(const char* key_text) {
  for (const KeyMatch& kw : key_words())
    if (std::strstr(key_text, kw.word)) return &kw;
  return nullptr;
}

// The keys that name the input: the kinds' own keys, and the parts of the
// UCD binary step file names.
const Key kInputKeys[] = {K_UCD_INP, K_IN_PREFIX, K_IN_SUFFIX, K_FIELD_FILE, K_GEOM_FILE, K_KIND};

bool names_input(Key key) {
  for (Key k : kInputKeys)
    if (k == key) return true;
  return false;
}

std::string input_key_list() {
  std::string list;
  for (Key k : kInputKeys)
    for (const KeyMatch& kw : key_words())
      if (kw.key == k) {
        list += list.empty() ? "" : ", ";
        list += kw.word;
        if (k != K_KIND) break;  // every kind's keys, the first word of the others
      }
  return list;
}

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Warnings on what the matching made of a line: a key text that is not
// exactly a known key, and blanks dropped from inside a text value.
void warn_key_surprises(const char* path, int lineno, const std::string& key_text, const KeyMatch* kw,
                        const char* raw_value) {
  const std::string word = trimmed(key_text);
  if (kw == nullptr && word.empty()) {
    run_warning("%s:%d: no key before the '='; the line is ignored", path, lineno);
    return;
  }
  if (kw == nullptr) {
    std::vector<std::string> known;
    for (const KeyMatch& k : key_words()) known.emplace_back(k.word);
    run_warning("%s:%d: unknown key %s: did you mean %s?", path, lineno, word.c_str(),
                nearest_key(word, known).c_str());
    return;
  }
  if (word != kw->word) run_warning("%s:%d: key %s found inside %s", path, lineno, kw->word, word.c_str());
  if (kw->key >= K_START_STEP) return;  // numbers are read from the raw text
  std::string value(raw_value);
  const size_t end = value.find_first_of("\r\n");
  if (end != std::string::npos) value.erase(end);
  const size_t b = value.find_first_not_of(' ');
  const size_t e = value.find_last_not_of(' ');
  if (b == std::string::npos || value.find(' ', b) > e) return;
  const std::string inner = value.substr(b, e - b + 1);
  std::string kept;
  for (char c : inner)
    if (c != ' ') kept.push_back(c);
  run_warning("%s:%d: blanks removed from the value of %s: \"%s\" is read as \"%s\"", path, lineno, kw->word,
              inner.c_str(), kept.c_str());
}

void reset_defaults() {
  PARAM& p = Fparam;
  p.in_dir = ".";
  p.in_prefix.clear();
  p.in_suffix.clear();
  p.out_dir = ".";
  p.out_prefix.clear();
  p.out_suffix.clear();
  p.field_file.clear();
  p.geom_file.clear();
  p.format = "%05d";
  p.ucd_inp.clear();
  p.tmp_dir = ".";
  p.start_step = 0;
  p.end_step = 0;
  p.n_layer = 0;
  p.elem_ave = 0;
  p.component = -1;
  p.out_num = 0;
  p.file_type = 0;
  p.nstep = 0;
  p.avsucd = 0;
  p.struct_grid = 0;
  p.n_layer_given = 0;
  p.nodesearch = 0;
  p.headfoot = 0;
  p.mult_element_type = 0;
  p.temp_delete = 1;
  p.mpi_volume_div = -1;
  p.mpi_step_div = -1;
  p.mpi_div = 2;
  p.blocksize = 1024000;
  p.input_format = InputKind::UCD;
  p.plot3d_config_file.clear();
  p.dataset_file.clear();
  p.dataset_format.clear();
  p.dataset_patches = 0;
  p.ucd_file.clear();
  p.start_step_given = p.end_step_given = false;
}

void log_summary() {
  const PARAM& p = Fparam;
  filter_log(FILTER_LOG, "NEW:param->input_format     : %i\n", input_kind_row(p.input_format).log_number);
  filter_log(FILTER_LOG, "param->in_dir     : %s\n", p.in_dir.c_str());
  filter_log(FILTER_LOG, "param->in_prefix  : %s\n", p.in_prefix.c_str());
  filter_log(FILTER_LOG, "param->in_suffix  : %s\n", p.in_suffix.c_str());
  filter_log(FILTER_LOG, "param->out_dir    : %s\n", p.out_dir.c_str());
  filter_log(FILTER_LOG, "param->out_prefix : %s\n", p.out_prefix.c_str());
  filter_log(FILTER_LOG, "param->out_suffix : %s\n", p.out_suffix.c_str());
  filter_log(FILTER_LOG, "param->tmp_dir    : %s\n", p.tmp_dir.c_str());
  filter_log(FILTER_LOG, "param->format     : %s\n", p.format.c_str());
  filter_log(FILTER_LOG, "param->start_step : %d\n", p.start_step);
  filter_log(FILTER_LOG, "param->end_step   : %d\n", p.end_step);
  filter_log(FILTER_LOG, "param->n_layer    : %d\n", p.n_layer);
  filter_log(FILTER_LOG, "param->elem_ave   : %d\n", p.elem_ave);
  filter_log(FILTER_LOG, "param->file_type  : %d\n", p.file_type);
  filter_log(FILTER_LOG, "param->out_num    : %d\n", p.out_num);
  filter_log(FILTER_LOG, "param->field_file : %s\n", p.field_file.c_str());
  filter_log(FILTER_LOG, "param->ucd_inp    : %s\n", p.ucd_inp.c_str());
  filter_log(FILTER_LOG, "param->geom_file  : %s\n", p.geom_file.c_str());
  filter_log(FILTER_LOG, "param->avsucd     : %d\n", p.avsucd);
  filter_log(FILTER_LOG, "param->mpi_div          : %d\n", p.mpi_div);
  filter_log(FILTER_LOG, "param->mpi_volume_div   : %d\n", p.mpi_volume_div);
  filter_log(FILTER_LOG, "param->mpi_step_div     : %d\n", p.mpi_step_div);
  filter_log(FILTER_LOG, "param->mult_element_type: %d\n", p.mult_element_type);
  filter_log(FILTER_LOG, "param->temp_delete      : %d\n", p.temp_delete);
  filter_log(FILTER_LOG, "param->blocksize        : %d\n", p.blocksize);
}

}  // namespace

void filter_param_use_mpi_keys(bool use) { g_mpi_keys = use; }

constexpr long kMaxStepWidth = 4095;

// Accepts text with exactly one %d or %i, because it later serves as an snprintf format with a
// single int argument. step%04d passes; %d_%d has two conversions, and %ld, %s or %*d stop at a
// character that is not allowed there. A doubled percent sign is literal text and is not counted.
bool valid_step_format(const std::string& fmt) {
  int conversions = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    ++i;
    if (i < fmt.size() && fmt[i] == '%') continue;
    while (i < fmt.size() && std::strchr("-+ #0", fmt[i]) && fmt[i] != '\0') ++i;
    // Width and precision: the text goes into file names, so neither may
    // be longer than a path can be.
    auto digits_fit = [&]() {
      // The limit is tested after each digit, so value never gets past 40959 and a long run of
      // digits can not overflow it. 4095 fits, 4096 does not, and no digits at all count as 0.
      long value = 0;
      for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i)
        if ((value = value * 10 + (fmt[i] - '0')) > kMaxStepWidth) return false;
      return true;
    };
    if (!digits_fit()) return false;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!digits_fit()) return false;
    }
    if (i >= fmt.size() || (fmt[i] != 'd' && fmt[i] != 'i')) return false;
    ++conversions;
  }
  // snprintf would stop at an embedded zero byte, and the text checked would then differ from the
  // text used.
  return conversions == 1 && fmt.find('\0') == std::string::npos;
}

std::string format_step(const std::string& fmt, int step) {
  const char* f = valid_step_format(fmt) ? fmt.c_str() : "%05d";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The first call only measures: with %05d and step 12 it returns 5, without the terminating
  // zero. The second is given one byte more, and its terminator lands on the one the string
  // already has.
  int n = std::snprintf(nullptr, 0, f, step);
  if (n < 0) return std::to_string(step);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, f, step);
#pragma GCC diagnostic pop
  return out;
}

std::string format_step(int step) { return format_step(Fparam.format, step); }

std::string input_path(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir + "/" + name;
}

std::string input_path(const std::string& name) { return input_path(Fparam.in_dir, name); }

std::string step_file_name(int step) { return input_path(Fparam.in_prefix + format_step(step) + Fparam.in_suffix); }

int read_filter_param(const char* path) {
  reset_defaults();
  FILE* fp = std::fopen(path, "r");
  if (!fp) {
    std::printf("can not open %s .\n", path);
    std::fflush(stdout);
    return 255;
  }
  std::string text;
  const bool read = read_bounded_text(fp, path, text);
  std::fclose(fp);
  if (!read) return 255;
  bool field_named = false;
  bool input_named = false;
  int lineno = 0;
  bool line_start = true;
  // Lines of at most 511 characters: a longer one comes in pieces, and
  // only the first one starts a line.
  std::string piece;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t line_end = nl == std::string::npos ? text.size() : nl + 1;
    const size_t piece_end = line_end - at > 511 ? at + 511 : line_end;
    // A NUL byte ends the text of a line.
    piece.assign(text, at, piece_end - at);
    at = piece_end;
    piece.resize(std::strlen(piece.c_str()));
    const char* line = piece.c_str();
    if (line_start) ++lineno;
    line_start = std::strchr(line, '\n') != nullptr;
    if (line[0] == '\n' || line[0] == '#') continue;
    const char* eq = std::strchr(line, '=');
    if (!eq) continue;
    const std::string key_text(line, eq);
    const KeyMatch* kw = find_key(key_text.c_str());
    warn_key_surprises(path, lineno, key_text, kw, eq + 1);
    // The value: everything after the first '=' up to the line end, with
    // every blank removed wherever it stands (tabs are kept).
    std::string value;
    for (const char* q = eq + 1; *q && *q != '\n' && *q != '\r'; ++q)
      if (*q != ' ') value.push_back(*q);
    const char* raw = eq + 1;
    PARAM& p = Fparam;
    const Key key = kw != nullptr ? kw->key : K_NONE;
    if (names_input(key) && !value.empty()) input_named = true;
    switch (key) {
      case K_KIND:
        p.*(kw->kind_key->value) = value;
        p.input_format = kw->row->kind;
        break;
      case K_DATASET_FORMAT:
        p.dataset_format = value;
        break;
      case K_DATASET_PATCHES:
        p.dataset_patches = parse_int(raw);
        break;
      case K_IN_PREFIX:
        p.in_prefix = value;
        break;
      case K_IN_SUFFIX:
        p.in_suffix = value;
        break;
      case K_OUT_PREFIX:
        if (!value.empty() && value.back() == '.') value.pop_back();
        p.out_prefix = value;
        break;
      case K_OUT_SUFFIX:
        if (!value.empty() && value.front() == '.') value.erase(0, 1);
        p.out_suffix = value;
        break;
      case K_FORMAT:
        p.format = value;
        break;
      case K_IN_DIR:
        if (!value.empty()) p.in_dir = value;
        break;
      case K_OUT_DIR:
        if (!value.empty()) p.out_dir = value;
        break;
      case K_FIELD_FILE:
        p.field_file = value;
        field_named = true;
        break;
      case K_GEOM_FILE:
        p.geom_file = value;
        field_named = true;
        break;
      case K_UCD_INP:
        p.ucd_inp = value;
        break;
      case K_START_STEP:
        p.start_step = parse_int(raw);
        p.start_step_given = true;
        break;
      case K_END_STEP:
        p.end_step = parse_int(raw);
        p.end_step_given = true;
        break;
      case K_N_LAYER:
        p.n_layer = parse_int(raw);
        p.n_layer_given = 1;
        break;
      case K_ELEM_AVE:
        p.elem_ave = parse_int(raw);
        break;
      case K_OUT_NUM:
        p.out_num = parse_int(raw);
        break;
      case K_FILE_TYPE:
        p.file_type = low8(parse_int(raw));
        break;
      case K_COMPONENT:
        p.component = parse_int(raw);
        break;
      case K_NODESEARCH:
        p.nodesearch = low8(parse_int(raw));
        break;
      case K_HEADFOOT:
        p.headfoot = low8(parse_int(raw));
        break;
      case K_AVSUCD:
        p.avsucd = low8(parse_int(raw));
        break;
      // Used by runs under an MPI launcher only.
      case K_MPI_VOLUME_DIV:
        if (g_mpi_keys)
          p.mpi_volume_div = parse_int(raw);
        else
          filter_log(FILTER_LOG, "paramter (mpi_volume_div) is ignored.\n");
        break;
      case K_MPI_STEP_DIV:
        if (g_mpi_keys)
          p.mpi_step_div = parse_int(raw);
        else
          filter_log(FILTER_LOG, "paramter (mpi_step_div) is ignored.\n");
        break;
      case K_MPI_DIV:
        filter_log(FILTER_LOG, "paramter (mpi_div) is ignored.\n");
        break;
      case K_MULTI_ELEMENT:
        p.mult_element_type = low8(parse_int(raw));
        break;
      case K_TEMP_DELETE:
        p.temp_delete = low8(parse_int(raw));
        break;
      case K_BLOCKSIZE:
        p.blocksize = parse_int(raw);
        break;
      case K_NONE:
        break;
    }
  }

  PARAM& p = Fparam;
  p.tmp_dir = p.out_dir;
  log_summary();
  if (p.n_layer > 8) {
    run_say("warning: n_layer " + std::to_string(p.n_layer) + " is above the largest depth, 8, which is used");
    p.n_layer = 8;
    filter_log(FILTER_LOG, "The value of specified n_layer exceeded the limit value.\n");
  }
  p.struct_grid = field_named ? 1 : 0;
  // A field file read as UCD input is a field grid; other kinds may name
  // one too (the VTK file is kept there).
  if (field_named && p.input_format == InputKind::UCD) p.input_format = InputKind::FIELD;
  filter_log(FILTER_LOG, "param->struct_grid      : %d\n", p.struct_grid);
  p.nstep = static_cast<int>(static_cast<long long>(p.end_step) - p.start_step + 1);
  // A data set file's steps are known once it is opened, and a UCD file is
  // one step: their step ranges are settled then.
  if (!input_kind_row(p.input_format).steps_from_input && p.end_step < p.start_step) {
    filter_log(FILTER_ERR, "The laege and small relation is wrong.\n");
    return 255;
  }
  if (!valid_step_format(p.format)) {
    filter_log(FILTER_ERR,
               "format \"%s\" is not a step number format: it must hold exactly one %%d or %%i "
               "conversion (flags, width and precision up to 4095 allowed) and no other conversion.\n",
               p.format.c_str());
    return 255;
  }
  if (!input_named) {
    filter_log(FILTER_ERR, "%s names no input: give one of the keys %s.\n", path, input_key_list().c_str());
    return 255;
  }
  if (!prefix_stays_inside(p.out_prefix)) {
    filter_log(FILTER_ERR,
               "out_prefix \"%s\" would write outside out_dir: it may name a sub-folder of out_dir, but must not "
               "be absolute nor hold a \"..\" component.\n",
               p.out_prefix.c_str());
    return 255;
  }
  return 0;
}
