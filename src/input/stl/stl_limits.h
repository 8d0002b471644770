// Size limit shared by the STL readers.
#pragma once

#include <climits>

// Most facets a mesh can hold: 9 coordinates per facet must stay
// addressable with a 32-bit int (3 nodes of 3 coordinates each).
constexpr int kStlMaxFacets = INT_MAX / 9;
