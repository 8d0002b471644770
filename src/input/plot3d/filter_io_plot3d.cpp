#include "input/plot3d/filter_io_plot3d.h"

#include "frame/filter_log.h"

int plot3d_convert() {
  filter_log(FILTER_ERR, "plot3d_convert is not supported yet\n");
  return 255;
}

int plot3d_block_geom() {
  filter_log(FILTER_ERR, "plot3d_block_geom is not supported yet\n");
  return 255;
}

int plot3d_block_coords() {
  filter_log(FILTER_ERR, "plot3d_block_coords is not supported yet\n");
  return 255;
}

int plot3d_getBlockValuesForTstep(int) {
  filter_log(FILTER_ERR, "plot3d_getBlockValuesForTstep is not supported yet\n");
  return 255;
}

int plot3d_read_step(int) {
  filter_log(FILTER_ERR, "plot3d_read_step is not supported yet\n");
  return 255;
}
