/*
 * Writes geometry files on a second thread while the caller goes on. Starting launches the writer,
 * settling joins it and hands its captured log records over, and ending settles and resets the
 * failure. They share one state, whose result and records are read only after the join.
 */
#include "driver/geometry_beside.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "frame/progress.h"
#include "parallel/loop_pool.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"

namespace {

struct Beside {
  std::thread thread;
  bool running = false;  // started and not yet waited for
  bool failed = false;   // a wait of this conversion found the files failed
  int result = 0;
  std::function<int()> write;
  std::vector<FilterLogRecord> records;  // the thread's, captured
};
Beside g_beside;

// The result can be dropped: b.failed keeps a failure for the next settle.
void wait_for_beside() { (void)geometry_beside_settle(); }

void run_beside() {
  Beside& b = g_beside;
  filter_log_capture_thread(&b.records);
  progress_quiet_thread(true);
  int rc = 255;
  // An exception leaving the thread would terminate the program; caught here, it leaves rc at 255.
  try {
    rc = b.write();
  } catch (const std::exception&) {
    filter_log(FILTER_ERR, "can not allocate memory(geometry files).\n");
  }
  progress_quiet_thread(false);
  filter_log_capture_thread(nullptr);
  b.result = rc;
}

}  // namespace

bool geometry_beside_allowed() {
  return Fparam.file_type == 2 && input_row().geometry_beside_steps && !ranks_active() && parallel_workers() >= 2;
}

int geometry_beside_start(std::function<int()> write) {
  Beside& b = g_beside;
  // Assigning to a still joinable thread would terminate the program, so an earlier writer is
  // joined first.
  if (b.running && geometry_beside_settle() != 0) return 255;
  b.write = std::move(write);
  b.records.clear();
  b.result = 0;
  try {
    b.thread = std::thread(run_beside);
  } catch (const std::system_error&) {
    // No thread: the files are written here, in their turn.
    const int rc = b.write();
    // running stays false, so a later settle joins nothing; the caller alone gets this result.
    b.write = nullptr;
    return rc;
  }
  b.running = true;
  // Both hooks are the main thread's: its log and the readers it runs.
  filter_log_hold_begin(wait_for_beside);
  mesh_set_replace_hook(wait_for_beside);
  return 0;
}

int geometry_beside_settle() {
  Beside& b = g_beside;
  if (b.running) {
    // Cleared first, so a settle re-entered through a hook can not join twice.
    b.running = false;
    mesh_set_replace_hook(nullptr);
    b.thread.join();
    const bool failed = b.result != 0;
    filter_log_hold_end(b.records, failed);
    std::vector<FilterLogRecord>().swap(b.records);
    b.write = nullptr;
    if (failed) b.failed = true;
  }
  return b.failed ? 255 : 0;
}

int geometry_beside_end() {
  const int rc = geometry_beside_settle();
  g_beside.failed = false;
  filter_log_drop_end();
  return rc;
}
