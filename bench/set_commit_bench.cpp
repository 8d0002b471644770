// Cost of committing an output set: the old information file removed, the
// files made under temporary names renamed, the new information file
// renamed, and the folder scanned for stale files. Sets of file_type 0
// names for 3 steps: 512 sub-volumes (n_layer 3, 4,098 files) and 32,768
// (n_layer 5, 262,146 files), written into an empty folder (only the
// information file is renamed) or over an earlier set of the same names
// (every file is). The files are made empty beforehand, outside the
// timing; "per_file_us" is the commit's time divided by the files.
//
// Files go under $MOXI_BENCH_DIR (default /tmp). MOXI_THREADS sets the
// threads the renames may use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "frame/filter_param.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/set_commit.h"

namespace {

// The set's files under their temporary names, as a run leaves them.
bool make_files(int nvolumes, int steps) {
  OUT_FILE f;
  auto touch = [&](const std::string& name) { return out_open(f, name, false) == 0 && out_close(f) == 0; };
  for (int v = 1; v <= nvolumes; ++v) {
    if (!touch(geom_coord_file_name(v, nvolumes)) || !touch(geom_connect_file_name(v, nvolumes))) return false;
    for (int s = 1; s <= steps; ++s)
      if (!touch(zorml_file_name(s, v, nvolumes)) || !touch(zorml_value_file_name(s, v, nvolumes))) return false;
  }
  return touch(mxv_file_name()) && touch(conversion_names().stem + ".kinds.json");
}

void BM_SetCommit(benchmark::State& state) {
  bench_scratch_dir("set_commit_bench");
  const int nvolumes = static_cast<int>(state.range(0));
  const bool rerun = state.range(1) != 0;
  const std::string dir = bench_root("moxi_set_commit_bench");
  Fparam.out_dir = dir;
  Fparam.out_prefix = "bench";
  const int64_t files = int64_t(nvolumes) * 8 + 2;
  for (auto _ : state) {
    state.PauseTiming();
    reset_dir(dir);
    if ((rerun && !make_files(nvolumes, 3)) || set_begin(output_stem()) != 0 || !make_files(nvolumes, 3)) {
      state.SkipWithError("can not make the files");
      break;
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (set_commit() != 0) {
      state.SkipWithError("commit failed");
      break;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["per_file_us"] = secs * 1e6 / static_cast<double>(files);
  }
  state.counters["files"] = static_cast<double>(files);
  reset_dir(dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_SetCommit)->Args({512, 0})->Args({512, 1})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetCommit)->Args({32768, 0})->Args({32768, 1})->Iterations(2)->Unit(benchmark::kMillisecond);
