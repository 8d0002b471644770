// AVS field file with its coordinate and value files, converted end to
// end. Input: one option byte, the field file "f.fld", then up to four data
// files named "d1" to "d4", separated by the file separator.
#include <algorithm>

#include "frame/filter_param.h"
#include "fuzz_common.h"
#include "input/field/field_file.h"
#include "state/mesh_state.h"

namespace {

int g_end_step = 0;
long long g_grid_bytes = 0;

// The field file alone, read as the conversion reads it: the size of the
// grid's coordinate and value arrays.
int measure_grid() {
  Fparam = PARAM();
  Fparam.in_dir = moxi_fuzz::work_dir() + "in";
  Fparam.field_file = "f.fld";
  Fparam.start_step = 0;
  Fparam.end_step = g_end_step;
  Fparam.nstep = g_end_step + 1;
  Fparam.struct_grid = 1;
  g_grid_bytes = 0;
  int rc = read_filter_fld();
  // Coordinates, values and the copies the partitioning and the writers
  // make of them, and eight connections per cell, with room to spare.
  if (rc == 0)
    g_grid_bytes = static_cast<long long>(m_nnodes) * (24 + 8LL * std::max(m_nkinds, 1)) +
                   static_cast<long long>(m_nelements) * 64;
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  auto files = moxi_fuzz::split_files(data + 1, size - 1, 5);
  moxi_fuzz::write_input("f.fld", files[0]);
  for (size_t i = 1; i < files.size(); ++i) moxi_fuzz::write_input("d" + std::to_string(i), files[i]);
  g_end_step = (data[0] >> 5) & 1;
  // A uniform grid is described by its dimensions alone, so a field file of
  // a few lines may rightly ask for gigabytes of coordinates, and value
  // files the field file does not name are only found missing in the step
  // loop. Grids whose arrays would pass 16 MB are not converted: under the
  // fuzzer's instrumentation a grid of millions of nodes takes a minute (the
  // converter itself reports "can not allocate memory" for grids beyond the
  // memory there is).
  moxi_fuzz::call_and_reset(measure_grid);
  if (g_grid_bytes > (1LL << 24)) return 0;
  const char* avsucd = (data[0] >> 6) & 1 ? "avsucd=1\n" : "";
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() + "field_file=f.fld\nout_prefix=o\nstart_step=0\nend_step=" +
                            std::to_string(g_end_step) + "\n" + avsucd + moxi_fuzz::option_lines(o));
  return 0;
}
