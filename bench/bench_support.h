// Helpers shared by the benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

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
