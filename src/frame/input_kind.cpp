/*
 * Holds a constant table with one row per input kind and answers questions from it. input_kind_row
 * scans the table for a kind, input_row applies that to Fparam.input_format, and the two yes/no
 * functions read the row found. Nothing is cached, so each answer follows Fparam as it stands at
 * the call and means something only once the input format is set.
 */
#include "frame/input_kind.h"

#include "frame/filter_param.h"

namespace {

// Just the terminator, so a scan of the list ends at once and no key word leads to the kind.
const INPUT_KIND_KEY kNoKeys[] = {{nullptr, nullptr}};
const INPUT_KIND_KEY kStlAsciiKeys[] = {{"stl_ascii_file", &PARAM::geom_file}, {nullptr, nullptr}};
const INPUT_KIND_KEY kStlBinaryKeys[] = {{"stl_bin_file", &PARAM::geom_file}, {nullptr, nullptr}};
const INPUT_KIND_KEY kPlot3dKeys[] = {{"plot3d_config_file", &PARAM::plot3d_config_file}, {nullptr, nullptr}};
// Three words lead to the same kind, each filling its own parameter through the member pointer.
const INPUT_KIND_KEY kVtkKeys[] = {{"vtk_file", &PARAM::field_file},
                                   {"vtk_in_prefix", &PARAM::in_prefix},
                                   {"vtk_in_suffix", &PARAM::in_suffix},
                                   {nullptr, nullptr}};
const INPUT_KIND_KEY kDatasetKeys[] = {{"dataset_file", &PARAM::dataset_file}, {nullptr, nullptr}};
const INPUT_KIND_KEY kUcdFileKeys[] = {{"ucd_file", &PARAM::ucd_file}, {nullptr, nullptr}};

// Key words are matched before every other parameter key, row by row. UCD
// is the kind when no key selects one, FIELD when besides that field_file
// is given.
const INPUT_KIND_ROW kInputKinds[] = {
    // kind, name, shown as, keys, grid, multi-block, type split, named components, steps from input,
    // geometry files beside the steps
    {InputKind::UCD, "UCD", 0, kNoKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::FILES, true, false, true},
    {InputKind::FIELD, "AVS field", 0, kNoKeys, KindGrid::STRUCTURED, false, KindTypeSplit::NONE, false, false, true},
    {InputKind::STL_ASCII, "STL ASCII", 2, kStlAsciiKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::NONE, false,
     false, true},
    {InputKind::STL_BINARY, "STL binary", 3, kStlBinaryKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::NONE, false,
     false, true},
    {InputKind::PLOT3D, "PLOT3D", 4, kPlot3dKeys, KindGrid::STRUCTURED, true, KindTypeSplit::NONE, false, false, false},
    {InputKind::VTK, "VTK legacy", 5, kVtkKeys, KindGrid::BY_DATASET, false, KindTypeSplit::READER, false, false,
     false},
    {InputKind::DATASET, "data set file", 6, kDatasetKeys, KindGrid::BY_DATASET, false, KindTypeSplit::READER, false,
     true, false},
    {InputKind::UCD_FILE, "UCD file", 7, kUcdFileKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::FILES, true, true,
     true},
};

}  // namespace

const INPUT_KIND_ROW& input_kind_row(InputKind kind) {
  for (const INPUT_KIND_ROW& row : kInputKinds)
    if (row.kind == kind) return row;
  // A value without a row gets the first one, so the reference is valid for any argument; the UCD
  // row must therefore stay first.
  return kInputKinds[0];
}

const INPUT_KIND_ROW& input_row() { return input_kind_row(Fparam.input_format); }

std::span<const INPUT_KIND_ROW> input_kind_rows() { return kInputKinds; }

bool input_structured() { return Fparam.struct_grid != 0 || input_row().grid == KindGrid::STRUCTURED; }

bool input_multi_block() { return input_row().multi_block; }
