/*
 * Drives the conversion of a PLOT3D data set one grid block at a time. plot3d_open loads the
 * configuration and the grid, settles whether the set yields hexahedra or quadrilaterals, fixes
 * the sub-volume depth and starts m_block at 0. The block functions then act on whichever block
 * m_block names, so plot3d_open has to succeed first. For each block the geometry stage must
 * precede the step loop, because it sets m_nkinds, which the step readers use to index the value
 * ranges.
 */
#include "input/plot3d/filter_io_plot3d.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "state/kind_labels.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

namespace {

constexpr const char* kPlot3dUnit = "filter_io_plot3d\\filter_io_plot3d";

void console(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The union of all blocks is used even while one block is being converted, so that the extents
// stay the same from block to block.
void set_all_block_extents() {
  const PLOT3D_DATA& p = plot3d_data;
  m_min[0] = p.min_x;
  m_min[1] = p.min_y;
  m_min[2] = p.min_z;
  m_max[0] = p.max_x;
  m_max[1] = p.max_y;
  m_max[2] = p.max_z;
}

// plot3d_read_config forces the solution's num_vars to 5, so after it has run this gives 5 or 0.
int solution_vars() { return plot3d_solution_config.configured ? plot3d_solution_config.num_vars : 0; }

int function_vars(int b) {
  if (!plot3d_function_config.configured || plot3d_data.function.empty()) return 0;
  return plot3d_data.function[static_cast<size_t>(b)].V;
}

// The cells block b gives in its set: none when it is not of the set's kind.
StructCells block_cells(int b) {
  const COORD_BLOCK& blk = plot3d_data.coord[static_cast<size_t>(b)];
  StructCells c = struct_cells_of(blk.I, blk.J, blk.K);
  if (c.ndim == plot3d_data.cell_ndim) return c;
  // The smallest block of the set's kind supplies the fields that depend on the kind; the block's
  // own dimensions and a cell count of 0 then replace its values. In a 3-D set a 9 x 9 x 1 block
  // therefore keeps its dimensions but adds no cells.
  StructCells none = struct_cells_of(2, 2, plot3d_data.cell_ndim == 3 ? 2 : 1);
  none.dims[0] = blk.I;
  none.dims[1] = blk.J;
  none.dims[2] = blk.K;
  none.ncells = 0;
  return none;
}

// "block 2 (9 x 9 x 1 nodes), block 4 (...)" for the first few of `blocks`.
std::string block_list(const std::vector<int>& blocks) {
  constexpr size_t kNamed = 10;
  std::string text;
  char one[96];
  for (size_t i = 0; i < blocks.size() && i < kNamed; ++i) {
    const COORD_BLOCK& blk = plot3d_data.coord[static_cast<size_t>(blocks[i])];
    // Blocks are counted from 1 in this text, so index 1 prints as "block 2". The longest entry,
    // with 11 characters per number, takes 67 characters and fits the buffer.
    std::snprintf(one, sizeof one, "%sblock %d (%d x %d x %d nodes)", i ? ", " : "", blocks[i] + 1, blk.I, blk.J,
                  blk.K);
    text += one;
  }
  if (blocks.size() > kNamed) text += " and " + std::to_string(blocks.size() - kNamed) + " more";
  return text;
}

// Chooses the blocks that give cells: the 3-D blocks, or, when there are
// none, the single-layer ones. The others are named in a warning; a set
// in which no block gives cells is refused.
int choose_cell_blocks() {
  PLOT3D_DATA& p = plot3d_data;
  int n3 = 0, n2 = 0;
  for (const COORD_BLOCK& blk : p.coord) {
    const int ndim = struct_cells_of(blk.I, blk.J, blk.K).ndim;
    n3 += ndim == 3;
    n2 += ndim == 2;
  }
  const std::string grid = plot3d_grid_file_name();
  std::vector<int> idle;
  if (n3 == 0 && n2 == 0) {
    for (int b = 0; b < p.nblocks; ++b) idle.push_back(b);
    filter_log(FILTER_ERR, "%s: no PLOT3D block has cells to convert (%s).\n", grid.c_str(), block_list(idle).c_str());
    return 255;
  }
  // Must be set before the loop below, since block_cells compares each block with cell_ndim. A
  // single 3-D block is enough to make the whole set 3-D and leave the flat blocks idle.
  p.cell_ndim = n3 > 0 ? 3 : 2;
  for (int b = 0; b < p.nblocks; ++b) {
    const StructCells c = block_cells(b);
    if (c.ncells == 0) idle.push_back(b);
    if (c.ncells * c.elemcoms > INT_MAX) {
      filter_log(FILTER_ERR, "%s: PLOT3D block %d of %d x %d x %d nodes is more than this converter handles.\n",
                 grid.c_str(), b + 1, c.dims[0], c.dims[1], c.dims[2]);
      return 255;
    }
  }
  if (!idle.empty())
    run_warning("%s: %s %s no cells; the other blocks are converted as %s.", grid.c_str(), block_list(idle).c_str(),
                idle.size() == 1 ? "gives" : "give", p.cell_ndim == 3 ? "hexahedra" : "quadrilaterals");
  return 0;
}

// With element_average and no depth given, the depth follows from the
// elements of all blocks together, so that every block uses the same
// sub-volumes.
void derive_depth() {
  if (Fparam.n_layer_given != 0 || Fparam.elem_ave < 1) return;
  int64_t total = 0;
  for (int b = 0; b < plot3d_data.nblocks; ++b) total += block_cells(b).ncells;
  int64_t per = 1;
  for (int n = 0; n <= 8; ++n, per *= 8) {
    // Takes the smallest depth at which the average per sub-volume is within elem_ave. With
    // 1000000 elements and elem_ave 1000 the quotients are 1000000, 125000, 15625, 1953 and 244,
    // so the depth is 4.
    if (total / per <= Fparam.elem_ave) {
      Fparam.n_layer = n;
      break;
    }
  }
  // Marks the depth as settled, so that another call returns at once and keeps it.
  Fparam.n_layer_given = 1;
  filter_log(FILTER_LOG, "## PLOT3D depth %d from %lld elements in %d blocks\n", Fparam.n_layer,
             static_cast<long long>(total), plot3d_data.nblocks);
}

void plot3d_init_subvolume_counts() {
  int n = 1;
  // Each layer splits a sub-volume into eight: depth 4 gives 4096.
  for (int i = 0; i < Fparam.n_layer; ++i) n *= 8;
  m_nvolumes = n;
  m_volume_node_offset.assign(static_cast<size_t>(m_nvolumes), 0);
}

}  // namespace

int plot3d_open() {
  console("Initializing\n");
  Fparam.struct_grid = 1;
  Fparam.ndim = 3;
  Fparam.dim1 = Fparam.dim2 = Fparam.dim3 = 1;
  Fparam.nspace = 1;
  // The configuration comes first because the data set reader takes file names and encodings from
  // it.
  plot3d_read_config();
  console("Reading Grid Coordinates\n");
  plot3d_read_datasets();
  std::fflush(stdout);

  const int nblocks = plot3d_data.nblocks;
  // The group and whole-step packagings would be recreated by every block,
  // keeping only the last block's data.
  if (nblocks >= 2 && (Fparam.file_type == 1 || Fparam.file_type == 2)) {
    filter_log(FILTER_ERR,
               "PLOT3D data of %d blocks can only be written with file_type 0 (file_type is %d); nothing written.\n",
               nblocks, Fparam.file_type);
    return 255;
  }
  if (choose_cell_blocks() != 0) {
    plot3d_release();
    return 255;
  }
  // Needs cell_ndim from choose_cell_blocks, and has to come before the sub-volume count, which is
  // computed from n_layer.
  derive_depth();
  plot3d_init_subvolume_counts();
  m_block = 0;
  m_nblocks = nblocks;
  return 0;
}

int plot3d_block_geom() {
  const COORD_BLOCK& blk = plot3d_data.coord[static_cast<size_t>(m_block)];
  const PLOT3D_DATA& p = plot3d_data;
  set_struct_cells(block_cells(m_block));
  m_nnodes = static_cast<int>(blk.N);
  const int nvars = solution_vars() + function_vars(m_block);
  // All components of a node are stored together, so this sum is also the stride of m_values: 5
  // solution and 2 function variables give 7.
  Fparam.veclen = m_ncomponents = m_nkinds = nvars;
  // The solution's quantities come first, then the function variables.
  m_kind_labels.clear();
  if (solution_vars() == 5) {
    add_kind_quantity(m_kind_labels, "density", "", 1);
    add_kind_quantity(m_kind_labels, "momentum", "", 3);
    add_kind_quantity(m_kind_labels, "energy", "", 1);
  }
  for (int v = 0; v < function_vars(m_block); ++v)
    add_kind_quantity(m_kind_labels, "function " + std::to_string(v + 1), "", 1);
  m_desctype = m_datatype = 1;
  Fparam.min_ext = {p.min_x, p.min_y, p.min_z};
  Fparam.max_ext = {p.max_x, p.max_y, p.max_z};
  if (plot3d_field_type.find("irregular") != std::string::npos) {
    Fparam.field = "irregular";
    // Index space: an edge of 9 nodes runs from 0 to 8. Fparam.min_ext and max_ext keep the
    // physical extents, and plot3d_block_coords later puts those into m_min and m_max as well.
    m_min[0] = m_min[1] = m_min[2] = 0.f;
    m_max[0] = static_cast<float>(blk.I - 1);
    m_max[1] = static_cast<float>(blk.J - 1);
    m_max[2] = static_cast<float>(blk.K - 1);
  } else {
    set_all_block_extents();
  }
  return 0;
}

int plot3d_block_coords() {
  if (m_block < 0 || m_block >= static_cast<int>(plot3d_data.coord.size())) {
    filter_log(FILTER_ERR, "plot3d_block_coords: no PLOT3D block %d is loaded.\n", m_block);
    return 255;
  }
  console("c");
  const COORD_BLOCK& blk = plot3d_data.coord[static_cast<size_t>(m_block)];
  // The array is allocated again only when its size differs, so consecutive blocks of equal node
  // count share it.
  if (m_coords.size() != static_cast<size_t>(blk.N) * 3 &&
      !alloc_array(m_coords, static_cast<size_t>(blk.N) * 3, "m_coords"))
    return 255;
  var_set_copy_out(blk.xyz, m_coords, 0, 0);
  set_all_block_extents();
  console("..");
  return 0;
}

int plot3d_getBlockValuesForTstep(int step) {
  filter_log(FILTER_LOG, "## plot3d_getBlockValuesForTstep for block: %06d, step:%06d\n", m_block, step);
  console("v");
  set_all_block_extents();
  if (plot3d_read_step(step) != 0) filter_fatal("Failed to read step data", 209, kPlot3dUnit);
  console("..");
  return 0;
}

int plot3d_read_step(int step) {
  // The readers count steps from 0 within the run: with start_step 10, step 12 is index 2.
  const int s = step - Fparam.start_step;
  const int b = m_block;
  if (s < 0 || s >= plot3d_data.nsteps || b < 0 || b >= plot3d_data.nblocks) {
    filter_log(FILTER_ERR, "plot3d_read_step: step %d of block %d is outside the data set.\n", step, b);
    return 255;
  }
  const int S = solution_vars();
  const int V = function_vars(b);
  // Each reader leaves room for the other's columns. With S = 5 and V = 2, node i owns values 7i
  // to 7i + 6: the solution fills the first five and the function variables the last two.
  if (plot3d_function_config.configured) plot3d_read_function_block(m_values, s, b, S);
  if (plot3d_solution_config.configured) plot3d_read_solution_block(m_values, s, b, V);
  return 0;
}
