// Shared pieces of the fuzz harnesses: a private working directory under
// /dev/shm, splitting one fuzz input into several files, resetting the
// process-wide state between inputs, and running the program on a
// parameter file with filter_fatal turned into a caught exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moxi_fuzz {

// Separator between the files packed into one input.
inline constexpr std::string_view kFileSeparator = "@@FILE@@";

// Splits `data` at every separator into at most `max_parts` parts (the last
// part keeps any further separators).
std::vector<std::string_view> split_files(const uint8_t* data, size_t size, size_t max_parts);

// Options taken from the first byte of an input.
struct RunOptions {
  int file_type = 2;
  int n_layer = 1;
  int multi_element_type = 0;
};
RunOptions options_from_byte(uint8_t b);
// The parameter lines of the options (file_type, n_layer, multi_element_type).
std::string option_lines(const RunOptions& o);

// Working directory of this process (absolute, with trailing '/'); its "in"
// folder holds the input files, "out" the output.
const std::string& work_dir();

// Empties in/ and out/, removes the log and error files.
void clean_work_dir();

// Writes `bytes` to in/`name`.
void write_input(const std::string& name, std::string_view bytes);

// Resets every piece of process-wide state a run can leave behind.
void reset_state();

// Writes the parameter file and runs the program on it, as the executable
// would, with in/ and out/ as the directories. Returns the exit status, or
// 1 when filter_fatal ended the run.
int run_program_on(const std::string& param_text);

// Calls `fn` with filter_fatal turned into a result of 255; afterwards the
// log and error files are removed and the process-wide state is reset (the
// input files stay).
int call_and_reset(int (*fn)());

// Writes "in_dir=.../in\nout_dir=.../out\n".
std::string dir_lines();

}  // namespace moxi_fuzz
