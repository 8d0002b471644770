#include "partition/distribution.h"

#include "frame/filter_log.h"
#include "state/mesh_state.h"

int distribution_structure() {
  filter_log(FILTER_ERR, "distribution_structure is not supported yet\n");
  return 255;
}

int distribution_unstructure() {
  filter_log(FILTER_ERR, "distribution_unstructure is not supported yet\n");
  return 255;
}
