/*
 * Reduces the output of a reader, a single data set or a tree of blocks, to one data set with a
 * predictable list of arrays. Collecting comes first and gathers cleaned shallow copies of the
 * non-empty leaves; joining then finds the arrays that all leaves share, strips each leaf to them
 * and appends the leaves if there are several. Joining changes the leaves it is given, which is
 * why collecting makes copies and leaves the reader's own objects as they were.
 */
#include "input/vtk/dataset/readers/dataset_leaves.h"

#include <vtkAppendFilter.h>
#include <vtkCellData.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataArray.h>
#include <vtkDataObjectTree.h>
#include <vtkDataObjectTreeIterator.h>
#include <vtkDataSetAttributes.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <set>

namespace {

// Repeats until the name is gone, in case more than one array carries it.
void drop_arrays(vtkDataSetAttributes* data, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    while (data->HasArray(n.c_str())) data->RemoveArray(n.c_str());
}

vtkSmartPointer<vtkDataSet> cleaned_leaf(vtkDataSet* leaf, const std::vector<std::string>& dropped_ids) {
  vtkSmartPointer<vtkDataSet> copy;
  // NewInstance creates the same concrete class and hands over one reference, which TakeReference
  // adopts without adding another. The shallow copy shares the array data, but has its own array
  // lists to remove from.
  copy.TakeReference(leaf->NewInstance());
  copy->ShallowCopy(leaf);
  // Ghost cells of unstructured pieces belong to a neighbouring piece; a
  // structured whole keeps its cells and only loses the flags.
  const char* ghosts = vtkDataSetAttributes::GhostArrayName();
  if (copy->GetCellData()->HasArray(ghosts)) {
    if (auto* ug = vtkUnstructuredGrid::SafeDownCast(copy))
      ug->RemoveGhostCells();
    else if (auto* pd = vtkPolyData::SafeDownCast(copy))
      pd->RemoveGhostCells();
  }
  // Must follow RemoveGhostCells, which finds the ghost cells by these flags.
  drop_arrays(copy->GetCellData(), {ghosts});
  drop_arrays(copy->GetPointData(), {ghosts});
  drop_arrays(copy->GetCellData(), dropped_ids);
  drop_arrays(copy->GetPointData(), dropped_ids);
  return copy;
}

// Name and component count of an array: arrays of one name in every leaf
// are one array only when their component counts agree.
struct ArrayKey {
  std::string name;
  int components;
  bool operator==(const ArrayKey& o) const { return name == o.name && components == o.components; }
};

std::vector<ArrayKey> numeric_keys(vtkDataSetAttributes* data) {
  std::vector<ArrayKey> keys;
  for (int i = 0; i < data->GetNumberOfArrays(); ++i) {
    // GetArray gives null for an array that is not numeric, such as one of strings, so those never
    // become keys.
    vtkDataArray* a = data->GetArray(i);
    if (a && a->GetName()) keys.push_back({a->GetName(), a->GetNumberOfComponents()});
  }
  return keys;
}

// The arrays of the first leaf that every leaf has; logs the rest.
std::vector<std::string> common_arrays(const std::vector<vtkSmartPointer<vtkDataSet>>& leaves, bool points,
                                       const std::string& name, DatasetNotes& notes) {
  auto attributes = [points](vtkDataSet* ds) -> vtkDataSetAttributes* {
    return points ? static_cast<vtkDataSetAttributes*>(ds->GetPointData()) : ds->GetCellData();
  };
  // Needs at least one leaf. Starting from the first leaf and only erasing keeps its order: with
  // p, v, T in the first leaf and v, p in the second, the result is p, v, and T is logged as left
  // out.
  std::vector<ArrayKey> kept = numeric_keys(attributes(leaves[0]));
  std::vector<std::string> seen_order;
  std::set<std::string> seen;
  for (const auto& leaf : leaves) {
    vtkDataSetAttributes* data = attributes(leaf);
    for (int i = 0; i < data->GetNumberOfArrays(); ++i) {
      // Unlike GetArray, this also returns non-numeric arrays, so they appear in the log when left
      // out. The set holds back repeats, giving one message per name in order of first appearance.
      vtkAbstractArray* a = data->GetAbstractArray(i);
      const std::string n = a && a->GetName() ? a->GetName() : "";
      if (seen.insert(n).second) seen_order.push_back(n);
    }
    const std::vector<ArrayKey> here = numeric_keys(data);
    // The key includes the component count, so a "v" with 3 components here and 2 there is dropped
    // from the result.
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const ArrayKey& k) { return std::find(here.begin(), here.end(), k) == here.end(); }),
               kept.end());
  }
  std::vector<std::string> names;
  for (const ArrayKey& k : kept) names.push_back(k.name);
  for (const std::string& n : seen_order) {
    if (std::find(names.begin(), names.end(), n) != names.end()) continue;
    notes.log.push_back(name + ": " + (points ? "point" : "cell") + " array \"" + n +
                        "\" left out: it is not a numeric array present in every block.");
  }
  return names;
}

// Leaves exactly the named arrays, in that order, with no attribute roles,
// so that every writer and reader keeps them in this order.
void keep_arrays(vtkDataSetAttributes* data, const std::vector<std::string>& names) {
  std::vector<vtkSmartPointer<vtkAbstractArray>> arrays;
  // These smart pointers hold the arrays while Initialize empties the attribute data; without them
  // an array owned only by this data set would be freed before it is added again.
  for (const std::string& n : names) arrays.emplace_back(data->GetAbstractArray(n.c_str()));
  data->Initialize();
  for (auto& a : arrays)
    if (a) data->AddArray(a);
}

}  // namespace

void dataset_collect_leaves(vtkDataObject* object, const std::vector<std::string>& dropped_ids,
                            std::vector<vtkSmartPointer<vtkDataSet>>& leaves) {
  if (object == nullptr) return;
  auto take = [&](vtkDataObject* o) {
    auto* ds = vtkDataSet::SafeDownCast(o);
    // An object that is not a data set, such as a table, is skipped like an empty one. Leaves
    // without points or cells would otherwise take part in common_arrays and, having no arrays,
    // rule out those of all other blocks.
    if (ds && (ds->GetNumberOfPoints() > 0 || ds->GetNumberOfCells() > 0))
      leaves.push_back(cleaned_leaf(ds, dropped_ids));
  };
  if (auto* tree = vtkDataObjectTree::SafeDownCast(object)) {
    vtkSmartPointer<vtkDataObjectTreeIterator> it;
    // Like NewInstance, NewTreeIterator returns a reference the caller owns.
    it.TakeReference(tree->NewTreeIterator());
    it->VisitOnlyLeavesOn();
    it->SkipEmptyNodesOn();
    it->TraverseSubTreeOn();
    for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem()) take(it->GetCurrentDataObject());
    return;
  }
  take(object);
}

vtkSmartPointer<vtkDataSet> dataset_join_leaves(std::vector<vtkSmartPointer<vtkDataSet>>& leaves,
                                                const std::string& name, DatasetNotes& notes) {
  if (leaves.empty()) {
    notes.errors.push_back(name + ": the data set has no blocks with points or cells.");
    return nullptr;
  }
  // Both name lists are complete before any leaf is stripped, since they are worked out from the
  // leaves' full array lists.
  const std::vector<std::string> point_names = common_arrays(leaves, true, name, notes);
  const std::vector<std::string> cell_names = common_arrays(leaves, false, name, notes);
  for (auto& leaf : leaves) {
    keep_arrays(leaf->GetPointData(), point_names);
    keep_arrays(leaf->GetCellData(), cell_names);
  }
  // A single leaf keeps its own type, so a structured grid is not turned into an unstructured one.
  if (leaves.size() == 1) return leaves[0];
  // The filter does not merge points by default: two blocks of 8 points that share a face of 4
  // give 16 points, not 12.
  vtkNew<vtkAppendFilter> append;
  for (auto& leaf : leaves) append->AddInputData(leaf);
  append->Update();
  vtkSmartPointer<vtkUnstructuredGrid> out = vtkSmartPointer<vtkUnstructuredGrid>::New();
  out->ShallowCopy(append->GetOutput());
  // Applied again so that the order and the absence of attribute roles do not depend on how the
  // filter builds its output.
  keep_arrays(out->GetPointData(), point_names);
  keep_arrays(out->GetCellData(), cell_names);
  return out;
}
