// The file_type 2 geometry files written on a thread of their own while
// the run goes on to the information file and the steps, which need none
// of what that thread reads or frees.
//
// Everything the run shows is as if the files had been written to the end
// before the run went on: the thread's log and error records are captured
// and the main thread's log records are held, both written when the thread
// is waited for (geometry_beside_settle). The main thread waits for it
// before its first error record, before a reader replaces the mesh arrays
// (mesh_replaced), and at the end of the pass. When the files failed, the
// run ends there: their error records are written, and what the main
// thread logged or would still log in the meantime is dropped, so that the
// status and the error file are those of a run that stopped at the
// failure. Files the main thread wrote meanwhile belong to a set that is
// not committed.
#pragma once

#include <functional>

// Whether this run's geometry files may be written beside the steps:
// file_type 2, an input kind whose step readers allow it, one process and
// at least two threads of work.
bool geometry_beside_allowed();

// Starts write() on a thread of its own; when no thread can be started it
// runs here. 0, or what write() returned when it ran here.
int geometry_beside_start(std::function<int()> write);

// Waits for the thread started last, if any, and writes the records (see
// above). 0, or 255 when the files failed (now or at an earlier wait of
// the pass).
int geometry_beside_settle();

// The end of a conversion: waits as geometry_beside_settle does, then
// forgets any failure and lets the main thread log again. Returns what the
// wait returned.
int geometry_beside_end();
