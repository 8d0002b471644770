#include "input/ucd/ucd_binary.h"

#include "frame/filter_log.h"

int read_ucdbin_data(int) {
  filter_log(FILTER_ERR, "read_ucdbin_data is not supported yet\n");
  return 255;
}
