#include "partition/octree.h"

#include "frame/filter_log.h"
#include "state/mesh_state.h"

int create_tree_struct(int, const float[3], const float[3]) {
  filter_log(FILTER_ERR, "create_tree_struct is not supported yet\n");
  return 255;
}

int locate_point(float, float, float) { return 0; }
