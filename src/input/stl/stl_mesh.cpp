#include "input/stl/stl_reader.h"

#include "frame/filter_log.h"

int m_nfacets = 0;

int setup_stl_geom() {
  filter_log(FILTER_ERR, "setup_stl_geom is not supported yet\n");
  return 255;
}
