#include "driver/filter_main.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/input_table.h"
#include "frame/command_line.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "state/mesh_state.h"

int moxi_main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) fails and is reported with
  // the file's name, instead of the signal ending the process unannounced.
  std::signal(SIGXFSZ, SIG_IGN);
  m_block = 0;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_filter_help(stdout, argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    print_version(stdout, "moxi_filter");
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage:%s [paramfile].\n", argc > 0 ? argv[0] : "moxi_filter");
    return 255;
  }
  if (read_filter_param(argv[1]) != 0) {
    filter_log(FILTER_ERR, "read_filter_param error.\n");
    filter_log_close();
    return 255;
  }
  m_swap = 0;
  filter_log(FILTER_LOG, "#### %s endian\n", "Little");

  const INPUT_ENTRIES& input = input_entries();
  int result = input.open ? input.open() : 0;
  if (result == 0) result = input.convert();
  if (input.close) input.close();
  progress_end();
  std::fflush(stdout);
  filter_log_close();
  return result == 0 ? 0 : 1;
}
