// VTK legacy input: file naming, data set detection and opening, structured
// grids (structured points, rectilinear and structured grids), the cell type
// scan of unstructured data and the VTK <-> UCD element type mapping.
#pragma once

#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkDataArray;

// Data set kinds stored in Fparam.datasettype.
enum {
  VTK_KIND_UNKNOWN = -1,
  VTK_KIND_STRUCTURED_POINTS = 0,
  VTK_KIND_RECTILINEAR_GRID = 1,
  VTK_KIND_STRUCTURED_GRID = 2,
  VTK_KIND_POLYDATA = 3,
  VTK_KIND_UNSTRUCTURED_GRID = 4
};

// Builds the file name of `step` into the module's current file name:
// in_dir/vtk_file for every step, or in_dir/<prefix><step %06d>.<suffix>
// with the directory, prefix and suffix saved when the data set was opened.
// 0, or 255 after "no input filename.\n" (the previous name stays).
int vtk_file_name(int step);

// The current file name (as last built by vtk_file_name).
const char* vtk_current_file_name();

// Kind code of the current file (VTK_KIND_*).
int vtk_detect_dataset_type();

// Opens the data set of start_step, classifies it, sets Fparam.datasettype
// and Fparam.struct_grid. 0, or 255 when the file cannot be read.
int vtk_open_dataset();

// Opens the data set of start_step as vtk_open_dataset does, knowing its
// kind (VTK_KIND_*) from elsewhere, without reading it: the file is read
// when a step's reader first needs it. 0, or 255 when there is no name.
int vtk_open_dataset_unread(int kind);

// Structured kinds: reads the file of `step` and sets the grid dimensions,
// node and cell counts, element type and value kinds. 0 or 255.
int vtk_read_dims(int step);

// Structured kinds: fills m_coords from the data set's points and m_min /
// m_max from its bounds. 0 or 255.
int vtk_structured_coords();

// Copy the current step's point data (then cell data averaged onto the
// points) into m_values rows of K floats, starting at slot `offset`, which
// advances by the components written; also fill the step's value ranges.
// 0 or 255.
int vtk_point_values(int& offset, int K);
int vtk_cell_values(int& offset, int K);

// Structured kinds: the values of `step` for every node of the grid (the
// step's file read as for its dimensions, m_values sized for it and filled
// with the point values, then the cell values averaged onto the points),
// with the step's value ranges. 0 or 255 after the message.
int vtk_structured_step(int step);

// Averages a cell data array of the current data set onto every point in
// one pass over the cells: averages[p * Q + c] for Q components; points
// with no cells around them get 0. 0 or 255.
int vtk_cell_to_point_average(vtkDataArray* array, std::vector<double>& averages);

// Unstructured kinds: counts the cells of every UCD type (m_types,
// m_elemtypes, m_element_type); sets mult_element_type / m_multi_element
// when there is more than one type. Ends the run on a refused cell type.
int vtk_scan_cell_types();

// VTK cell type -> UCD element type; ends the run for a refused type.
char vtk_to_ucd_type(int t);
// UCD element type -> VTK cell type; ends the run for an unknown type.
int ucd_to_vtk_type(int u);

// A source of data sets other than legacy files: gives the data set of a
// step, or returns non-zero after logging why it can not. While one is set,
// the steps are read from it and `name` names them in messages.
using VtkStepSource = int (*)(int step, vtkSmartPointer<vtkDataSet>& out);
void vtk_set_step_source(VtkStepSource source, const std::string& name);

// Releases the reader and data set (end of run, tests).
void vtk_close_dataset();
