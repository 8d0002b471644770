/*
 * Keeps one line on the terminal up to date with the stage, step, sub-volume count and elapsed
 * time. Each update stores its figures in the shared state g and calls draw, which rebuilds the
 * whole line from them. g has no lock; a thread marked quiet returns before touching it.
 */
#include "frame/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

struct Progress {
  int enabled = -1;  // -1: not decided yet
  Clock::time_point start = Clock::now();
  Clock::time_point last{};
  bool shown = false;
  char stage[32] = "";
  int step = 0, index = 0, count = 0;
  int written = 0, total = 0;
};
Progress g;
thread_local bool g_quiet_thread = false;

// Decided on the first call, which is on the main thread (the one the
// display belongs to).
bool enabled() {
  if (g_quiet_thread) return false;
  if (g.enabled < 0) g.enabled = isatty(STDERR_FILENO) ? 1 : 0;
  return g.enabled == 1;
}

// Redraws at most five times a second, unless `force`.
void draw(bool force) {
  if (!enabled()) return;
  Clock::time_point now = Clock::now();
  // The limit holds only while a line is on screen: after progress_end has cleared it, the next
  // update draws at once.
  if (!force && g.shown && now - g.last < std::chrono::milliseconds(200)) return;
  g.last = now;
  double secs = std::chrono::duration<double>(now - g.start).count();
  char line[160];
  // The escape erases the old line, so a shorter text leaves no tail of a longer one.
  int n = std::snprintf(line, sizeof line, "\r\033[K moxi_filter: %s", g.stage);
  if (g.count > 0 && n < int(sizeof line))
    n += std::snprintf(line + n, sizeof line - n, " | step %d (%d of %d)", g.step, g.index, g.count);
  if (g.total > 0 && n < int(sizeof line))
    n += std::snprintf(line + n, sizeof line - n, " | sub-volumes %d/%d", g.written, g.total);
  if (n < int(sizeof line)) n += std::snprintf(line + n, sizeof line - n, " | %.1f s", secs);
  // snprintf returns the length it wanted, which can exceed the buffer; at most 159 bytes are
  // sent, without the terminating NUL.
  if (n > int(sizeof line) - 1) n = sizeof line - 1;
  ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
  (void)ignored;
  g.shown = true;
}

}  // namespace

void progress_stage(const char* stage) {
  if (!enabled()) return;
  std::snprintf(g.stage, sizeof g.stage, "%s", stage);
  // A total of 0 hides the sub-volume part until the new stage reports its own.
  g.written = g.total = 0;
  draw(true);
}

void progress_step(int step, int index, int count) {
  if (!enabled()) return;
  g.step = step;
  g.index = index;
  g.count = count;
  draw(false);
}

void progress_subvolumes(int written, int total) {
  if (!enabled()) return;
  g.written = written;
  g.total = total;
  // The last count is forced out, since the time limit could otherwise swallow it.
  draw(written == total);
}

void progress_quiet_thread(bool quiet) { g_quiet_thread = quiet; }

void progress_end() {
  if (!enabled() || !g.shown) return;
  const char clear[] = "\r\033[K";
  ssize_t ignored = write(STDERR_FILENO, clear, sizeof clear - 1);
  (void)ignored;
  g.shown = false;
}

void progress_interrupt() { progress_end(); }
