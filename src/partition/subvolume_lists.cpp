#include "partition/subvolume_lists.h"

#include "frame/filter_log.h"
#include "state/mesh_state.h"

int count_in_subvolume(int, int&, int&, int&, int, int) {
  filter_log(FILTER_ERR, "count_in_subvolume is not supported yet\n");
  return 255;
}

int count_in_elements(int, int&, int&, int&, int) {
  filter_log(FILTER_ERR, "count_in_elements is not supported yet\n");
  return 255;
}

int realloc_work(int) {
  filter_log(FILTER_ERR, "realloc_work is not supported yet\n");
  return 255;
}

int set_element_in_node() {
  filter_log(FILTER_ERR, "set_element_in_node is not supported yet\n");
  return 255;
}
