#include "input/vtk/filter_io_vtk_unstructured.h"

#include "frame/filter_log.h"

namespace {
int not_yet(const char* name) {
  filter_log(FILTER_ERR, "%s is not supported yet\n", name);
  return 255;
}
}  // namespace

int vtk_read_unstructured(int, int) { return not_yet("vtk_read_unstructured"); }
int vtk_unstructured_bounds() { return not_yet("vtk_unstructured_bounds"); }
int vtk_unstructured_connect(int) { return not_yet("vtk_unstructured_connect"); }
int vtk_unstructured_values(int) { return not_yet("vtk_unstructured_values"); }
