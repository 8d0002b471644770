// The value ranges and null records of a step as the reader of one process
// left them on the first process of a step group, kept there and sent to
// the other processes of the group in place of those their slices find.
#pragma once

#include <vector>

struct STEP_RANGES {
  std::vector<float> lo, hi, nulldata;
  std::vector<int> nullflag;
};

// Keeps in `r` the entries of step `step` (m_value_min, m_value_max,
// mt_nullflag, mt_nulldata, m_nkinds kinds). 0, or 255 after the message
// when the arrays are not set up for the step.
int keep_step_ranges(int step, STEP_RANGES& r);

// In the process's group: the first process's `r` to every process, stored
// as the entries of step `step`.
void share_step_ranges(int step, STEP_RANGES& r);
