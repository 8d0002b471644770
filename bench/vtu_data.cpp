// Writes the data of the VTK XML benchmark: one mesh of N x N x N
// hexahedra (N = 126 gives 2,000,376 cells) with a point array and a cell
// array, as binary legacy VTK, as VTK XML with raw appended data and as VTK
// XML with zlib-compressed appended data.
//
//   vtu_data OUT_FOLDER [N]
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER [N]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const vtkIdType n = argc > 2 ? std::atoi(argv[2]) : 126, m = n + 1;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToFloat();
  points->SetNumberOfPoints(m * m * m);
  vtkNew<vtkFloatArray> pv;
  pv->SetName("pressure");
  pv->SetNumberOfTuples(m * m * m);
  for (vtkIdType k = 0; k < m; ++k)
    for (vtkIdType j = 0; j < m; ++j)
      for (vtkIdType i = 0; i < m; ++i) {
        const vtkIdType p = i + m * (j + m * k);
        // A slightly bent grid, so that coordinates are not all round.
        points->SetPoint(p, i + 0.1 * std::sin(0.3 * j), j + 0.1 * std::cos(0.2 * k), k + 0.05 * std::sin(0.1 * i));
        pv->SetValue(p, static_cast<float>(std::sin(0.05 * i) * std::cos(0.07 * j) + 0.01 * k));
      }
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  grid->Allocate(n * n * n);
  vtkNew<vtkFloatArray> cv;
  cv->SetName("density");
  cv->SetNumberOfTuples(n * n * n);
  vtkIdType c = 0;
  for (vtkIdType k = 0; k < n; ++k)
    for (vtkIdType j = 0; j < n; ++j)
      for (vtkIdType i = 0; i < n; ++i, ++c) {
        const vtkIdType b = i + m * (j + m * k), di = 1, dj = m, dk = m * m;
        const vtkIdType ids[8] = {b, b + di, b + di + dj, b + dj, b + dk, b + di + dk, b + di + dj + dk, b + dj + dk};
        grid->InsertNextCell(VTK_HEXAHEDRON, 8, ids);
        cv->SetValue(c, static_cast<float>((i * 7 + j * 3 + k) % 101) / 100.0f);
      }
  grid->GetPointData()->AddArray(pv);
  grid->GetCellData()->AddArray(cv);

  vtkNew<vtkUnstructuredGridWriter> legacy;
  legacy->SetInputData(grid);
  legacy->SetFileTypeToBinary();
  legacy->SetFileName((out + "/hex.vtk").c_str());
  vtkNew<vtkXMLUnstructuredGridWriter> raw;
  raw->SetInputData(grid);
  raw->SetDataModeToAppended();
  raw->EncodeAppendedDataOff();
  raw->SetCompressorTypeToNone();
  raw->SetFileName((out + "/hex_raw.vtu").c_str());
  vtkNew<vtkXMLUnstructuredGridWriter> zlib;
  zlib->SetInputData(grid);
  zlib->SetDataModeToAppended();
  zlib->EncodeAppendedDataOff();
  zlib->SetCompressorTypeToZLib();
  zlib->SetFileName((out + "/hex_zlib.vtu").c_str());
  if (legacy->Write() != 1 || raw->Write() != 1 || zlib->Write() != 1) {
    std::fprintf(stderr, "can not write the benchmark data into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
