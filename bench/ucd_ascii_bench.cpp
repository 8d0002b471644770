// UCD ASCII input on a generated control file of 1M hexahedra (101^3
// nodes, geometry in the first step's block), three steps, each with node data (one scalar, one 3-vector) and
// cell data (one scalar): the readers alone (geometry block and three data
// blocks, cell data averaged onto nodes), and the whole conversion into
// 64 sub-volumes (file_type 2). Throughput is in bytes of input per second
// of wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "driver/filter_convert.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_control.h"
#include "partition/subvolume_lists.h"
#include "state/mesh_state.h"

namespace {

constexpr int kCells = 100;  // cells per axis
constexpr int kNodes = kCells + 1;
constexpr int kSteps = 3;

std::string bench_dir() { return bench_scratch_dir("moxi_ucd_ascii_bench"); }

// Appends numbers the way simulation exporters write them.
struct Out {
  std::string buf;
  FILE* fp;
  void num(long v) {
    char t[24];
    auto r = std::to_chars(t, t + sizeof t, v);
    buf.append(t, r.ptr);
    buf += ' ';
  }
  void real(double v) {
    char t[40];
    auto r = std::to_chars(t, t + sizeof t, v, std::chars_format::scientific, 6);
    buf.append(t, r.ptr);
    buf += ' ';
  }
  void text(const char* s) { buf += s; }
  void end() {
    buf.back() = '\n';
    if (buf.size() > (1 << 20)) flush();
  }
  void flush() {
    std::fwrite(buf.data(), 1, buf.size(), fp);
    buf.clear();
  }
};

long node_no(int i, int j, int k) { return 1 + i + kNodes * (j + static_cast<long>(kNodes) * k); }

// The geometry block, written in step 1's block only.
void write_geometry(Out& o, long nnodes, long ncells) {
  o.num(nnodes);
  o.num(ncells);
  o.end();
  for (int k = 0; k < kNodes; ++k)
    for (int j = 0; j < kNodes; ++j)
      for (int i = 0; i < kNodes; ++i) {
        o.num(node_no(i, j, k));
        o.real(i * 0.01);
        o.real(j * 0.01);
        o.real(k * 0.01);
        o.end();
      }
  long c = 1;
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i, ++c) {
        o.num(c);
        o.num(1);
        o.text("hex ");
        long n[8] = {
            node_no(i, j, k),     node_no(i + 1, j, k),     node_no(i + 1, j + 1, k),     node_no(i, j + 1, k),
            node_no(i, j, k + 1), node_no(i + 1, j, k + 1), node_no(i + 1, j + 1, k + 1), node_no(i, j + 1, k + 1)};
        for (long v : n) o.num(v);
        o.end();
      }
}

long long make_control_file() {
  static long long bytes = [] {
    std::string path = bench_dir() + "/bench.inp";
    Out o{{}, std::fopen(path.c_str(), "wb")};
    if (!o.fp) return 0LL;
    o.text("# generated benchmark data\n3\ndata\n");
    const long nnodes = static_cast<long>(kNodes) * kNodes * kNodes;
    const long ncells = static_cast<long>(kCells) * kCells * kCells;
    for (int s = 1; s <= kSteps; ++s) {
      o.text(("step" + std::to_string(s) + " time " + std::to_string(s) + "\n").c_str());
      if (s == 1) write_geometry(o, nnodes, ncells);
      o.text("4 1\n2 1 3\ntemperature, K\nvelocity, m/s\n");
      for (long n = 1; n <= nnodes; ++n) {
        o.num(n);
        o.real(300.0 + s + (n % 1000) * 0.001);
        o.real((n % 7) * 0.5);
        o.real((n % 11) * -0.25);
        o.real((n % 13) * 0.125);
        o.end();
      }
      o.text("1 1\npressure, Pa\n");
      for (long e = 1; e <= ncells; ++e) {
        o.num(e);
        o.real(1.0e5 + (e % 997) * s);
        o.end();
      }
    }
    o.flush();
    long long n = std::ftell(o.fp);
    std::fclose(o.fp);
    return n;
  }();
  return bytes;
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void set_params() {
  Fparam = PARAM();
  Fparam.in_dir = bench_dir();
  Fparam.out_dir = bench_dir();
  Fparam.ucd_inp = "bench.inp";
  Fparam.out_prefix = "out";
  Fparam.start_step = 1;
  Fparam.end_step = kSteps;
}

// Geometry block and the three data blocks, as the driver positions them.
void BM_UcdAsciiRead1MHex(benchmark::State& state) {
  const long long bytes = make_control_file();
  for (auto _ : state) {
    set_params();
    release_state();
    init_state();
    bool ok = read_ucd_inp_file() == 0 && seek_ucd_ascii_step(1) == 0 && read_ucd_ascii_geom() == 0 &&
              read_ucd_ascii_data(-1) == 0 && rewind_ucd_inp_file() == 0;
    m_values.assign(static_cast<size_t>(m_nnodes) * m_nkinds, 0.0f);
    m_value_min.assign(static_cast<size_t>(kSteps) * m_nkinds, 0.0f);
    m_value_max.assign(static_cast<size_t>(kSteps) * m_nkinds, 0.0f);
    m_elem_in_node_num.assign(m_nnodes, 0);
    m_elem_in_node_addr.assign(m_nnodes, 0);
    ok = ok && set_element_in_node() == 0;
    for (int s = 1; ok && s <= kSteps; ++s)
      ok = seek_ucd_ascii_step(s) == 0 && (s > 1 || skip_ucd_ascii_geom() == 0) && read_ucd_ascii_data(s) == 0;
    if (!ok) {
      state.SkipWithError("read failed (see the error file in the bench directory)");
      break;
    }
    benchmark::DoNotOptimize(m_values.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["input_MB"] = bytes / 1e6;
  state.counters["nodes"] = m_nnodes;
  state.counters["cells"] = m_nelements;
  state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
  close_ucd_inp_file();
  release_state();
  init_state();
}

// The whole conversion: 64 sub-volumes, one coordinate, connection and
// value file per step.
void BM_UcdAsciiConvert1MHex(benchmark::State& state) {
  const long long bytes = make_control_file();
  for (auto _ : state) {
    set_params();
    Fparam.n_layer = 2;
    Fparam.n_layer_given = 1;
    Fparam.file_type = 2;
    m_type_nnodes = ucd_type_nnodes;
    if (filter_convert() != 0) {
      state.SkipWithError("conversion failed (see the error file in the bench directory)");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["input_MB"] = bytes / 1e6;
  state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
}

}  // namespace

// Wall time: the readers work on several threads (MOXI_THREADS sets how many).
BENCHMARK(BM_UcdAsciiRead1MHex)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_UcdAsciiConvert1MHex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
