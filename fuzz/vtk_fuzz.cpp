// VTK legacy input, converted end to end. The legacy parser itself belongs
// to the VTK library; this harness exercises the checks and conversions
// the program adds on top of it. It builds one or two well-formed ASCII
// legacy files from the fuzz input: the data set kind, dimensions, point
// and cell counts, cell types, point ids and data arrays are all chosen by
// the input, and may disagree with each other the way a faulty writer's
// files do, while every list holds as many numbers as its own header says.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>

#include "fuzz_common.h"

namespace {

void add_number(std::string& out, double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.7g ", v);
  out += text;
}

float small_float(FuzzedDataProvider& in) { return static_cast<float>(in.ConsumeIntegralInRange<int>(-40, 40)) / 4.f; }

// Data arrays of one attribute section holding `n` tuples.
void add_arrays(FuzzedDataProvider& in, std::string& out, const char* section, long n) {
  // Mostly the right count; now and then one the library refuses.
  const long declared = in.ConsumeProbability<float>() < 0.9f ? n : in.ConsumeIntegralInRange<long>(0, n + 2);
  out += std::string(section) + " " + std::to_string(declared) + "\n";
  const int arrays = in.ConsumeIntegralInRange(1, 3);
  for (int a = 0; a < arrays; ++a) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const int q = in.ConsumeIntegralInRange(1, 4);
        out += "SCALARS s" + std::to_string(a) + " float " + std::to_string(q) + "\nLOOKUP_TABLE default\n";
        for (long i = 0; i < declared * q; ++i) add_number(out, small_float(in));
        break;
      }
      case 1:
        out += "VECTORS v" + std::to_string(a) + " double\n";
        for (long i = 0; i < declared * 3; ++i) add_number(out, small_float(in));
        break;
      case 2: {
        const int q = in.ConsumeIntegralInRange(1, 3);
        const int type = in.ConsumeIntegralInRange(0, 2);
        static const char* const names[] = {"int", "float", "unsigned_char"};
        out +=
            "SCALARS i" + std::to_string(a) + " " + names[type] + " " + std::to_string(q) + "\nLOOKUP_TABLE default\n";
        for (long i = 0; i < declared * q; ++i) add_number(out, in.ConsumeIntegralInRange(0, 200));
        break;
      }
      default: {
        const long tuples = in.ConsumeBool() ? declared : in.ConsumeIntegralInRange<long>(0, declared + 2);
        const int q = in.ConsumeIntegralInRange(1, 3);
        out += "FIELD FieldData 1\nf" + std::to_string(a) + " " + std::to_string(q) + " " + std::to_string(tuples) +
               " float\n";
        for (long i = 0; i < tuples * q; ++i) add_number(out, small_float(in));
        break;
      }
    }
    out += "\n";
  }
}

void add_points(FuzzedDataProvider& in, std::string& out, long np) {
  out += "POINTS " + std::to_string(np) + " float\n";
  for (long i = 0; i < np * 3; ++i) add_number(out, small_float(in));
  out += "\n";
}

// A cell list: `nc` cells of point ids, some of which may name no point.
void add_cells(FuzzedDataProvider& in, std::string& out, const char* keyword, long nc, long np,
               std::vector<int>* sizes) {
  std::string body;
  long total = 0;
  for (long c = 0; c < nc; ++c) {
    const int k = in.ConsumeIntegralInRange(0, 9);
    if (sizes) sizes->push_back(k);
    body += std::to_string(k) + " ";
    for (int j = 0; j < k; ++j) {
      long id = in.ConsumeIntegralInRange<long>(0, np > 0 ? np - 1 : 0);
      if (in.ConsumeProbability<float>() < 0.02f) id = in.ConsumeIntegralInRange<long>(-2, np + 2);
      body += std::to_string(id) + " ";
    }
    total += k + 1;
    body += "\n";
  }
  out += std::string(keyword) + " " + std::to_string(nc) + " " + std::to_string(total) + "\n" + body;
}

std::string build_file(FuzzedDataProvider& in) {
  static const char* const kinds[] = {"STRUCTURED_POINTS", "RECTILINEAR_GRID", "STRUCTURED_GRID", "POLYDATA",
                                      "UNSTRUCTURED_GRID"};
  const int kind = in.ConsumeIntegralInRange(0, 4);
  std::string out = "# vtk DataFile Version 3.0\nfuzz\nASCII\nDATASET " + std::string(kinds[kind]) + "\n";
  long npoints = 0, ncells = 0;
  if (kind <= 2) {
    int d[3];
    for (int& v : d) v = in.ConsumeIntegralInRange(0, 5);
    out += "DIMENSIONS " + std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]) + "\n";
    npoints = long(d[0]) * d[1] * d[2];
    ncells = 1;
    for (int v : d) ncells *= v > 1 ? v - 1 : 1;
    if (kind == 0) {
      out += "ORIGIN 0 0 0\nSPACING ";
      for (int a = 0; a < 3; ++a) add_number(out, in.ConsumeBool() ? 1.0 : small_float(in));
      out += "\n";
    } else if (kind == 1) {
      static const char* const axes[] = {"X_COORDINATES", "Y_COORDINATES", "Z_COORDINATES"};
      for (int a = 0; a < 3; ++a) {
        const int n = in.ConsumeBool() ? d[a] : in.ConsumeIntegralInRange(0, 6);
        out += std::string(axes[a]) + " " + std::to_string(n) + " float\n";
        for (int i = 0; i < n; ++i) add_number(out, in.ConsumeBool() ? i : small_float(in));
        out += "\n";
      }
    } else {
      const long np = in.ConsumeProbability<float>() < 0.8f ? npoints : in.ConsumeIntegralInRange<long>(0, npoints + 2);
      add_points(in, out, np);
    }
  } else {
    npoints = in.ConsumeIntegralInRange<long>(0, 12);
    add_points(in, out, npoints);
    ncells = in.ConsumeIntegralInRange<long>(0, 8);
    if (kind == 3) {
      static const char* const lists[] = {"VERTICES", "LINES", "POLYGONS", "TRIANGLE_STRIPS"};
      add_cells(in, out, lists[in.ConsumeIntegralInRange(0, 3)], ncells, npoints, nullptr);
    } else {
      std::vector<int> sizes;
      add_cells(in, out, "CELLS", ncells, npoints, &sizes);
      out += "CELL_TYPES " + std::to_string(ncells) + "\n";
      static const int common[] = {1, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14};
      for (long c = 0; c < ncells; ++c) {
        int t = in.ConsumeBool() ? common[in.ConsumeIntegralInRange(0, 10)] : in.ConsumeIntegralInRange(0, 30);
        out += std::to_string(t) + "\n";
      }
    }
  }
  if (in.ConsumeBool()) add_arrays(in, out, "POINT_DATA", npoints);
  if (in.ConsumeBool()) add_arrays(in, out, "CELL_DATA", ncells);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  moxi_fuzz::clean_work_dir();
  const moxi_fuzz::RunOptions o = moxi_fuzz::options_from_byte(data[0]);
  const bool two_steps = (data[0] >> 5) & 1;
  FuzzedDataProvider in(data + 1, size - 1);
  std::string params = moxi_fuzz::dir_lines() + "out_prefix=o\n" + moxi_fuzz::option_lines(o);
  if (two_steps) {
    moxi_fuzz::write_input("flow_000003.vtk", build_file(in));
    moxi_fuzz::write_input("flow_000004.vtk", build_file(in));
    params += "vtk_in_prefix=flow_\nvtk_in_suffix=vtk\nstart_step=3\nend_step=4\n";
  } else {
    moxi_fuzz::write_input("a.vtk", build_file(in));
    params += "vtk_file=a.vtk\n";
  }
  moxi_fuzz::run_program_on(params);
  return 0;
}
