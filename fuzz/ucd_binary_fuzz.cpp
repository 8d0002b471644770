// UCD binary step files, converted end to end. Input: one option byte,
// then up to three step files (steps 1, 2, 3) separated by the file
// separator.
#include <algorithm>
#include <cstdio>

#include "frame/filter_param.h"
#include "fuzz_common.h"
#include "input/ucd/ucd_binary.h"
#include "state/mesh_state.h"

namespace {

int g_steps = 1;
long long g_values = 0;

// The geometry of the first step, read as the conversion reads it: the
// number of node values (nodes times value kinds) a step holds.
int measure_values() {
  Fparam = PARAM();
  Fparam.in_dir = moxi_fuzz::work_dir() + "in";
  Fparam.in_prefix = "case";
  Fparam.in_suffix = ".inp";
  Fparam.start_step = 1;
  Fparam.end_step = g_steps;
  Fparam.nstep = g_steps;
  m_type_nnodes = ucd_type_nnodes;
  g_values = 0;
  int rc = read_ucdbin_geom();
  if (rc == 0) g_values = static_cast<long long>(m_nnodes) * std::max(m_nkinds, 1);
  return rc;
}

}  // namespace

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
  g_steps = static_cast<int>(files.size());
  // Sparse value sections give every node a null value for kinds the file
  // lists no values for, so a few bytes may rightly declare vectors of
  // millions of kinds; their conversion takes time in proportion and is not
  // what this harness looks for. Steps of more than 2^24 node values are
  // not converted.
  moxi_fuzz::call_and_reset(measure_values);
  if (g_values > (1LL << 24)) return 0;
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() + "in_prefix=case\nin_suffix=.inp\nout_prefix=o\nstart_step=1\n" +
                            "end_step=" + std::to_string(files.size()) + "\n" + moxi_fuzz::option_lines(o));
  return 0;
}
