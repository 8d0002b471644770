// STL readers on generated 1M-facet files, ASCII (indented, 6 decimals,
// as real exporters write them) and binary: time per read, throughput
// and peak resident memory. The readers and the mesh set-up use up to
// MOXI_THREADS threads (the "threads" counter); MOXI_THREADS=1 gives the
// figures of the plain loops.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_reader.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

namespace {

constexpr int kFacets = 1000000;

// Removes the generated files when the program ends.
std::string bench_dir() { return bench_scratch_dir("moxi_stl_bench"); }

float coord(int f, int k) { return static_cast<float>((f * 37 + k * 11) % 100000) * 0.001f - 50.f; }

long long make_ascii() {
  static long long bytes = [] {
    std::string path = bench_dir() + "/ascii.stl";
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return 0LL;
    std::fprintf(fp, "solid bench\n");
    for (int f = 0; f < kFacets; ++f) {
      std::fprintf(fp, "  facet normal 0.000000e+00 0.000000e+00 1.000000e+00\n    outer loop\n");
      for (int v = 0; v < 3; ++v)
        std::fprintf(fp, "      vertex %f %f %f\n", coord(f, 3 * v), coord(f, 3 * v + 1), coord(f, 3 * v + 2));
      std::fprintf(fp, "    endloop\n  endfacet\n");
    }
    std::fprintf(fp, "endsolid bench\n");
    long long n = std::ftell(fp);
    std::fclose(fp);
    return n;
  }();
  return bytes;
}

long long make_binary() {
  static long long bytes = [] {
    std::string path = bench_dir() + "/binary.stl";
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return 0LL;
    char header[80] = "moxi bench";
    int32_t count = kFacets;
    std::fwrite(header, 1, 80, fp);
    std::fwrite(&count, 4, 1, fp);
    std::vector<unsigned char> rec(50, 0);
    for (int f = 0; f < kFacets; ++f) {
      for (int k = 0; k < 9; ++k) {
        float c = coord(f, k);
        std::memcpy(rec.data() + 12 + 4 * k, &c, 4);
      }
      std::fwrite(rec.data(), 1, 50, fp);
    }
    long long n = std::ftell(fp);
    std::fclose(fp);
    return n;
  }();
  return bytes;
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void run(benchmark::State& state, int (*reader)(), const char* file, long long bytes) {
  Fparam.in_dir = bench_dir();
  Fparam.geom_file = file;
  for (auto _ : state) {
    release_state();
    init_state();
    if (reader() != 0 || setup_stl_geom() != 0) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(m_coords.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["facets"] = m_nfacets;
  state.counters["threads"] = parallel_workers();
  state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
  release_state();
  init_state();
}

void BM_StlAscii1M(benchmark::State& state) { run(state, stl_ascii_read_geom, "ascii.stl", make_ascii()); }
void BM_StlBinary1M(benchmark::State& state) { run(state, stl_bin_read_geom, "binary.stl", make_binary()); }

// Binary first: the peak memory counter is the process's high-water mark.
BENCHMARK(BM_StlBinary1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StlAscii1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
