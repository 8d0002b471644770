#include "input/field/struct_grid.h"

#include "frame/filter_log.h"

int read_struct_grid() {
  filter_log(FILTER_ERR, "read_struct_grid is not supported yet\n");
  return 255;
}

int read_geom_file() {
  filter_log(FILTER_ERR, "read_geom_file is not supported yet\n");
  return 255;
}

int read_coord_files() {
  filter_log(FILTER_ERR, "read_coord_files is not supported yet\n");
  return 255;
}

int read_variables_per_step(int) {
  filter_log(FILTER_ERR, "read_variables_per_step is not supported yet\n");
  return 255;
}

int read_step_value_file(int) {
  filter_log(FILTER_ERR, "read_step_value_file is not supported yet\n");
  return 255;
}

int read_stepf_values(int) {
  filter_log(FILTER_ERR, "read_stepf_values is not supported yet\n");
  return 255;
}

void create_coord_file_slots() {}
void create_value_file_slots(int) {}
void close_value_file_slots() {}
