#include "output/zorml_writer.h"

#include "frame/filter_log.h"

const char* zorml_cell_type(int) { return "unknown"; }
int zorml_veclen() { return 0; }
int write_zorml_xmls(int, int, int, int, int) {
  filter_log(FILTER_ERR, "write_zorml_xmls is not supported yet\n");
  return 255;
}
int write_zorml_xmls_multi(int, int, int, int, int) {
  filter_log(FILTER_ERR, "write_zorml_xmls_multi is not supported yet\n");
  return 255;
}
