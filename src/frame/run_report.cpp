/*
 * Collects the figures of a run in g_report and tells them at the end. Stages add their times,
 * output files are noted by name, and run_set_geometry opens a set that run_set_end closes by
 * counting the noted files into it. run_finish closes what is still open, prints the outcome and
 * writes the JSON summary when a file is named for it. Only the table of file names is guarded by
 * a mutex; the rest of g_report is changed without one.
 */
#include "frame/run_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"

RUN_REPORT g_report;

namespace {

using Clock = std::chrono::steady_clock;
// Set during static initialisation, so run_seconds() also covers the work done before the
// parameters are read.
const Clock::time_point g_start = Clock::now();
Clock::time_point g_stage_start;
std::string g_stage;

// Output files opened for the set being converted.
std::mutex g_names_mutex;
std::unordered_map<std::string, long long> g_names;  // file -> bytes at its last close
run_total_hook_t g_total_hook = nullptr;

void say_line(const std::string& line) {
  if (g_report.quiet) return;
  progress_interrupt();
  std::string text = "moxi_filter: " + line + "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

nlohmann::json params_json() {
  const PARAM& p = Fparam;
  // The number shown in the log, not the enumerator: AVS field input appears as 0, like UCD.
  return {{"input_format", input_row().log_number},
          {"in_dir", p.in_dir},
          {"in_prefix", p.in_prefix},
          {"in_suffix", p.in_suffix},
          {"out_dir", p.out_dir},
          {"out_prefix", p.out_prefix},
          {"out_suffix", p.out_suffix},
          {"format", p.format},
          {"ucd_inp", p.ucd_inp},
          {"field_file", p.field_file},
          {"geom_file", p.geom_file},
          {"plot3d_config_file", p.plot3d_config_file},
          {"start_step", p.start_step},
          {"end_step", p.end_step},
          {"n_layer", p.n_layer},
          {"element_average", p.elem_ave},
          {"file_type", static_cast<int>(p.file_type)},
          {"file_number", p.out_num},
          {"component", p.component},
          {"nodesearch", static_cast<int>(p.nodesearch)},
          {"headfoot", static_cast<int>(p.headfoot)},
          {"avsucd", static_cast<int>(p.avsucd)},
          {"multi_element_type", static_cast<int>(p.mult_element_type)},
          {"temp_delete", static_cast<int>(p.temp_delete)},
          {"blocksize", p.blocksize}};
}

nlohmann::json set_json(const RUN_SET& s) {
  nlohmann::json j = {{"nodes", s.nodes},         {"elements", s.elements}, {"steps", s.steps},
                      {"sub_volumes", s.volumes}, {"files", s.files},       {"bytes", s.bytes}};
  // The key is left out, not written as -1, when the set is not tied to one element type.
  if (s.type >= 0) j["element_type"] = s.type;
  return j;
}

// The JSON summary; a failure to write it is said on standard error.
void write_summary(int status) {
  nlohmann::json j;
  j["param_file"] = g_report.param_file;
  j["parameters"] = params_json();
  j["exit_status"] = status;
  j["sets"] = nlohmann::json::array();
  long long files = 0, bytes = 0;
  for (const RUN_SET& s : g_report.sets) {
    j["sets"].push_back(set_json(s));
    files += s.files;
    bytes += s.bytes;
  }
  j["files"] = files;
  j["bytes"] = bytes;
  j["stages"] = nlohmann::json::object();
  // nlohmann::json sorts object keys, so the stages appear by name and not in the order they ran.
  for (const RUN_STAGE_TIME& t : g_report.stages) j["stages"][t.stage] = t.seconds;
  j["seconds"] = run_seconds();
  j["warnings"] = g_report.warnings;
  const std::string& first = filter_log_first_error();
  j["first_error"] = first.empty() ? nlohmann::json(nullptr) : nlohmann::json(first);
  std::ofstream out(g_report.summary_json, std::ios::binary | std::ios::trunc);
  out << j.dump(2) << '\n';
  // Closing flushes the buffer, so a write that fails only now still shows in the stream state
  // tested next; a failed open shows there too.
  out.close();
  if (!out) say_line("can not write the summary " + g_report.summary_json + ".");
}

}  // namespace

double run_seconds() { return std::chrono::duration<double>(Clock::now() - g_start).count(); }

void run_warning(const char* format, ...) {
  // A longer message is cut to 511 bytes, in the log, the report and on standard error alike.
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  filter_log(FILTER_LOG, "warning: %s\n", text);
  g_report.warnings.emplace_back(text);
  say_line(std::string("warning: ") + text);
}

void run_say(const std::string& text) { say_line(text); }

void run_stage_begin(const char* stage) {
  // Stages do not nest: beginning one ends the one still running, so callers may go from stage to
  // stage without ending each.
  run_stage_end();
  g_stage = stage;
  g_stage_start = Clock::now();
}

void run_stage_end() {
  // An empty name means no stage is running, which makes a second call harmless.
  if (g_stage.empty()) return;
  const double secs = std::chrono::duration<double>(Clock::now() - g_stage_start).count();
  bool found = false;
  // A stage entered twice, for 2 s and then 3 s, ends as one entry of 5 s.
  for (RUN_STAGE_TIME& t : g_report.stages)
    if (t.stage == g_stage) {
      t.seconds += secs;
      found = true;
    }
  if (!found) g_report.stages.push_back(RUN_STAGE_TIME{g_stage, secs});
  g_stage.clear();
}

void run_note_output(const std::string& name, long long bytes) {
  std::lock_guard<std::mutex> lock(g_names_mutex);
  // Assigned, not added: a file closed at 100 bytes and again at 250 counts as one file of 250
  // bytes.
  g_names[name] = bytes;
}

void run_set_geometry(long long nodes, long long elements, int steps, int volumes) {
  RUN_SET& s = g_report.current;
  // The first call after a set was closed starts from zero. Later calls add nodes and elements, so
  // blocks of 100 and 50 nodes give 150, while steps and volumes are replaced because the blocks
  // share them.
  if (!g_report.current_open) s = RUN_SET{};
  g_report.current_open = true;
  s.nodes += nodes;
  s.elements += elements;
  s.steps = steps;
  s.volumes = volumes;
}

void run_set_total_hook(run_total_hook_t hook) { g_total_hook = hook; }

void run_set_end(int type) {
  // With no set open there is nothing to close, so run_finish may call this even when the sets
  // were already ended one by one.
  if (!g_report.current_open) return;
  RUN_SET s = g_report.current;
  s.type = type;
  {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    // One process knows its files' sizes from their last close; when
    // processes share files, the sizes are those on disk now.
    for (const auto& file : g_names) {
      long long bytes = file.second;
      if (g_total_hook) {
        struct stat st;
        // A noted file that is gone or is not a regular file counts neither as a file nor in the
        // bytes.
        if (::stat(file.first.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bytes = static_cast<long long>(st.st_size);
      }
      ++s.files;
      s.bytes += bytes;
    }
    // The names belong to this set only; left in place they would be counted again in the next
    // one.
    g_names.clear();
  }
  if (g_total_hook) {
    s.files = g_total_hook(s.files);
    s.bytes = g_total_hook(s.bytes);
  }
  g_report.sets.push_back(s);
  g_report.current_open = false;
}

void run_finish(int status) {
  static bool finished = false;
  if (finished) return;
  // Set before any work, so the first status wins and a later call neither repeats the outcome
  // lines nor rewrites the summary.
  finished = true;
  run_stage_end();
  g_report.status = status;
  if (status == 0 && !g_report.plan) {
    // Closes the set still open, if there is one. After a failure this is skipped, so an
    // unfinished set does not appear in the summary.
    run_set_end(-1);
    // Time of the whole run, so with several sets each line shows the same seconds.
    const double secs = run_seconds();
    for (const RUN_SET& s : g_report.sets) {
      char line[512];
      std::snprintf(line, sizeof line,
                    "converted %lld nodes, %lld elements, %d steps into %d sub-volumes: %lld files, %lld bytes in %s "
                    "(%.1f s)",
                    s.nodes, s.elements, s.steps, s.volumes, s.files, s.bytes, Fparam.out_dir.c_str(), secs);
      say_line(line);
    }
  } else if (status != 0) {
    const std::string& first = filter_log_first_error();
    if (!first.empty())
      say_line(first + " (details: " + filter_log_error_file() + ")");
    else
      say_line("the run failed (exit status " + std::to_string(status) + ")");
  }
  // Also written for a failed run or a plan; exit_status and first_error tell how it went.
  if (!g_report.summary_json.empty()) write_summary(status);
}
