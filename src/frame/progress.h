// A one-line progress display on standard error, shown only when standard
// error is a terminal. It never touches the log, the error file or standard
// output, so runs from scripts see exactly the same bytes.
#pragma once

// Names the stage being run ("geometry", "sub-volumes", "steps"...).
void progress_stage(const char* stage);
// The step being converted: `index` (1-based) of `count` steps, step number `step`.
void progress_step(int step, int index, int count);
// Sub-volumes written so far in the current stage, of `total`.
void progress_subvolumes(int written, int total);
// Clears the line for a message; the next update draws it again.
void progress_interrupt();
// Calls from the calling thread show nothing (work run beside the main
// thread, whose display it is).
void progress_quiet_thread(bool quiet);
// Clears the line (end of the run).
void progress_end();
