#include "input/stl/stl_reader.h"

#include "frame/filter_log.h"

int stl_ascii_read_geom() {
  filter_log(FILTER_ERR, "stl_ascii_read_geom is not supported yet\n");
  return 255;
}

int stl_ascii_read_facet(StlLineReader&, float*) {
  filter_log(FILTER_ERR, "stl_ascii_read_facet is not supported yet\n");
  return 255;
}
