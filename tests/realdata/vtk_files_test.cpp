// VTK legacy files of all five kinds from a public data collection,
// converted through the executable. What is expected comes from VTK itself:
// the test reads each file with vtkDataSetReader and takes the points,
// cells, cell types and data arrays from there. Structured kinds give one
// set of hexahedra over all points; polygonal data and unstructured grids
// give one set per element type whose nodes are the corners of its cells.
// Each set's totals, extent and value ranges are checked, and its elements
// are compared one by one with VTK's cells: corner coordinates, point data
// and cell data averaged over the cells around each corner's point.
#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDataSetReader.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkRectilinearGrid.h>
#include <vtkStructuredGrid.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "real_files.h"

using namespace moxi_test;
using namespace moxi_real;

namespace {

// UCD element type of the VTK cell types the converter takes.
int ucd_type(int vtk_type) {
  static const std::map<int, int> codes = {{1, 0}, {3, 1}, {5, 2}, {9, 3}, {10, 4}, {12, 7}, {13, 6}, {14, 5}};
  auto it = codes.find(vtk_type);
  return it == codes.end() ? -1 : it->second;
}

bool refused(int vtk_type) { return vtk_type == 2 || vtk_type == 4 || vtk_type == 6 || vtk_type == 7 || vtk_type > 15; }

// Everything the test needs of one file, as VTK reads it.
struct VtkFacts {
  bool read = false;
  bool structured = false;
  long long points = 0, cells = 0;
  int kinds = 0;
  int first_refused = -1;               // VTK type of the first refused cell
  std::map<int, long long> cells_of;    // UCD type -> cells
  std::map<int, long long> corners_of;  // UCD type -> corner count
  // Per UCD type (or -1 for a structured set): value ranges of the point
  // data components over the points that the set holds.
  std::map<int, std::vector<float>> lo, hi;
  // Per set: the box of the points it holds (minimum x, y, z, maximum x, y, z).
  std::map<int, std::vector<float>> box;
  // Per set: its cells, as corner coordinates followed by the values of
  // each corner (the first `compared_kinds` kinds: the point data, then,
  // when every array can be compared, the cell data averaged over the cells
  // around the corner's point).
  std::map<int, CellTable> cell_lists;
  int point_kinds = 0;
  int compared_kinds = 0;
};

// Corner coordinates of a cell, then the values of each corner: its point
// data and its `cell_kinds` averaged cell values from `averaged`.
std::vector<float> cell_of(vtkDataSet* data, const std::vector<vtkIdType>& corners, int point_arrays,
                           const std::vector<float>& averaged, int cell_kinds) {
  std::vector<float> cell;
  for (vtkIdType p : corners) {
    double x[3];
    data->GetPoint(p, x);
    cell.insert(cell.end(), {float(x[0]), float(x[1]), float(x[2])});
  }
  vtkPointData* pd = data->GetPointData();
  for (vtkIdType p : corners) {
    for (int a = 0; a < point_arrays; ++a)
      for (int c = 0; c < pd->GetArray(a)->GetNumberOfComponents(); ++c)
        cell.push_back(static_cast<float>(pd->GetArray(a)->GetComponent(p, c)));
    for (int k = 0; k < cell_kinds; ++k) cell.push_back(averaged[p * cell_kinds + k]);
  }
  return cell;
}

// Per point, every cell data component averaged over the cells that use the
// point (0 where none does).
std::vector<float> cell_averages(vtkDataSet* data, int cell_kinds) {
  vtkCellData* cd = data->GetCellData();
  const vtkIdType points = data->GetNumberOfPoints();
  std::vector<float> out(points * cell_kinds, 0.0f);
  vtkNew<vtkIdList> around;
  std::vector<double> sum(cell_kinds);
  for (vtkIdType p = 0; p < points; ++p) {
    data->GetPointCells(p, around);
    const vtkIdType n = around->GetNumberOfIds();
    if (n == 0) continue;
    std::fill(sum.begin(), sum.end(), 0.0);
    for (vtkIdType i = 0; i < n; ++i) {
      int k = 0;
      for (int a = 0; a < cd->GetNumberOfArrays(); ++a)
        for (int c = 0; c < cd->GetArray(a)->GetNumberOfComponents(); ++c)
          sum[k++] += cd->GetArray(a)->GetComponent(around->GetId(i), c);
    }
    for (int k = 0; k < cell_kinds; ++k) out[p * cell_kinds + k] = static_cast<float>(sum[k] / n);
  }
  return out;
}

VtkFacts facts_of(const std::string& path, bool with_cells = true) {
  VtkFacts f;
  vtkNew<vtkDataSetReader> reader;
  reader->SetFileName(path.c_str());
  reader->ReadAllScalarsOn();
  reader->ReadAllVectorsOn();
  reader->ReadAllFieldsOn();
  reader->Update();
  vtkDataSet* data = reader->GetOutput();
  if (!data) return f;
  f.read = true;
  const int kind = data->GetDataObjectType();
  f.structured = kind == VTK_STRUCTURED_POINTS || kind == VTK_IMAGE_DATA || kind == VTK_RECTILINEAR_GRID ||
                 kind == VTK_STRUCTURED_GRID;
  f.points = data->GetNumberOfPoints();
  f.cells = data->GetNumberOfCells();
  vtkPointData* pd = data->GetPointData();
  vtkCellData* cd = data->GetCellData();
  for (int a = 0; a < pd->GetNumberOfArrays(); ++a)
    if (!f.structured || pd->GetArray(a)->GetNumberOfTuples() == f.points)
      f.kinds += pd->GetArray(a)->GetNumberOfComponents();
  for (int a = 0; a < cd->GetNumberOfArrays(); ++a)
    if (!f.structured || cd->GetArray(a)->GetNumberOfTuples() == f.cells)
      f.kinds += cd->GetArray(a)->GetNumberOfComponents();

  int point_arrays = 0;
  while (point_arrays < pd->GetNumberOfArrays() && pd->GetArray(point_arrays)->GetNumberOfTuples() == f.points) {
    f.point_kinds += pd->GetArray(point_arrays)->GetNumberOfComponents();
    ++point_arrays;
  }
  // The averaged cell data take the slots after the point data when every
  // array is used.
  int cell_kinds = 0;
  bool all_used = point_arrays == pd->GetNumberOfArrays();
  for (int a = 0; a < cd->GetNumberOfArrays(); ++a) {
    all_used = all_used && cd->GetArray(a)->GetNumberOfTuples() == f.cells;
    cell_kinds += cd->GetArray(a)->GetNumberOfComponents();
  }
  if (!all_used) cell_kinds = 0;
  f.compared_kinds = f.point_kinds + cell_kinds;
  const std::vector<float> averaged =
      with_cells && cell_kinds > 0 ? cell_averages(data, cell_kinds) : std::vector<float>();

  // The points of each set: all points for a structured grid, the corners
  // of the cells of one type otherwise.
  std::map<int, std::vector<char>> held;
  if (f.structured) {
    held[-1].assign(f.points, 1);
    // Hexahedra over the point grid, i fastest, corners in the order of the
    // bottom face then the top face.
    int d[3] = {0, 0, 0};
    if (auto* g = vtkStructuredGrid::SafeDownCast(data)) g->GetDimensions(d);
    if (auto* g = vtkRectilinearGrid::SafeDownCast(data)) g->GetDimensions(d);
    if (auto* g = vtkImageData::SafeDownCast(data)) g->GetDimensions(d);
    const vtkIdType nx = d[0], p = vtkIdType(d[0]) * d[1];
    for (vtkIdType k = 0; with_cells && k + 1 < d[2]; ++k)
      for (vtkIdType j = 0; j + 1 < d[1]; ++j)
        for (vtkIdType i = 0; i + 1 < d[0]; ++i) {
          const vtkIdType b = i + nx * j + p * k;
          f.cell_lists[-1].add(cell_of(data,
                                       {b, b + 1, b + 1 + nx, b + nx, b + p, b + p + 1, b + p + 1 + nx, b + p + nx},
                                       point_arrays, averaged, cell_kinds));
        }
  } else {
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < f.cells; ++c) {
      const int t = data->GetCellType(c);
      if (refused(t)) {
        if (f.first_refused < 0) f.first_refused = t;
        continue;
      }
      const int u = ucd_type(t);
      if (u < 0) continue;
      data->GetCellPoints(c, ids);
      if (with_cells)
        f.cell_lists[u].add(
            cell_of(data, std::vector<vtkIdType>(ids->begin(), ids->end()), point_arrays, averaged, cell_kinds));
      f.cells_of[u] += 1;
      f.corners_of[u] += ids->GetNumberOfIds();
      std::vector<char>& mark = held[u];
      mark.resize(f.points, 0);
      for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) mark[ids->GetId(k)] = 1;
    }
  }
  for (auto& [set, mark] : held) {
    std::vector<float>& b = f.box[set];
    for (vtkIdType p = 0; p < f.points; ++p) {
      if (!mark[p]) continue;
      double x[3];
      data->GetPoint(p, x);
      if (b.empty()) b = {float(x[0]), float(x[1]), float(x[2]), float(x[0]), float(x[1]), float(x[2])};
      for (int a = 0; a < 3; ++a) {
        b[a] = std::min(b[a], static_cast<float>(x[a]));
        b[3 + a] = std::max(b[3 + a], static_cast<float>(x[a]));
      }
    }
    for (int a = 0; a < pd->GetNumberOfArrays(); ++a) {
      vtkDataArray* arr = pd->GetArray(a);
      if (arr->GetNumberOfTuples() != f.points) break;  // later slots would shift
      for (int c = 0; c < arr->GetNumberOfComponents(); ++c) {
        bool first = true;
        float lo = 0, hi = 0;
        for (vtkIdType p = 0; p < f.points; ++p) {
          if (!mark[p]) continue;
          const float v = static_cast<float>(arr->GetComponent(p, c));
          lo = first ? v : std::min(lo, v);
          hi = first ? v : std::max(hi, v);
          first = false;
        }
        f.lo[set].push_back(lo);
        f.hi[set].push_back(hi);
      }
    }
  }
  return f;
}

struct VtkCase {
  const char* file;
  int n_layer;
  // Compare every element with the input's cells (left out for the two
  // largest grids, to keep their tests quick; their smaller kin compare).
  bool cells;
};

// Test names show the case by its file name.
inline void PrintTo(const VtkCase& c, std::ostream* os) { *os << c.file; }

// Converts `c` in `dir`; mixed files with multi_element_type=1.
RunResult convert_vtk(const TempDir& dir, const VtkCase& c, bool mixed) {
  std::string input = "in_dir=" + realdata_path("vtk") + "\nvtk_file=" + c.file + "\n";
  if (mixed) input += "multi_element_type=1\n";
  return convert(dir, param_text(input, c.n_layer));
}

// The set of UCD type `u` (-1: the set of a structured grid) named `prefix`,
// with everything VTK tells of it.
ExpectedSet set_of(VtkFacts& f, int u, const std::string& prefix) {
  ExpectedSet e;
  e.prefix = prefix;
  e.nodes = u < 0 ? f.points : f.corners_of[u];
  e.elements = u < 0 ? f.cells : f.cells_of[u];
  e.type = u < 0 ? 7 : u;
  e.kinds = f.kinds;
  e.range_min = f.lo[u];
  e.range_max = f.hi[u];
  e.extent = f.box[u];
  e.cells = std::move(f.cell_lists[u]);
  e.compared_kinds = f.compared_kinds;
  return e;
}

// The set of UCD type `u` of a mixed file, with or without the value ranges
// of its point data.
ExpectedSet type_set(VtkFacts& f, int u, bool ranges) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-r", u);
  ExpectedSet e = set_of(f, u, prefix);
  // The sets of a mixed file share the box of the whole data set.
  for (const auto& [set, b] : f.box)
    for (int a = 0; a < 3; ++a) {
      e.extent[a] = std::min(e.extent[a], b[a]);
      e.extent[3 + a] = std::max(e.extent[3 + a], b[3 + a]);
    }
  if (!ranges) {
    e.range_min.clear();
    e.range_max.clear();
  }
  return e;
}

const VtkCase kMixed[] = {{"blow.vtk", 2, true}, {"AngularSector.vtk", 3, true}, {"notch_stress_fixed.vtk", 2, true}};

const VtkCase kSingleSet[] = {
    {"ironProt.vtk", 2, false},     {"carotid.vtk", 3, false},         {"RectGrid2.vtk", 2, true},
    {"office.binary.vtk", 2, true}, {"SampleStructGrid.vtk", 2, true}, {"fran_cut.vtk", 2, true},
    {"plate.vtk", 2, true},
};

std::string case_name(const ::testing::TestParamInfo<VtkCase>& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class VtkSingleSetFiles : public ::testing::TestWithParam<VtkCase> {};
class VtkMixedFiles : public ::testing::TestWithParam<VtkCase> {};

}  // namespace

TEST_P(VtkSingleSetFiles, ConvertWithVtksOwnCounts) {
  const VtkCase& c = GetParam();
  VtkFacts f = facts_of(realdata_path(std::string("vtk/") + c.file), c.cells);
  ASSERT_TRUE(f.read);
  ASSERT_EQ(f.first_refused, -1);
  TempDir dir;
  RunResult r = convert_vtk(dir, c, false);
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(unexpected_errors(dir), "");
  if (f.structured) {
    expect_set(dir, c.n_layer, set_of(f, -1, "r"));
    return;
  }
  ASSERT_EQ(f.cells_of.size(), 1u);
  const int u = f.cells_of.begin()->first;
  expect_set(dir, c.n_layer, set_of(f, u, "r"));
}

INSTANTIATE_TEST_SUITE_P(Files, VtkSingleSetFiles, ::testing::ValuesIn(kSingleSet), case_name);

TEST_P(VtkMixedFiles, GiveOneSetPerTypeWithVtksCounts) {
  const VtkCase& c = GetParam();
  VtkFacts f = facts_of(realdata_path(std::string("vtk/") + c.file));
  ASSERT_TRUE(f.read);
  ASSERT_GT(f.cells_of.size(), 1u);
  TempDir dir;
  RunResult r = convert_vtk(dir, c, true);
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(unexpected_errors(dir), "");
  for (const auto& entry : f.cells_of) expect_totals(dir, c.n_layer, type_set(f, entry.first, false));
}

// Each set of a mixed file records the value ranges of the whole data set's
// arrays (wider than the values of the set when the set holds only part of
// the points); every value of the set lies inside them, so the set reads
// back clean.
TEST_P(VtkMixedFiles, SetsReadBackInsideTheirRecordedRanges) {
  const VtkCase& c = GetParam();
  VtkFacts f = facts_of(realdata_path(std::string("vtk/") + c.file));
  TempDir dir;
  ASSERT_EQ(convert_vtk(dir, c, true).status, 0) << err_of(dir.path());
  EXPECT_EQ(unexpected_errors(dir), "");
  for (const auto& entry : f.cells_of) expect_set(dir, c.n_layer, type_set(f, entry.first, false));
}

INSTANTIATE_TEST_SUITE_P(Files, VtkMixedFiles, ::testing::ValuesIn(kMixed), case_name);

TEST(VtkRealFiles, PolygonAndStripCellsAreRefused) {
  // uGridEx.vtk mixes convertible cells with a polygon and a triangle strip.
  const std::string path = realdata_path("vtk/uGridEx.vtk");
  VtkFacts f = facts_of(path);
  ASSERT_TRUE(f.read);
  ASSERT_GE(f.first_refused, 0);
  TempDir dir;
  RunResult r = convert(dir, param_text("in_dir=" + realdata_path("vtk") + "\nvtk_file=uGridEx.vtk\n", 2));
  EXPECT_EQ(r.status, 1);
  const std::string err = err_of(dir.path());
  EXPECT_NE(err.find("can not convert VTK cell type " + std::to_string(f.first_refused) + " to UCD element type"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("UCD TYPE NOT FOUND"), std::string::npos) << err;
  EXPECT_FALSE(file_exists(dir.file("out/r.mxv")));
}
