#include "output/mxv_writer.h"

#include "frame/filter_log.h"

namespace {
int not_yet(const char* name) {
  filter_log(FILTER_ERR, "%s is not supported yet\n", name);
  return 255;
}
}  // namespace

int write_mxv(const float*, const float*) { return not_yet("write_mxv"); }
int write_mxv_value() { return not_yet("write_mxv_value"); }
int write_mxv_multi(const float*, const float*) { return not_yet("write_mxv_multi"); }
int write_mxv_value_multi() { return not_yet("write_mxv_value_multi"); }
