// State and helpers shared by the two VTK input files: the reader object
// that lives across steps, its data set, the saved file-name parts and the
// cell and array walks used by the structured and the unstructured paths.
#pragma once

#include <signal.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkDataReader.h>
#include <vtkDataSet.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <string>
#include <vector>

// The open reader and its output data set.
extern vtkSmartPointer<vtkDataReader> m_vtk_reader;
extern vtkDataSet* m_vtk_dataset;

struct VtkInputState {
  bool opened = false;
  // File-name parts as they were when the data set was opened.
  std::string in_dir, in_prefix, in_suffix, vtk_file;
  std::string filename;      // current file name
  std::string loaded_name;   // file m_vtk_dataset was read from
  int kind = -1;             // kind of the loaded data set
  long long generation = 0;  // counts the data sets loaded
  int step = 0;              // step whose file was last named
  int ncell_types = 0;       // distinct VTK cell types (scan)
  // Numeric point and cell data arrays of the loaded data set.
  std::vector<vtkDataArray*> point_arrays, cell_arrays;
  int point_components = 0, cell_components = 0;
  // Reference shape fixed by the geometry stage; later steps must match.
  int ref_dims[3] = {-1, -1, -1};
  int ref_kinds = -1;
  // Corner list of the converted cell type: the data set's point of every
  // node, in node order, and the UCD type it was built for.
  std::vector<vtkIdType> corner_points;
  int corner_ucd_type = -1;
  long long corner_generation = -1;  // data set the corner list was built from
};
extern VtkInputState vtk_state;

// While alive, a fault of the library while it parses `file` (a null
// dereference, a corrupted heap) ends the run with status 1 and a message
// naming the file, written with the calls a signal handler may make.
class ReaderFaultGuard {
 public:
  explicit ReaderFaultGuard(const std::string& file);
  ~ReaderFaultGuard();
  ReaderFaultGuard(const ReaderFaultGuard&) = delete;
  ReaderFaultGuard& operator=(const ReaderFaultGuard&) = delete;

 private:
  static constexpr int kSignals = 5;
  static constexpr int kSignalList[kSignals] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  struct sigaction previous_[kSignals];
};

// Reads the current file (vtk_state.filename) with the reader of `kind`,
// unless it is the file already loaded. Checks VTK's errors and the kind of
// the output. 0, or 255 after a message naming the file.
int vtk_load_current_file(int kind);

// Collects the numeric arrays and their component counts; K is their total.
void vtk_count_fields();

// Names the value kinds after the arrays collected (point data first, then
// cell data), unless they are named already: m_kind_labels.
void vtk_label_kinds();

// VTK cell type -> UCD type without ending the run: -1 for refused types,
// 100 for empty cells.
int vtk_ucd_type_or_refused(int t);

// The "what" of a VTK message ("ERROR: In <source>, line N\n<class>
// (<address>): what"), on one line.
std::string vtk_message_line(std::string text);

// Node count per VTK cell type 0..14 (0: no fixed count).
extern const int VTK_CELL_NODES[15];

// Writes the step's value range of `array` (per component) into slots
// offset.. of step index `s`. 0, or 255 when the range arrays are too short.
int vtk_store_ranges(vtkDataArray* array, int offset, int K);

// Gives the values of an array to `f` as an indexable view (value i is
// component i % Q of tuple i / Q): a typed pointer for plain arrays, a
// component accessor otherwise.
struct VtkSlowView {
  vtkDataArray* a;
  int q;
  double operator[](vtkIdType i) const { return a->GetComponent(i / q, static_cast<int>(i % q)); }
};
template <class F>
void vtk_with_values(vtkDataArray* a, F&& f) {
  if (a->HasStandardMemoryLayout() && a->GetNumberOfTuples() > 0) {
    switch (a->GetDataType()) {
      vtkTemplateMacro(f(static_cast<const VTK_TT*>(a->GetVoidPointer(0))); return );
      default:
        break;
    }
  }
  f(VtkSlowView{a, a->GetNumberOfComponents()});
}

// Point dimensions of a structured data set; false for other kinds.
bool vtk_structured_dims(vtkDataSet* ds, int dims[3]);

// Calls f(cell id, VTK cell type, point count, point ids) for every cell of
// the data set in cell order. Structured kinds give their implicit cells.
template <class F>
void vtk_visit_cells(vtkDataSet* ds, F&& f) {
  if (auto* ug = vtkUnstructuredGrid::SafeDownCast(ds)) {
    const vtkIdType n = ug->GetNumberOfCells();
    for (vtkIdType c = 0; c < n; ++c) {
      vtkIdType npts = 0;
      const vtkIdType* pts = nullptr;
      ug->GetCellPoints(c, npts, pts);
      f(c, ug->GetCellType(c), npts, pts);
    }
    return;
  }
  if (auto* pd = vtkPolyData::SafeDownCast(ds)) {
    const vtkIdType n = pd->GetNumberOfCells();
    for (vtkIdType c = 0; c < n; ++c) {
      vtkIdType npts = 0;
      const vtkIdType* pts = nullptr;
      int type = pd->GetCellPoints(c, npts, pts);
      f(c, type, npts, pts);
    }
    return;
  }
  // Structured: cells between neighbouring points along every axis that has
  // more than one point, numbered i fastest.
  int dims[3] = {1, 1, 1};
  if (!vtk_structured_dims(ds, dims)) return;
  const vtkIdType nx = dims[0], ny = dims[1], nz = dims[2];
  const vtkIdType cx = nx > 1 ? nx - 1 : 1, cy = ny > 1 ? ny - 1 : 1, cz = nz > 1 ? nz - 1 : 1;
  const vtkIdType di = nx > 1 ? 1 : 0, dj = ny > 1 ? nx : 0, dk = nz > 1 ? nx * ny : 0;
  int naxes = (nx > 1) + (ny > 1) + (nz > 1);
  if (naxes < 2 || nx < 1 || ny < 1 || nz < 1) return;
  vtkIdType pts[8];
  vtkIdType c = 0;
  for (vtkIdType k = 0; k < cz; ++k)
    for (vtkIdType j = 0; j < cy; ++j)
      for (vtkIdType i = 0; i < cx; ++i, ++c) {
        const vtkIdType b = i + nx * (j + ny * k);
        if (naxes == 3) {
          pts[0] = b;
          pts[1] = b + di;
          pts[2] = b + di + dj;
          pts[3] = b + dj;
          pts[4] = b + dk;
          pts[5] = b + di + dk;
          pts[6] = b + di + dj + dk;
          pts[7] = b + dj + dk;
          f(c, VTK_HEXAHEDRON, 8, pts);
        } else {
          // Point steps of the two axes that have cells, in axis order.
          const vtkIdType a1 = di ? di : dj;
          const vtkIdType a2 = dk ? dk : dj;
          pts[0] = b;
          pts[1] = b + a1;
          pts[2] = b + a1 + a2;
          pts[3] = b + a2;
          f(c, VTK_QUAD, 4, pts);
        }
      }
}
