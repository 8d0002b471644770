// What a person sees of a run besides the log and error files: warnings on
// standard error, the closing outcome line(s), and the figures that the
// plan and the JSON summary report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One set of output files (one per element type of a mixed mesh written
// type by type; otherwise the run's only set).
struct RUN_SET {
  long long nodes = 0;
  long long elements = 0;
  int steps = 0;
  int volumes = 0;
  long long files = 0;
  long long bytes = 0;
  int type = -1;  // element type of a type-by-type set, else -1
};

struct RUN_STAGE_TIME {
  std::string stage;
  double seconds = 0.0;
};

struct RUN_REPORT {
  bool quiet = false;         // -q: nothing of this on standard error
  bool plan = false;          // --plan: read and partition only
  bool json = false;          // --json: the plan as JSON
  bool plan_by_type = false;  // the planned mesh would be converted type by type
  std::string summary_json;   // --summary-json FILE
  std::string param_file;
  std::vector<std::string> warnings;
  std::vector<RUN_SET> sets;
  RUN_SET current;  // the set being converted
  bool current_open = false;
  std::vector<RUN_STAGE_TIME> stages;
  int status = 0;
};

extern RUN_REPORT g_report;

// A warning: one log record "warning: TEXT\n" and, unless quiet, the line
// "moxi_filter: warning: TEXT" on standard error.
void run_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line "moxi_filter: TEXT" on standard error, unless quiet (the
// progress line, when shown, is cleared first).
void run_say(const std::string& text);

// Time spent in the named stage is added to the stage's total.
void run_stage_begin(const char* stage);
void run_stage_end();

// The counts of the set being converted (PLOT3D blocks add up).
void run_set_geometry(long long nodes, long long elements, int steps, int volumes);
// Notes an output file of the set being converted, closed with `bytes`
// bytes (any thread; a file closed again counts once, at its last size).
void run_note_output(const std::string& name, long long bytes);
// Ends the set being converted: its files and bytes are those of the output
// files opened for it that exist now.
void run_set_end(int type);
// In a run of several processes: turns the files or bytes counted by this
// process into those of the whole run (every process calls run_set_end at
// the same points).
using run_total_hook_t = long long (*)(long long);
void run_set_total_hook(run_total_hook_t hook);

// The outcome line(s) for exit status `status` and the JSON summary when
// asked for. Called once, at the end of the run (also on a fatal error).
void run_finish(int status);

// Seconds since the run started.
double run_seconds();
