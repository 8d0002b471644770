/*
 * Runs the converter many times inside one fuzzing process, although it is built around global
 * state and a fatal exit. The first use of work_dir() creates the folders, redirects the log and
 * error files and installs the hook that turns a fatal stop into an exception. A harness then
 * cleans the folders, writes its input files and calls run_program_on, often after a trial through
 * call_and_reset that measures how large the input is. Both runners catch the exception, close the
 * logs and reset the globals, so that one input does not influence the next.
 */
#include "fuzz_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "driver/filter_main.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "input/field/struct_grid.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "input/stl/stl_reader.h"
#include "input/ucd/ucd_control.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_state.h"
#include "state/mesh_state.h"

namespace moxi_fuzz {
namespace {

// filter_fatal ends the process; inside a harness it throws this instead,
// and run_program_on catches it.
struct FatalStop : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The hook must not return to filter_fatal, so it leaves by throwing. The message is copied into
// the exception.
[[noreturn]] void throw_fatal(const char* record) { throw FatalStop(record); }

// Kept in a global because an atexit handler takes no arguments; an empty string means there is
// nothing to remove.
std::string g_dir_to_remove;
void remove_work_dir() {
  std::error_code ec;
  if (!g_dir_to_remove.empty()) std::filesystem::remove_all(g_dir_to_remove, ec);
}

// MOXI_FUZZ_WORKDIR names the directory (one fixed name keeps paths in the
// messages, and so the runs, the same from one process to the next);
// otherwise it is /dev/shm/moxi_fuzz_<pid>. It is removed at exit.
std::string make_work_dir() {
  char name[256];
  const char* fixed = std::getenv("MOXI_FUZZ_WORKDIR");
  if (fixed && *fixed)
    std::snprintf(name, sizeof name, "%s/", fixed);
  else
    std::snprintf(name, sizeof name, "/dev/shm/moxi_fuzz_%ld/", static_cast<long>(getpid()));
  g_dir_to_remove = name;
  std::atexit(remove_work_dir);
  std::filesystem::create_directories(std::string(name) + "in");
  std::filesystem::create_directories(std::string(name) + "out");
  // The working directory stays where it is: libFuzzer reads its corpus
  // files through the relative paths it was given.
  setenv("FILTER_ERRFILE", (std::string(name) + "err").c_str(), 1);
  // Both variables have to be set before the program opens its logs. The names gain the suffix
  // .0000, which the cleanup code below expects.
  setenv("FILTER_LOGFILE", (std::string(name) + "log").c_str(), 1);
  // Progress lines on standard output would drown the fuzzer's report.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  // Stays installed for the rest of the process, so a fatal stop needs one of the two runners' try
  // blocks around it.
  filter_set_fatal_hook(throw_fatal);
  return name;
}

void empty_folder(const std::string& path) {
  std::error_code ec;
  // Only the contents go; the folder itself stays for the next input. If it cannot be opened, the
  // loop has nothing to visit.
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

// The parts are views into `data`, so they are valid only as long as it is. There is at least one
// part, even for empty input, which lets callers use files[0]. With max_parts 2,
// "a@@FILE@@b@@FILE@@c" gives "a" and "b@@FILE@@c".
std::vector<std::string_view> split_files(const uint8_t* data, size_t size, size_t max_parts) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    size_t at = all.find(kFileSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(all.substr(0, at));
    all.remove_prefix(at + kFileSeparator.size());
  }
  parts.push_back(all);
  return parts;
}

RunOptions options_from_byte(uint8_t b) {
  RunOptions o;
  // Bits 0 and 1 choose the file type, with 3 folded onto 2. Bit 2 gives n_layer 2, otherwise bit
  // 3 gives 1 or 0; bit 4 is the last option. So 0x1B yields 2, 1 and 1. Bits 5 to 7 are left for
  // the harnesses.
  o.file_type = (b & 3) == 3 ? 2 : (b & 3);
  o.n_layer = (b >> 2) & 1 ? 2 : ((b >> 3) & 1);
  o.multi_element_type = (b >> 4) & 1;
  return o;
}

std::string option_lines(const RunOptions& o) {
  return "file_type=" + std::to_string(o.file_type) + "\nn_layer=" + std::to_string(o.n_layer) +
         "\nmulti_element_type=" + std::to_string(o.multi_element_type) + "\n";
}

const std::string& work_dir() {
  static const std::string dir = make_work_dir();
  return dir;
}

void clean_work_dir() {
  const std::string& dir = work_dir();
  // Closed before the files are removed; a stream still open would go on writing to a deleted
  // file.
  filter_log_close();
  empty_folder(dir + "in");
  empty_folder(dir + "out");
  std::remove((dir + "err.0000").c_str());
  std::remove((dir + "log.0000").c_str());
  std::remove((dir + "param.txt").c_str());
}

void write_input(const std::string& name, std::string_view bytes) {
  std::string path = work_dir() + "in/" + name;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) std::abort();
  // Empty input still creates an empty file. A short write aborts, since the run would otherwise
  // test different bytes from those given.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) std::abort();
  if (std::fclose(fp) != 0) std::abort();
}

// A global that a run changes and this function misses would make results depend on earlier
// inputs, and a crash could then not be repeated from its input alone.
void reset_state() {
  Fparam = PARAM();
  init_state();
  release_state();
  std::memset(m_types, 0, sizeof m_types);
  m_element_type = 0;
  for (int a = 0; a < 3; ++a) m_min[a] = m_max[a] = 0.f;
  m_nvolumes = 0;
  m_type_nnodes = nullptr;
  m_ucd_mode = 0;
  close_ucd_inp_file();
  m_nfacets = 0;
  create_coord_file_slots();
  close_value_file_slots();
  create_value_file_slots(0);
  plot3d_config_defaults();
  plot3d_release();
  vtk_close_dataset();
  vtk_state = VtkInputState();
}

// The state is wiped before returning, so `fn` has to save what it measures in variables of its
// own, as the harnesses do with their g_ counters.
int call_and_reset(int (*fn)()) {
  int rc;
  try {
    rc = fn();
  } catch (const FatalStop&) {
    rc = 255;
  }
  filter_log_close();
  std::remove((work_dir() + "err.0000").c_str());
  std::remove((work_dir() + "log.0000").c_str());
  reset_state();
  return rc;
}

std::string dir_lines() { return "in_dir=" + work_dir() + "in\nout_dir=" + work_dir() + "out\n"; }

int run_program_on(const std::string& param_text) {
  const std::string path = work_dir() + "param.txt";
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) std::abort();
  std::fwrite(param_text.data(), 1, param_text.size(), fp);
  if (std::fclose(fp) != 0) std::abort();

  char arg0[] = "moxi_filter";
  // argv needs writable, null-terminated characters, so the path is copied.
  std::vector<char> arg1(path.begin(), path.end());
  arg1.push_back('\0');
  char* argv[] = {arg0, arg1.data(), nullptr};
  reset_state();
  int status;
  try {
    status = moxi_main(2, argv);
  } catch (const FatalStop&) {
    progress_end();
    status = 1;
  }
  // The log is closed before the error file is measured, so that buffered text counts towards its
  // size.
  filter_log_close();
  reset_state();
  std::error_code ec;
  auto size = std::filesystem::file_size(work_dir() + "err.0000", ec);
  // MOXI_FUZZ_SHOW=1: report each run (to check what the seeds reach).
  if (std::getenv("MOXI_FUZZ_SHOW")) {
    std::fprintf(stderr, "status %d, error file of %ld bytes\n", status, ec ? -1L : static_cast<long>(size));
    if (!ec && size > 0) {
      std::string cmd = "head -c 600 " + work_dir() + "err.0000 >&2";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "(cannot show the error file)\n");
    }
  }
  // A failed run must say why in the error file.
  if (status != 0) {
    // A missing error file counts like an empty one. The abort makes the fuzzer record the input
    // as a crash.
    if (ec || size == 0) {
      std::fprintf(stderr, "run failed with status %d and an empty error file\n", status);
      std::abort();
    }
  }
  return status;
}

}  // namespace moxi_fuzz
