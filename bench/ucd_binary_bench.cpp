// UCD binary step sets: a generated set of 126^3 (about 2M) hexahedra,
// three steps, two node components (scalar and 3-vector), read by the
// binary readers alone, written back as one per-type file, and converted
// by the whole program (8^3 sub-volumes, file type 0). For comparison, the floor of moving the same bytes: `cat`
// of the input files to /dev/null and `cp -r` of the output directory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_binary.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

namespace {

// Measures reading, writing and converting a generated UCD binary step set, next to the cost of
// moving the same bytes with shell tools. make_input writes the step files once per process
// through Out, and set_params or param_file points the program at them. The reader and writer
// benchmarks work on the global mesh state directly, while the conversion goes through
// run_moxi_filter. The last benchmark copies what the conversion left behind, so the order of
// registration matters.
constexpr int kCells = 126;  // per axis
constexpr int kNodes = kCells + 1;
constexpr int kSteps = 3;

std::string bench_dir() { return bench_scratch_dir("moxi_ucdbin_bench"); }

// Buffered binary writer that owns its file. Bytes collect in memory and go out once they exceed 8
// MiB, and the destructor writes the rest and closes the file. If the file could not be opened,
// ok() is false and flush drops the data.
class Out {
 public:
  explicit Out(const std::string& path) : fp_(std::fopen(path.c_str(), "wb")) {}
  ~Out() {
    flush();
    if (fp_) std::fclose(fp_);
  }
  bool ok() const { return fp_ != nullptr; }
  void raw(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    buf_.insert(buf_.end(), c, c + n);
    if (buf_.size() > (size_t(8) << 20)) flush();
  }
  void i32(int32_t v) { raw(&v, 4); }
  void f32(float v) { raw(&v, 4); }
  // Writes a field of exactly n bytes, padded with blanks and without a terminator: "K" in a field
  // of 16 is followed by 15 blanks. Longer text is cut at n.
  void text(const char* s, size_t n) {
    std::vector<char> f(n, ' ');
    std::memcpy(f.data(), s, std::min(n, std::strlen(s)));
    raw(f.data(), n);
  }
  void flush() {
    if (fp_ && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), fp_);
    // Cleared even when there is no file, so the buffer does not keep growing.
    buf_.clear();
  }

 private:
  FILE* fp_;
  std::vector<char> buf_;
};

// Writes step files 1 to 3 in <dir>/in: the geometry in step 1 only, no
// record markers, one record per node.
long long make_input() {
  static long long bytes = [] {
    const std::string in = bench_dir() + "/in";
    // fopen does not create folders, so the input folder has to exist before the first step file
    // is opened.
    std::system(("mkdir -p '" + in + "'").c_str());
    long long total = 0;
    // 127^3 = 2,048,383 nodes and 126^3 = 2,000,376 hexahedra.
    const int nn = kNodes * kNodes * kNodes, ne = kCells * kCells * kCells;
    for (int s = 1; s <= kSteps; ++s) {
      char name[64];
      // The name has to fit in_prefix and in_suffix in set_params and param_file: step 1 becomes
      // case00001.inp.
      std::snprintf(name, sizeof name, "/case%05d.inp", s);
      {
        // The inner block ends o's life before the file is opened again below; otherwise buffered
        // bytes would be missing from the measured size.
        Out o(in + name);
        if (!o.ok()) return 0LL;
        o.raw("AVS UCD", 7);
        o.f32(1.0f);
        o.text("benchmark", 70);
        o.i32(s);
        o.f32(float(s));
        if (s == 1) {
          o.i32(nn);
          o.i32(1);
          // id counts from 1 with i fastest, the same numbering the connections below compute.
          for (int k = 0, id = 1; k < kNodes; ++k)
            for (int j = 0; j < kNodes; ++j)
              for (int i = 0; i < kNodes; ++i, ++id) {
                o.i32(id);
                o.f32(float(i));
                o.f32(float(j));
                o.f32(float(k));
              }
          o.i32(ne);
          // Element data is stored array by array: all numbers, then a value from 0 to 6 for each
          // element, then one type byte each. The type 7 used here is also the one passed to
          // write_ucdbin.
          for (int e = 1; e <= ne; ++e) o.i32(e);
          for (int e = 0; e < ne; ++e) o.i32(e % 7);
          std::vector<char> types(size_t(ne), 7);
          o.raw(types.data(), types.size());
          const int p = kNodes * kNodes;
          for (int k = 0; k < kCells; ++k)
            for (int j = 0; j < kCells; ++j)
              for (int i = 0; i < kCells; ++i) {
                // f is the cell's lowest corner; the next node along i is 1 further, along j 127
                // and along k 16,129. The first cell gets 1, 2, 129, 128, then 16130, 16131,
                // 16258, 16257.
                const int f = 1 + i + kNodes * j + p * k;
                const int32_t c[8] = {f,     f + 1,     f + 1 + kNodes,     f + kNodes,
                                      f + p, f + p + 1, f + p + 1 + kNodes, f + p + kNodes};
                o.raw(c, sizeof c);
              }
        }
        o.i32(2);
        o.i32(1);
        o.text("temperature", 16);
        o.text("K", 16);
        o.i32(1);
        o.i32(0);
        o.f32(0.0f);
        o.text("velocity", 16);
        o.text("m/s", 16);
        o.i32(3);
        o.i32(0);
        o.f32(0.0f);
        for (int j = 0; j < nn; ++j) {
          // One record per node: the scalar, then the three vector components. The step is added
          // to the scalar only, so the velocity is the same in all steps. At 16 bytes per node, a
          // step holds 32,774,128 bytes of values.
          const float v[4] = {float(j % 1000) + s, float(j % 13), float(j % 17), float(j % 19)};
          o.raw(v, sizeof v);
        }
        o.i32(0);
      }
      FILE* fp = std::fopen((in + name).c_str(), "rb");
      if (fp) {
        std::fseek(fp, 0, SEEK_END);
        total += std::ftell(fp);
        std::fclose(fp);
      }
    }
    return total;
  }();
  return bytes;
}

// Starts from a fresh PARAM, so nothing set by an earlier benchmark carries over, such as the
// end_step of 1 in the writer benchmark.
void set_params() {
  Fparam = PARAM{};
  Fparam.in_dir = bench_dir() + "/in";
  Fparam.in_prefix = "case";
  Fparam.in_suffix = ".inp";
  Fparam.start_step = 1;
  Fparam.end_step = kSteps;
}

// The peak covers the whole process so far and never falls, so later benchmarks report at least
// the figure of earlier ones.
long peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// The readers alone: geometry, then every step's values.
void BM_ReadUcdbinSteps(benchmark::State& state) {
  const long long bytes = make_input();
  if (bytes == 0) {
    state.SkipWithError("could not write the input");
    return;
  }
  double geom_s = 0, steps_s = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    set_params();
    init_state();
    // Cleared before each geometry read, so every iteration starts with zeros here.
    for (int& t : m_types) t = 0;
    const auto t0 = clock::now();
    const int rc = read_ucdbin_geom();
    const auto t1 = clock::now();
    geom_s += std::chrono::duration<double>(t1 - t0).count();
    if (rc != 0) {
      state.SkipWithError("read_ucdbin_geom failed");
      break;
    }
    m_nsteps = kSteps;
    // Sized only after the geometry read, because the node count must be known first. The arrays
    // below have one entry per step and component.
    m_values.assign(size_t(m_nnodes) * size_t(m_nkinds), 0.0f);
    m_value_min.assign(size_t(kSteps * m_nkinds), 0.0f);
    m_value_max.assign(size_t(kSteps * m_nkinds), 0.0f);
    mt_nullflag.assign(size_t(kSteps * m_nkinds), 0);
    mt_nulldata.assign(size_t(kSteps * m_nkinds), 0.0f);
    // A second start time keeps the allocations above out of both geom_ms and steps_ms; the
    // benchmark's own time still includes them.
    const auto t2 = clock::now();
    for (int s = 1; s <= kSteps; ++s)
      if (read_ucdbin_data(s) != 0) state.SkipWithError("read_ucdbin_data failed");
    steps_s += std::chrono::duration<double>(clock::now() - t2).count();
    benchmark::DoNotOptimize(m_values.data());
    // Released inside the loop, so each iteration allocates and reads from an empty state.
    release_state();
    init_state();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["input_MB"] = double(bytes) / 1e6;
  // The sums cover all iterations, so they are divided by the count to give milliseconds per pass.
  state.counters["geom_ms"] = 1e3 * geom_s / double(state.iterations());
  state.counters["steps_ms"] = 1e3 * steps_s / double(state.iterations());
  state.counters["peak_rss_MB"] = double(peak_rss_mb());
  state.counters["threads"] = double(parallel_workers());
}
BENCHMARK(BM_ReadUcdbinSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

// The per-type writer on the whole set as one type: every node and
// hexahedron of step 1 written as one UCD binary file.
void BM_WriteUcdbinType(benchmark::State& state) {
  make_input();
  set_params();
  init_state();
  for (int& t : m_types) t = 0;
  if (read_ucdbin_geom() != 0) {
    state.SkipWithError("read_ucdbin_geom failed");
    return;
  }
  // Only step 1 is loaded and written, so the arrays below need room for a single step.
  m_nsteps = 1;
  Fparam.end_step = 1;
  m_values.assign(size_t(m_nnodes) * size_t(m_nkinds), 0.0f);
  m_value_min.assign(size_t(m_nkinds), 0.0f);
  m_value_max.assign(size_t(m_nkinds), 0.0f);
  mt_nullflag.assign(size_t(m_nkinds), 0);
  mt_nulldata.assign(size_t(m_nkinds), 0.0f);
  if (read_ucdbin_data(1) != 0) {
    state.SkipWithError("read_ucdbin_data failed");
    return;
  }
  m_subvolume_nodes.resize(size_t(m_nnodes));
  m_nodes_trans.resize(size_t(m_nnodes));
  // Treats the whole mesh as one sub-volume: the list names every node by its index from 0, and
  // the translation gives its number from 1 in the written file, so node 0 becomes 1.
  for (int j = 0; j < m_nnodes; ++j) {
    m_subvolume_nodes[size_t(j)] = j;
    m_nodes_trans[size_t(j)] = j + 1;
  }
  Fparam.out_dir = bench_dir();
  Fparam.out_prefix = "split";
  // Must match the name the writer builds, or the size below stays 0 and the throughput is
  // reported as 0.
  const std::string written = bench_dir() + "/07-split00001.inp";
  long long bytes = 0;
  for (auto _ : state) {
    if (write_ucdbin(1, 7, m_nelements, m_nnodes, 0) != 0) {
      state.SkipWithError("write_ucdbin failed");
      break;
    }
  }
  // Each iteration writes the same file name, so one size measured after the loop serves for all
  // of them.
  if (FILE* fp = std::fopen(written.c_str(), "rb")) {
    std::fseek(fp, 0, SEEK_END);
    bytes = std::ftell(fp);
    std::fclose(fp);
  }
  std::remove(written.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["file_MB"] = double(bytes) / 1e6;
  release_state();
  init_state();
}
BENCHMARK(BM_WriteUcdbinType)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes the settings as a text file, since run_moxi_filter is given a path. Three layers give 8^3
// = 512 sub-volumes, and the prefix res leads to the res.mxv that BM_FloorCopyOutput looks for.
std::string param_file() {
  const std::string p = bench_dir() + "/p.txt";
  FILE* fp = std::fopen(p.c_str(), "w");
  if (fp) {
    std::fprintf(fp, "in_dir=%s/in\nin_prefix=case\nin_suffix=.inp\nout_dir=%s/out\nout_prefix=res\n",
                 bench_dir().c_str(), bench_dir().c_str());
    std::fprintf(fp, "start_step=1\nend_step=%d\nn_layer=3\nfile_type=0\n", kSteps);
    std::fclose(fp);
  }
  return p;
}

// The whole program on the set: geometry, 512 sub-volumes, three steps.
void BM_ConvertUcdbinSet(benchmark::State& state) {
  const long long bytes = make_input();
  const std::string p = param_file();
  const std::string out = bench_dir() + "/out";
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied before each run with the clock paused. The output of the last run stays in place for
    // the copy benchmark.
    reset_dir(out);
    state.ResumeTiming();
    if (run_moxi_filter(p) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["peak_rss_MB"] = double(peak_rss_mb());
}
BENCHMARK(BM_ConvertUcdbinSet)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor, first half: the input read by cat.
void BM_FloorCatInput(benchmark::State& state) {
  make_input();
  // The folder is quoted but the pattern is not, so the shell still expands *.inp.
  const std::string cmd = "cat '" + bench_dir() + "/in/'*.inp > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
}
// The work is done in a child process, so the wall time is the figure to read; the CPU time covers
// this process only.
BENCHMARK(BM_FloorCatInput)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor, second half: the output of one conversion copied by cp -r.
void BM_FloorCopyOutput(benchmark::State& state) {
  const std::string out = bench_dir() + "/out", copy = bench_dir() + "/out_copy";
  // Needs the output of BM_ConvertUcdbinSet, which is registered earlier; if a filter leaves that
  // one out, this benchmark is skipped with a message.
  if (std::system(("test -f '" + out + "/res.mxv'").c_str()) != 0) {
    state.SkipWithError("no conversion output to copy");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The old copy has to go first: with the target present, cp -r would put the folder inside it
    // as out_copy/out.
    std::system(("rm -rf '" + copy + "'").c_str());
    state.ResumeTiming();
    if (std::system(("cp -r '" + out + "' '" + copy + "'").c_str()) != 0) state.SkipWithError("cp failed");
  }
}
BENCHMARK(BM_FloorCopyOutput)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
