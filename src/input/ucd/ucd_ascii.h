// Readers of one step block of the UCD ASCII control file: the geometry
// block (nodes, cells) and the data block (node data, cell data averaged
// onto the nodes). Both read from the current position of m_inp_file.
#pragma once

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

// Element type code and node count of a cell type word.
void ucd_type_of_word(const char* word, int len, int& code, int& nnodes);
