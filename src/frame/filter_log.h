// Logging to the log and error files, and fatal-error reporting.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum { FILTER_ERR = 0, FILTER_LOG = 1 };

// printf-style record into the error file (FILTER_ERR) or the log file
// (FILTER_LOG). Every record starts with one blank. The file names come
// from FILTER_ERRFILE / FILTER_LOGFILE (default ./moxi_filter.err and
// ./moxi_filter.log) with ".0000" appended; files are appended to and every
// record is on disk when the call returns.
void filter_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The process number appended to the file names (".%04d"): 0 unless a run
// of several processes sets its own. filter_log_file_name is the name of
// a level's file for process `rank`.
void filter_log_set_rank(int rank);
int filter_log_rank();
std::string filter_log_file_name(int level, int rank);
// filter_log for the last words of a failing process: the record goes
// straight to its file (or, for an error record that can not be written
// there, to standard error) without the heap and without the files kept
// open, so another thread may be logging or closing them meanwhile.
void filter_log_plain(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes " ##!! Error: MESSAGE. !!## | Aborting at line LINE in UNIT.\n" to the
// error file and ends the process with status 1.
[[noreturn]] void filter_fatal(const char* message, int line, const char* unit);

// Log batches, for loops that write many log records and do nothing in
// between that can fail or take long (formatting a table, say): from
// filter_log_batch_begin to the matching filter_log_batch_end the log-file
// records of the calling thread are gathered in memory and written in one
// piece at the end (or whenever 64 KiB have gathered, and before any
// error-file record), instead of one write each. The bytes are the same.
// Batches nest; muted threads ignore them. FilterLogBatch opens one for a
// scope.
void filter_log_batch_begin();
void filter_log_batch_end();
struct FilterLogBatch {
  FilterLogBatch() { filter_log_batch_begin(); }
  ~FilterLogBatch() { filter_log_batch_end(); }
  FilterLogBatch(const FilterLogBatch&) = delete;
  FilterLogBatch& operator=(const FilterLogBatch&) = delete;
};

// A second error record "reason: TEXT.\n" with the system's text for
// `err` (an errno value), after a record saying what could not be done.
void filter_log_reason(int err);

// The first record written to the error file by this process (without its
// leading blank and line end), and the name of that file; empty before.
const std::string& filter_log_first_error();
const std::string& filter_log_error_file();

// Called by filter_fatal with the exit status just before the process ends.
using filter_exit_hook_t = void (*)(int status);
void filter_set_exit_hook(filter_exit_hook_t hook);

// Closes any log file kept open (tests use it before reading the files).
void filter_log_close();

// Drops (true) or writes again (false) the filter_log records of the
// calling thread. Helper threads that do part of a loop ahead of the main
// thread are muted: the main thread repeats any step that failed, so that
// its records appear once and in the order of the loop. Returns the
// thread's previous setting.
bool filter_log_mute_thread(bool muted);

// Work run on a thread of its own beside the calling thread, as if it had
// run to its end where it began (see driver/geometry_beside.h):
// - The working thread captures its records (filter_log_capture_thread):
//   they go to the given list instead of their files. A fatal record is
//   written at once.
// - The calling thread holds its log records in memory from
//   filter_log_hold_begin on. Its first error record (or a record that can
//   not be held) calls `settle` first, which must end the hold.
// - filter_log_hold_end writes `first` (the work's records), then the held
//   records, and ends the hold. With `failed` the held records are dropped
//   instead, and so is every later record of the calling thread until
//   filter_log_drop_end: the run ended where the work failed.
struct FilterLogRecord {
  int level;
  std::string name;   // the file
  std::string bytes;  // one record, or a batch of log records
};
void filter_log_capture_thread(std::vector<FilterLogRecord>* into);
void filter_log_hold_begin(void (*settle)());
void filter_log_hold_end(std::vector<FilterLogRecord>& first, bool failed);
void filter_log_drop_end();

// Test hook: when set, filter_fatal calls this instead of ending the process
// (the hook must not return normally, e.g. it throws or longjmps).
using filter_fatal_hook_t = void (*)(const char* record);
void filter_set_fatal_hook(filter_fatal_hook_t hook);
