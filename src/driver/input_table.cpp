#include "driver/input_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "driver/filter_convert.h"
#include "driver/rank_plan.h"
#include "driver/rank_set.h"
#include "driver/rank_slices.h"
#include "driver/rank_struct_slices.h"
#include "driver/rank_text_slices.h"
#include "driver/rank_ucd_slices.h"
#include "driver/rank_vtk_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/run_report.h"
#include "input/field/field_file.h"
#include "input/field/struct_grid.h"
#include "input/plot3d/filter_io_plot3d.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "input/plot3d/filter_io_plot3d_dataset.h"
#include "input/stl/stl_reader.h"
#include "input/ucd/ucd_ascii.h"
#include "input/ucd/ucd_binary.h"
#include "input/ucd/ucd_control.h"
#include "input/ucd/ucd_single_file.h"
#include "input/vtk/dataset/dataset_input.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_unstructured.h"
#include "output/set_commit.h"
#include "parallel/loop_pool.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

namespace {

// ---- UCD ---------------------------------------------------------------

int ucd_open() {
  m_type_nnodes = ucd_type_nnodes;
  return 0;
}

// An ASCII file is read whole from its first step; binary input (and the
// intermediate files of a mixed mesh) from the step's binary file.
bool ucd_ascii_pass() { return !Fparam.ucd_inp.empty() && m_multi_element == 0 && m_ucdbin == 0; }

// The UCD geometry; `may_slice`: processes dividing the sub-volumes read
// slices of a binary mesh, unless they find that it is to be read whole.
int ucd_geometry_of(bool may_slice) {
  filter_log(FILTER_LOG, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", Fparam.ucd_inp.c_str(), m_multi_element);
  const bool ascii = ucd_ascii_pass();
  filter_log(FILTER_LOG, ascii ? "||   read ucd ascii data start.\n" : "||   read ucd binary data start.\n");
  rank_ucd_drop();
  // Processes dividing the sub-volumes take slices of a binary mesh from
  // the file, of an ASCII mesh from process 0.
  int sliced = !may_slice || !rank_reads_ucd_slices() ? 1 : ascii ? rank_hand_out_ucd_ascii() : rank_read_ucd_slices();
  if (sliced == 255) return 255;
  if (sliced == 1 && (ascii ? read_ucd_ascii_mesh() : read_ucdbin_geom()) != 0) {
    filter_log(FILTER_ERR, "read_ucdbin_geom error.\n");
    return 255;
  }
  filter_log(FILTER_LOG, ascii ? "||   read ucd ascii data  end.\n" : "||   read ucd binary data end.\n");
  return 0;
}

int ucd_geometry(const PASS_INFO&) { return ucd_geometry_of(true); }
// A plain UCD file is read whole.
int ucd_file_geometry(const PASS_INFO&) { return ucd_geometry_of(false); }

int ucd_step(const PASS_INFO&, int s) {
  int rc;
  if (rank_ucd_sliced()) {
    rc = rank_read_ucd_step(s);
  } else if (ucd_ascii_pass()) {
    rc = seek_ucd_ascii_step(s);
    if (rc == 0 && (m_ucd_mode == UCD_DATA_GEOM || (m_ucd_mode == UCD_DATA && s == Fparam.start_step)))
      rc = skip_ucd_ascii_geom();
    if (rc == 0) rc = read_ucd_ascii_data(s);
  } else {
    rc = read_ucdbin_data(s);
  }
  if (rc != 0) {
    filter_log(FILTER_ERR, "read_ucdbin_data error.\n");
    return 255;
  }
  return 0;
}

std::string ucd_coordinate_file(const std::string& ucd_file, int) { return ucd_file; }

// ---- AVS field ---------------------------------------------------------

// The coordinate file of the axis, else the geometry or field file.
std::string field_coordinate_file(const std::string&, int axis) {
  const PARAM& p = Fparam;
  if (!p.stepf.empty() && static_cast<size_t>(axis) < p.stepf[0].coord.size() &&
      !p.stepf[0].coord[static_cast<size_t>(axis)].fname.empty())
    return input_path(p.stepf[0].coord[static_cast<size_t>(axis)].fname);
  return input_path(p.geom_file.empty() ? p.field_file : p.geom_file);
}

int field_geometry(const PASS_INFO&) {
  if (read_filter_fld() != 0) {
    filter_log(FILTER_ERR, "read_filter_fld error.\n");
    return 255;
  }
  return 0;
}

int field_coords(bool again) { return again ? read_struct_grid_again() : read_struct_grid(); }

int field_step(const PASS_INFO&, int s) {
  m_stepno = s;
  // A grid read in slabs reads the values of its slabs.
  if ((rank_ucd_sliced() ? rank_read_ucd_step(s) : read_variables_per_step(s)) != 0) {
    filter_log(FILTER_ERR, "read_variables_per_step error.\n");
    return 255;
  }
  return 0;
}

// ---- STL ---------------------------------------------------------------

std::string stl_coordinate_file(const std::string&, int) { return input_path(Fparam.geom_file); }

// `read` is the format's reader; the surface is then set up alike.
int stl_geometry(const char* input, int (*read)(), const char* reader) {
  filter_log(FILTER_LOG, "INPUT IS %s.\n", input);
  int rc = read();
  if (rc == 0) {
    filter_log(FILTER_LOG, "INPUT IS STL.\n");
    rc = setup_stl_geom();
  }
  if (rc != 0) {
    filter_log(FILTER_ERR, "%s error in filter_convert .\n", reader);
    return 255;
  }
  return 0;
}

int stl_ascii_geometry(const PASS_INFO&) {
  // Processes dividing the sub-volumes get a slice each from process 0.
  if (rank_reads_slices()) return rank_hand_out_stl_ascii();
  return stl_geometry("STL ASCII", stl_ascii_read_geom, "stl_ascii_read_geom");
}

int stl_binary_geometry(const PASS_INFO&) {
  // Processes dividing the sub-volumes read a slice each.
  if (rank_reads_slices()) return rank_read_stl_slices();
  return stl_geometry("STL BINARY", stl_bin_read_geom, "stl_bin_read_geom");
}

// STL surfaces carry no values: every node gets the smallest normal float.
constexpr float kStlValue = 1.17549435e-38f;

int stl_step(const PASS_INFO&, int) {
  filter_log(FILTER_LOG, "ENTER STL BRANCH.\n");
  const int64_t n = std::min<int64_t>(m_nnodes, static_cast<int64_t>(m_values.size()));
  float* v = m_values.data();
  parallel_for_chunks(n, parallel_chunks(n, int64_t(1) << 18),
                      [v](int64_t b, int64_t e, unsigned) { std::fill(v + b, v + e, kStlValue); });
  return 0;
}

// ---- PLOT3D ------------------------------------------------------------

// One conversion per block; the writers merge the blocks into one set,
// committed after the last.
int plot3d_convert_blocks() {
  const bool own_set = !g_report.plan;
  int result = own_set ? rank_set_begin(output_stem()) : 0;
  const int nblocks = m_nblocks;
  for (m_block = 0; result == 0 && m_block < nblocks; ++m_block) {
    std::printf("\r%80s\r", " ");
    std::printf("Converting block %i of %i => ", m_block + 1, nblocks);
    std::fflush(stdout);
    if (filter_convert() != 0) {
      // Later blocks would be merged into an incomplete set of files.
      filter_log(FILTER_ERR, "PLOT3D block %d of %d failed to convert; the remaining blocks are not converted.\n",
                 m_block + 1, nblocks);
      result = 255;
      break;
    }
  }
  if (result == 0 && own_set) result = rank_set_commit();
  return result;
}

// A binary grid may be read in slabs by the processes dividing the
// sub-volumes.
int plot3d_open_set() {
  rank_plot3d_slabs();
  return plot3d_open();
}

int plot3d_geometry(const PASS_INFO&) {
  if (plot3d_block_geom() != 0) {
    filter_log(FILTER_ERR, "read_filter_fld error.\n");
    return 255;
  }
  return 0;
}

std::string plot3d_coordinate_file(const std::string&, int) { return plot3d_grid_file_name(); }

int plot3d_coords(bool) { return read_struct_grid_with(plot3d_block_coords); }

int plot3d_step(const PASS_INFO&, int s) {
  m_stepno = s;
  // A block read in slabs reads the values of its slabs.
  if (rank_ucd_sliced()) return rank_read_ucd_step(s) != 0 ? 255 : 0;
  plot3d_getBlockValuesForTstep(s);
  return 0;
}

// ---- VTK ---------------------------------------------------------------

int vtk_open() {
  m_type_nnodes = vtk_type_nnodes;
  // Processes dividing the sub-volumes leave the reading to the first of
  // their step group.
  return rank_vtk_from_first() ? rank_vtk_open() : vtk_open_dataset();
}

int vtk_scan_types() {
  if ((rank_vtk_from_first() ? rank_vtk_scan() : vtk_scan_cell_types()) != 0) {
    filter_log(FILTER_ERR, "vtk_scan_cell_types error.\n");
    return 255;
  }
  return 0;
}

// The mesh of the cells of UCD type u of an unstructured data set, whole.
int vtk_unstructured_mesh(int u) {
  filter_log(FILTER_LOG, "||   read vtk unstr data start.\n");
  int t = ucd_to_vtk_type(u);
  if (vtk_read_unstructured(Fparam.start_step, t) != 0) {
    filter_log(FILTER_ERR, "vtk_read_unstructured error.\n");
    return 255;
  }
  if (vtk_unstructured_bounds() != 0) {
    filter_log(FILTER_ERR, "vtk_unstructured_bounds error.\n");
    return 255;
  }
  if (vtk_unstructured_connect(t) != 0) {
    filter_log(FILTER_ERR, "vtk_unstructured_connect error.\n");
    return 255;
  }
  m_element_type = static_cast<char>(u);
  Fparam.mult_element_type = 0;
  filter_log(FILTER_LOG, "||   read vtk unstr data end.\n");
  return 0;
}

int vtk_geometry(const PASS_INFO& pass) {
  if (Fparam.struct_grid == 1) {
    // Processes reading the grid in slabs learn its dimensions from the
    // first of their step group.
    if (rank_reads_struct_slabs()) return rank_vtk_struct_dims();
    if (vtk_read_dims(Fparam.start_step) != 0) {
      filter_log(FILTER_ERR, "vtk_read_dims error.\n");
      return 255;
    }
    return 0;
  }
  // Processes dividing the sub-volumes take slices from the first of their
  // step group.
  rank_ucd_drop();
  return rank_vtk_from_first() ? rank_hand_out_vtk(pass.type, vtk_unstructured_mesh) : vtk_unstructured_mesh(pass.type);
}

std::string vtk_coordinate_file(const std::string&, int) { return vtk_current_file_name(); }

int vtk_coords(bool) { return read_struct_grid_with(vtk_structured_coords); }

int vtk_step(const PASS_INFO& pass, int s) {
  // Every step file brings its own mesh.
  mesh_replaced();
  const int K = Fparam.veclen;
  if (Fparam.struct_grid == 1) {
    // A grid read in slabs takes each step's slab from the first process.
    if ((rank_struct_sliced() ? rank_read_vtk_struct_step(s) : vtk_structured_step(s)) != 0) return 255;
    std::fflush(stdout);
    return 0;
  }
  if (rank_ucd_sliced()) {
    if (rank_read_vtk_step(s) != 0) {
      filter_log(FILTER_ERR, "vtk_unstructured_values error.\n");
      return 255;
    }
    return 0;
  }
  if (!alloc_array(m_values, static_cast<size_t>(K > 0 ? K : 0) * static_cast<size_t>(m_nnodes), "values")) return 255;
  if (vtk_read_unstructured(s, ucd_to_vtk_type(pass.type)) != 0 || vtk_unstructured_values(pass.type) != 0) {
    filter_log(FILTER_ERR, "vtk_unstructured_values error.\n");
    return 255;
  }
  return 0;
}

// ---- Inputs handed on to another kind ----------------------------------

// A data set file's steps are read as VTK data sets.
int convert_as_vtk() {
  Fparam.input_format = InputKind::VTK;
  const int opened = vtk_open();
  return opened != 0 ? opened : filter_convert();
}

int dataset_convert_entry() { return dataset_convert(convert_as_vtk); }

// A plain UCD file is read as a one-step control file.
int convert_as_ucd() {
  Fparam.input_format = InputKind::UCD;
  ucd_open();
  return filter_convert();
}

int ucd_file_convert_entry() { return ucd_file_convert(convert_as_ucd, rank_agree); }

// One row per kind; the order is free. A row that hands its input on to
// another kind runs that kind's entries from then on.
const INPUT_ENTRIES kInputEntries[] = {
    {InputKind::UCD, ucd_open, filter_convert, nullptr, ucd_geometry, nullptr, ucd_step, nullptr, ucd_coordinate_file,
     false},
    {InputKind::FIELD, ucd_open, filter_convert, nullptr, field_geometry, field_coords, field_step, nullptr,
     field_coordinate_file, true},
    {InputKind::STL_ASCII, nullptr, filter_convert, nullptr, stl_ascii_geometry, nullptr, stl_step, nullptr,
     stl_coordinate_file, false},
    {InputKind::STL_BINARY, nullptr, filter_convert, nullptr, stl_binary_geometry, nullptr, stl_step, nullptr,
     stl_coordinate_file, false},
    {InputKind::PLOT3D, plot3d_open_set, plot3d_convert_blocks, nullptr, plot3d_geometry, plot3d_coords, plot3d_step,
     plot3d_release, plot3d_coordinate_file, false},
    {InputKind::VTK, vtk_open, filter_convert, vtk_scan_types, vtk_geometry, vtk_coords, vtk_step, nullptr,
     vtk_coordinate_file, false},
    {InputKind::DATASET, nullptr, dataset_convert_entry, vtk_scan_types, vtk_geometry, vtk_coords, vtk_step, nullptr,
     vtk_coordinate_file, false},
    {InputKind::UCD_FILE, nullptr, ucd_file_convert_entry, nullptr, ucd_file_geometry, nullptr, ucd_step, nullptr,
     ucd_coordinate_file, false},
};

}  // namespace

const INPUT_ENTRIES& input_entries() {
  for (const INPUT_ENTRIES& row : kInputEntries)
    if (row.kind == Fparam.input_format) return row;
  return kInputEntries[0];
}
