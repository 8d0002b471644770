// Per-sub-volume node and element lists.
//
// count_in_subvolume is called once per sub-volume in increasing number,
// with node_start / elem_start the sums of the earlier sub-volumes' node
// and element counts. After the loop:
//   m_subvolume_nodes[node_start ..]  the sub-volume's 0-based global node
//                                     indices, increasing, each node once
//   m_subvolume_trans[node_start ..]  their 1-based local numbers 1, 2, ...
//   m_subvolume_elems[elem_start ..]  the sub-volume's 0-based element
//                                     indices in increasing order; always
//                                     for structured grids, and for
//                                     unstructured meshes unless
//                                     Fparam.mult_element_type is set and
//                                     the driver has not sized the array
//   nconns                            connection entries of the sub-volume:
//                                     the sum of its elements' own node
//                                     counts (8 per cell in 3-D structured
//                                     grids, 4 in 2-D)
// A UCD mesh that mixes element types while Fparam.mult_element_type is 0
// is one mixed set: its element block lists the sub-volume's elements in
// increasing index, element e's nodes are m_connections[m_elem_conn_offset[e]
// .. m_elem_conn_offset[e + 1]) (see distribution.h), and nconns is the
// sum of those node counts. Writers walk the element block and take each
// element's own node count from there.
#pragma once

#include <vector>

// Builds the node block (and element block) of the sub-volume with octree
// index id. Returns 0, or 255 (after logging why) when the node arrays
// cannot grow, the element list is too short or an element refers to a
// node that does not exist.
int count_in_subvolume(int id, int& nelems, int& nnodes, int& nconns, int node_start, int elem_start);

// The whole loop of count_in_subvolume over the sub-volumes in increasing
// number, after the distribution (m_volume_elems), with
// m_elems/nodes/conns_per_subvolume sized to m_nvolumes, prov_len_e set to
// the elements of all sub-volumes and m_nodeflag sized to m_nnodes
// (zeroed). Sizes m_subvolume_elems (prov_len_e entries), and
// m_subvolume_nodes and m_subvolume_trans to prov_len entries, at least the
// total of the node blocks (the threaded form sizes them to exactly that
// total, the plain loop to m_nnodes or more).
// Sets the three per-sub-volume counts; noff and eoff become the node and
// element totals. Large meshes are done on several threads, with the same
// results; a failure is reported as the plain loop reports it (the cause,
// then "count_in_subvolume error."). `rows` receives, when the threaded
// form ran, one entry per sub-volume: 1 when its node list is its elements'
// connection rows one after another, less one, with local numbers 1, 2, ...
// (the writers then need no local number table); else it is left empty.
// Returns 0 or 255.
int count_in_all_subvolumes(long long& noff, long long& eoff, std::vector<char>& rows);

// Same for all elements of UCD element type `type` (no element block).
// Logs the type's counts. Returns 0 or 255.
int count_in_elements(int type, int& nelems, int& nnodes, int& nconns, int node_start);

// Resizes m_subvolume_nodes and m_subvolume_trans to n entries each,
// keeping their contents; 0, or 255 after logging which one failed.
int realloc_work(int n);

// Builds m_elem_in_node (1-based element numbers per node, increasing) and
// m_elem_in_node_addr from m_elem_in_node_num, which the caller sizes to
// m_nnodes and zeroes, with m_elem_in_node_addr sized to m_nnodes.
// Returns 0, or 255 when the connections are not usable.
int set_element_in_node();
