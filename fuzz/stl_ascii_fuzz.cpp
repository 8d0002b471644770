// ASCII STL file, converted end to end. Input: one option byte, then the file.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  moxi_fuzz::write_input("s.stl", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() + "stl_ascii_file=s.stl\nout_prefix=o\n" +
                            moxi_fuzz::option_lines(o));
  return 0;
}
