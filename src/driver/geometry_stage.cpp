// Geometry stage of a pass: read the mesh with the reader of the input
// kind, derive the octree depth, renumber connections, prepare structured
// grids and log the summary.
#include <cstring>
#include <string>

#include "driver/coordinate_check.h"
#include "driver/driver_stages.h"
#include "driver/filter_convert.h"
#include "driver/input_table.h"
#include "driver/rank_struct_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/field/struct_grid.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_control.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"
#include "state/node_id_map.h"
#include "state/struct_cells.h"

int connect_sort() {
  if (m_connectsize <= 0) return 0;
  NodeIdMap ids;
  if (!ids.build(m_ids.data(), static_cast<int>(m_ids.size()))) {
    filter_log(FILTER_ERR, "can not allocate memory(m_connections).\n");
    return 255;
  }
  m_connections_old.swap(m_connections);
  if (!try_alloc(m_connections, static_cast<size_t>(m_connectsize))) {
    m_connections.swap(m_connections_old);
    m_connections_old.clear();
    filter_log(FILTER_ERR, "can not allocate memory(m_connections).\n");
    return 255;
  }
  const int n = m_connectsize < static_cast<int>(m_connections_old.size()) ? m_connectsize
                                                                           : static_cast<int>(m_connections_old.size());
  for (int i = 0; i < n; ++i) {
    int at = ids.find(m_connections_old[i]);
    if (at < 0) {
      filter_log(FILTER_ERR, "connect_sort: node id %d (connection entry %d) matches no node.\n", m_connections_old[i],
                 i + 1);
      return 255;
    }
    m_connections[i] = at + 1;
  }
  if (n < m_connectsize) {
    filter_log(FILTER_ERR, "connect_sort: %d connection entries expected, %d present.\n", m_connectsize, n);
    return 255;
  }
  std::vector<int>().swap(m_connections_old);
  return 0;
}

int set_etc() {
  // m_elemtypes and m_materials are allocated by structured_setup under this same flag, so they
  // may be written only when it is set.
  if (Fparam.avsucd) {
    for (int e = 0; e < m_nelements; ++e) {
      m_elemtypes[e] = UCD_HEXA;
      m_materials[e] = 1;
    }
  }
  if (m_ncomponents >= 1) {
    // m_nullflags and m_nulldatas have one entry per kind, while the loop counts components. The
    // second bound keeps it inside them when there are fewer kinds than components.
    for (int c = 0; c < m_ncomponents && c < static_cast<int>(m_nullflags.size()); ++c) {
      m_nullflags[c] = 0;
      m_nulldatas[c] = 0.0f;
    }
    // One kind per component, so that component c selects kind c.
    for (int c = 0; c < m_ncomponents; ++c) {
      m_veclens[c] = 1;
      // Names and units are padded to 16 characters, the width of the blanks structured_setup
      // allocates them with.
      m_names[c] = "VARIABLES       ";
      m_units[c] = "variables       ";
    }
  }
  return 0;
}

// Each call runs only if the one before returned 0, and the first failure code is handed back. The
// order matters: the file is placed at step 1 before the geometry is read, and rewound at the end
// so that later step reads start from the beginning. The splitting pass of mixed meshes uses it
// too.
int read_ucd_ascii_mesh() {
  int rc = seek_ucd_ascii_step(1);
  if (rc == 0) rc = read_ucd_ascii_geom();
  if (rc == 0) rc = read_ucd_ascii_data(-1);
  if (rc == 0) rc = rewind_ucd_inp_file();
  return rc;
}

namespace {

int read_geometry(const PASS_INFO& pass) {
  const INPUT_KIND_ROW& kind = input_row();
  if (Fparam.struct_grid == 1 && kind.grid == KindGrid::UNSTRUCTURED) {
    filter_log(FILTER_ERR, "input kind %d with struct_grid %d is not supported yet\n", kind.log_number,
               Fparam.struct_grid);
    return 255;
  }
  mesh_replaced();
  return input_entries().geometry(pass);
}

// The component table of a structured grid.
int structured_components() {
  const size_t ncomp = m_ncomponents > 0 ? static_cast<size_t>(m_ncomponents) : 0;
  const size_t nkinds = m_nkinds > 0 ? static_cast<size_t>(m_nkinds) : 0;
  if (!try_alloc(m_names, ncomp, std::string(16, ' ')) || !try_alloc(m_units, ncomp, std::string(16, ' ')) ||
      !try_alloc(m_veclens, ncomp) || !try_alloc(m_nullflags, nkinds) || !try_alloc(m_nulldatas, nkinds)) {
    filter_log(FILTER_ERR, "can not allocate memory(nulldatas).\n");
    return 255;
  }
  if (ncomp > 0) m_veclens[0] = 1;
  if (set_etc() != 0) {
    filter_log(FILTER_ERR, "set_etc error.\n");
    return 255;
  }
  return 0;
}

// Coordinates, cell origins, element arrays and the component table of a
// structured grid.
int structured_setup() {
  create_coord_file_slots();
  create_value_file_slots(m_nkinds);
  m_element_type = m_elemcoms == 4 ? UCD_QUAD : UCD_HEXA;
  // Processes dividing the sub-volumes read slabs of the grid, unless they
  // find that it is to be read whole.
  if (rank_reads_struct_slabs()) {
    if (structured_components() != 0) return 255;
    const int sliced = rank_read_field_slabs();
    if (sliced != 1) return sliced;
  }
  // The large arrays get their pages mapped in on several threads before
  // they are filled (a reservation that fails is reported by the fill).
  const size_t ncoords = static_cast<size_t>(m_nnodes) * 3;
  if (!reserve_mapped(m_coords, ncoords)) std::vector<float>().swap(m_coords);
  if (!alloc_array(m_coords, ncoords, "m_coords")) return 255;
  if ((Fparam.nodesearch || Fparam.avsucd) && !alloc_array(m_ids, m_nnodes, "m_ids")) return 255;
  if (!reserve_mapped(m_cell_origin, static_cast<size_t>(m_nelements))) std::vector<int>().swap(m_cell_origin);
  if (!try_alloc(m_cell_origin, static_cast<size_t>(m_nelements))) {
    filter_log(FILTER_ERR, "can not allocate memory(connections).\n");
    return 255;
  }
  if (Fparam.avsucd) {
    if (!alloc_array(m_elemids, m_nelements, "m_elemids") || !alloc_array(m_materials, m_nelements, "m_materials") ||
        !alloc_array(m_elemtypes, m_nelements, "m_elemtypes"))
      return 255;
  }
  if (structured_components() != 0) return 255;
  // A field grid of one layer is declared 3-D but has 2-D cells.
  const bool layer = Fparam.ndim == 3 && m_elemcoms == 4;
  if (Fparam.ndim == 3 && !layer && Fparam.field.find("irregular") != std::string::npos) {
    // Irregular grids are partitioned in index space; the real coordinates
    // are read once the cells are distributed.
    m_min[0] = m_min[1] = m_min[2] = 0.0f;
    m_max[0] = static_cast<float>(Fparam.dim1 - 1);
    m_max[1] = static_cast<float>(Fparam.dim2 - 1);
    m_max[2] = static_cast<float>(Fparam.dim3 - 1);
    fill_index_coords();
    return 0;
  }
  if (input_entries().grid_coords(false) != 0) {
    filter_log(FILTER_ERR, "can not read struct grid.).\n");
    return 255;
  }
  // Read as declared; from here on partitioned and written as the 2-D grid
  // of its cells.
  if (layer) set_struct_cells(struct_cells_of(Fparam.dim1, Fparam.dim2, Fparam.dim3));
  // The grids of structured kinds are partitioned over their declared
  // extent; VTK grids over the bounding box of their points.
  if (input_row().grid == KindGrid::STRUCTURED) {
    for (int a = 0; a < 3; ++a) {
      m_min[a] = Fparam.min_ext[a];
      m_max[a] = Fparam.max_ext[a];
    }
  }
  return 0;
}

}  // namespace

void depth_from_element_average(long long elements) {
  if (Fparam.n_layer_given != 0 || Fparam.elem_ave < 1) return;
  long long per = 1;
  for (int n = 0; n <= 8; ++n, per *= 8) {
    if (elements / per <= Fparam.elem_ave) {
      Fparam.n_layer = n;
      return;
    }
  }
}

int geometry_stage(const PASS_INFO& pass) {
  if (read_geometry(pass) != 0) return 255;

  depth_from_element_average(m_nelements);
  m_nvolumes = 1;
  for (int n = 0; n < Fparam.n_layer; ++n) m_nvolumes *= 8;
  m_nsteps = Fparam.end_step - Fparam.start_step + 1;
  filter_log(FILTER_LOG, "#### m_nsteps         = %d, m_nvolumes  = %d\n", m_nsteps, m_nvolumes);
  filter_log(FILTER_LOG, "#### m_ncomponents    = %d, m_nkinds    = %d\n", m_ncomponents, m_nkinds);
  filter_log(FILTER_LOG, "#### m_nnodecomponents= %d, m_nnodekinds= %d\n", m_nnodecomponents, m_nnodekinds);
  filter_log(FILTER_LOG, "#### m_nelemcomponents= %d, m_nelemkinds= %d\n", m_nelemcomponents, m_nelemkinds);

  if (pass.first && Fparam.struct_grid == 0 && Fparam.nodesearch) {
    if (connect_sort() != 0) {
      filter_log(FILTER_ERR, "connect_osrt error.\n");
      return 255;
    }
    Fparam.nodesearch = 0;
  }
  if (Fparam.struct_grid == 1 && structured_setup() != 0) return 255;
  if (check_finite_coordinates(pass.geometry_file) != 0) return 255;

  filter_log(FILTER_LOG, "  total number of grids       : %10d\n", m_nnodes);
  filter_log(FILTER_LOG, "  total number of elements    : %10d\n", m_nelements);
  filter_log(FILTER_LOG, "  total number of sub-volumes : %10d\n", m_nvolumes);
  filter_log(FILTER_LOG, "  total number of steps       : %10d\n", m_nsteps);
  filter_log(FILTER_LOG, "  min.x                       : %f\n", m_min[0]);
  filter_log(FILTER_LOG, "  min.y                       : %f\n", m_min[1]);
  filter_log(FILTER_LOG, "  min.z                       : %f\n", m_min[2]);
  filter_log(FILTER_LOG, "  max.x                       : %f\n", m_max[0]);
  filter_log(FILTER_LOG, "  max.y                       : %f\n", m_max[1]);
  filter_log(FILTER_LOG, "  max.z                       : %f\n", m_max[2]);
  return 0;
}
