/*
 * Builds the XML text of one descriptor in memory and writes it through the OUT_FILE calls. A
 * plain conversion goes straight from write_zorml_xmls to write_descriptor, while the multi-block
 * functions first add each block's counts into two file-wide vectors and write from those. Block 0
 * of Fparam.start_step sizes the vectors, so it must be handled before the other blocks, and the
 * totals then serve every later step until the last sub-volume of the last step releases them.
 */
#include "output/zorml_writer.h"

#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "state/mesh_state.h"

namespace {

// Per sub-volume node and cell totals over the PLOT3D blocks seen so far.
std::vector<int> g_multi_nodes;
// Entry number - 1 holds the totals of sub-volume `number`, in both vectors alike.
std::vector<int> g_multi_cells;

// The stem of a file name: the name without the directory part.
std::string stem_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The twenty lines of a descriptor.
std::string descriptor_text(int step, int number, int nvolumes, int ncells, int nnodes) {
  // The files are named without their folder, so "out/a_coord.dat" is written as "a_coord.dat" and
  // the descriptor does not depend on the output path.
  std::string value_file = stem_of(zorml_value_file_name(step, number, nvolumes));
  std::string coord_file = stem_of(geom_coord_file_name(number, nvolumes));
  std::string connect_file = stem_of(geom_connect_file_name(number, nvolumes));
  std::string t;
  // Only a size hint: the string still grows if the text turns out longer.
  t.reserve(1024 + 3 * value_file.size());
  t += "<?xml version=\"1.0\" ?>\n";
  t += "<ZORML>\n";
  t += "    <Object type=\"UnstructuredVolumeObject\">\n";
  t += "        <UnstructuredVolumeObject cell_type=\"";
  t += zorml_cell_type(m_element_type);
  t += "\">\n";
  t += "            <Node nnodes=\"" + std::to_string(nnodes) + "\">\n";
  t += "                <Value veclen=\"" + std::to_string(zorml_veclen()) + "\">\n";
  t += "                    <DataArray type=\"float\" file=\"" + value_file + "\" format=\"binary\" />\n";
  t += "                </Value>\n";
  t += "                <Coord>\n";
  t += "                    <DataArray type=\"float\" file=\"" + coord_file + "\" format=\"binary\" />\n";
  t += "                </Coord>\n";
  t += "            </Node>\n";
  t += "            <Cell ncells=\"" + std::to_string(ncells) + "\">\n";
  t += "                <Connection>\n";
  t += "                    <DataArray type=\"uint\"  file=\"" + connect_file + "\" format=\"binary\" />\n";
  t += "                </Connection>\n";
  t += "            </Cell>\n";
  t += "        </UnstructuredVolumeObject>\n";
  t += "    </Object>\n";
  t += "</ZORML>\n";
  return t;
}

// The result of out_close is passed on, so an error that shows only when the file is closed still
// reaches the caller.
int write_descriptor(int step, int number, int nvolumes, int ncells, int nnodes) {
  std::string text = descriptor_text(step, number, nvolumes, ncells, nnodes);
  OUT_FILE f;
  if (out_open(f, zorml_file_name(step, number, nvolumes), false) != 0) return 255;
  if (out_write(f, text.data(), text.size()) != 0) return 255;
  return out_close(f);
}

}  // namespace

// Numbers without a case, such as 8, 12 and 13, give "unknown", which goes into the descriptor as
// it is and raises no error.
const char* zorml_cell_type(int element_type) {
  switch (element_type) {
    case 2:
      return "triangle";
    case 3:
      return "quadratic";
    case 4:
      return "tetrahedra";
    case 5:
      return "pyramid";
    case 6:
      return "prism";
    case 7:
      return "hexahedra";
    case 9:
      return "triangle2";
    case 10:
      return "quadratic2";
    case 11:
      return "quadratic tetrahedra";
    case 14:
      return "quadratic hexahedra";
    default:
      return "unknown";
  }
}

// With m_veclens {1, 3, 1} and m_ncomponents 3, component 1 gives 3, while -1 or 3 gives m_nkinds.
// The size of m_veclens is checked too, so a short table is not read past its end.
int zorml_veclen() {
  int c = Fparam.component;
  if (c >= 0 && c < m_ncomponents && c < static_cast<int>(m_veclens.size())) return m_veclens[c];
  return m_nkinds;
}

int write_zorml_xmls(int step, int number, int nvolumes, int ncells, int nnodes) {
  return write_descriptor(step, number, nvolumes, ncells, nnodes);
}

namespace {

// The body of write_zorml_xmls_multi; without `write` only the totals are
// kept (a helper thread has written the descriptor ahead).
int xmls_multi(int step, int number, int nvolumes, int ncells, int nnodes, bool write) {
  if (number < 1 || number > nvolumes) {
    filter_log(FILTER_ERR, "write_zorml_xmls_multi: sub-volume number %d outside 1 to %d.\n", number, nvolumes);
    return 255;
  }
  size_t s = static_cast<size_t>(number - 1);
  // A block's counts are the same in every step: take them in its first step.
  if (step == Fparam.start_step) {
    // Block 0 assigns and later blocks add, so vectors of the right size need no clearing. If
    // sub-volume 2 has 100 nodes in block 0 and 50 in block 1, g_multi_nodes[1] ends at 150.
    if (m_block == 0) {
      if (g_multi_nodes.size() != static_cast<size_t>(nvolumes)) {
        if (!alloc_array(g_multi_nodes, nvolumes, "write_zorml_xmls_multi") ||
            !alloc_array(g_multi_cells, nvolumes, "write_zorml_xmls_multi"))
          return 255;
      }
      g_multi_nodes[s] = nnodes;
      g_multi_cells[s] = ncells;
    } else {
      // Totals are matched by index, so every block must be cut into the same number of
      // sub-volumes.
      if (g_multi_nodes.size() != static_cast<size_t>(nvolumes)) {
        filter_log(FILTER_ERR, "write_zorml_xmls_multi: block %d has %d sub-volumes, the first block %d.\n", m_block,
                   nvolumes, static_cast<int>(g_multi_nodes.size()));
        return 255;
      }
      g_multi_nodes[s] += nnodes;
      g_multi_cells[s] += ncells;
    }
  }
  // With a single block, block 0 is also the last one and its counts are written at once.
  if (m_block != m_nblocks - 1) return 0;
  if (g_multi_nodes.size() != static_cast<size_t>(nvolumes)) {
    filter_log(FILTER_ERR, "write_zorml_xmls_multi: no block totals for sub-volume %d.\n", number);
    return 255;
  }
  int result = write ? write_descriptor(step, number, nvolumes, g_multi_cells[s], g_multi_nodes[s]) : 0;
  // Runs after the write, which still reads the totals. Sub-volume nvolumes must therefore be the
  // last one handled in the end step. Swapping with an empty vector gives the memory back, which
  // clear() would not.
  if (step == Fparam.end_step && number == nvolumes) {
    filter_log(FILTER_ERR, "write_zorml_xmls_multi ONE TIME FREE\n");
    std::vector<int>().swap(g_multi_nodes);
    std::vector<int>().swap(g_multi_cells);
  }
  return result;
}

}  // namespace

int write_zorml_xmls_multi(int step, int number, int nvolumes, int ncells, int nnodes) {
  return xmls_multi(step, number, nvolumes, ncells, nnodes, true);
}

int write_zorml_xmls_multi_counts(int step, int number, int nvolumes, int ncells, int nnodes) {
  return xmls_multi(step, number, nvolumes, ncells, nnodes, false);
}

// Reads the shared totals without changing them. In the start step it must run before
// write_zorml_xmls_multi_counts for the same sub-volume, or the last block is counted twice, and
// in the end step it must be done before the main thread releases the vectors.
int write_zorml_xmls_multi_ahead(int step, int number, int nvolumes, int ncells, int nnodes) {
  if (m_block < 1 || m_block != m_nblocks - 1 || number < 1 || number > nvolumes ||
      g_multi_nodes.size() != static_cast<size_t>(nvolumes) || g_multi_cells.size() != g_multi_nodes.size())
    return 255;
  const size_t s = static_cast<size_t>(number - 1);
  // In the start step the stored totals still lack the last block: 100 stored plus 50 passed gives
  // 150. In later steps 150 is already stored, so nothing is added.
  const bool first = step == Fparam.start_step;
  return write_descriptor(step, number, nvolumes, g_multi_cells[s] + (first ? ncells : 0),
                          g_multi_nodes[s] + (first ? nnodes : 0));
}
