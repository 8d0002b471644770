#include "input/plot3d/filter_io_plot3d.h"

#include "frame/filter_log.h"
#include "frame/filter_param.h"

int plot3d_convert() {
  filter_log(FILTER_ERR, "input kind %d is not supported yet\n", Fparam.input_format);
  return 255;
}
