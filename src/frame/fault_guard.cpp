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
  filter_log_mute_thread(false);
  const std::exception_ptr current = std::current_exception();
  try {
    if (current) std::rethrow_exception(current);
    filter_log(FILTER_ERR, "the run ended on an internal error.\n");
  } catch (const std::bad_alloc&) {
    log_allocation_failure("run");
  } catch (const std::exception& e) {
    filter_log(FILTER_ERR, "the run ended on an internal error: %s.\n", e.what());
  } catch (...) {
    filter_log(FILTER_ERR, "the run ended on an internal error.\n");
  }
  filter_log_close();
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace

void install_fault_guards() {
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(on_terminate);
}

void log_allocation_failure(const char* what) { filter_log(FILTER_ERR, "can not allocate memory(%s).\n", what); }
