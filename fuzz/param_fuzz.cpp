// Parameter file reader: any text as the parameter file, then the step
// number formatting that every per-step file name goes through.
#include <cstdio>
#include <string>

#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  moxi_fuzz::clean_work_dir();
  const std::string path = moxi_fuzz::work_dir() + "in/param.txt";
  moxi_fuzz::write_input("param.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  moxi_fuzz::reset_state();
  int rc = read_filter_param(path.c_str());
  // Kinds whose steps come from the input settle the range once it is open.
  if (rc == 0 && !input_kind_row(Fparam.input_format).steps_from_input && Fparam.end_step < Fparam.start_step)
    std::abort();
  if (rc == 0 && Fparam.n_layer > 8) std::abort();
  // The user's format must never overflow, whatever it holds.
  for (int step : {Fparam.start_step, Fparam.end_step, -2147483647 - 1, 2147483647}) {
    std::string text = format_step(step);
    if (text.size() > 4096) std::abort();
  }
  moxi_fuzz::reset_state();
  return 0;
}
