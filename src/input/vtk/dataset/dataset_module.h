// The interface between the converter and its module of data set readers.
// The module (a shared library loaded only by runs that read one of these
// formats) holds the VTK readers of XML, Exodus II, CGNS, EnSight and
// OpenFOAM files, and the code that turns a reader's output into one data
// set per step.
#pragma once

#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

// What a module call has to say: lines for the log and error lines (an
// error line means the call failed).
struct DatasetNotes {
  std::vector<std::string> log;
  std::vector<std::string> errors;
};

struct DatasetRequest {
  std::string path;    // the data set file
  std::string format;  // format word: vtu, pvtu, pvd, series, exodus, cgns, case, foam, ...
  int patches = 0;     // OpenFOAM: 1 adds the boundary patches to the internal mesh
};

// The steps of one data set file, read one at a time.
class DatasetSeries {
 public:
  virtual ~DatasetSeries() = default;
  // Steps in increasing time order; a data set without time values has one.
  virtual int nsteps() const = 0;
  virtual double time(int step) const = 0;
  virtual bool has_time() const = 0;
  // The data set of a step: one leaf as it stands, or the leaves appended
  // into an unstructured grid; only the arrays present in every leaf, point
  // arrays first, no ghost cells and no ids made up by the reader. Null
  // after an error in notes.
  virtual vtkSmartPointer<vtkDataSet> read_step(int step, DatasetNotes& notes) = 0;
};

// The module's entry point: null after an error in notes.
extern "C" DatasetSeries* moxi_dataset_open(const DatasetRequest* request, DatasetNotes* notes);
using DatasetOpenFunction = DatasetSeries* (*)(const DatasetRequest*, DatasetNotes*);
#define MOXI_DATASET_OPEN_SYMBOL "moxi_dataset_open"
