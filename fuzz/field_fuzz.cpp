// AVS field file with its coordinate and value files, converted end to
// end. Input: one option byte, the field file "f.fld", then up to four data
// files named "d1" to "d4", separated by the file separator.
#include <algorithm>
#include <string_view>

#include "fuzz_common.h"
#include "input/field/field_io.h"

namespace {

// A uniform grid is described by its dimensions alone, so a field file of a
// few lines may rightly ask for gigabytes of coordinates; and the value
// files are only opened in the step loop, after the geometry is made. Such
// grids are passed over when their arrays would be beyond the memory limit
// (the converter itself then reports "can not allocate memory"). Grids the
// converter refuses as too large still run.
bool grid_beyond_memory_limit(std::string_view text) {
  long long dims[3] = {1, 1, 1}, veclen = 1;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.empty() || line[0] == '#') continue;
    size_t kend = line.find_first_of(" =\t");
    std::string_view key = line.substr(0, kend);
    std::string_view value = line.substr(eq + 1);
    const long long v = field_io::leading_int(value);
    if (key == "dim1") dims[0] = v;
    if (key == "dim2") dims[1] = v;
    if (key == "dim3") dims[2] = v;
    if (key == "veclen") veclen = v;
  }
  for (long long d : dims)
    if (d < 1 || d > (1LL << 31)) return false;
  const long long nodes = dims[0] * dims[1] * dims[2];
  const long long cells = (dims[0] - 1) * (dims[1] - 1) * std::max(dims[2] - 1, 1LL);
  if (nodes > 2147483647LL || 8 * cells > 2147483647LL) return false;  // refused by the converter
  return nodes * (12 + 4 * std::max(veclen, 1LL)) > (1LL << 30);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  auto files = moxi_fuzz::split_files(data + 1, size - 1, 5);
  if (grid_beyond_memory_limit(files[0])) return 0;
  moxi_fuzz::write_input("f.fld", files[0]);
  for (size_t i = 1; i < files.size(); ++i) moxi_fuzz::write_input("d" + std::to_string(i), files[i]);
  const int end_step = (data[0] >> 5) & 1;
  const char* avsucd = (data[0] >> 6) & 1 ? "avsucd=1\n" : "";
  moxi_fuzz::run_program_on(moxi_fuzz::dir_lines() + "field_file=f.fld\nout_prefix=o\nstart_step=0\nend_step=" +
                            std::to_string(end_step) + "\n" + avsucd + moxi_fuzz::option_lines(o));
  return 0;
}
