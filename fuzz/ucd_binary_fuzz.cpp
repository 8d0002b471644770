// UCD binary step files, converted end to end. Input: one option byte,
// then up to three step files (steps 1, 2, 3) separated by the file
// separator.
#include <cstdio>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  auto files = moxi_fuzz::split_files(data + 1, size - 1, 3);
  for (size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "case%05zu.inp", i + 1);
    moxi_fuzz::write_input(name, files[i]);
  }
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() + "in_prefix=case\nin_suffix=.inp\nout_prefix=o\nstart_step=1\n" +
                            "end_step=" + std::to_string(files.size()) + "\n" + moxi_fuzz::option_lines(o));
  return 0;
}
