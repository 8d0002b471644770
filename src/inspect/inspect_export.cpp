/*
 * Turns one step, or all steps, of an output set into VTK XML files: a grid per non-empty
 * sub-volume, a file of box outlines, and index files that tie them together. inspect_export
 * checks the request, makes the folder, then loops over sub-volumes outside and steps inside, so
 * geometry is read and built once while the point arrays change. block_layout decides where values
 * lie and how arrays are named, and set_point_arrays copies by it. Piece names are recorded as the
 * pieces are written, and the index files come last, so a failed piece ends the export before any
 * index is written.
 */
#include <sys/stat.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkErrorCode.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLPolyDataWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "inspect/inspect_commands.h"
#include "inspect/output_set.h"
#include "inspect/set_kinds.h"

namespace {

// VTK cell type of a UCD element type; node order is kept as written.
int vtk_cell_type(int ucd) {
  // The position is the UCD number, so the order must stay; type 4, for instance, gives 10,
  // VTK_TETRA. The -1 for a number outside 0 to 14 lets inspect_export refuse the set before it
  // makes a folder.
  static const int t[15] = {1, 3, 5, 9, 10, 14, 13, 12, 21, 22, 23, 24, 27, 26, 25};
  return ucd >= 0 && ucd < 15 ? t[ucd] : -1;
}

// Outline of one box: its 8 corners and 12 edges.
void add_box(vtkPoints* pts, vtkCellArray* lines, const std::array<float, 6>& b) {
  vtkIdType base = pts->GetNumberOfPoints();
  // Each bit of c picks one of two values for one axis: corner 5, binary 101, takes b[3], b[1],
  // b[5]. The edges below join corners whose numbers differ in one bit.
  for (int c = 0; c < 8; ++c) pts->InsertNextPoint(b[(c & 1) ? 3 : 0], b[(c & 2) ? 4 : 1], b[(c & 4) ? 5 : 2]);
  static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) {
    vtkIdType ids[2] = {base + e[0], base + e[1]};
    lines->InsertNextCell(2, ids);
  }
}

// Where an export goes: the file PARENT/NAME.EXT, and beside it the folder
// PARENT/NAME that holds its pieces.
struct Target {
  std::string file, parent, name, folder;
};

bool split_target(const std::string& path, const std::string& ext, Target& t, std::string& error) {
  if (path.size() <= ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0) {
    error = path + ": the export file's name must end in " + ext;
    return false;
  }
  const std::string stem = path.substr(0, path.size() - ext.size());
  const size_t slash = stem.rfind('/');
  t.file = path;
  t.folder = stem;
  // For out/run.vtm the folder is out/run, the parent out and the name run. A path without a slash
  // has the parent "." and a file in the root has "/", where substr would give an empty string.
  t.parent = slash == std::string::npos ? "." : slash == 0 ? "/" : stem.substr(0, slash);
  t.name = slash == std::string::npos ? stem : stem.substr(slash + 1);
  if (t.name.empty()) {
    error = path + ": the export file has no name before " + ext;
    return false;
  }
  return true;
}

// The folder of the pieces is made when it is missing; the folder it goes
// in must exist.
bool make_folder(const Target& t, std::string& error) {
  struct stat st;
  if (stat(t.parent.c_str(), &st) != 0) {
    error = "can not write " + t.file + ": " + t.parent + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "can not write " + t.file + ": " + t.parent + " is not a directory";
    return false;
  }
  if (mkdir(t.folder.c_str(), 0777) == 0) return true;
  // The errno of mkdir is saved first because stat may overwrite it. An existing directory is
  // accepted, so an export can be repeated into the same folder.
  const int e = errno;
  if (e == EEXIST && stat(t.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  error =
      "can not make the folder " + t.folder + ": " + (e == EEXIST ? "a file of that name exists" : std::strerror(e));
  return false;
}

bool write_text(const std::string& path, const std::string& text, std::string& error) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) {
    error = "can not write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  // A full disk may show only when fclose flushes the buffer, so its result counts too. The errno
  // of the first failure is kept, since later calls can change it, and a partly written file is
  // removed.
  int e = errno;
  if (std::fclose(fp) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    error = "can not write " + path + ": " + std::strerror(e);
    std::remove(path.c_str());
  }
  return ok;
}

bool write_xml(vtkXMLWriter* w, vtkDataObject* data, const std::string& path, std::string& error) {
  w->SetFileName(path.c_str());
  w->SetInputData(data);
  // Cleared so that a value found after Write comes from this call and not from an earlier one;
  // when it stays 0, VTK's own error text is used.
  errno = 0;
  if (w->Write() == 1 && w->GetErrorCode() == vtkErrorCode::NoError) return true;
  const int e = errno;
  error = "can not write " + path + ": " +
          (e != 0 ? std::string(std::strerror(e)) : vtkErrorCode::GetStringFromErrorCode(w->GetErrorCode()));
  return false;
}

// Works character by character, so the & of an inserted entity is not escaped again. The results
// go into attributes in double quotes, where an apostrophe needs no escape.
std::string xml_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string numbered(const char* format, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

// The point arrays of a value block: one per quantity among the stored
// kinds, its kinds as components.
struct PointArray {
  std::string name;
  std::vector<int> slots;  // places of its kinds in the block
};

struct BlockLayout {
  int vpn = 0;
  // True when the values of one kind for all nodes come before the next kind, false when all
  // values of one node stand together.
  bool by_kind = true;
  std::vector<PointArray> arrays;
};

// How a block of `vpn` values per node is laid out and named.
bool block_layout(const MxvInfo& info, const SetKinds& kinds, int vpn, BlockLayout& layout, std::string& error) {
  int first = 0;
  layout.vpn = vpn;
  if (info.output_type == 2) {
    layout.by_kind = true;
  } else if (kinds.layout_known) {
    // The stored block may start at a later kind than 0, so first shifts a place in the block to
    // its entry in kinds.kinds. A different count would put names on the wrong values, so it is
    // refused.
    if (vpn != kinds.count) {
      error = "the value blocks hold " + std::to_string(vpn) + " values per node, the kinds file names " +
              std::to_string(kinds.count);
      return false;
    }
    first = kinds.first_kind;
    layout.by_kind = kinds.by_kind;
  } else {
    // Without a kinds file: all kinds are stored kind after kind, a
    // selected component's node after node.
    layout.by_kind = vpn == info.nkinds;
  }
  layout.arrays.clear();
  std::set<std::string> used;
  int prev_component = -1;
  for (int j = 0; j < vpn; ++j) {
    const int g = first + j;
    const bool named = g < static_cast<int>(kinds.kinds.size());
    // Neighbouring kinds with the same component number form one array: 0, 0, 0, 1 gives the slots
    // {0, 1, 2} and {3}. A kind without an entry gets -2 - g, which differs for each g, so two of
    // them never join.
    const int component = named ? kinds.kinds[g].component : -2 - g;
    if (layout.arrays.empty() || component != prev_component) layout.arrays.push_back({"", {}});
    layout.arrays.back().slots.push_back(j);
    prev_component = component;
  }
  for (PointArray& a : layout.arrays) {
    const int g = first + a.slots.front();
    if (g >= static_cast<int>(kinds.kinds.size()))
      a.name = "kind_" + std::to_string(g);
    else
      a.name = a.slots.size() == 1 ? kinds.kinds[g].name : kinds.kinds[g].component_name;
    // Point data arrays need names of their own.
    std::string name = a.name;
    // A second p becomes p (2) and a third p (3). AddArray replaces an array that has the same
    // name, so without this one quantity would be lost.
    for (int n = 2; used.count(name); ++n) name = a.name + " (" + std::to_string(n) + ")";
    a.name = name;
    used.insert(name);
  }
  return true;
}

void set_point_arrays(vtkUnstructuredGrid* grid, const BlockLayout& layout, const std::vector<float>& vals,
                      vtkIdType n) {
  // The grid is used again for each step, so the arrays of the step before must go first.
  grid->GetPointData()->Initialize();
  for (const PointArray& pa : layout.arrays) {
    vtkNew<vtkFloatArray> a;
    a->SetName(pa.name.c_str());
    const int q = static_cast<int>(pa.slots.size());
    a->SetNumberOfComponents(q);
    a->SetNumberOfTuples(n);
    for (vtkIdType t = 0; t < n; ++t)
      for (int c = 0; c < q; ++c) {
        const size_t j = static_cast<size_t>(pa.slots[c]);
        // With 5 nodes and 3 values per node, slot 2 of node 1 is at 2 * 5 + 1 = 11 when stored by
        // kind and at 1 * 3 + 2 = 5 when stored by node.
        const size_t at = layout.by_kind ? j * n + t : size_t(t) * layout.vpn + j;
        a->SetTypedComponent(t, c, vals[at]);
      }
    grid->GetPointData()->AddArray(a);
  }
}

// One step's multiblock file: the pieces (by their names relative to the
// file), an entry without a file for an empty sub-volume, then the boxes.
std::string multiblock_text(const MxvInfo& info, const std::vector<std::string>& pieces, const std::string& boxes) {
  std::string t =
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"vtkMultiBlockDataSet\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
      "  <vtkMultiBlockDataSet>\n"
      "    <Block index=\"0\" name=\"subvolumes\">\n";
  for (int s = 0; s < info.nvolumes; ++s) {
    t += "      <DataSet index=\"" + std::to_string(s) + "\" name=\"subvolume " + std::to_string(s + 1) + "\"";
    if (!pieces[s].empty()) t += " file=\"" + xml_text(pieces[s]) + "\"";
    t += "/>\n";
  }
  t += "    </Block>\n    <DataSet index=\"1\" name=\"boxes\" file=\"" + xml_text(boxes) +
       "\"/>\n  </vtkMultiBlockDataSet>\n</VTKFile>\n";
  return t;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "moxi_inspect: %s\n", error.c_str());
  return 1;
}

}  // namespace

int inspect_export(const std::string& mxv_path, const std::string& target, int step, bool step_given, bool all_steps,
                   FILE* out) {
  // Every failure is reported in one line of ours, not by VTK.
  vtkObject::GlobalWarningDisplayOff();
  MxvInfo info;
  SetNames names;
  SetKinds kinds;
  Target t;
  std::string error;
  if (!split_mxv_path(mxv_path, names, error) || !read_mxv(mxv_path, info, error)) return fail(error);
  if (!read_set_kinds(names, info, kinds, error))
    std::fprintf(stderr, "moxi_inspect: %s; the kinds are named kind_N\n", error.c_str());
  if (!split_target(target, all_steps ? ".pvd" : ".vtm", t, error)) return fail(error);
  if (!step_given) step = info.start_step;
  if (step < info.start_step || step > info.end_step)
    return fail("step " + std::to_string(step) + " is outside the set's steps " + std::to_string(info.start_step) +
                " to " + std::to_string(info.end_step));
  const int cell_type = vtk_cell_type(info.element_type);
  if (cell_type < 0)
    return fail(mxv_path + ": element type " + std::to_string(info.element_type) + " has no cell type to export");
  std::vector<std::string> problems;
  SetReader reader(info, names);
  if (!reader.open(problems)) {
    for (const std::string& p : problems) std::fprintf(stderr, "moxi_inspect: %s\n", p.c_str());
    return 1;
  }
  // Comes after the checks on the request and the set, so a refused export leaves no new folder
  // behind.
  if (!make_folder(t, error)) return fail(error);

  std::vector<int> steps;
  if (all_steps)
    for (int s = info.start_step; s <= info.end_step; ++s) steps.push_back(s);
  else
    steps.push_back(step);
  // Names of the pieces, relative to the multiblock file of their step: in
  // the folder for a single step, beside it for a time series (whose
  // multiblock files are in the folder too).
  const std::string rel = all_steps ? "" : t.name + "/";
  auto step_part = [&](int st) { return all_steps ? numbered("_%05d", st) : std::string(); };
  // pieces[i][s] is the file of step i and sub-volume s; one left empty makes multiblock_text
  // write an entry without a file.
  std::vector<std::vector<std::string>> pieces(steps.size(), std::vector<std::string>(info.nvolumes));

  const int npe = reader.nodes_per_element();
  std::vector<float> coords, vals;
  std::vector<int32_t> connect;
  BlockLayout layout;
  bool laid_out = false;
  vtkNew<vtkXMLUnstructuredGridWriter> grid_writer;
  for (int s = 0; s < info.nvolumes; ++s) {
    const vtkIdType n = info.nodes[s];
    if (n == 0) continue;
    if (!reader.geometry(s, coords, connect, error)) return fail(error);
    vtkNew<vtkUnstructuredGrid> grid;
    vtkNew<vtkPoints> pts;
    pts->SetDataTypeToFloat();
    pts->SetNumberOfPoints(n);
    for (vtkIdType p = 0; p < n; ++p) pts->SetPoint(p, coords[3 * p], coords[3 * p + 1], coords[3 * p + 2]);
    grid->SetPoints(pts);
    const vtkIdType ncells = npe > 0 ? vtkIdType(connect.size()) / npe : 0;
    vtkNew<vtkCellArray> cells;
    std::vector<vtkIdType> ids(npe);
    for (vtkIdType c = 0; c < ncells; ++c) {
      for (int j = 0; j < npe; ++j) {
        int32_t v = connect[size_t(c) * npe + j];
        // Indices are checked here because InsertNextCell does not test them against the points,
        // and a bad one would make a cell refer to a point that does not exist.
        if (v < 0 || v >= n)
          return fail("sub-volume " + std::to_string(s + 1) + ": connection index " + std::to_string(v) +
                      " outside 0 to " + std::to_string(static_cast<long long>(n) - 1));
        ids[j] = v;
      }
      cells->InsertNextCell(npe, ids.data());
    }
    grid->SetCells(cell_type, cells);
    vtkNew<vtkIntArray> sv;
    sv->SetName("subvolume");
    sv->SetNumberOfTuples(ncells);
    for (vtkIdType c = 0; c < ncells; ++c) sv->SetValue(c, s + 1);
    grid->GetCellData()->AddArray(sv);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!reader.values(steps[i], s, vals, error)) return fail(error);
      const int vpn = static_cast<int>(vals.size() / n);
      // The layout is worked out for the first block and again only when the number of values per
      // node changes.
      if (!laid_out || vpn != layout.vpn) {
        if (!block_layout(info, kinds, vpn, layout, error)) return fail(names.stem() + ".mxv: " + error);
        laid_out = true;
      }
      set_point_arrays(grid, layout, vals, n);
      // With the name run, step 7 and sub-volume 3 this is run_00007_0000003.vtu in a time series
      // and run_0000003.vtu for a single step.
      const std::string piece = t.name + step_part(steps[i]) + numbered("_%07d.vtu", s + 1);
      if (!write_xml(grid_writer, grid, t.folder + "/" + piece, error)) return fail(error);
      pieces[i][s] = rel + piece;
    }
  }

  vtkNew<vtkPolyData> boxes;
  vtkNew<vtkPoints> bpts;
  vtkNew<vtkCellArray> blines;
  vtkNew<vtkIntArray> bsv;
  bsv->SetName("subvolume");
  for (int s = 0; s < info.nvolumes; ++s) {
    if (info.nodes[s] == 0) continue;  // empty boxes of structured sets hold no real corners
    add_box(bpts, blines, info.boxes[s]);
    // Cell data goes by cell order, so each of the 12 lines that add_box appends needs its own
    // entry.
    for (int e = 0; e < 12; ++e) bsv->InsertNextValue(s + 1);
  }
  boxes->SetPoints(bpts);
  boxes->SetLines(blines);
  boxes->GetCellData()->AddArray(bsv);
  const std::string boxes_name = t.name + "_boxes.vtp";
  vtkNew<vtkXMLPolyDataWriter> box_writer;
  if (!write_xml(box_writer, boxes, t.folder + "/" + boxes_name, error)) return fail(error);

  if (!all_steps) {
    if (!write_text(t.file, multiblock_text(info, pieces[0], rel + boxes_name), error)) return fail(error);
    std::fprintf(out, "%s: step %d, %d sub-volumes written\n", t.file.c_str(), step, info.nvolumes);
    return 0;
  }
  std::string series =
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"Collection\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
      "  <Collection>\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    // The multiblock files lie in the folder with their pieces, but the series file lies beside
    // the folder, so its entries need the folder name in front.
    const std::string vtm = t.name + step_part(steps[i]) + ".vtm";
    if (!write_text(t.folder + "/" + vtm, multiblock_text(info, pieces[i], boxes_name), error)) return fail(error);
    series += "    <DataSet timestep=\"" + std::to_string(steps[i]) + "\" part=\"0\" file=\"" +
              xml_text(t.name + "/" + vtm) + "\"/>\n";
  }
  series += "  </Collection>\n</VTKFile>\n";
  if (!write_text(t.file, series, error)) return fail(error);
  std::fprintf(out, "%s: steps %d to %d, %d sub-volumes written\n", t.file.c_str(), info.start_step, info.end_step,
               info.nvolumes);
  return 0;
}
