// Turns a reader's output (one data set or a tree of blocks) into the one
// data set the converter reads.
#pragma once

#include <vtkDataObject.h>
#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

#include "input/vtk/dataset/dataset_module.h"

// Appends the non-empty data set leaves of `object` (in block order) to
// `leaves`, each as a shallow copy without ghost cells, ghost flags or the
// id arrays named in `dropped_ids`.
void dataset_collect_leaves(vtkDataObject* object, const std::vector<std::string>& dropped_ids,
                            std::vector<vtkSmartPointer<vtkDataSet>>& leaves);

// One data set from the leaves: a single leaf as it stands, several appended
// into an unstructured grid. Keeps the numeric arrays present in every leaf
// (point arrays, then cell arrays, in the first leaf's order) and logs the
// others. Null after an error in notes.
vtkSmartPointer<vtkDataSet> dataset_join_leaves(std::vector<vtkSmartPointer<vtkDataSet>>& leaves,
                                                const std::string& name, DatasetNotes& notes);
