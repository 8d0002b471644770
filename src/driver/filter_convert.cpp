#include "driver/filter_convert.h"

#include "frame/filter_log.h"
#include "frame/filter_param.h"

int filter_convert() {
  filter_log(FILTER_ERR, "input kind %d is not supported yet\n", Fparam.input_format);
  return 255;
}
