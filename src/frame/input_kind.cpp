#include "frame/input_kind.h"

#include <cstring>

#include "frame/filter_param.h"

namespace {

const INPUT_KIND_KEY kNoKeys[] = {{nullptr, nullptr}};
const INPUT_KIND_KEY kStlAsciiKeys[] = {{"stl_ascii_file", &PARAM::geom_file}, {nullptr, nullptr}};
const INPUT_KIND_KEY kStlBinaryKeys[] = {{"stl_bin_file", &PARAM::geom_file}, {nullptr, nullptr}};
const INPUT_KIND_KEY kPlot3dKeys[] = {{"plot3d_config_file", &PARAM::plot3d_config_file}, {nullptr, nullptr}};
const INPUT_KIND_KEY kVtkKeys[] = {{"vtk_file", &PARAM::field_file},
                                   {"vtk_in_prefix", &PARAM::in_prefix},
                                   {"vtk_in_suffix", &PARAM::in_suffix},
                                   {nullptr, nullptr}};

// Key words are matched before every other parameter key, row by row: a
// row's key must not be contained in an earlier row's. UCD is the kind when
// no key selects one, FIELD when besides that field_file is given.
const INPUT_KIND_ROW kInputKinds[] = {
    {InputKind::UCD, "UCD", 0, kNoKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::FILES, true},
    {InputKind::FIELD, "AVS field", 0, kNoKeys, KindGrid::STRUCTURED, false, KindTypeSplit::NONE, true},
    {InputKind::STL_ASCII, "STL ASCII", 2, kStlAsciiKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::NONE, true},
    {InputKind::STL_BINARY, "STL binary", 3, kStlBinaryKeys, KindGrid::UNSTRUCTURED, false, KindTypeSplit::NONE, true},
    {InputKind::PLOT3D, "PLOT3D", 4, kPlot3dKeys, KindGrid::STRUCTURED, true, KindTypeSplit::NONE, false},
    {InputKind::VTK, "VTK legacy", 5, kVtkKeys, KindGrid::BY_DATASET, false, KindTypeSplit::READER, false},
};

}  // namespace

const INPUT_KIND_ROW& input_kind_row(InputKind kind) {
  for (const INPUT_KIND_ROW& row : kInputKinds)
    if (row.kind == kind) return row;
  return kInputKinds[0];
}

const INPUT_KIND_ROW& input_row() { return input_kind_row(Fparam.input_format); }

const INPUT_KIND_ROW* input_kind_of_line(const char* line, const INPUT_KIND_KEY** key) {
  for (const INPUT_KIND_ROW& row : kInputKinds)
    for (const INPUT_KIND_KEY* k = row.keys; k->word; ++k)
      if (std::strstr(line, k->word)) {
        *key = k;
        return &row;
      }
  return nullptr;
}

bool input_structured() { return Fparam.struct_grid != 0 || input_row().grid == KindGrid::STRUCTURED; }

bool input_multi_block() { return input_row().multi_block; }
