#include "input/ucd/ucd_binary.h"

#include "frame/filter_log.h"

int read_ucdbin_geom() {
  filter_log(FILTER_ERR, "read_ucdbin_geom is not supported yet\n");
  return 255;
}
