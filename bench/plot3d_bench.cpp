// PLOT3D readers on a generated 100x100x100-point block (1M points):
// binary double grid with record markers, the same grid as text, and one
// solution block read into the node values. Time per read, throughput and
// peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "state/mesh_state.h"

namespace {

// Writes PLOT3D test files into a scratch folder and times the readers on them. Each make_
// function writes its file once per process and returns its size, which becomes the throughput
// figure. configure then points the global settings at the file, and the timed loop reads it again
// and again into global data that is released at the end.
constexpr int kDim = 100;
constexpr int64_t kPoints = int64_t(kDim) * kDim * kDim;

std::string bench_dir() { return bench_scratch_dir("moxi_plot3d_bench"); }

// Repeatable values from -50.0 to 49.999: n = 1000, e = 2 gives 37022 * 0.001 - 50 = -12.978.
double coord(int64_t n, int e) { return static_cast<double>((n * 37 + e * 11) % 100000) * 0.001 - 50.0; }

// Puts the byte count before and after the data, as Fortran unformatted files do. The count is
// 32-bit, so one record must stay below 2 GiB; the largest here is 40,000,000 bytes.
void put_record(FILE* fp, const void* data, int32_t bytes) {
  std::fwrite(&bytes, 4, 1, fp);
  std::fwrite(data, 1, static_cast<size_t>(bytes), fp);
  std::fwrite(&bytes, 4, 1, fp);
}

// Must be called right after the last write, as the position is taken as the size. It also closes
// fp.
long long file_size(FILE* fp) {
  long long n = std::ftell(fp);
  std::fclose(fp);
  return n;
}

long long make_binary_grid() {
  // Runs on the first call only; a file that can not be opened gives 0. The records add up to 12 +
  // 20 + 24,000,008 = 24,000,040 bytes.
  static long long bytes = [] {
    FILE* fp = std::fopen((bench_dir() + "/g.bin").c_str(), "wb");
    if (!fp) return 0LL;
    int32_t count = 1, dims[3] = {kDim, kDim, kDim};
    put_record(fp, &count, 4);
    put_record(fp, dims, 12);
    std::vector<double> xyz(static_cast<size_t>(kPoints) * 3);
    // All x values come first, then all y, then all z, so y of point 0 is at index 1,000,000.
    for (int e = 0; e < 3; ++e)
      for (int64_t n = 0; n < kPoints; ++n) xyz[static_cast<size_t>(e * kPoints + n)] = coord(n, e);
    put_record(fp, xyz.data(), static_cast<int32_t>(xyz.size() * 8));
    return file_size(fp);
  }();
  return bytes;
}

long long make_text_grid() {
  static long long bytes = [] {
    FILE* fp = std::fopen((bench_dir() + "/g.txt").c_str(), "w");
    if (!fp) return 0LL;
    std::fprintf(fp, "1\n%d %d %d\n", kDim, kDim, kDim);
    // Six values per line, but 1,000,000 is not a multiple of 6: the last 4 x values share a line
    // with the first 6 y values.
    for (int e = 0; e < 3; ++e)
      for (int64_t n = 0; n < kPoints; ++n) std::fprintf(fp, (n % 6 == 5) ? "%.6f\n" : "%.6f ", coord(n, e));
    return file_size(fp);
  }();
  return bytes;
}

long long make_solution() {
  static long long bytes = [] {
    FILE* fp = std::fopen((bench_dir() + "/q.bin").c_str(), "wb");
    if (!fp) return 0LL;
    int32_t count = 1, dims[3] = {kDim, kDim, kDim};
    put_record(fp, &count, 4);
    put_record(fp, dims, 12);
    double header[4] = {0.5, 0, 1e6, 1};
    put_record(fp, header, 32);
    std::vector<double> q(static_cast<size_t>(kPoints) * 5);
    for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<double>(i % 1000) * 0.5;
    put_record(fp, q.data(), static_cast<int32_t>(q.size() * 8));
    return file_size(fp);
  }();
  return bytes;
}

// ru_maxrss is in KiB on Linux and is a high-water mark, so a benchmark's figure includes the
// peaks of those run before it.
long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void configure(const char* grid_suffix, bool binary, bool with_solution) {
  Fparam = PARAM{};
  Fparam.in_dir = bench_dir();
  plot3d_config_defaults();
  std::string lines = std::string("coordinate_file_prefix=g\ncoordinate_file_suffix=") + grid_suffix + "\n";
  if (binary) lines += "coordinate_read_mode=binary\n";
  if (with_solution) lines += "solution_file_prefix=q\nsolution_file_suffix=bin\nsolution_read_mode=binary\n";
  size_t start = 0;
  while (start < lines.size()) {
    // Every line ends in a newline, so find always succeeds; without the last one, npos + 1 would
    // wrap to 0 and the loop would never end.
    size_t end = lines.find('\n', start);
    plot3d_config_apply_line(lines.data() + start, end - start);
    start = end + 1;
  }
}

void grid(benchmark::State& state, const char* suffix, bool binary, long long bytes) {
  configure(suffix, binary, false);
  for (auto _ : state) {
    plot3d_read_datasets();
    benchmark::DoNotOptimize(plot3d_data.coord.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  // at() throws if no block was read, so a failed read can not pass as a result.
  state.counters["points"] = static_cast<double>(plot3d_data.coord.at(0).N);
  state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
  plot3d_release();
}

void BM_Plot3dGridBinary1M(benchmark::State& state) { grid(state, "bin", true, make_binary_grid()); }
void BM_Plot3dGridText1M(benchmark::State& state) { grid(state, "txt", false, make_text_grid()); }

void BM_Plot3dSolutionBlock1M(benchmark::State& state) {
  // The grid is read once before the timing; its size is dropped because the throughput counts the
  // solution file only.
  make_binary_grid();
  long long bytes = make_solution();
  configure("bin", true, true);
  plot3d_read_datasets();
  m_nkinds = 5;
  m_values.assign(static_cast<size_t>(kPoints) * 5, 0.f);
  m_value_min.assign(5, 0.f);
  m_value_max.assign(5, 0.f);
  for (auto _ : state) {
    plot3d_read_solution_block(m_values, 0, 0, 0);
    benchmark::DoNotOptimize(m_values.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
  plot3d_release();
  release_state();
}

BENCHMARK(BM_Plot3dGridBinary1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plot3dSolutionBlock1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plot3dGridText1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
