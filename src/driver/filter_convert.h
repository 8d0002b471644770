// The conversion driver: geometry stage, sub-volume set-up and geometry
// output, time-step loop, repeated per element type for mixed meshes.
#pragma once

// Converts the data set described by Fparam. Returns 0 on success and 255
// after a failure (whose cause is in the error file).
int filter_convert();

// Replaces the node ids in m_connections by 1-based node numbers through
// m_ids (the first node with an id wins). Returns 0, or 255 after writing
// the cause (an id that names no node, no memory) to the error file.
int connect_sort();

// Structured grids: element types and materials (avsucd), null flags and
// values, and one vector length, name and unit per component. Returns 0.
int set_etc();
