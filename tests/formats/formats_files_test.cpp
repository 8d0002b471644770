// Real data set files of the formats VTK reads, converted through the
// executable with dataset_file=. Two things are checked for each file:
// - against VTK's own reading of it: the node and element counts of every
//   output set, the extent and the value range of every array, step by step;
// - every step converts to the same bytes as that step written by VTK as a
//   binary legacy file and converted with vtk_file=.
// The test reads each file itself with the VTK reader of its format, takes
// the leaves of the output in block order and appends them.
#include <gtest/gtest.h>
#include <vtkAVSucdReader.h>
#include <vtkAppendFilter.h>
#include <vtkCGNSReader.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkCellTypes.h>
#include <vtkDataObjectTree.h>
#include <vtkDataObjectTreeIterator.h>
#include <vtkDataSetReader.h>
#include <vtkDataSetWriter.h>
#include <vtkDummyController.h>
#include <vtkExodusIIReader.h>
#include <vtkGenericEnSightReader.h>
#include <vtkInformation.h>
#include <vtkNew.h>
#include <vtkOpenFOAMReader.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPolyData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLGenericDataObjectReader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../realdata/real_files.h"

using namespace moxi_test;
using namespace moxi_real;

namespace {

std::string data_path(const std::string& rel) { return source_path("data/real/" + rel); }

bool ends_with(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// UCD element type of the VTK cell types the converter takes.
int ucd_type(int t) {
  static const std::map<int, int> codes = {{1, 0},  {3, 1},  {5, 2},  {8, 3},  {9, 3},
                                           {10, 4}, {11, 7}, {12, 7}, {13, 6}, {14, 5}};
  auto it = codes.find(t);
  return it == codes.end() ? -1 : it->second;
}

// One step of a file as VTK reads it: the parts (files) of the step, or the
// reader and the time value.
struct Steps {
  vtkSmartPointer<vtkAlgorithm> reader;
  std::vector<double> times;                    // reader's time values
  std::vector<std::vector<std::string>> parts;  // collection: files of each step
  int count() const { return !parts.empty() ? static_cast<int>(parts.size()) : std::max<int>(1, times.size()); }
};

vtkSmartPointer<vtkAlgorithm> reader_of(const std::string& path, bool patches = false) {
  if (ends_with(path, ".ex2") || ends_with(path, ".exii")) {
    auto r = vtkSmartPointer<vtkExodusIIReader>::New();
    r->SetFileName(path.c_str());
    r->GenerateObjectIdCellArrayOff();
    r->GenerateGlobalElementIdArrayOff();
    r->GenerateGlobalNodeIdArrayOff();
    r->ApplyDisplacementsOff();
    r->UpdateInformation();
    r->SetAllArrayStatus(vtkExodusIIReader::NODAL, 1);
    r->SetAllArrayStatus(vtkExodusIIReader::ELEM_BLOCK, 1);
    return r;
  }
  if (ends_with(path, ".cgns")) {
    auto r = vtkSmartPointer<vtkCGNSReader>::New();
    vtkNew<vtkDummyController> one;
    r->SetController(one);
    r->SetFileName(path.c_str());
    r->UpdateInformation();
    r->EnableAllBases();
    r->EnableAllPointArrays();
    r->EnableAllCellArrays();
    return r;
  }
  if (ends_with(path, ".case")) {
    auto r = vtkSmartPointer<vtkGenericEnSightReader>::New();
    r->SetCaseFileName(path.c_str());
    return r;
  }
  if (ends_with(path, ".foam")) {
    auto r = vtkSmartPointer<vtkOpenFOAMReader>::New();
    r->SetFileName(path.c_str());
    r->DecomposePolyhedraOn();
    r->CreateCellToPointOff();
    r->UpdateInformation();
    r->EnableAllCellArrays();
    r->EnableAllPointArrays();
    if (patches) {
      r->EnableAllPatchArrays();
    } else {
      r->DisableAllPatchArrays();
      r->SetPatchArrayStatus("internalMesh", 1);
    }
    return r;
  }
  if (ends_with(path, ".vtk")) {
    auto r = vtkSmartPointer<vtkDataSetReader>::New();
    r->SetFileName(path.c_str());
    r->ReadAllScalarsOn();
    r->ReadAllVectorsOn();
    r->ReadAllFieldsOn();
    return r;
  }
  auto r = vtkSmartPointer<vtkXMLGenericDataObjectReader>::New();
  r->SetFileName(path.c_str());
  return r;
}

Steps steps_of(const std::string& path, bool patches) {
  Steps s;
  if (ends_with(path, ".pvtu")) {
    // The pieces, each read on its own: one step.
    const std::string text = read_file(path);
    std::regex piece("<Piece[^>]*Source=\"([^\"]*)\"");
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    s.parts.emplace_back();
    for (std::sregex_iterator it(text.begin(), text.end(), piece), end; it != end; ++it)
      s.parts[0].push_back(folder + (*it)[1].str());
    return s;
  }
  if (ends_with(path, ".pvd")) {
    // The collection's entries, grouped by time.
    const std::string text = read_file(path);
    std::map<double, std::vector<std::string>> by_time;
    std::regex entry("<DataSet[^>]*timestep=\"([^\"]*)\"[^>]*file=\"([^\"]*)\"");
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
      by_time[std::stod((*it)[1])].push_back(folder + (*it)[2].str());
    for (auto& t : by_time) {
      s.times.push_back(t.first);
      s.parts.push_back(t.second);
    }
    return s;
  }
  s.reader = reader_of(path, patches);
  s.reader->UpdateInformation();
  vtkInformation* info = s.reader->GetOutputInformation(0);
  if (info->Has(vtkStreamingDemandDrivenPipeline::TIME_STEPS())) {
    const double* t = info->Get(vtkStreamingDemandDrivenPipeline::TIME_STEPS());
    s.times.assign(t, t + info->Length(vtkStreamingDemandDrivenPipeline::TIME_STEPS()));
  }
  return s;
}

void add_leaves(vtkDataObject* o, std::vector<vtkSmartPointer<vtkDataSet>>& leaves) {
  auto take = [&](vtkDataObject* d) {
    auto* ds = vtkDataSet::SafeDownCast(d);
    if (ds == nullptr || ds->GetNumberOfPoints() == 0) return;
    // A copy of its own: some readers refill their arrays for the next step.
    vtkSmartPointer<vtkDataSet> copy;
    copy.TakeReference(ds->NewInstance());
    copy->DeepCopy(ds);
    // The ghost cells of an unstructured piece are its neighbours' cells.
    if (auto* ug = vtkUnstructuredGrid::SafeDownCast(copy)) ug->RemoveGhostCells();
    leaves.push_back(copy);
  };
  if (auto* tree = vtkDataObjectTree::SafeDownCast(o)) {
    vtkSmartPointer<vtkDataObjectTreeIterator> it;
    it.TakeReference(tree->NewTreeIterator());
    it->VisitOnlyLeavesOn();
    for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem()) take(it->GetCurrentDataObject());
  } else {
    take(o);
  }
}

// Arrays that are never values: ghost flags and the ids readers make up.
bool never_values(const std::string& name) {
  static const char* const kNames[] = {"vtkGhostType",       "ObjectId",           "GlobalNodeId",
                                       "GlobalElementId",    "PedigreeNodeId",     "PedigreeElementId",
                                       "ImplicitNodeId",     "ImplicitElementId",  "FileId",
                                       "vtkOriginalCellIds", "vtkOriginalPointIds"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Makes every array a plain field array, in the order they stand; `all`
// keeps the id arrays too (the files' own arrays of an XML file).
void plain_arrays(vtkDataSetAttributes* d, bool all) {
  std::vector<vtkSmartPointer<vtkAbstractArray>> arrays;
  for (int i = 0; i < d->GetNumberOfArrays(); ++i) {
    vtkDataArray* a = d->GetArray(i);
    if (a && std::string(a->GetName()) != vtkDataSetAttributes::GhostArrayName() &&
        (all || !never_values(a->GetName())))
      arrays.emplace_back(a);
  }
  d->Initialize();
  for (auto& a : arrays) d->AddArray(a);
}

// The data set of step `i`: one leaf as it stands, several appended.
vtkSmartPointer<vtkDataSet> step_data(Steps& s, int i) {
  std::vector<vtkSmartPointer<vtkDataSet>> leaves;
  if (!s.parts.empty()) {
    for (const std::string& f : s.parts[i]) {
      auto r = reader_of(f);
      r->Update();
      add_leaves(r->GetOutputDataObject(0), leaves);
    }
  } else {
    if (s.times.empty())
      s.reader->Update();
    else
      s.reader->UpdateTimeStep(s.times[i]);
    add_leaves(s.reader->GetOutputDataObject(0), leaves);
  }
  // Only the arrays that every leaf has.
  for (bool points : {true, false}) {
    auto data = [points](vtkDataSet* d) -> vtkDataSetAttributes* {
      return points ? static_cast<vtkDataSetAttributes*>(d->GetPointData()) : d->GetCellData();
    };
    std::vector<std::string> drop;
    for (auto& l : leaves)
      for (int a = 0; a < data(l)->GetNumberOfArrays(); ++a) {
        const char* name = data(l)->GetArrayName(a);
        for (auto& other : leaves)
          if (name && !data(other)->GetArray(name)) drop.push_back(name);
      }
    for (auto& l : leaves)
      for (const std::string& n : drop) data(l)->RemoveArray(n.c_str());
  }
  vtkSmartPointer<vtkDataSet> out;
  if (leaves.size() == 1) {
    out = leaves[0];
  } else {
    vtkNew<vtkAppendFilter> append;
    for (auto& l : leaves) append->AddInputData(l);
    append->Update();
    out = vtkSmartPointer<vtkUnstructuredGrid>::New();
    out->ShallowCopy(append->GetOutput());
    // The append filter does not keep the order of the arrays: the reader's
    // order is that of the first leaf.
    for (bool points : {true, false}) {
      vtkDataSetAttributes* from = points ? static_cast<vtkDataSetAttributes*>(leaves[0]->GetPointData())
                                          : static_cast<vtkDataSetAttributes*>(leaves[0]->GetCellData());
      vtkDataSetAttributes* to = points ? static_cast<vtkDataSetAttributes*>(out->GetPointData())
                                        : static_cast<vtkDataSetAttributes*>(out->GetCellData());
      std::vector<vtkSmartPointer<vtkAbstractArray>> ordered;
      for (int a = 0; a < from->GetNumberOfArrays(); ++a)
        if (vtkAbstractArray* got = to->GetAbstractArray(from->GetArrayName(a))) ordered.emplace_back(got);
      to->Initialize();
      for (auto& a : ordered) to->AddArray(a);
    }
  }
  const bool xml = !s.parts.empty() || vtkXMLGenericDataObjectReader::SafeDownCast(s.reader) != nullptr ||
                   vtkDataSetReader::SafeDownCast(s.reader) != nullptr;
  plain_arrays(out->GetPointData(), xml);
  plain_arrays(out->GetCellData(), xml);
  return out;
}

struct Set {
  long long nodes = 0, elements = 0;
};

// Output sets of a data set: one per UCD type of its cells (all points for
// a structured one), keyed by output prefix.
std::map<std::string, Set> expected_sets(vtkDataSet* ds) {
  std::map<int, Set> by_type;
  if (vtkUnstructuredGrid::SafeDownCast(ds) || vtkPolyData::SafeDownCast(ds)) {
    for (vtkIdType c = 0; c < ds->GetNumberOfCells(); ++c) {
      Set& s = by_type[ucd_type(ds->GetCellType(c))];
      ++s.elements;
      s.nodes += ds->GetCell(c)->GetNumberOfPoints();
    }
  } else {
    by_type[7] = {ds->GetNumberOfPoints(), ds->GetNumberOfCells()};
  }
  std::map<std::string, Set> sets;
  char name[16];
  for (auto& [type, set] : by_type) {
    std::snprintf(name, sizeof name, "%02d-r", type);
    sets[by_type.size() == 1 ? std::string("r") : std::string(name)] = set;
  }
  return sets;
}

// Value ranges per component, point arrays then cell arrays.
std::vector<float> ranges_of(vtkDataSet* ds) {
  std::vector<float> r;
  for (vtkDataSetAttributes* d :
       {static_cast<vtkDataSetAttributes*>(ds->GetPointData()), static_cast<vtkDataSetAttributes*>(ds->GetCellData())})
    for (int i = 0; i < d->GetNumberOfArrays(); ++i)
      for (int c = 0; c < d->GetArray(i)->GetNumberOfComponents(); ++c) {
        double v[2];
        d->GetArray(i)->GetRange(v, c);
        r.push_back(static_cast<float>(v[0]));
        r.push_back(static_cast<float>(v[1]));
      }
  return r;
}

std::string text_of(const std::vector<float>& v) {
  std::string t;
  for (float x : v) t += " " + std::to_string(x);
  return t;
}

std::string folder_and_file(const std::string& rel, std::string& file) {
  const size_t slash = rel.rfind('/');
  file = rel.substr(slash + 1);
  return data_path(rel.substr(0, slash));
}

// Output files of a run, name -> bytes, without the log and error files.
std::map<std::string, std::string> outputs(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& f : list_dir(dir.file("out"))) files[f] = read_file(dir.file("out/" + f));
  return files;
}

// A file and the keys its conversion adds to the parameter file.
struct Case {
  const char* file;
  bool patches = false;  // OpenFOAM: the boundary patches too
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << (c.patches ? " with its patches" : ""); }

// Converts `file` in `folder` and checks it against VTK's reading and
// against the legacy path, step by step.
void check_against_vtk(const std::string& folder, const std::string& file, bool patches) {
  Steps steps = steps_of(folder + "/" + file, patches);
  const int n = steps.count();
  ASSERT_GE(n, 1);

  // Every step in one run, against VTK's reading.
  TempDir all;
  const std::string keys =
      "in_dir=" + folder + "\ndataset_file=" + file + "\n" + (patches ? "dataset_patches=1\n" : "");
  RunResult r = convert(all, keys + "out_dir=out\nout_prefix=r\nfile_type=0\nn_layer=1\n");
  ASSERT_EQ(r.status, 0) << err_of(all.path());
  EXPECT_NE(log_of(all.path()).find("step " + std::to_string(n - 1) + ": "), std::string::npos);
  vtkSmartPointer<vtkDataSet> first = step_data(steps, 0);
  double b[6];
  first->GetBounds(b);
  const std::vector<float> box = {float(b[0]), float(b[2]), float(b[4]), float(b[1]), float(b[3]), float(b[5])};
  std::vector<std::vector<float>> step_ranges;
  for (int i = 0; i < n; ++i) step_ranges.push_back(ranges_of(i == 0 ? first.Get() : step_data(steps, i).Get()));
  for (const auto& [prefix, set] : expected_sets(first)) {
    SCOPED_TRACE(prefix);
    InfoFile info;
    ASSERT_EQ(read_info(all.file("out/" + prefix + ".mxv"), info), "");
    EXPECT_EQ(info.nodes, set.nodes);
    EXPECT_EQ(info.elements, set.elements);
    EXPECT_EQ(info.first, 0);
    EXPECT_EQ(info.last, n - 1);
    EXPECT_EQ(info.extent, box);
    ASSERT_EQ(info.ranges.size(), step_ranges[0].size() * n);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(
          std::equal(step_ranges[i].begin(), step_ranges[i].end(), info.ranges.begin() + i * step_ranges[0].size()))
          << "step " << i << ":" << text_of(step_ranges[i]) << " expected, got"
          << text_of(std::vector<float>(info.ranges.begin() + i * step_ranges[0].size(),
                                        info.ranges.begin() + (i + 1) * step_ranges[0].size()));
  }

  // Each step alone, against the same step as a binary legacy file.
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const std::string steps_line = "start_step=" + std::to_string(i) + "\nend_step=" + std::to_string(i) + "\n";
    const std::string rest = "out_dir=out\nout_prefix=r\nfile_type=0\nn_layer=1\n" + steps_line;
    TempDir one, legacy;
    ASSERT_EQ(convert(one, keys + rest).status, 0) << err_of(one.path());
    vtkNew<vtkDataSetWriter> writer;
    writer->SetInputData(i == 0 ? first.Get() : step_data(steps, i).Get());
    writer->SetFileTypeToBinary();
    writer->SetFileName(legacy.file("step.vtk").c_str());
    ASSERT_EQ(writer->Write(), 1);
    ASSERT_EQ(convert(legacy, "in_dir=.\nvtk_file=step.vtk\n" + rest).status, 0) << err_of(legacy.path());
    const auto got = outputs(one), want = outputs(legacy);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [name, bytes] : want) {
      auto it = got.find(name);
      ASSERT_NE(it, got.end()) << name;
      EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
  }
}

class FormatFile : public ::testing::TestWithParam<Case> {};

TEST_P(FormatFile, AgreesWithVtkAndWithTheLegacyPath) {
  std::string file;
  const std::string folder = folder_and_file(GetParam().file, file);
  check_against_vtk(folder, file, GetParam().patches);
}

INSTANTIATE_TEST_SUITE_P(Files, FormatFile,
                         ::testing::Values(Case{"vtkxml/quad_append_raw.vtu"}, Case{"vtkxml/can.vtu"},
                                           Case{"vtkxml/StructuredGrid.vts"}, Case{"vtkxml/hydrogen.vti"},
                                           Case{"vtkxml/RectilinearGrid.vtr"}, Case{"vtkxml/Bunny.vtp"},
                                           Case{"vtkxml/multicomb_ghost/multicomb_0.pvts"},
                                           Case{"vtkxml/hydrogen_ghost/hydrogen.pvti"},
                                           Case{"vtkxml/rectilinear_ghost/rectilinear.pvtr"},
                                           Case{"vtkxml/block8_ghost/block8.pvtu"}, Case{"vtkxml/wavy_pvd/wavy.pvd"},
                                           Case{"exodus/disk_out_ref.ex2"}, Case{"exodus/edgeFaceElem.exii"},
                                           Case{"cgns/sparc_fields.cgns"}, Case{"cgns/circle-square-2d.cgns"},
                                           Case{"cgns/two_bases.cgns"}, Case{"ensight/blow2_bin/blow2_bin.case"},
                                           Case{"openfoam/cavity/case.foam"}, Case{"openfoam/cavity/case.foam", true},
                                           Case{"vtk/gerold_1_meshio.vtk"}, Case{"vtk/8-block_meshio.vtk"}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return info.param.patches ? n + "_patches" : n;
                         });

// A cell type the mapping refuses ends the run, named with its count.
TEST(FormatRefusal, PolyhedraAreNamedWithTheirCount) {
  TempDir dir;
  RunResult r = convert(dir, "in_dir=" + data_path("vtkxml") +
                                 "\ndataset_file=polyhedron2pieces.vtu\nout_dir=out\nout_prefix=r\nn_layer=1\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(err_of(dir.path()).find("2 cells of VTK type 42 (vtkPolyhedron) can not be converted"), std::string::npos)
      << err_of(dir.path());
}

// An OpenFOAM case of two cells: a hexahedron and, beside it, a cube whose
// outer face is split into two triangles (seven faces: a polyhedron to the
// reader). The polyhedron is decomposed into simpler cells and converts.
std::string foam_file(const char* cls, const char* object, const std::string& body) {
  return std::string("FoamFile\n{\n    version 2.0;\n    format ascii;\n    class ") + cls + ";\n    object " + object +
         ";\n}\n" + body;
}

TEST(FormatOpenFoam, PolyhedralCellsAreDecomposed) {
  TempDir dir;
  const std::string c = dir.file("case");
  for (const char* sub : {"constant/polyMesh", "system", "0"}) std::filesystem::create_directories(c + "/" + sub);
  write_file(c + "/case.foam", "");
  write_file(c + "/system/controlDict",
             foam_file("dictionary", "controlDict",
                       "application icoFoam;\nstartFrom startTime;\nstartTime 0;\nstopAt endTime;\nendTime 1;\n"
                       "deltaT 1;\nwriteControl timeStep;\nwriteInterval 1;\n"));
  // Point i + 3 j + 6 k is at (i, j, k).
  std::string points = "12\n(\n";
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i)
        points += "(" + std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(k) + ")\n";
  write_file(c + "/constant/polyMesh/points", foam_file("vectorField", "points", points + ")\n"));
  // The shared face first, then the boundary faces of cell 0 and of cell 1,
  // each seen from outside its owner in counter-clockwise order.
  write_file(c + "/constant/polyMesh/faces",
             foam_file("faceList", "faces",
                       "12\n(\n4(1 4 10 7)\n3(0 6 9)\n3(0 9 3)\n4(0 3 4 1)\n4(6 7 10 9)\n4(0 1 7 6)\n4(3 9 10 4)\n"
                       "4(2 5 11 8)\n4(1 4 5 2)\n4(7 8 11 10)\n4(1 2 8 7)\n4(4 10 11 5)\n)\n"));
  write_file(c + "/constant/polyMesh/owner",
             foam_file("labelList", "owner", "12\n(\n0\n0\n0\n0\n0\n0\n0\n1\n1\n1\n1\n1\n)\n"));
  write_file(c + "/constant/polyMesh/neighbour", foam_file("labelList", "neighbour", "1\n(\n1\n)\n"));
  write_file(
      c + "/constant/polyMesh/boundary",
      foam_file("polyBoundaryMesh", "boundary",
                "1\n(\n    walls\n    {\n        type wall;\n        nFaces 11;\n        startFace 1;\n    }\n)\n"));
  const std::string walls = "boundaryField\n{\n    walls\n    {\n        type zeroGradient;\n    }\n}\n";
  write_file(c + "/0/p",
             foam_file("volScalarField", "p",
                       "dimensions [0 2 -2 0 0 0 0];\ninternalField nonuniform List<scalar> 2(1.5 -2.25);\n" + walls));
  write_file(c + "/0/U", foam_file("volVectorField", "U",
                                   "dimensions [0 1 -1 0 0 0 0];\n"
                                   "internalField nonuniform List<vector> 2((1 0 0.5) (0 2 0));\n" +
                                       walls));

  // VTK's reading holds no polyhedron, and a hexahedron besides other cells.
  Steps steps = steps_of(c + "/case.foam", false);
  vtkSmartPointer<vtkDataSet> ds = step_data(steps, 0);
  ASSERT_TRUE(ds);
  std::map<int, int> types;
  for (vtkIdType i = 0; i < ds->GetNumberOfCells(); ++i) ++types[ds->GetCellType(i)];
  EXPECT_EQ(types.count(VTK_POLYHEDRON), 0u);
  EXPECT_EQ(types[VTK_HEXAHEDRON], 1);
  EXPECT_GT(types.size(), 1u);
  check_against_vtk(c, "case.foam", false);
}

}  // namespace

namespace {

// Plain AVS UCD files (ucd_file=) against VTK's own reader of the format,
// told the byte order that the converter finds by itself.
class UcdFormatFile : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(UcdFormatFile, AgreesWithVtk) {
  const std::string rel = GetParam().first;
  vtkNew<vtkAVSucdReader> reader;
  reader->SetFileName(data_path(rel).c_str());
  if (GetParam().second) reader->SetByteOrderToBigEndian();
  reader->Update();
  vtkSmartPointer<vtkDataSet> ds = vtkDataSet::SafeDownCast(reader->GetOutput());
  ASSERT_TRUE(ds);
  std::string file;
  const std::string folder = folder_and_file(rel, file);
  TempDir dir;
  RunResult r =
      convert(dir, "in_dir=" + folder + "\nucd_file=" + file + "\nout_dir=out\nout_prefix=r\nfile_type=0\nn_layer=1\n");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  InfoFile info;
  ASSERT_EQ(read_info(dir.file("out/r.mxv"), info), "");
  EXPECT_EQ(info.nodes, ds->GetNumberOfPoints());
  EXPECT_EQ(info.elements, ds->GetNumberOfCells());
  EXPECT_EQ(info.first, 0);
  EXPECT_EQ(info.last, 0);
  double b[6];
  ds->GetBounds(b);
  EXPECT_EQ(info.extent,
            (std::vector<float>{float(b[0]), float(b[2]), float(b[4]), float(b[1]), float(b[3]), float(b[5])}));
  // VTK adds the cells' materials as a cell array; the converter does not
  // take them as values. Cell values reach the converter averaged onto the
  // nodes, so only the node values' ranges are VTK's.
  ds->GetCellData()->RemoveArray("Material Id");
  int point_kinds = 0, cell_kinds = 0;
  for (int a = 0; a < ds->GetPointData()->GetNumberOfArrays(); ++a)
    point_kinds += ds->GetPointData()->GetArray(a)->GetNumberOfComponents();
  for (int a = 0; a < ds->GetCellData()->GetNumberOfArrays(); ++a)
    cell_kinds += ds->GetCellData()->GetArray(a)->GetNumberOfComponents();
  EXPECT_EQ(info.kinds, point_kinds + cell_kinds);
  ds->GetCellData()->Initialize();
  const std::vector<float> want = ranges_of(ds);
  ASSERT_GE(info.ranges.size(), want.size());
  EXPECT_EQ(std::vector<float>(info.ranges.begin(), info.ranges.begin() + want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(Files, UcdFormatFile,
                         ::testing::Values(std::make_pair("ucd/cellsnd.bin.inp", false),
                                           std::make_pair("ucd/UCD_00000.inp", true),
                                           std::make_pair("ucd/gerold_1.inp", false)));

}  // namespace
