#include "driver/filter_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "driver/input_table.h"
#include "driver/output_plan.h"
#include "driver/rank_plan.h"
#include "driver/rank_set.h"
#include "frame/command_line.h"
#include "frame/fault_guard.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "frame/run_report.h"
#include "output/set_commit.h"
#include "parallel/loop_pool.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"

namespace {

void usage() { std::fprintf(stderr, "usage: moxi_filter PARAMFILE (moxi_filter --help for the options)\n"); }

// The command line into g_report and `param_file`: -1 to go on, else the
// exit status.
int parse_command_line(int argc, char** argv, const char*& param_file) {
  param_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      print_filter_help(stdout, "moxi_filter");
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      print_version(stdout, "moxi_filter");
      return 0;
    }
    if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
      g_report.quiet = true;
    } else if (std::strcmp(a, "--plan") == 0) {
      g_report.plan = true;
    } else if (std::strcmp(a, "--json") == 0) {
      g_report.json = true;
    } else if (std::strcmp(a, "--summary-json") == 0 && i + 1 < argc) {
      g_report.summary_json = argv[++i];
    } else if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "moxi_filter: unknown option %s\n", a);
      usage();
      return 255;
    } else if (param_file != nullptr) {
      usage();
      return 255;
    } else {
      param_file = a;
    }
  }
  if (param_file == nullptr || (g_report.json && !g_report.plan)) {
    if (g_report.json && !g_report.plan) std::fprintf(stderr, "moxi_filter: --json goes with --plan\n");
    usage();
    return 255;
  }
  return -1;
}

// out_dir must be a folder the run can write into before any input is read.
int check_out_dir() {
  const char* dir = Fparam.out_dir.c_str();
  struct stat st;
  int err = 0;
  if (::stat(dir, &st) != 0)
    err = errno;
  else if (!S_ISDIR(st.st_mode))
    err = ENOTDIR;
  else if (::access(dir, W_OK | X_OK) != 0)
    err = errno;
  if (err == 0) return 0;
  filter_log(FILTER_ERR, "out_dir %s can not be written into: %s.\n", dir, std::strerror(err));
  return 1;
}

// A run of several processes that fails on one of them fails on all: the
// failing process says so in the error file of process 0 and on standard
// error, and ends them all with the status.
[[noreturn]] void end_all_ranks(int status) {
  rank_tell_failure(status);
  filter_log_close();
  set_release();
  ranks_abort(status);
}

void finish_on_fatal(int status) {
  run_finish(status);
  set_release();
  if (ranks_divided()) end_all_ranks(status);
}

// The files of file_types 1 and 2 are shared: process 0 made them all and
// counts them; each file_type 0 file is made by one process.
long long run_total(long long own) { return ranks_sum(Fparam.file_type == 0 || ranks_rank() == 0 ? own : 0); }

// Under a launcher: the process's number in the log and error file
// names; only process 0 shows the progress and the closing line and writes
// the JSON summary.
void start_rank() {
  run_set_total_hook(run_total);
  filter_log_set_rank(ranks_rank());
  if (ranks_rank() != 0) {
    g_report.quiet = true;
    g_report.summary_json.clear();
  }
}

// The divisions of the processes from the parameter keys. 0 or 255.
int plan_ranks() {
  if (!ranks_active()) return 0;
  int volume_div = 1, step_div = 1;
  if (rank_plan_divisions(ranks_size(), Fparam.mpi_volume_div, Fparam.mpi_step_div, volume_div, step_div) != 0)
    return 255;
  rank_plan_start(ranks_size(), ranks_rank(), volume_div, step_div);
  filter_log(FILTER_LOG, "#### processes: %d, volume groups: %d, step groups: %d, this process: %d\n", ranks_size(),
             volume_div, step_div, ranks_rank());
  return 0;
}

// The end of a run: every process waits for the others, which end it all
// when one of them fails.
int end_run(int status) {
  if (status != 0 && ranks_divided() && !rank_failed_together()) end_all_ranks(status);
  if (status == 0 && ranks_active() && ranks_rank() == 0)
    filter_log(FILTER_LOG, "#### all %d processes finished.\n", ranks_size());
  filter_log_close();
  ranks_finish();
  return status;
}

// The conversion through the entries of the input kind.
int convert() {
  const INPUT_ENTRIES& input = input_entries();
  int result = input.open ? input.open() : 0;
  if (result == 0) result = input.convert();
  if (input.close) input.close();
  return result;
}

int run_main(int argc, char** argv) {
  m_block = 0;
  const char* param_file = nullptr;
  if (const int status = parse_command_line(argc, argv, param_file); status >= 0) return status;
  if (ranks_start(&argc, &argv) != 0) return 255;
  if (ranks_active()) start_rank();
  filter_param_use_mpi_keys(ranks_active());
  g_report.param_file = param_file;
  filter_set_exit_hook(finish_on_fatal);
  // Failures before the division is planned end every process on its
  // own, once all of them know of it: a parameter file that one process
  // can not read (on a host of its own) must not leave the others waiting.
  int read = read_filter_param(param_file);
  if (read != 0) filter_log(FILTER_ERR, "read_filter_param error.\n");
  if (rank_agree_before_plan(read) != 0) {
    run_finish(255);
    filter_log_close();
    ranks_finish();
    return 255;
  }
  if (rank_agree_before_plan(plan_ranks()) != 0) {
    run_finish(255);
    filter_log_close();
    ranks_finish();
    return 255;
  }
  check_environment();
  m_swap = 0;
  filter_log(FILTER_LOG, "#### %s endian\n", "Little");

  if (g_report.plan) {
    // A plan reads the mesh whole: no per-type files are made for it.
    g_report.plan_by_type = Fparam.mult_element_type != 0;
    Fparam.mult_element_type = 0;
  }
  int result = check_out_dir();
  // One run at a time writes a set (process 0 holds the lock for all the
  // processes of a run, taken before any of them writes); a plan writes
  // nothing.
  if (result == 0 && !g_report.plan && ranks_rank() == 0) result = set_lock(output_stem());
  result = rank_agree(result);
  if (result == 0) result = convert();
  progress_end();
  if (result == 0 && g_report.plan && ranks_rank() == 0) output_plan_print(g_report.json);
  std::fflush(stdout);
  const int status = result == 0 ? 0 : 1;
  run_finish(status);
  const int ended = end_run(status);
  set_release();
  return ended;
}

}  // namespace

int moxi_main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) fails and is reported with
  // the file's name, instead of the signal ending the process unannounced.
  std::signal(SIGXFSZ, SIG_IGN);
  install_fault_guards();
  try {
    return run_main(argc, argv);
  } catch (const std::bad_alloc&) {
    log_allocation_failure("run");
  } catch (const std::exception& e) {
    filter_log(FILTER_ERR, "the run ended on an internal error: %s.\n", e.what());
  }
  progress_end();
  std::fflush(stdout);
  try {
    run_finish(1);
  } catch (const std::exception&) {
    // memory is short: the outcome line goes
  }
  if (ranks_divided()) end_all_ranks(1);
  filter_log_close();
  return 1;
}
