#include "input/vtk/filter_io_vtk.h"

#include "frame/filter_log.h"
#include "frame/filter_param.h"

namespace {
int not_yet(const char* name) {
  filter_log(FILTER_ERR, "%s is not supported yet\n", name);
  return 255;
}
}  // namespace

int vtk_file_name(int) { return not_yet("vtk_file_name"); }
const char* vtk_current_file_name() { return ""; }
int vtk_detect_dataset_type() { return VTK_KIND_UNKNOWN; }
int vtk_open_dataset() { return not_yet("vtk_open_dataset"); }
int vtk_read_dims(int) { return not_yet("vtk_read_dims"); }
int vtk_structured_coords() { return not_yet("vtk_structured_coords"); }
int vtk_point_values(int&, int) { return not_yet("vtk_point_values"); }
int vtk_cell_values(int&, int) { return not_yet("vtk_cell_values"); }
int vtk_cell_to_point_average(vtkDataArray*, std::vector<double>&) {
  return not_yet("vtk_cell_to_point_average");
}
int vtk_scan_cell_types() { return not_yet("vtk_scan_cell_types"); }
char vtk_to_ucd_type(int) { return static_cast<char>(not_yet("vtk_to_ucd_type")); }
int ucd_to_vtk_type(int) { return not_yet("ucd_to_vtk_type"); }
void vtk_close_dataset() {}
