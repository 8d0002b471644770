// AVS field file with its coordinate and value files, converted end to
// end. Input: one option byte, the field file "f.fld", then up to four data
// files named "d1" to "d4", separated by the file separator.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  auto files = moxi_fuzz::split_files(data + 1, size - 1, 5);
  moxi_fuzz::write_input("f.fld", files[0]);
  for (size_t i = 1; i < files.size(); ++i) moxi_fuzz::write_input("d" + std::to_string(i), files[i]);
  const int end_step = (data[0] >> 5) & 1;
  const char* avsucd = (data[0] >> 6) & 1 ? "avsucd=1\n" : "";
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() + "field_file=f.fld\nout_prefix=o\nstart_step=0\nend_step=" +
                            std::to_string(end_step) + "\n" + avsucd + moxi_fuzz::option_lines(o));
  return 0;
}
