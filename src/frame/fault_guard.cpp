#include "frame/fault_guard.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "frame/filter_log.h"
#include "frame/run_report.h"

namespace {

std::atomic_flag g_terminating = ATOMIC_FLAG_INIT;

[[noreturn]] void on_terminate() {
  // One thread reports; any other that gets here waits for the end.
  if (g_terminating.test_and_set()) {
    for (;;) pause();
  }
  // The main thread may be logging, or ending the process, meanwhile: the
  // record is written without the log's shared files.
  const std::exception_ptr current = std::current_exception();
  char text[256] = "the run ended on an internal error.";
  try {
    if (current) std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    std::snprintf(text, sizeof text, "can not allocate memory(%s).", "run");
  } catch (const std::exception& e) {
    std::snprintf(text, sizeof text, "the run ended on an internal error: %s.", e.what());
  } catch (...) {
  }
  filter_log_plain(FILTER_ERR, "%s\n", text);
  // The outcome line the run would have ended with.
  if (!g_report.quiet) {
    char line[300];
    const int n = std::snprintf(line, sizeof line, "moxi_filter: %s\n", text);
    ssize_t ignored = ::write(STDERR_FILENO, line, n > 0 && n < int(sizeof line) ? size_t(n) : sizeof line - 1);
    (void)ignored;
  }
  std::_Exit(1);
}

}  // namespace

void install_fault_guards() {
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(on_terminate);
}

void log_allocation_failure(const char* what) { filter_log(FILTER_ERR, "can not allocate memory(%s).\n", what); }
