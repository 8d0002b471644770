#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkIntArray.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLMultiBlockDataWriter.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inspect/inspect_commands.h"
#include "inspect/output_set.h"

namespace {

// VTK cell type of a UCD element type; node order is kept as written.
int vtk_cell_type(int ucd) {
  static const int t[15] = {1, 3, 5, 9, 10, 14, 13, 12, 21, 22, 23, 24, 27, 26, 25};
  return ucd >= 0 && ucd < 15 ? t[ucd] : -1;
}

// Outline of one box: its 8 corners and 12 edges.
void add_box(vtkPoints* pts, vtkCellArray* lines, const std::array<float, 6>& b) {
  vtkIdType base = pts->GetNumberOfPoints();
  for (int c = 0; c < 8; ++c) pts->InsertNextPoint(b[(c & 1) ? 3 : 0], b[(c & 2) ? 4 : 1], b[(c & 4) ? 5 : 2]);
  static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) {
    vtkIdType ids[2] = {base + e[0], base + e[1]};
    lines->InsertNextCell(2, ids);
  }
}

}  // namespace

int inspect_export(const std::string& mxv_path, const std::string& vtm_path, int step, bool step_given, FILE* out) {
  MxvInfo info;
  SetNames names;
  std::string error;
  if (!split_mxv_path(mxv_path, names, error) || !read_mxv(mxv_path, info, error)) {
    std::fprintf(stderr, "moxi_inspect: %s\n", error.c_str());
    return 1;
  }
  if (!step_given) step = info.start_step;
  if (step < info.start_step || step > info.end_step) {
    std::fprintf(stderr, "moxi_inspect: step %d is outside the set's steps %d to %d\n", step, info.start_step,
                 info.end_step);
    return 1;
  }
  const int cell_type = vtk_cell_type(info.element_type);
  if (cell_type < 0) {
    std::fprintf(stderr, "moxi_inspect: %s: element type %d has no cell type to export\n", mxv_path.c_str(),
                 info.element_type);
    return 1;
  }
  std::vector<std::string> problems;
  SetReader reader(info, names);
  if (!reader.open(problems)) {
    for (const std::string& p : problems) std::fprintf(stderr, "moxi_inspect: %s\n", p.c_str());
    return 1;
  }
  const int npe = reader.nodes_per_element();
  vtkNew<vtkMultiBlockDataSet> pieces;
  pieces->SetNumberOfBlocks(info.nvolumes);
  std::vector<float> coords, vals;
  std::vector<int32_t> connect;
  for (int s = 0; s < info.nvolumes; ++s) {
    if (!reader.geometry(s, coords, connect, error) || !reader.values(step, s, vals, error)) {
      std::fprintf(stderr, "moxi_inspect: %s\n", error.c_str());
      return 1;
    }
    const vtkIdType n = info.nodes[s];
    vtkNew<vtkUnstructuredGrid> grid;
    vtkNew<vtkPoints> pts;
    pts->SetDataTypeToFloat();
    pts->SetNumberOfPoints(n);
    for (vtkIdType t = 0; t < n; ++t) pts->SetPoint(t, coords[3 * t], coords[3 * t + 1], coords[3 * t + 2]);
    grid->SetPoints(pts);
    const vtkIdType ncells = npe > 0 ? vtkIdType(connect.size()) / npe : 0;
    vtkNew<vtkCellArray> cells;
    std::vector<vtkIdType> ids(npe);
    for (vtkIdType c = 0; c < ncells; ++c) {
      for (int j = 0; j < npe; ++j) {
        int32_t v = connect[size_t(c) * npe + j];
        if (v < 0 || v >= n) {
          std::fprintf(stderr, "moxi_inspect: sub-volume %d: connection index %d outside 0 to %lld\n", s + 1, v,
                       static_cast<long long>(n) - 1);
          return 1;
        }
        ids[j] = v;
      }
      cells->InsertNextCell(npe, ids.data());
    }
    grid->SetCells(cell_type, cells);
    const int vpn = n > 0 ? int(vals.size() / n) : 0;
    for (int k = 0; k < vpn; ++k) {
      vtkNew<vtkFloatArray> a;
      a->SetName(("kind_" + std::to_string(k)).c_str());
      a->SetNumberOfTuples(n);
      for (vtkIdType t = 0; t < n; ++t) {
        // Blocks of all kinds store one kind after the other; blocks of a
        // selected component store each node's values together.
        size_t at = info.output_type == 2 || vpn == info.nkinds ? size_t(k) * n + t : size_t(t) * vpn + k;
        a->SetValue(t, vals[at]);
      }
      grid->GetPointData()->AddArray(a);
    }
    vtkNew<vtkIntArray> sv;
    sv->SetName("subvolume");
    sv->SetNumberOfTuples(ncells);
    for (vtkIdType c = 0; c < ncells; ++c) sv->SetValue(c, s + 1);
    grid->GetCellData()->AddArray(sv);
    pieces->SetBlock(s, grid);
  }
  vtkNew<vtkPolyData> boxes;
  vtkNew<vtkPoints> bpts;
  vtkNew<vtkCellArray> blines;
  vtkNew<vtkIntArray> bsv;
  bsv->SetName("subvolume");
  for (int s = 0; s < info.nvolumes; ++s) {
    if (info.nodes[s] == 0) continue;  // empty boxes of structured sets hold no real corners
    add_box(bpts, blines, info.boxes[s]);
    for (int e = 0; e < 12; ++e) bsv->InsertNextValue(s + 1);
  }
  boxes->SetPoints(bpts);
  boxes->SetLines(blines);
  boxes->GetCellData()->AddArray(bsv);

  vtkNew<vtkMultiBlockDataSet> root;
  root->SetNumberOfBlocks(2);
  root->SetBlock(0, pieces);
  root->GetMetaData(0u)->Set(vtkCompositeDataSet::NAME(), "subvolumes");
  root->SetBlock(1, boxes);
  root->GetMetaData(1u)->Set(vtkCompositeDataSet::NAME(), "boxes");
  vtkNew<vtkXMLMultiBlockDataWriter> writer;
  writer->SetFileName(vtm_path.c_str());
  writer->SetInputData(root);
  if (writer->Write() != 1) {
    std::fprintf(stderr, "moxi_inspect: can not write %s\n", vtm_path.c_str());
    return 1;
  }
  std::fprintf(out, "%s: step %d, %d sub-volumes written\n", vtm_path.c_str(), step, info.nvolumes);
  return 0;
}
