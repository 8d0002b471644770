#include "input/ucd/ucd_binary.h"

#include "frame/filter_log.h"

int write_ucdbin(int, int, int, int, int) {
  filter_log(FILTER_ERR, "write_ucdbin is not supported yet\n");
  return 255;
}
