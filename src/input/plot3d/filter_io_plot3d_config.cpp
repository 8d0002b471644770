/*
 * Turns the text configuration file into three records, one each for the grid, solution and
 * function files, and builds input file names from them. plot3d_read_config resets the records,
 * gathers each line whole and passes it to plot3d_config_apply_line, which picks the record by the
 * group word and the field by the key. The records are globals that the grid and step readers
 * consult later, so the configuration has to be read before a file name is asked for.
 */
#include "input/plot3d/filter_io_plot3d_config.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"

PLOT3D_FILE_CONFIG plot3d_coord_config;
PLOT3D_FILE_CONFIG plot3d_solution_config;
PLOT3D_FILE_CONFIG plot3d_function_config;
std::string plot3d_field_type = "irregular";

namespace {

constexpr const char* kConfigUnit = "filter_io_plot3d\\filter_io_plot3d_config";

// Plain ASCII ranges keep the parsing independent of the locale.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool contains(std::string_view word, const char* part) { return word.find(part) != std::string_view::npos; }

// A value that does not fit its field ends the run: cutting it would read
// or write other files than the ones the user named.
void check_length(std::string_view group, std::string_view key, std::string_view value, size_t limit) {
  // The limit itself is still allowed: a prefix of 511 characters passes, one of 512 ends the run.
  if (value.size() <= limit) return;
  filter_log(FILTER_ERR, "PLOT3D config: %.*s_%.*s is %zu characters long, at most %zu are allowed.\n",
             static_cast<int>(group.size()), group.data(), static_cast<int>(key.size()), key.data(), value.size(),
             limit);
  filter_fatal("Config value too long", __LINE__, kConfigUnit);
}

}  // namespace

void plot3d_config_defaults() {
  plot3d_coord_config = PLOT3D_FILE_CONFIG{};
  plot3d_coord_config.num_vars = 3;
  plot3d_solution_config = PLOT3D_FILE_CONFIG{};
  plot3d_solution_config.num_vars = 5;
  plot3d_function_config = PLOT3D_FILE_CONFIG{};
  plot3d_function_config.num_vars = 0;
  plot3d_field_type = "irregular";
}

void plot3d_config_print(const PLOT3D_FILE_CONFIG& r) {
  filter_log(FILTER_LOG, "##\t grid_file_prefix:%s \n", r.file_prefix.c_str());
  filter_log(FILTER_LOG, "##\t grid_file_suffix:%s \n", r.file_suffix.c_str());
  filter_log(FILTER_LOG, "##\t  has_iblanks: %i \n", r.mode_iblanks);
  filter_log(FILTER_LOG, "##\t  readmode: %i \n", r.read_mode);
  filter_log(FILTER_LOG, "##\t  precision: %i \n", r.mode_precision);
  filter_log(FILTER_LOG, "##\t  use bytecount: %i \n", r.mode_usebytecount);
  filter_log(FILTER_LOG, "##\t  num vars: %i \n", r.num_vars);
}

void plot3d_config_apply_line(const char* line, size_t length) {
  std::string_view text(line, length);
  if (text.empty() || text[0] == '#' || text[0] == '\n') return;
  // group_key=value: group of letters, "_", key of letters and "_", "=",
  // then a value word (leading blanks allowed) that ends at white space.
  size_t p = 0;
  while (p < text.size() && is_letter(text[p])) ++p;
  if (p == 0 || p >= text.size() || text[p] != '_') return;
  // The group ends at the first underscore because is_letter excludes it, while the key may
  // contain more. "coordinate_file_prefix= grid" splits into "coordinate", "file_prefix" and
  // "grid".
  std::string_view group = text.substr(0, p);
  size_t k0 = ++p;
  while (p < text.size() && (is_letter(text[p]) || text[p] == '_')) ++p;
  if (p == k0 || p >= text.size() || text[p] != '=') return;
  std::string_view key = text.substr(k0, p - k0);
  ++p;
  while (p < text.size() && is_space(text[p])) ++p;
  size_t v0 = p;
  while (p < text.size() && !is_space(text[p])) ++p;
  if (p == v0) return;
  std::string_view value = text.substr(v0, p - v0);

  PLOT3D_FILE_CONFIG* r = nullptr;
  // Group and key are matched as substrings, so "coordinates" selects the grid record too. A group
  // with none of the three words drops the line.
  if (contains(group, "coordinate"))
    r = &plot3d_coord_config;
  else if (contains(group, "solution"))
    r = &plot3d_solution_config;
  else if (contains(group, "function"))
    r = &plot3d_function_config;
  else
    return;

  const char first = value[0];
  // The field type is one global rather than part of a record, so a line of any of the three
  // groups can set it, and the last one wins.
  if (contains(key, "field_type")) {
    check_length(group, key, value, kPlot3dFieldTypeMax);
    plot3d_field_type = std::string(value);
  }
  if (contains(key, "file_prefix")) {
    check_length(group, key, value, kPlot3dPrefixMax);
    r->file_prefix = std::string(value);
    r->configured = 1;
  }
  if (contains(key, "file_suffix")) {
    check_length(group, key, value, kPlot3dSuffixMax);
    r->file_suffix = std::string(value);
    r->configured = 1;
  }
  // These switches only move away from their defaults. "mode_iblanks=0" changes nothing, and does
  // not undo an earlier "mode_iblanks=1".
  if (contains(key, "mode_iblanks") && first == '1') r->mode_iblanks = 1;
  if (contains(key, "mode_endian") && (first == 'B' || first == 'b')) r->mode_endian = 1;
  if (contains(key, "read_mode") && (first == 'B' || first == 'b')) r->read_mode = 1;
  if (contains(key, "mode_precision") && (first == 'F' || first == 'f'))
    r->mode_precision = static_cast<int>(PLOT3D_TYPE_CODE::FLOAT);
  if (contains(key, "mode_usebytecount") && first == '0') r->mode_usebytecount = 0;
  if (contains(key, "mode_useblockcount") && first == '0') r->mode_useblockcount = 0;
  if (contains(key, "num_vars")) {
    const char* b = value.data();
    const char* e = b + value.size();
    // std::from_chars takes no leading plus sign, so it is stepped over and "+5" reads as 5.
    if (b < e && *b == '+') ++b;
    int n = 0;
    auto res = std::from_chars(b, e, n);
    // The whole word has to be consumed: "5x" is reported and the old num_vars stays.
    if (res.ec == std::errc() && res.ptr == e) {
      r->num_vars = n;
    } else {
      filter_log(FILTER_ERR, "PLOT3D config: %.*s_%.*s=%.*s is not an integer; ignored.\n",
                 static_cast<int>(group.size()), group.data(), static_cast<int>(key.size()), key.data(),
                 static_cast<int>(value.size()), value.data());
    }
  }
}

void plot3d_read_config() {
  std::string path = input_path(Fparam.plot3d_config_file);
  FILE* fp = input_fopen(path, "r");
  if (!fp) {
    // errno is saved before the logging calls, which may change it.
    const int err = errno;
    filter_log(FILTER_ERR, "can not open PLOT3D config: %s .\n", path.c_str());
    filter_log_reason(err);
    filter_fatal("Cannot open config file.", 82, kConfigUnit);
  }
  filter_log(FILTER_LOG, "Reading PLOT3D config file:%s\n", path.c_str());
  // Without this reset, settings from an earlier read would remain wherever the new file is
  // silent.
  plot3d_config_defaults();

  // Whole lines of any length, one buffer reused for every line.
  std::vector<char> line;
  line.reserve(512);
  char chunk[4096];
  bool failed = false;
  long line_no = 0;
  for (;;) {
    line.clear();
    bool got = false;
    // fgets hands over at most 4095 bytes, so a longer line arrives in pieces that are joined
    // until a line feed. `got` separates the end of the file from an empty line, and also lets a
    // last line without a line feed be applied.
    while (std::fgets(chunk, sizeof chunk, fp)) {
      got = true;
      size_t n = std::strlen(chunk);
      line.insert(line.end(), chunk, chunk + n);
      if (n > 0 && chunk[n - 1] == '\n') break;
      if (line.size() > kMaxTextLine) {
        std::fclose(fp);
        filter_log(FILTER_ERR, "%s: line %ld is longer than %zu bytes.\n", path.c_str(), line_no + 1, kMaxTextLine);
        filter_fatal("Cannot read config file.", __LINE__, kConfigUnit);
      }
    }
    if (!got) break;
    ++line_no;
    size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n') --n;
    plot3d_config_apply_line(line.data(), n);
  }
  // fgets returns null for a read error as well as for the end of the file; only ferror tells them
  // apart, and it must be asked before the file is closed.
  if (std::ferror(fp)) failed = true;
  std::fclose(fp);
  if (failed) {
    filter_log(FILTER_ERR, "can not read PLOT3D config: %s .\n", path.c_str());
    filter_fatal("Cannot read config file.", __LINE__, kConfigUnit);
  }

  filter_log(FILTER_LOG, "## PLOT3D Coordinate params:\n");
  plot3d_config_print(plot3d_coord_config);
  filter_log(FILTER_LOG, "## PLOT3D Solution params:\n");
  plot3d_config_print(plot3d_solution_config);
  filter_log(FILTER_LOG, "## PLOT3D Function params:\n");
  plot3d_config_print(plot3d_function_config);

  // A solution block always holds five variables.
  if (plot3d_solution_config.num_vars != 5) {
    // The correction follows the printout above, so the log shows the number as configured and
    // then this change.
    filter_log(FILTER_LOG, "## PLOT3D solution num_vars %d corrected to 5\n", plot3d_solution_config.num_vars);
    plot3d_solution_config.num_vars = 5;
  }
}

std::string plot3d_grid_file_name() {
  return input_path(plot3d_coord_config.file_prefix + "." + plot3d_coord_config.file_suffix);
}

std::string plot3d_step_file_name(const PLOT3D_FILE_CONFIG& r, long step) {
  // A run over step 0 alone has the sum 0 and uses the unnumbered name. Otherwise step 12 with
  // prefix "flow" and suffix "q" gives "flow000012.q".
  if (static_cast<long>(Fparam.start_step) + Fparam.end_step <= 0)
    return input_path(r.file_prefix + "." + r.file_suffix);
  char number[32];
  std::snprintf(number, sizeof number, "%06ld", step);
  return input_path(r.file_prefix + number + "." + r.file_suffix);
}
