#include "input/field/field_file.h"

#include "frame/filter_log.h"

int read_filter_fld() {
  filter_log(FILTER_ERR, "read_filter_fld is not supported yet\n");
  return 255;
}

int alloc_stepf() {
  filter_log(FILTER_ERR, "alloc_stepf is not supported yet\n");
  return 255;
}
