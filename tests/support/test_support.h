// Helpers shared by the tests: temporary directories, running the real
// executable, reading files and building expected little-endian bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace moxi_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes (kept when MOXI_KEEP_TMP is set).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Result of running a program.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `exe` with `args` in directory `cwd`, with FILTER_LOGFILE and
// FILTER_ERRFILE removed from the environment unless given in `env`
// ("NAME=value" entries are added).
RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env = {});

// Runs `exe` with `args` in `cwd` with standard error on a pseudo-terminal
// (standard output too when `stdout_too`, else /dev/null): what the terminal
// received goes to `err`, the exit status to `status`.
RunResult run_on_terminal(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                          bool stdout_too = false);

// Runs build/moxi_filter on `param_file` in `cwd`.
RunResult run_filter(const std::string& cwd, const std::string& param_file, const std::vector<std::string>& env = {});

// Runs build/moxi_filter on `param_file` in `cwd` with every file it writes
// limited to `limit` bytes (SIGXFSZ ignored unless `ignore_sigxfsz` is
// false), its output not captured. The exit status, or 128 + signal.
int run_filter_limited(const std::string& cwd, const std::string& param_file, const std::vector<std::string>& env,
                       uint64_t limit, bool ignore_sigxfsz = true);

std::string read_file(const std::string& path);  // whole file; empty if missing
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::vector<std::string> list_dir(const std::string& dir);  // sorted names

// The log and error file a run in `dir` leaves with default names.
std::string log_of(const std::string& dir);
std::string err_of(const std::string& dir);

// What a conversion run in `dir` left: its exit status, every file under
// dir/out (sub-folders included) by path in sorted order, then the log and
// the error file as "log" and "err".
struct RunOutcome {
  int status = -1;
  std::vector<std::pair<std::string, std::string>> files;
};
RunOutcome outcome_of(const std::string& dir, int status);
// Expects `many` to hold the status and the files of `one`, name by name
// and byte for byte.
void expect_same_outcome(const RunOutcome& one, const RunOutcome& many);

// A fresh run state for in-process tests: parameters at their defaults,
// every mesh, value and sub-volume array released and every count zeroed,
// including the element type counts, the element type, the multi-element
// flag and the number of sub-volumes; no node-count table selected.
void fresh_state();

// In-process calls of the library: capture_logs sends the log and error
// files to "log.0000" and "err.0000" in `dir`; release_logs closes them and
// restores the default names. captured_log / captured_err close the files
// first, so that everything written so far is read; clear_logs closes and
// removes both, so that the next record starts a fresh file.
void capture_logs(const TempDir& dir);
void release_logs();
std::string captured_log(const TempDir& dir);
std::string captured_err(const TempDir& dir);
void clear_logs(const TempDir& dir);

// Little-endian byte builder for expected file contents.
class Bytes {
 public:
  Bytes& i32(int32_t v) { return raw(&v, 4); }
  Bytes& f32(float v) { return raw(&v, 4); }
  Bytes& f64(double v) { return raw(&v, 8); }
  Bytes& u8(uint8_t v) { return raw(&v, 1); }
  Bytes& i32s(const std::vector<int32_t>& v) {
    for (int32_t x : v) i32(x);
    return *this;
  }
  Bytes& f32s(const std::vector<float>& v) {
    for (float x : v) f32(x);
    return *this;
  }
  // `n` bytes of `s`, padded with `pad` (no terminator unless in `s`).
  Bytes& text(const std::string& s, size_t n, char pad = ' ');
  Bytes& str(const std::string& s) {
    data_ += s;
    return *this;
  }
  const std::string& data() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  Bytes& raw(const void* p, size_t n) {
    data_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string data_;
};

// The text of a sub-volume descriptor with the given cell type word, counts
// and file stems ("<value_stem>_value.dat", "<geom_stem>_coord.dat",
// "<geom_stem>_connect.dat").
std::string zorml_text(const std::string& cell, int nnodes, int veclen, int ncells, const std::string& value_stem,
                       const std::string& geom_stem);

// Values decoded from a little-endian file.
std::vector<int32_t> as_i32(const std::string& bytes, size_t offset = 0);
std::vector<float> as_f32(const std::string& bytes, size_t offset = 0);

// The temporary name of a file of an output set whose name an earlier file
// held, until its run commits the set (the information file always has
// one): the files of a run that failed or was stopped keep these names.
inline std::string part(const std::string& name) { return name + ".part"; }

// Folders at the output file `path` and at its temporary name: the file can
// not be made.
void block_output(const std::string& path);

// Path of a file beside the tests (tests/<rel>) and of a real data file.
std::string source_path(const std::string& rel);
std::string realdata_path(const std::string& rel);

}  // namespace moxi_test
