// The coordinates a reader stored, checked once for every input kind.
#pragma once

#include <string>

// 0, or 255 after a message naming the node (or grid point) and the file
// when a coordinate of the mesh, or a corner of the extent, is not a
// finite float (NaN, an infinity, or a magnitude no float holds).
// `ucd_file` is the file a UCD mesh comes from, as the user named it.
int check_finite_coordinates(const std::string& ucd_file);
