// Readers of one step block of the UCD ASCII control file: the geometry
// block (nodes, cells) and the data block (node data, cell data averaged
// onto the nodes). Both read from the current position of m_inp_file.
#pragma once

#include <cstddef>
#include <vector>

// Reads the geometry block: nodes, cells, element types and connections
// (node ids as written), the bounding box and the per-type counts. Sets
// Fparam.nodesearch when the node ids are not 1..n in order and
// Fparam.mult_element_type when the cells mix types. Returns 0, or 255
// after writing the cause to the error file.
int read_ucd_ascii_geom();

// Reads the data block and sets the component description. For a step of
// 0 or more it also fills m_values (node data, then cell data averaged over
// the cells around each node) and the step's value ranges. Returns 0, or
// 255 after writing the cause to the error file.
int read_ucd_ascii_data(int step);

// The same block for a step of 0 or more, its values as written: the node
// values into node_rows (`room` floats, nnodes rows of all kinds with the
// node kinds first, as the first step's layout gives them) and the cell
// values into cell_values (nelements rows of the cell kinds), without the
// averaging onto the nodes or the value ranges; `cells_room`: whether the
// first step's layout has cell values. 0, or 255 after the message.
int read_ucd_ascii_values(int step, int nnodes, int nelements, size_t room, bool cells_room, float* node_rows,
                          std::vector<float>& cell_values);

// Element type code and node count of a cell type word.
void ucd_type_of_word(const char* word, int len, int& code, int& nnodes);
