// The output a pass is about to write, estimated once its sub-volumes are
// counted and before any file is written: checked against the room on
// out_dir's file system, or (--plan) reported instead of being written.
#pragma once

struct OUTPUT_ESTIMATE {
  long long files = 0;
  long long bytes = 0;
};

// Files and bytes of the pass for the chosen output type, from the
// sub-volume counts (an upper estimate of the value and descriptor files).
OUTPUT_ESTIMATE estimate_output();

// Warns when the sub-volumes outnumber the elements more than 8 to 1; then
// either records the plan of the pass (--plan) or refuses a pass whose
// estimate exceeds the free inodes or free space of out_dir's file system.
// 0, or 255 after the error record.
int output_plan_check();

// Prints the plans recorded (as JSON when `json`) on standard output.
void output_plan_print(bool json);
