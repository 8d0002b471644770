#include "input/vtk/filter_io_vtk.h"

#include "frame/filter_log.h"
#include "frame/filter_param.h"

int vtk_open_dataset() {
  filter_log(FILTER_ERR, "input kind %d is not supported yet\n", Fparam.input_format);
  return 255;
}
