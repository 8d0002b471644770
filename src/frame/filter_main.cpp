/*
 * Runs one conversion from the command line to the exit status. The parameter file is read into
 * the global Fparam first, because its input_format then picks the converter. Converters report
 * back through an int, and zero means success.
 */
#include "frame/filter_main.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/filter_convert.h"
#include "frame/command_line.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "input/dataset/dataset_input.h"
#include "input/plot3d/filter_io_plot3d.h"
#include "input/ucd/ucd_single_file.h"
#include "input/vtk/filter_io_vtk.h"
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
  // Also covers an argc of 0, where argv[0] can't be printed and the fixed name stands in.
  if (argc != 2) {
    std::fprintf(stderr, "usage:%s [paramfile].\n", argc > 0 ? argv[0] : "moxi_filter");
    return 255;
  }
  if (read_filter_param(argv[1]) != 0) {
    filter_log(FILTER_ERR, "read_filter_param error.\n");
    // This return bypasses the common ending below, so the log is closed here.
    filter_log_close();
    return 255;
  }
  m_swap = 0;
  filter_log(FILTER_LOG, "#### %s endian\n", "Little");

  int result = 0;
  switch (Fparam.input_format) {
    case 0:
      m_type_nnodes = ucd_type_nnodes;
      result = filter_convert();
      break;
    case 2:
    case 3:
      result = filter_convert();
      break;
    case 4:
      result = plot3d_convert();
      break;
    case 5: {
      // Set ahead of the conversion, as in case 0. A nonzero open result skips filter_convert and
      // becomes the result.
      m_type_nnodes = vtk_type_nnodes;
      int opened = vtk_open_dataset();
      result = opened != 0 ? opened : filter_convert();
      break;
    }
    case 6:
      result = dataset_convert();
      break;
    case 7:
      result = ucd_file_convert();
      break;
    default:
      filter_log(FILTER_ERR, "input kind %d is not supported yet\n", Fparam.input_format);
      result = 1;
      break;
  }
  progress_end();
  std::fflush(stdout);
  filter_log_close();
  // Any converter failure ends as 1, even a result of 255, which leaves 255 to usage and parameter
  // errors.
  return result == 0 ? 0 : 1;
}
