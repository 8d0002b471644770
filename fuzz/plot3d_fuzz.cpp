// PLOT3D configuration, grid, solution and function files, converted end
// to end. Input: one option byte, then the configuration "p.cfg" and the
// files "g.xyz", "s.q" and "f.f", separated by the file separator.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  auto files = moxi_fuzz::split_files(data + 1, size - 1, 4);
  static const char* const names[] = {"p.cfg", "g.xyz", "s.q", "f.f"};
  for (size_t i = 0; i < files.size(); ++i) moxi_fuzz::write_input(names[i], files[i]);
  const char* ave = (data[0] >> 5) & 1 ? "element_average=2\n" : "";
  std::string options = moxi_fuzz::option_lines(o);
  if (*ave) options = "file_type=" + std::to_string(o.file_type) + "\n" + ave;
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() +
                            "plot3d_config_file=p.cfg\nout_prefix=o\nstart_step=0\nend_step=0\n" + options);
  return 0;
}
