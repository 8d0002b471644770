#include "frame/filter_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxText = 255;  // longest message and longest file name

// One open file per level. The file is reopened whenever the name built
// from the environment changes, so the environment is honoured per call
// while thousands of records do not cost an open and a close each.
struct LogSink {
  std::string name;
  FILE* fp = nullptr;
};
LogSink g_sinks[2];
filter_fatal_hook_t g_fatal_hook = nullptr;
thread_local bool g_muted = false;

// Log-file records of an open batch (filter_log_batch): the text, and the
// file it belongs to.
constexpr size_t kBatchLimit = 64 * 1024;
struct LogBatch {
  int depth = 0;
  std::string name;
  std::string text;
};
thread_local LogBatch g_batch;

using HeldRecord = FilterLogRecord;
// Records held back (filter_log_hold_begin).
struct LogHold {
  bool on = false;
  bool drop_all = false;
  std::vector<HeldRecord> records;
};
LogHold g_hold;
filter_settle_hook_t g_settle_hook = nullptr;
// The records of a capturing thread (filter_log_capture_thread).
thread_local bool g_capturing = false;
thread_local std::vector<HeldRecord> g_captured;

FILE* sink_for(int level, const std::string& name);

filter_exit_hook_t g_exit_hook = nullptr;
// The process number in the file names (see filter_log_set_rank).
int g_log_rank = 0;
// The first record that reached the error file, and the file's name.
std::string g_first_error, g_first_error_file;

void note_written(int level, const std::string& name, const std::string& bytes) {
  if (level != FILTER_ERR || !g_first_error.empty()) return;
  size_t b = bytes.find_first_not_of(' ');
  size_t e = bytes.find_last_not_of("\r\n");
  if (b == std::string::npos || e == std::string::npos || e < b) return;
  g_first_error = bytes.substr(b, e - b + 1);
  g_first_error_file = name;
}

// Puts the bytes of one record (or of a batch of log records) into its
// file, or holds them back.
void emit(int level, const std::string& name, const std::string& bytes) {
  if (g_capturing) {
    g_captured.push_back(HeldRecord{level, name, bytes});
    return;
  }
  if (g_hold.drop_all) return;
  if (g_hold.on) {
    g_hold.records.push_back(HeldRecord{level, name, bytes});
    return;
  }
  FILE* fp = sink_for(level, name);
  note_written(level, name, bytes);
  if (!fp) return;  // unwritable: the message is dropped
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::fflush(fp);
}

// Writes the batched records to their file.
void flush_batch() {
  if (g_batch.text.empty()) return;
  emit(FILTER_LOG, g_batch.name, g_batch.text);
  g_batch.text.clear();
}

std::string compose_name(int level) {
  const char* env = std::getenv(level == FILTER_ERR ? "FILTER_ERRFILE" : "FILTER_LOGFILE");
  const char* base = env ? env : (level == FILTER_ERR ? "./moxi_filter.err" : "./moxi_filter.log");
  char name[kMaxText + 1];
  std::snprintf(name, sizeof name, "%s.%04d", base, g_log_rank);
  return name;
}

// The open file of a level for the given name: reopened only when the
// name changes. nullptr when it can not be opened.
FILE* sink_for(int level, const std::string& name) {
  LogSink& sink = g_sinks[level];
  if (!sink.fp || sink.name != name) {
    if (sink.fp) std::fclose(sink.fp);
    sink.fp = std::fopen(name.c_str(), "a");
    sink.name = name;
  }
  return sink.fp;
}

void write_record(int level, const char* text) {
  if (g_muted) return;
  if (level != FILTER_ERR) level = FILTER_LOG;
  // The name is built from the environment on every record.
  std::string name = compose_name(level);
  if (g_batch.depth > 0 && level == FILTER_LOG) {
    if (name != g_batch.name) {
      flush_batch();
      g_batch.name = name;
    }
    g_batch.text += ' ';
    g_batch.text += text;
    if (g_batch.text.size() >= kBatchLimit) flush_batch();
    return;
  }
  // Log records gathered so far go first, so that both files are written
  // in the order of the calls.
  flush_batch();
  std::string bytes = " ";
  bytes += text;
  emit(level, name, bytes);
}

}  // namespace

void filter_log_set_rank(int rank) { g_log_rank = rank; }
int filter_log_rank() { return g_log_rank; }

std::string filter_log_file_name(int level, int rank) {
  const int kept = g_log_rank;
  g_log_rank = rank;
  std::string name = compose_name(level);
  g_log_rank = kept;
  return name;
}

void filter_log(int level, const char* format, ...) {
  char text[kMaxText + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  write_record(level, text);
}

void filter_log_reason(int err) {
  if (err == 0) return;
  filter_log(FILTER_ERR, "reason: %s.\n", std::strerror(err));
}

const std::string& filter_log_first_error() { return g_first_error; }
const std::string& filter_log_error_file() { return g_first_error_file; }
void filter_set_exit_hook(filter_exit_hook_t hook) { g_exit_hook = hook; }

void filter_log_batch_begin() {
  if (g_muted) return;
  ++g_batch.depth;
}

void filter_log_batch_end() {
  if (g_muted || g_batch.depth == 0) return;
  if (--g_batch.depth == 0) flush_batch();
}

void filter_log_close() {
  flush_batch();
  for (LogSink& sink : g_sinks) {
    if (sink.fp) std::fclose(sink.fp);
    sink.fp = nullptr;
    sink.name.clear();
  }
}

void filter_log_hold_begin() {
  flush_batch();
  g_hold.on = true;
}

bool filter_log_holding() { return g_hold.on; }

void filter_log_hold_release(size_t n) {
  flush_batch();
  if (n > g_hold.records.size()) n = g_hold.records.size();
  if (n == 0) return;
  std::vector<HeldRecord> first(std::make_move_iterator(g_hold.records.begin()),
                                std::make_move_iterator(g_hold.records.begin() + static_cast<std::ptrdiff_t>(n)));
  g_hold.records.erase(g_hold.records.begin(), g_hold.records.begin() + static_cast<std::ptrdiff_t>(n));
  g_hold.on = false;
  for (const HeldRecord& r : first) emit(r.level, r.name, r.bytes);
  g_hold.on = true;
}

size_t filter_log_hold_mark() {
  flush_batch();
  return g_hold.records.size();
}

void filter_log_hold_end(size_t keep) {
  flush_batch();
  std::vector<HeldRecord> records;
  records.swap(g_hold.records);
  g_hold.on = false;
  if (keep > records.size()) keep = records.size();
  for (size_t i = 0; i < keep; ++i) emit(records[i].level, records[i].name, records[i].bytes);
}

void filter_log_drop_from_now() {
  g_batch.text.clear();
  g_hold.drop_all = true;
}

void filter_log_capture_thread(bool on) {
  flush_batch();
  g_capturing = on;
}

std::vector<FilterLogRecord> filter_log_take_captured() {
  flush_batch();
  std::vector<FilterLogRecord> records;
  records.swap(g_captured);
  return records;
}

void filter_log_hold_insert(size_t at, std::vector<FilterLogRecord>&& records) {
  flush_batch();
  if (records.empty()) return;
  if (!g_hold.on) {
    filter_log_put(std::move(records));
    return;
  }
  if (at > g_hold.records.size()) at = g_hold.records.size();
  g_hold.records.insert(g_hold.records.begin() + static_cast<std::ptrdiff_t>(at),
                        std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

void filter_log_put(std::vector<FilterLogRecord>&& records) {
  flush_batch();
  for (const HeldRecord& r : records) emit(r.level, r.name, r.bytes);
}

void filter_log_drop_end() { g_hold.drop_all = false; }

void filter_set_settle_hook(filter_settle_hook_t hook) { g_settle_hook = hook; }

void filter_set_fatal_hook(filter_fatal_hook_t hook) { g_fatal_hook = hook; }

bool filter_log_mute_thread(bool muted) {
  const bool was = g_muted;
  g_muted = muted;
  return was;
}

void filter_fatal(const char* message, int line, const char* unit) {
  char text[kMaxText + 1];
  std::snprintf(text, sizeof text, " ##!! Error: %s. !!## | Aborting at line %d in %s.\n", message, line, unit);
  // Work done ahead of a check still running: when the check fails, the
  // run ended there, before this error.
  // (Work run on another thread ends the process from there: its record
  // is written at once.)
  const bool other_thread = g_capturing;
  g_capturing = false;
  if (other_thread) {
    std::string bytes = " ";
    bytes += text;
    FILE* fp = sink_for(FILTER_ERR, compose_name(FILTER_ERR));
    note_written(FILTER_ERR, compose_name(FILTER_ERR), bytes);
    if (fp) {
      std::fwrite(bytes.data(), 1, bytes.size(), fp);
      std::fflush(fp);
    }
  } else if (!(g_hold.on && g_settle_hook && g_settle_hook() != 0)) {
    write_record(FILTER_ERR, text);
  }
  g_batch.depth = 0;
  if (g_fatal_hook) g_fatal_hook(text);
  if (g_exit_hook) g_exit_hook(1);
  filter_log_close();
  std::fflush(stdout);
  std::_Exit(1);
}
