#include "frame/filter_log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>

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

FILE* sink_for(int level, const std::string& name);

// Records of work run beside the holding thread (filter_log_hold_begin).
thread_local std::vector<FilterLogRecord>* g_capture = nullptr;
struct LogHold {
  bool on = false;
  bool dropping = false;
  void (*settle)() = nullptr;
  std::vector<FilterLogRecord> held;
};
thread_local LogHold g_hold;

filter_exit_hook_t g_exit_hook = nullptr;
// The process number in the file names (see filter_log_set_rank).
int g_log_rank = 0;
// Where error records went when the error file failed them.
const std::string kStandardError = "standard error";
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

// An error record that can not be written to the error file goes to
// standard error instead, as "moxi_filter: MESSAGE" (the record's leading
// blank left out). Log records that can not be written are dropped.
void error_to_stderr(const char* bytes, size_t n) {
  if (n > 0 && bytes[0] == ' ') {
    ++bytes;
    --n;
  }
  static const char kHead[] = "moxi_filter: ";
  iovec parts[2] = {{const_cast<char*>(kHead), sizeof kHead - 1}, {const_cast<char*>(bytes), n}};
  ssize_t ignored = ::writev(STDERR_FILENO, parts, 2);
  (void)ignored;
}

// Writes one record to the open file `fp` of its level (nullptr: the file
// could not be opened); false when it went to standard error or was
// dropped. A file that fails a write is closed, so that the next record
// opens it again instead of retrying stale bytes.
bool put_record(int level, FILE* fp, const char* bytes, size_t n) {
  if (fp && std::fwrite(bytes, 1, n, fp) == n && std::fflush(fp) == 0) return true;
  if (fp) {
    LogSink& sink = g_sinks[level];
    if (sink.fp == fp) {
      sink.fp = nullptr;
      sink.name.clear();
    }
    std::fclose(fp);
  }
  if (level == FILTER_ERR) error_to_stderr(bytes, n);
  return false;
}

// The record written without the help of the heap, for when building it
// the usual way failed (memory is short): straight to the file named by
// the environment, or to standard error.
void write_record_plain(int level, const char* text) {
  if (level != FILTER_ERR) level = FILTER_LOG;
  const char* env = std::getenv(level == FILTER_ERR ? "FILTER_ERRFILE" : "FILTER_LOGFILE");
  const char* base = env ? env : (level == FILTER_ERR ? "./moxi_filter.err" : "./moxi_filter.log");
  char name[kMaxText + 1];
  std::snprintf(name, sizeof name, "%s.%04d", base, g_log_rank);
  char bytes[kMaxText + 2];
  const int n = std::snprintf(bytes, sizeof bytes, " %s", text);
  const size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof bytes ? static_cast<size_t>(n) : sizeof bytes - 1);
  const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  bool written = false;
  if (fd >= 0) {
    written = ::write(fd, bytes, len) == static_cast<ssize_t>(len);
    written = ::close(fd) == 0 && written;
  }
  if (!written && level == FILTER_ERR) error_to_stderr(bytes, len);
}

// Puts the bytes of one record (or of a batch of log records) into its
// file.
void emit(int level, const std::string& name, const std::string& bytes) {
  if (g_capture) {
    g_capture->push_back({level, name, bytes});
    return;
  }
  if (g_hold.on) {
    if (level == FILTER_LOG) {
      try {
        g_hold.held.push_back({level, name, bytes});
        return;
      } catch (const std::bad_alloc&) {
        // No room to hold it: the work beside is waited for first.
      }
    }
    g_hold.settle();
    g_hold.on = false;  // a settle that forgot to end the hold
  }
  if (g_hold.dropping) return;
  const bool written = put_record(level, sink_for(level, name), bytes.data(), bytes.size());
  note_written(level, written ? name : kStandardError, bytes);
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

// The message of a record, cut at kMaxText characters.
struct RecordText {
  char text[kMaxText + 1];
  RecordText(const char* format, va_list ap) { std::vsnprintf(text, sizeof text, format, ap); }
};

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
  va_list ap;
  va_start(ap, format);
  const RecordText record(format, ap);
  va_end(ap);
  if (g_muted) return;
  try {
    write_record(level, record.text);
  } catch (const std::exception&) {
    write_record_plain(level, record.text);
  }
}

void filter_log_plain(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const RecordText record(format, ap);
  va_end(ap);
  write_record_plain(level, record.text);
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
  if (--g_batch.depth > 0) return;
  try {
    flush_batch();
  } catch (const std::exception&) {
    g_batch.text.clear();  // memory is short: the gathered log records go
  }
}

void filter_log_close() {
  try {
    flush_batch();
  } catch (const std::exception&) {
    g_batch.text.clear();  // memory is short: the gathered log records go
  }
  for (LogSink& sink : g_sinks) {
    if (sink.fp) std::fclose(sink.fp);
    sink.fp = nullptr;
    sink.name.clear();
  }
}

void filter_log_capture_thread(std::vector<FilterLogRecord>* into) { g_capture = into; }

void filter_log_hold_begin(void (*settle)()) {
  g_hold.on = true;
  g_hold.settle = settle;
}

void filter_log_hold_end(std::vector<FilterLogRecord>& first, bool failed) {
  g_hold.on = false;
  std::vector<FilterLogRecord> held;
  held.swap(g_hold.held);
  for (const FilterLogRecord& r : first) emit(r.level, r.name, r.bytes);
  if (failed) {
    g_hold.dropping = true;
    return;
  }
  for (const FilterLogRecord& r : held) emit(r.level, r.name, r.bytes);
}

void filter_log_drop_end() { g_hold.dropping = false; }

void filter_set_fatal_hook(filter_fatal_hook_t hook) { g_fatal_hook = hook; }

bool filter_log_mute_thread(bool muted) {
  const bool was = g_muted;
  g_muted = muted;
  return was;
}

void filter_fatal(const char* message, int line, const char* unit) {
  char text[kMaxText + 1];
  std::snprintf(text, sizeof text, " ##!! Error: %s. !!## | Aborting at line %d in %s.\n", message, line, unit);
  if (g_capture) {
    // Work beside another thread: its error records so far and the last
    // one are written straight to their file; the rest go with the process.
    std::vector<FilterLogRecord>* captured = g_capture;
    g_capture = nullptr;
    for (const FilterLogRecord& r : *captured)
      if (r.level == FILTER_ERR && !r.bytes.empty()) write_record_plain(FILTER_ERR, r.bytes.c_str() + 1);
    write_record_plain(FILTER_ERR, text);
  } else {
    try {
      write_record(FILTER_ERR, text);
    } catch (const std::exception&) {
      write_record_plain(FILTER_ERR, text);
    }
  }
  g_batch.depth = 0;
  if (g_fatal_hook) g_fatal_hook(text);
  if (g_exit_hook) g_exit_hook(1);
  filter_log_close();
  std::fflush(stdout);
  std::_Exit(1);
}
