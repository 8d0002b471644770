// ASCII STL files read in parts on several threads.
#pragma once

#include <string>

// Reads the ASCII STL file `path` on several threads: counts its facets,
// sizes m_coords and fills it, with nothing logged. True when the file was
// read through without a fault; m_nfacets then holds the facet count. False
// when it is too small to be worth the threads or anything is wrong with it
// (the line-by-line reader then reads it again and reports what it finds).
bool stl_ascii_read_on_threads(const std::string& path);
