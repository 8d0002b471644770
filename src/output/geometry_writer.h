// Binary coordinate, connection and value files of the three packagings.
//
// Layouts (little-endian, no headers except the file_type 1 group header):
//   coordinate block  x, y, z floats of every node of the sub-volume in local
//                     order (m_subvolume_nodes[node_start ..])
//   connection block  per element in increasing element index, the 0-based
//                     local index (m_nodes_trans[global] - 1) of each node:
//                     structured 3-D cells f, f+1, f+1+d1, f+d1 and the same
//                     four plus d1*d2 (f = m_cell_origin[e] - 1), 2-D cells the
//                     first four, unstructured elements their nodes in
//                     m_connections order with each element's own node count
//   value block       by Fparam.component c: c < 0 planar (kind by kind, every
//                     node in local order), 0 <= c < m_ncomponents node-major
//                     over the kinds of component c, c >= m_ncomponents
//                     node-major over all kinds
//   group file        int m_vol_start[g], int m_vol_end[g]; then per
//                     sub-volume its connection block and coordinate block;
//                     then per step and sub-volume its value block
// The driver fills m_nodes_trans for a sub-volume before its geometry is
// built, or passes local numbers of its own (LOCAL_NUMBERS). PLOT3D blocks after the first append to the type-0
// geometry files and shift their local indices by m_volume_node_offset[s], which grows by the block's node count once
// the connections are built.
//
// Every function returns 0, or 255 after writing the cause (with the file
// name) to the error file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/output_file.h"

class NodeIdMap;

// Where a geometry writer takes a sub-volume's local node numbers (1-based)
// from. By default from m_nodes_trans, which the main thread fills for the
// sub-volume; helper threads writing sub-volumes side by side pass numbers
// of their own (driver/local_numbers.h makes them):
//   table     the local numbers of global nodes base to base + size - 1;
//   map       a map from global node to its position k in the sub-volume's
//             node list, with local number numbers[k], for sub-volumes whose
//             nodes are spread thinly over a wide range of global numbers;
//   identity  the sub-volume's node list is its elements' connection rows
//             one after another (elements with nodes of their own, met in
//             increasing order, as in a triangle soup): the local number of
//             a row entry is its place among all the entries.
struct LOCAL_NUMBERS {
  const int* table = nullptr;
  int64_t base = 0;
  int64_t size = 0;
  const NodeIdMap* map = nullptr;
  const int* numbers = nullptr;
  bool identity = false;
};

// file_type 0: coordinate and connection files of sub-volume `number`
// (1-based) with octree index `id`; nodes at node_start of
// m_subvolume_nodes, elements at elem_start of m_subvolume_elems.
int write_geom(int number, int id, int nelems, int nnodes, int node_start, int elem_start,
               const LOCAL_NUMBERS& local = LOCAL_NUMBERS());
// Whether sub-volume s's node list (nnodes entries at node_start) is the
// connection rows of its nelems elements (at elem_start of
// m_subvolume_elems) one after another, with local numbers 1, 2, ...
bool rows_are_node_list(int s, int nnodes, int nelems, int node_start, int elem_start);

// file_types 1 and 2: fills m_subvolume_coord (3 * nnodes floats) and
// m_subvolume_connect (the sub-volume's connection entries) for the
// sub-volume with octree index `id`. Buffers smaller than needed are grown.
int set_geom(int id, int nnodes, int nelems, int node_start, int elem_start,
             const LOCAL_NUMBERS& local = LOCAL_NUMBERS());
// set_geom into the caller's buffers (grown when smaller than needed), for
// helper threads that build blocks side by side; `nconns` receives the
// number of connection entries. Not for PLOT3D input, whose node offsets
// change from sub-volume to sub-volume.
int build_geom_blocks(int id, int nnodes, int nelems, int node_start, int elem_start, std::vector<float>& coord,
                      std::vector<int>& connect, size_t& nconns, const LOCAL_NUMBERS& local = LOCAL_NUMBERS());

// file_type 2: fills m_volume_values with m_nkinds * nnodes floats, planar
// (kind k of local node t at k * nnodes + t), with the kinds of the selected
// component (all kinds when Fparam.component < 0 or beyond the last
// component); the other kinds' positions hold 0. A smaller buffer is grown.
int set_value(int nnodes, int node_start);
// set_value into the caller's buffer (grown when smaller than needed).
int build_volume_values(int nnodes, int node_start, std::vector<float>& out);

// file_type 0: creates the step's value file of sub-volume `number` and
// writes its value block (nothing when nnodes is 0).
int write_zorml_value(int step, int number, int nvolumes, int nnodes, int node_start);

// file_type 0, PLOT3D data of two or more blocks: collects the value block of
// every block in temporary files (one per kind for c < 0, one for c >= 0);
// while the last block is converted, prints
// "\nConcatenating multi grid components...\n" and writes the value file as
// their concatenation (planar over the nodes of all blocks for c < 0, the
// node-major data of all blocks once for c >= 0).
int write_zorml_value_multi(int step, int number, int nvolumes, int nnodes, int node_start);
// The same without the line on stdout, for helper threads writing ahead of
// the main thread (which prints the line in the order of the sub-volumes).
int write_zorml_value_multi_quiet(int step, int number, int nvolumes, int nnodes, int node_start);

// file_type 1: appends the value block of one sub-volume to the file of
// 0-based group `group` (nothing when nnodes is 0).
int write_value_per_vol(int group, int nnodes, int node_start);

// The kinds of the value blocks write_subvolume_values writes for
// `component`: `count` kinds from `first`, kind after kind (`by_kind`) or
// node after node. 0, or 255 (with the message the writes would give).
int value_block_kinds(int component, int& first, int& count, bool& by_kind);
// Writes one value block to an open file, layout by `component`.
int write_subvolume_values(OUT_FILE& f, int component, int nnodes, int node_start);
// The block write_subvolume_values writes, into the caller's buffer (grown
// when smaller than needed); `count` receives its number of floats.
int build_subvolume_values(int component, int nnodes, int node_start, std::vector<float>& out, size_t& count);
// component < 0: the values of kind `kind` of every node in local order;
// component >= 0: exactly what write_subvolume_values writes.
int write_subvolume_kind(OUT_FILE& f, int component, int nnodes, int node_start, int kind);

// ---- Blocks the driver writes to the files it keeps open ----

// file_type 1: the group header, m_vol_start[group] and m_vol_end[group].
int write_group_header(OUT_FILE& f, int group);
// The coordinate block in m_subvolume_coord (3 * nnodes floats).
int write_coord_block(OUT_FILE& f, int nnodes);
// The connection block in m_subvolume_connect (nconns ints).
int write_connect_block(OUT_FILE& f, int nconns);
// file_type 1: a sub-volume's geometry in a group file, connections first.
int write_group_geom(OUT_FILE& f, int nnodes, int nconns);
// file_type 2: the sub-volume's m_nkinds * nnodes floats of m_volume_values.
int write_volume_values(OUT_FILE& f, int nnodes);
