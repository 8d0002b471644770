// The sub-volume octree: the bounding box halved n_layer times along all
// three axes. Records are numbered breadth-first (children of p are 8p+1 to
// 8p+8, by octant), so the leaves, the sub-volumes, are the last
// m_nvolumes records of m_octree: sub-volume s has the id
// m_ntree - m_nvolumes + s.
#pragma once

// Builds m_octree over the box [min, max] and sets m_ntree. A depth of 0 or
// less gives the root alone. Returns 0, or 255 after logging the cause.
int create_tree_struct(int n_layer, const float min[3], const float max[3]);

// Octree index of the leaf holding the point (descends Fparam.n_layer
// levels of m_octree). A coordinate equal to a midpoint, or a NaN, goes to
// the low half; points outside the root box end in a boundary leaf.
int locate_point(float x, float y, float z);
