// Local node numbers of a sub-volume for the block writers.
//
// The writers number a sub-volume's nodes 0, 1, ... in the order of its node
// list. On the main thread they take the numbers from m_nodes_trans; helper
// threads, which must not touch it, take them from a table or map of their
// own.
#pragma once

#include <functional>
#include <vector>

#include "output/geometry_writer.h"

// Puts the local numbers of the `nnodes` list entries from `node_start` into
// m_nodes_trans (main thread only), which is made, all 0, on first use.
// False after "can not allocate memory(m_nodes_trans)." when it can not be.
bool fill_nodes_trans(int node_start, int nnodes);

// Runs f with local numbers of sub-volume i's nodes (its list from
// `node_start`) of the calling thread's own, instead of m_nodes_trans. When
// (given the sub-volume's `elem_start`) its node list is just its elements'
// connection rows one after another, as in a triangle soup, the local
// numbers are their places and no table is needed: `rows`, when it has an
// entry per sub-volume, tells which lists are (what the threaded list pass
// found), else the list is looked at here. Else the table spans the global
// nodes the sub-volume uses and is all 0 between sub-volumes; when that span
// is too wide (surfaces whose nodes are numbered facet by facet) and the
// nodes thin in it, a map from node to list position, sized to the
// sub-volume, takes its place. 255 when the table or map can not be
// allocated, else what f returns.
int with_local_numbers(int i, int node_start, const std::function<int(const LOCAL_NUMBERS&)>& f, int elem_start = -1,
                       const std::vector<char>* rows = nullptr);

// The in-order step of a loop whose helpers write each sub-volume's
// geometry files: when the helper's write of sub-volume i failed (done
// false) it is written again here with m_nodes_trans, so that the failure
// is logged as the plain loop logs it ("write_geom error."); then the
// progress. False when the write fails again.
bool commit_subvolume_geom(int i, bool done, int node_start, const std::function<int()>& write);
