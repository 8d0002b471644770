// XML volume descriptors (file_type 0): one twenty-line text file per
// sub-volume and step naming the sub-volume's cell type, node and cell
// counts, values per node and its value, coordinate and connection files.
#pragma once

// Cell type word of a UCD element type ("tetrahedra", "hexahedra", ...;
// "unknown" for types without a word).
const char* zorml_cell_type(int element_type);

// Values per node that the value files hold: m_nkinds when Fparam.component
// is negative or beyond the last component, else m_veclens[component].
int zorml_veclen();

// Writes the descriptor of sub-volume `number` (1-based) for `step`.
// Returns 0, or 255 after "can not open NAME.\n" / "can not write NAME.\n".
int write_zorml_xmls(int step, int number, int nvolumes, int ncells, int nnodes);

// PLOT3D: adds up every block's counts per sub-volume and writes the
// descriptors with the totals while the last block is converted; earlier
// blocks write nothing.
int write_zorml_xmls_multi(int step, int number, int nvolumes, int ncells, int nnodes);

// For helper threads writing sub-volumes ahead of the main thread while the
// last of two or more blocks is converted: write_zorml_xmls_multi_ahead
// writes the descriptor with the totals that write_zorml_xmls_multi would
// write for these counts, changing nothing else (255, with no record, when
// the totals of the earlier blocks are not there); the main thread then
// calls write_zorml_xmls_multi_counts, which keeps the totals as
// write_zorml_xmls_multi does but writes no file.
int write_zorml_xmls_multi_ahead(int step, int number, int nvolumes, int ncells, int nnodes);
int write_zorml_xmls_multi_counts(int step, int number, int nvolumes, int ncells, int nnodes);
