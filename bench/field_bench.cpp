// Structured grid readers on a generated 128 x 128 x 128 irregular grid
// (2 097 152 nodes): interleaved and strided binary coordinates, binary and
// text value files. Time per read, throughput and peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/field/field_file.h"
#include "input/field/struct_grid.h"
#include "state/mesh_state.h"

namespace {

constexpr int kDim = 128;
// The cast widens the product, and later byte counts such as kNodes * 12, to 64 bits.
constexpr long long kNodes = static_cast<long long>(kDim) * kDim * kDim;
// Names are relative to the scratch directory. Cleanup can remove that directory only when it is
// empty, so a newly generated file needs an entry here too.
const char* kFiles[] = {"/xyz.bin", "/v.bin",    "/v.txt",   "/fast.fld", "/strided.fld",
                        "/bin.fld", "/bin2.fld", "/txt.fld", "/log.0000", "/err.0000"};

// Runs at program exit. `dir` stays empty unless mkdtemp succeeded, so the /tmp fallback is never
// cleaned up.
struct Cleanup {
  std::string dir;
  ~Cleanup() {
    if (dir.empty()) return;
    for (const char* f : kFiles) std::remove((dir + f).c_str());
    std::remove(dir.c_str());
  }
} cleanup;

// Repeatable values from -500 to about 500, for example n = 1, c = 2 gives 33 * 0.01 - 500 =
// -499.67.
float value_of(long long n, int c) { return static_cast<float>((n * 7 + c * 13) % 100003) * 0.01f - 500.f; }

void write_text(const std::string& path, const std::string& text) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return;
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
}

// Generates the data files and the field files once.
const std::string& bench_dir() {
  // The static initializer runs on the first call only, so all benchmarks of the process share one
  // set of files.
  static std::string dir = [] {
    char tmpl[] = "/tmp/moxi_field_bench_XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    if (d) cleanup.dir = s;
    setenv("FILTER_LOGFILE", (s + "/log").c_str(), 1);
    setenv("FILTER_ERRFILE", (s + "/err").c_str(), 1);

    std::vector<float> xyz(static_cast<size_t>(kNodes) * 3);
    for (long long n = 0; n < kNodes; ++n)
      for (int c = 0; c < 3; ++c) xyz[static_cast<size_t>(n * 3 + c)] = value_of(n, c);
    FILE* fp = std::fopen((s + "/xyz.bin").c_str(), "wb");
    if (fp) {
      std::fwrite(xyz.data(), 4, xyz.size(), fp);
      std::fclose(fp);
    }
    fp = std::fopen((s + "/v.bin").c_str(), "wb");
    if (fp) {
      for (long long n = 0; n < kNodes; ++n) {
        float v = value_of(n, 5);
        std::fwrite(&v, 4, 1, fp);
      }
      std::fclose(fp);
    }
    fp = std::fopen((s + "/v.txt").c_str(), "wb");
    if (fp) {
      // Eight numbers to a line: n = 7, 15, 23 and so on end with a line feed, the others with a
      // blank.
      for (long long n = 0; n < kNodes; ++n) std::fprintf(fp, "%.6e%c", value_of(n, 5), n % 8 == 7 ? '\n' : ' ');
      std::fclose(fp);
    }
    std::string head = "ndim=3\ndim1=" + std::to_string(kDim) + "\ndim2=" + std::to_string(kDim) +
                       "\ndim3=" + std::to_string(kDim) + "\nnspace=3\nveclen=1\ndata=float\nfield=irregular\n";
    // Coordinate e starts 4 * e bytes into the file and takes every third float, so the skips are
    // 0, 4 and 8. The two field files made from this differ only in the filetype word and describe
    // the same bytes.
    auto coords = [&](const char* type) {
      std::string t;
      for (int e = 0; e < 3; ++e)
        t += "coord " + std::to_string(e + 1) + " file=xyz.bin filetype=" + type + " skip=" + std::to_string(4 * e) +
             " stride=3\n";
      return t;
    };
    write_text(s + "/fast.fld", head + coords("binary"));
    write_text(s + "/strided.fld", head + coords("raw"));
    write_text(s + "/bin.fld", head + "variable 1 file=v.bin filetype=binary\n");
    std::string head2 = head;
    head2.replace(head2.find("veclen=1"), 8, "veclen=2");
    write_text(s + "/bin2.fld",
               head2 + "variable 1 file=v.bin filetype=binary\nvariable 2 file=v.bin filetype=binary\n");
    write_text(s + "/txt.fld", head + "variable 1 file=v.txt filetype=\"ascii\"\n");
    return s;
  }();
  return dir;
}

// Parses a field file and sets up what the driver would allocate.
bool setup(const char* field_file) {
  // Starts from default parameters so that nothing set for the previous benchmark carries over.
  // The bench_dir() call below also generates the files if this is the first use.
  Fparam = PARAM();
  Fparam.in_dir = bench_dir();
  Fparam.field_file = field_file;
  init_state();
  // Must come before the assignments below, which take their sizes from the m_nnodes and m_nkinds
  // of this field file.
  if (read_filter_fld() != 0) return false;
  m_coords.assign(static_cast<size_t>(m_nnodes) * 3, 0.f);
  m_nsteps = 1;
  m_values.assign(static_cast<size_t>(m_nnodes) * static_cast<size_t>(m_nkinds), 0.f);
  m_value_min.assign(static_cast<size_t>(m_nkinds), 0.f);
  m_value_max.assign(static_cast<size_t>(m_nkinds), 0.f);
  create_value_file_slots(m_nkinds);
  return true;
}

// `bytes` is the input read per iteration. On Linux ru_maxrss is in KiB, hence the division by
// 1024. It is the peak of the whole process, so a later benchmark reports at least the peak of the
// earlier ones.
void report(benchmark::State& state, long long bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["nodes"] = static_cast<double>(kNodes);
}

// Parsing and allocation happen before the loop, so only read_struct_grid is timed. A node counts
// as 12 bytes, three 4-byte floats.
void coords_bench(benchmark::State& state, const char* field_file) {
  if (!setup(field_file)) {
    state.SkipWithError("field file refused");
    return;
  }
  for (auto _ : state) {
    if (read_struct_grid() != 0) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(m_coords.data());
  }
  report(state, kNodes * 12);
}

// Reads step 0 again and again into the same m_values. The caller passes `bytes` because the input
// size depends on the file format.
void values_bench(benchmark::State& state, const char* field_file, long long bytes) {
  if (!setup(field_file)) {
    state.SkipWithError("field file refused");
    return;
  }
  for (auto _ : state) {
    if (read_variables_per_step(0) != 0) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(m_values.data());
  }
  report(state, bytes);
}

// Goes through bench_dir(), so the file exists even when this is the first call. Returns 0 if it
// can not be opened.
long long file_size(const char* name) {
  FILE* fp = std::fopen((bench_dir() + name).c_str(), "rb");
  if (!fp) return 0;
  std::fseek(fp, 0, SEEK_END);
  long long n = std::ftell(fp);
  std::fclose(fp);
  return n;
}

void BM_InterleavedCoords(benchmark::State& state) { coords_bench(state, "fast.fld"); }
void BM_StridedCoords(benchmark::State& state) { coords_bench(state, "strided.fld"); }
void BM_BinaryValues(benchmark::State& state) { values_bench(state, "bin.fld", kNodes * 4); }
// Two value components: each file's values go to every other float.
void BM_BinaryValuesTwoComponents(benchmark::State& state) { values_bench(state, "bin2.fld", kNodes * 8); }
// Text length varies with the signs of the numbers, so the size is measured instead of computed
// from kNodes.
void BM_TextValues(benchmark::State& state) { values_bench(state, "txt.fld", file_size("/v.txt")); }

BENCHMARK(BM_InterleavedCoords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StridedCoords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryValuesTwoComponents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextValues)->Unit(benchmark::kMillisecond);

}  // namespace
