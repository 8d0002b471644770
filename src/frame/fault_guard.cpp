#include "frame/fault_guard.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "frame/filter_log.h"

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
  try {
    if (current) std::rethrow_exception(current);
    filter_log_plain(FILTER_ERR, "the run ended on an internal error.\n");
  } catch (const std::bad_alloc&) {
    filter_log_plain(FILTER_ERR, "can not allocate memory(%s).\n", "run");
  } catch (const std::exception& e) {
    filter_log_plain(FILTER_ERR, "the run ended on an internal error: %s.\n", e.what());
  } catch (...) {
    filter_log_plain(FILTER_ERR, "the run ended on an internal error.\n");
  }
  std::_Exit(1);
}

}  // namespace

void install_fault_guards() {
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(on_terminate);
}

void log_allocation_failure(const char* what) { filter_log(FILTER_ERR, "can not allocate memory(%s).\n", what); }
