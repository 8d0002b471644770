// STL input: ASCII and binary facet readers and the triangle mesh built
// from their facets (three own nodes per facet, one value kind).
#pragma once

#include "input/stl/stl_line_reader.h"

// Number of facets read; m_coords holds 9 floats per facet (its three
// vertices in file order, each x, y, z).
extern int m_nfacets;

// Reads the ASCII STL file input_path(Fparam.geom_file) into
// m_coords and m_nfacets; 0 or 255.
int stl_ascii_read_geom();

// Reads the lines of one facet after its "facet normal" line and stores its
// three vertices from `vertices` on (9 floats); 0 at "endfacet", 255 otherwise.
int stl_ascii_read_facet(StlLineReader& file, float* vertices);

// Reads the binary STL file input_path(Fparam.geom_file) into
// m_coords and m_nfacets; 0 or 255.
int stl_bin_read_geom();
// The same checks, then facets total * part / parts up to (but without)
// total * (part + 1) / parts only: m_nfacets is their number, `total`
// receives the file's facet count. 0 or 255.
int stl_bin_read_slice(int part, int parts, int& total);

// Builds the triangle mesh state from m_coords and m_nfacets; 0 or 255.
int setup_stl_geom();
