// VTK legacy input: a generated binary unstructured grid of 100^3 (1M)
// hexahedra on 101^3 points, with a point scalar, a point vector and a cell
// scalar. Compared: VTK's own read of the file, this program's VTK readers
// (open, type scan, corner mesh, bounds, one step of values with the cell
// scalar averaged onto the points), and the whole conversion (8^3
// sub-volumes, file type 0, one step).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vtkDataSetReader.h>
#include <vtkNew.h>
#include <vtkUnstructuredGrid.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/filter_param.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_unstructured.h"
#include "state/mesh_state.h"

namespace {

// Every count and index in the generated file follows from this one number, so changing it resizes
// the grid consistently. The cell check in BM_VtkLibraryRead follows it too.
constexpr int kCells = 100;  // per axis
// N cells in a row have N + 1 corners, so 100 cells need 101 points per axis, 1,030,301 in the
// whole grid.
constexpr int kPoints = kCells + 1;

std::string bench_dir() { return bench_scratch_dir("moxi_vtk_bench"); }

// Buffered writer of the legacy format's big-endian binary values.
class Out {
 public:
  // A failed open leaves fp_ null. Writes are then dropped at each flush, so the caller has to ask
  // ok().
  explicit Out(const std::string& path) : fp_(std::fopen(path.c_str(), "wb")) {}
  // The last buffered bytes reach the file only here, so the file is complete once the object has
  // gone out of scope.
  ~Out() {
    flush();
    if (fp_) std::fclose(fp_);
  }
  bool ok() const { return fp_ != nullptr; }
  void text(const std::string& s) { raw(s.data(), s.size()); }
  // The bits are copied out and byte-swapped, which gives big-endian output on a little-endian
  // host: 8 is written as the bytes 00 00 00 08.
  void i32(int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    raw(&u, 4);
  }
  void f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    raw(&u, 4);
  }

 private:
  // Values gather in memory and go out once more than 8 MiB is waiting, which spares one fwrite
  // call for each of the millions of numbers.
  void raw(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    buf_.insert(buf_.end(), c, c + n);
    if (buf_.size() > (size_t(8) << 20)) flush();
  }
  void flush() {
    if (fp_ && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), fp_);
    buf_.clear();
  }
  FILE* fp_;
  std::vector<char> buf_;
};

std::string input_file() { return bench_dir() + "/grid.vtk"; }

// The static initializer writes the file on the first call in the process; later calls return the
// remembered size, about 72.8 MB. A result of 0 means that the file could not be opened.
long long make_input() {
  static long long bytes = [] {
    const long long np = 1LL * kPoints * kPoints * kPoints, nc = 1LL * kCells * kCells * kCells;
    {
      // The inner block ends the writer's life before the file is reopened below. Without it the
      // measured size would miss what is still in the buffer.
      Out o(input_file());
      if (!o.ok()) return 0LL;
      o.text("# vtk DataFile Version 4.2\nbenchmark grid of hexahedra\nBINARY\nDATASET UNSTRUCTURED_GRID\n");
      o.text("POINTS " + std::to_string(np) + " float\n");
      for (int k = 0; k < kPoints; ++k)
        for (int j = 0; j < kPoints; ++j)
          for (int i = 0; i < kPoints; ++i) {
            // i runs fastest, then j, then k, so point (i, j, k) gets the index i + 101 j + 10201
            // k. The cell corners below are computed from this order.
            o.f32(0.01f * i);
            o.f32(0.02f * j);
            o.f32(0.03f * k);
          }
      // The second number counts all integers of the section: each cell has its corner count and
      // eight point indices, so 9 x 1,000,000.
      o.text("\nCELLS " + std::to_string(nc) + " " + std::to_string(nc * 9) + "\n");
      const int p = kPoints * kPoints;
      for (int k = 0; k < kCells; ++k)
        for (int j = 0; j < kCells; ++j)
          for (int i = 0; i < kCells; ++i) {
            // f is the cell's lowest corner. The list goes round the lower face and then round the
            // upper one, as VTK orders a hexahedron: the first cell gets 0, 1, 102, 101, 10201,
            // 10202, 10303, 10302.
            const int f = i + kPoints * j + p * k;
            o.i32(8);
            for (int v :
                 {f, f + 1, f + 1 + kPoints, f + kPoints, f + p, f + p + 1, f + p + 1 + kPoints, f + p + kPoints})
              o.i32(v);
          }
      o.text("\nCELL_TYPES " + std::to_string(nc) + "\n");
      // 12 is VTK's type number for a hexahedron; the section needs one entry per cell.
      for (long long c = 0; c < nc; ++c) o.i32(12);
      o.text("\nCELL_DATA " + std::to_string(nc) + "\nSCALARS pressure float 1\nLOOKUP_TABLE default\n");
      for (long long c = 0; c < nc; ++c) o.f32(float(c % 977));
      o.text("\nPOINT_DATA " + std::to_string(np) + "\nSCALARS temperature float 1\nLOOKUP_TABLE default\n");
      for (long long n = 0; n < np; ++n) o.f32(float(n % 1000));
      o.text("\nVECTORS velocity float\n");
      for (long long n = 0; n < np; ++n) {
        o.f32(float(n % 13));
        o.f32(float(n % 17));
        o.f32(float(n % 19));
      }
      o.text("\n");
    }
    FILE* fp = std::fopen(input_file().c_str(), "rb");
    if (!fp) return 0LL;
    std::fseek(fp, 0, SEEK_END);
    long long total = std::ftell(fp);
    std::fclose(fp);
    return total;
  }();
  return bytes;
}

// ru_maxrss is in kilobytes on Linux, hence the division. It is the highest value since the
// process started and never falls, so it also covers benchmarks that ran earlier.
long peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// VTK's own read of the file, with every array.
void BM_VtkLibraryRead(benchmark::State& state) {
  // Called before the timed loop, so that generating the file does not count as reading time.
  const long long bytes = make_input();
  if (bytes == 0) {
    state.SkipWithError("could not write the input");
    return;
  }
  for (auto _ : state) {
    // A new reader each time, because Update() on a reader that is already up to date would not
    // read the file again.
    vtkNew<vtkDataSetReader> reader;
    reader->SetFileName(input_file().c_str());
    reader->ReadAllVectorsOn();
    reader->ReadAllScalarsOn();
    reader->ReadAllFieldsOn();
    reader->Update();
    // The cell count serves as the test of success, as Update() is not asked for a status.
    if (reader->GetOutput()->GetNumberOfCells() != 1LL * kCells * kCells * kCells)
      state.SkipWithError("VTK did not read the cells");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["input_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_VtkLibraryRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// The program's VTK readers: everything the driver asks of them for one
// pass and one step.
void BM_VtkReaders(benchmark::State& state) {
  const long long bytes = make_input();
  for (auto _ : state) {
    // The parameters are process-wide and no parameter file is read here, so each iteration sets
    // the fields it needs on a fresh PARAM.
    Fparam = PARAM{};
    Fparam.input_format = InputKind::VTK;
    Fparam.in_dir = bench_dir();
    Fparam.field_file = "grid.vtk";
    init_state();
    for (int& t : m_types) t = 0;
    m_type_nnodes = vtk_type_nnodes;
    // The calls run from left to right and the first nonzero result stops the chain, so no step
    // works on a dataset that an earlier one failed to prepare.
    if (vtk_open_dataset() != 0 || vtk_scan_cell_types() != 0 || vtk_read_unstructured(0, 12) != 0 ||
        vtk_unstructured_bounds() != 0 || vtk_unstructured_connect(12) != 0) {
      state.SkipWithError("geometry failed");
      break;
    }
    m_nsteps = 1;
    // These arrays are sized from m_nkinds and m_nnodes, so they can only be set up after the
    // geometry calls. m_values has one float per node and value kind.
    m_value_min.assign(size_t(m_nkinds), 0.0f);
    m_value_max.assign(size_t(m_nkinds), 0.0f);
    m_values.assign(size_t(m_nnodes) * size_t(m_nkinds), 0.0f);
    // The cell range is read a second time ahead of the values, so each iteration's time includes
    // that read twice.
    if (vtk_read_unstructured(0, 12) != 0 || vtk_unstructured_values(7) != 0) state.SkipWithError("values failed");
    benchmark::DoNotOptimize(m_values.data());
    // Closing the dataset and resetting the state makes the next iteration open and scan the file
    // anew.
    vtk_close_dataset();
    release_state();
    init_state();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["peak_rss_MB"] = double(peak_rss_mb());
}
BENCHMARK(BM_VtkReaders)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes the parameters for the whole conversion and returns the path, whether or not the file
// could be opened. n_layer=3 gives the 8 x 8 x 8 = 512 sub-volumes.
std::string param_file() {
  const std::string p = bench_dir() + "/p.txt";
  FILE* fp = std::fopen(p.c_str(), "w");
  if (fp) {
    std::fprintf(fp, "in_dir=%s\nvtk_file=grid.vtk\nout_dir=%s/out\nout_prefix=res\n", bench_dir().c_str(),
                 bench_dir().c_str());
    std::fprintf(fp, "start_step=0\nend_step=0\nn_layer=3\nfile_type=0\n");
    std::fclose(fp);
  }
  return p;
}

// The whole program: 1M hexahedra into 512 sub-volumes, one step.
void BM_ConvertVtkGrid(benchmark::State& state) {
  const long long bytes = make_input();
  const std::string p = param_file();
  const std::string out = bench_dir() + "/out";
  for (auto _ : state) {
    // Emptying the output folder is kept out of the measured time.
    state.PauseTiming();
    reset_dir(out);
    state.ResumeTiming();
    if (run_moxi_filter(p) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
    vtk_close_dataset();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["peak_rss_MB"] = double(peak_rss_mb());
}
BENCHMARK(BM_ConvertVtkGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
