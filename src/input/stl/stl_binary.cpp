#include "input/stl/stl_reader.h"

#include "frame/filter_log.h"

int stl_bin_read_geom() {
  filter_log(FILTER_ERR, "stl_bin_read_geom is not supported yet\n");
  return 255;
}
