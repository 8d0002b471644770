// Helpers shared by the benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "driver/filter_main.h"

// A scratch directory under /tmp named after the benchmark, made on first
// use; the log and error files of the run go into it, and it is removed with
// everything in it when the benchmark ends.
inline const std::string& bench_scratch_dir(const char* name) {
  struct Scratch {
    std::string dir;
    explicit Scratch(const char* n) {
      std::string tmpl = std::string("/tmp/") + n + "_XXXXXX";
      const char* d = mkdtemp(tmpl.data());
      dir = d ? d : "/tmp";
      setenv("FILTER_LOGFILE", (dir + "/log").c_str(), 1);
      setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
      if (!d) keep = true;
    }
    ~Scratch() {
      std::error_code ec;
      if (!keep) std::filesystem::remove_all(dir, ec);
    }
    bool keep = false;
  };
  static Scratch scratch(name);
  return scratch.dir;
}

// The folder `name` under $MOXI_BENCH_DIR (default /tmp), for benchmarks
// whose files should go where the person running them chooses.
inline std::string bench_root(const char* name) {
  const char* base = getenv("MOXI_BENCH_DIR");
  return std::string(base && *base ? base : "/tmp") + "/" + name;
}

// Removes `dir` with everything in it and makes it again, empty.
inline void reset_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
}

// Runs the whole program, as `moxi_filter PARAM_FILE` would; its exit status.
inline int run_moxi_filter(const std::string& param_file) {
  std::string arg0 = "moxi_filter", arg1 = param_file;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  return moxi_main(2, argv);
}
