#include "output/geometry_writer.h"

#include "frame/filter_log.h"

namespace {
int not_yet(const char* name) {
  filter_log(FILTER_ERR, "%s is not supported yet\n", name);
  return 255;
}
}  // namespace

int write_geom(int, int, int, int, int, int) { return not_yet("write_geom"); }
int set_geom(int, int, int, int, int) { return not_yet("set_geom"); }
int set_value(int, int) { return not_yet("set_value"); }
int write_zorml_value(int, int, int, int, int) { return not_yet("write_zorml_value"); }
int write_zorml_value_multi(int, int, int, int, int) { return not_yet("write_zorml_value_multi"); }
int write_value_per_vol(int, int, int) { return not_yet("write_value_per_vol"); }
int write_subvolume_values(OUT_FILE&, int, int, int) { return not_yet("write_subvolume_values"); }
int write_subvolume_kind(OUT_FILE&, int, int, int, int) { return not_yet("write_subvolume_kind"); }
int write_group_header(OUT_FILE&, int) { return not_yet("write_group_header"); }
int write_coord_block(OUT_FILE&, int) { return not_yet("write_coord_block"); }
int write_connect_block(OUT_FILE&, int) { return not_yet("write_connect_block"); }
int write_group_geom(OUT_FILE&, int, int) { return not_yet("write_group_geom"); }
int write_volume_values(OUT_FILE&, int) { return not_yet("write_volume_values"); }
