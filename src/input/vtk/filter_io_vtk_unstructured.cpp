/*
 * Turns the cells of one type in a polygonal or unstructured VTK data set into mesh state arrays
 * where each cell corner becomes a node of its own. Reading a step comes first and fixes the
 * number of value kinds; building the connectivity then replaces the provisional counts and saves
 * the corner list in vtk_state. Values are later copied through that list, so it must exist, and
 * m_values must be sized, before they are asked for. Bounds need only a loaded data set. Errors
 * return 255 after a message, while failed allocations end the run.
 */
#include "input/vtk/filter_io_vtk_unstructured.h"

#include <vtkCellData.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>

#include <climits>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_state.h"
#include "state/mesh_state.h"

namespace {

const char* const kUnit = "filter_io_vtk\\filter_io_vtk_unstructured";

// The pointer alone is not enough, because structured data sets are held in the same globals.
bool unstructured_loaded() {
  return m_vtk_dataset != nullptr &&
         (vtk_state.kind == VTK_KIND_POLYDATA || vtk_state.kind == VTK_KIND_UNSTRUCTURED_GRID);
}

// Point order of a cell as a node list: pixels and voxels number their
// points row by row, quadrilaterals and hexahedra go round each face.
const int PIXEL_ORDER[4] = {0, 1, 3, 2};
// The pixel order applied to both layers, the second layer shifted by 4.
const int VOXEL_ORDER[8] = {0, 1, 3, 2, 4, 5, 7, 6};

// The corner list of the cells of UCD type u in cell order. Returns the
// number of cells taken, or -1 when the list is too long for the mesh state.
long long build_corner_list(vtkDataSet* ds, int u, std::vector<vtkIdType>& corners) {
  corners.clear();
  // The first pass only counts, so that an oversized list is refused before memory is reserved and
  // the second pass fills without reallocating.
  size_t total = 0;
  vtk_visit_cells(ds, [&](vtkIdType, int t, vtkIdType npts, const vtkIdType*) {
    if (vtk_ucd_type_or_refused(t) == u) total += static_cast<size_t>(npts);
  });
  // Node counts and connectivity are stored as int, so the corner total has to fit one.
  if (total > static_cast<size_t>(INT_MAX)) return -1;
  corners.reserve(total);
  long long ncells = 0;
  vtk_visit_cells(ds, [&](vtkIdType, int t, vtkIdType npts, const vtkIdType* pts) {
    if (vtk_ucd_type_or_refused(t) != u) return;
    ++ncells;
    if (t == VTK_PIXEL) {
      // A pixel with points 10, 11, 14, 15 becomes 10, 11, 15, 14, which walks round its edge
      // instead of crossing it.
      for (int k : PIXEL_ORDER) corners.push_back(pts[k]);
    } else if (t == VTK_VOXEL) {
      for (int k : VOXEL_ORDER) corners.push_back(pts[k]);
    } else {
      corners.insert(corners.end(), pts, pts + npts);
    }
  });
  if (corners.size() > static_cast<size_t>(INT_MAX)) return -1;
  return ncells;
}

// Coordinates of the data set's points (3 components), or null without points.
vtkDataArray* point_coordinates(vtkDataSet* ds) {
  auto* ps = vtkPointSet::SafeDownCast(ds);
  return ps && ps->GetPoints() ? ps->GetPoints()->GetData() : nullptr;
}

// Does not return, so callers use their arrays without a further check. The number is a fixed
// label for the message, not the line of the call.
[[noreturn]] void pointer_is_null(int line) {
  filter_fatal("Memory allocation error, pointer is null at:", line, kUnit);
}

// Every component is described as a scalar node kind, since cell data ends up averaged onto
// points: a scalar plus a 3-component vector gives 4 kinds of length 1, and no element kinds.
void set_component_description(int kinds) {
  Fparam.veclen = m_nkinds = m_ncomponents = kinds;
  m_nnodecomponents = m_nnodekinds = kinds;
  m_nelemcomponents = m_nelemkinds = 0;
  m_veclens.assign(kinds, 1);
  m_names.assign(kinds, "VARIABLES       ");
  m_units.assign(kinds, "variables       ");
  m_nullflags.assign(kinds, 0);
  m_nulldatas.assign(kinds, 0.0f);
  vtk_label_kinds();
}

}  // namespace

// Runs in two modes chosen by m_nnodes: the geometry stage sets up counts and kinds, and later
// calls only check that the step still matches them. The file name must be built before loading,
// because the loader reads the name from the shared state.
int vtk_read_unstructured(int step, int t) {
  VtkInputState& st = vtk_state;
  if (st.kind != VTK_KIND_POLYDATA && st.kind != VTK_KIND_UNSTRUCTURED_GRID) {
    filter_log(FILTER_ERR,
               "vtk_read_unstructured: the data set opened is not polygonal data or an unstructured grid.\n");
    return 255;
  }
  if (vtk_file_name(step) != 0) return 255;
  if (vtk_load_current_file(st.kind) != 0) return 255;
  const int kinds = st.point_components + st.cell_components;
  // Zero nodes marks the geometry stage; t matters only here.
  if (m_nnodes == 0) {
    // Geometry stage: counts of the whole data set until the cells of type
    // t are taken out.
    if (t <= 0 || t >= 15 || VTK_CELL_NODES[t] == 0) {
      filter_log(FILTER_ERR, "%s: VTK cell type %d can not be converted.\n", st.filename.c_str(), t);
      return 255;
    }
    m_nnodes = static_cast<int>(m_vtk_dataset->GetNumberOfPoints());
    m_nelements = static_cast<int>(m_vtk_dataset->GetNumberOfCells());
    m_elemcoms = VTK_CELL_NODES[t];
    m_connectsize = 0;
    // Later steps are compared with this count, because it sets the row width of m_values.
    st.ref_kinds = kinds;
    set_component_description(kinds);
    return 0;
  }
  if (kinds != st.ref_kinds) {
    filter_log(FILTER_ERR, "%s: %d value kinds, expected %d like the first step.\n", st.filename.c_str(), kinds,
               st.ref_kinds);
    return 255;
  }
  Fparam.veclen = m_nkinds = kinds;
  return 0;
}

// Limits cover points used by cells of whatever type, not just the type converted, so stray points
// do not widen the box. If no point is used, the minimum stays above the maximum.
int vtk_unstructured_bounds() {
  if (!unstructured_loaded()) {
    filter_log(FILTER_ERR, "vtk_unstructured_bounds: no polygonal data or unstructured grid is loaded.\n");
    return 255;
  }
  vtkDataSet* ds = m_vtk_dataset;
  const vtkIdType npoints = ds->GetNumberOfPoints();
  std::vector<char> used;
  if (!try_alloc(used, static_cast<size_t>(npoints))) pointer_is_null(101);
  vtk_visit_cells(ds, [&](vtkIdType, int, vtkIdType npts, const vtkIdType* pts) {
    for (vtkIdType k = 0; k < npts; ++k) used[pts[k]] = 1;
  });
  // The limits start reversed so that the first used point replaces both. A NaN coordinate fails
  // both comparisons and changes nothing.
  double lo[3] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38};
  double hi[3] = {-3.4028234663852886e38, -3.4028234663852886e38, -3.4028234663852886e38};
  if (vtkDataArray* xyz = point_coordinates(ds))
    vtk_with_values(xyz, [&](auto p) {
      for (vtkIdType i = 0; i < npoints; ++i) {
        if (!used[i]) continue;
        for (int a = 0; a < 3; ++a) {
          const double x = static_cast<double>(p[3 * i + a]);
          if (x < lo[a]) lo[a] = x;
          if (x > hi[a]) hi[a] = x;
        }
      }
    });
  for (int a = 0; a < 3; ++a) {
    m_min[a] = static_cast<float>(lo[a]);
    m_max[a] = static_cast<float>(hi[a]);
  }
  return 0;
}

// Points shared by cells are duplicated: two triangles with a common edge give 6 nodes, not 4. The
// whole-data-set counts from the read are overwritten with those of the chosen type.
int vtk_unstructured_connect(int t) {
  VtkInputState& st = vtk_state;
  if (!unstructured_loaded()) {
    filter_log(FILTER_ERR, "vtk_unstructured_connect: no polygonal data or unstructured grid is loaded.\n");
    return 255;
  }
  const int u = vtk_to_ucd_type(t);
  // 100 stands for empty cells. The bound on t is tested before the table lookup, which has 15
  // entries.
  if (u == 100 || t >= 15 || VTK_CELL_NODES[t] == 0) {
    filter_log(FILTER_ERR, "%s: VTK cell type %d can not be converted.\n", st.filename.c_str(), t);
    return 255;
  }
  std::vector<vtkIdType>& corners = st.corner_points;
  const long long ncells = build_corner_list(m_vtk_dataset, u, corners);
  if (ncells < 0) {
    filter_log(FILTER_ERR, "%s: the cells of VTK type %d have more corners than this converter handles.\n",
               st.filename.c_str(), t);
    return 255;
  }
  // These two stamps let the value stage tell which type the list holds and whether the data set
  // has been reloaded since.
  st.corner_ucd_type = u;
  st.corner_generation = st.generation;

  // The cast cannot overflow, as longer lists were refused above.
  const int n = static_cast<int>(corners.size());
  m_nelements = static_cast<int>(ncells);
  m_nnodes = m_connectsize = n;
  m_elemcoms = VTK_CELL_NODES[t];
  m_element_type = static_cast<char>(u);
  if (!try_alloc(m_connections, static_cast<size_t>(n))) pointer_is_null(238);
  if (!try_alloc(m_ids, static_cast<size_t>(n))) pointer_is_null(101);
  if (!try_alloc(m_coords, 3 * static_cast<size_t>(n))) pointer_is_null(238);
  if (!try_alloc(m_elemtypes, static_cast<size_t>(m_nelements), static_cast<char>(u)) ||
      !try_alloc(m_elemids, static_cast<size_t>(m_nelements)) ||
      !try_alloc(m_materials, static_cast<size_t>(m_nelements)) ||
      !try_alloc(m_elem_conn_offset, static_cast<size_t>(m_nelements) + 1))
    pointer_is_null(101);
  // Node j is corner j, so connectivity is simply 1, 2, 3 and so on, counted from 1.
  for (int j = 0; j < n; ++j) m_connections[j] = m_ids[j] = j + 1;
  // Offsets count from 0 and have one extra entry for the end: two triangles give 0, 3, 6. This
  // relies on the type having a fixed node count.
  for (int e = 0; e <= m_nelements; ++e) m_elem_conn_offset[e] = e * m_elemcoms;
  float* out = m_coords.data();
  if (vtkDataArray* xyz = point_coordinates(m_vtk_dataset))
    vtk_with_values(xyz, [&](auto p) {
      for (int j = 0; j < n; ++j) {
        const vtkIdType pt = corners[j];
        for (int a = 0; a < 3; ++a) out[3 * j + a] = static_cast<float>(static_cast<double>(p[3 * pt + a]));
      }
    });
  return 0;
}

// Fills one row of K floats per node, point arrays first and then cell arrays, the same order in
// which the kinds are labelled.
int vtk_unstructured_values(int u) {
  VtkInputState& st = vtk_state;
  // Called only for its check: an unknown type ends the run here.
  ucd_to_vtk_type(u);
  const int K = m_nkinds;
  if (m_values.size() < static_cast<size_t>(m_nnodes) * static_cast<size_t>(K)) pointer_is_null(294);
  if (!unstructured_loaded() || st.corner_ucd_type != u) {
    filter_log(FILTER_ERR, "vtk_unstructured_values: the mesh of UCD type %d has not been built.\n", u);
    return 255;
  }
  // A step file must hold the same cells as the geometry; its values are
  // placed through the corner list of the geometry.
  if (st.corner_generation != st.generation) {
    // Built into a local list so the geometry's own list survives. Point ids and cell order must
    // both match; moved coordinates are not noticed.
    std::vector<vtkIdType> corners;
    build_corner_list(m_vtk_dataset, u, corners);
    if (corners != st.corner_points) {
      filter_log(FILTER_ERR, "%s: the cells of UCD type %d differ from those of the geometry step.\n",
                 st.filename.c_str(), u);
      return 255;
    }
  }
  const std::vector<vtkIdType>& corners = st.corner_points;
  const int n = m_nnodes;
  if (corners.size() != static_cast<size_t>(n)) {
    filter_log(FILTER_ERR, "vtk_unstructured_values: %zu corners for %d nodes.\n", corners.size(), n);
    return 255;
  }
  // Slots that no array fills below therefore read 0.
  std::fill(m_values.begin(), m_values.begin() + static_cast<size_t>(n) * K, 0.0f);
  float* out = m_values.data();
  const vtkIdType npoints = m_vtk_dataset->GetNumberOfPoints();
  const vtkIdType ncells = m_vtk_dataset->GetNumberOfCells();
  int offset = 0;
  for (vtkDataArray* a : st.point_arrays) {
    const int q = a->GetNumberOfComponents();
    if (a->GetNumberOfTuples() != npoints) {
      filter_log(FILTER_ERR, "%s: point data array \"%s\" has %lld tuples for %lld points; passed over.\n",
                 st.filename.c_str(), a->GetName() ? a->GetName() : "", static_cast<long long>(a->GetNumberOfTuples()),
                 static_cast<long long>(npoints));
      continue;
    }
    // With K = 4, a vector at offset 1 puts node 2 into slots 9 to 11, taken from the tuple of
    // that node's original point.
    vtk_with_values(a, [&](auto p) {
      for (int j = 0; j < n; ++j)
        for (int c = 0; c < q; ++c)
          out[static_cast<size_t>(j) * K + offset + c] = static_cast<float>(static_cast<double>(p[corners[j] * q + c]));
    });
    if (vtk_store_ranges(a, offset, K) != 0) return 255;
    offset += q;
  }
  std::vector<double> averages;
  for (vtkDataArray* a : st.cell_arrays) {
    const int q = a->GetNumberOfComponents();
    if (a->GetNumberOfTuples() != ncells) {
      filter_log(FILTER_ERR, "%s: cell data array \"%s\" has %lld tuples for %lld cells; passed over.\n",
                 st.filename.c_str(), a->GetName() ? a->GetName() : "", static_cast<long long>(a->GetNumberOfTuples()),
                 static_cast<long long>(ncells));
      continue;
    }
    // Averages are indexed by original point, so nodes duplicated from one point receive the same
    // value.
    if (vtk_cell_to_point_average(a, averages) != 0) return 255;
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < q; ++c)
        out[static_cast<size_t>(j) * K + offset + c] = static_cast<float>(averages[corners[j] * q + c]);
    // The range comes from the cell array itself, not from the averaged values written above.
    if (vtk_store_ranges(a, offset, K) != 0) return 255;
    offset += q;
  }
  return 0;
}
