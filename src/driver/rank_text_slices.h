// Meshes that process 0 reads whole in a run divided among processes (UCD
// ASCII, ASCII STL, legacy VTK and other VTK data sets): process 0 reads
// the mesh as one process does and hands every process (itself included)
// the slices of nodes and elements it would have read of a binary file;
// the slices then go their way as slices read from a file do
// (rank_ucd_slices.h), and process 0 lets the whole mesh go. Per step,
// process 0 reads the values of all nodes and elements and hands them out
// in the same slices. Process 0 thus holds the whole mesh once, while it
// is handed out, and each step's values while they are. When the steps are
// divided too, "process 0" is the first process of each step group, and
// the slices go to the processes of that group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/rank_ucd_slices.h"
#include "parallel/ranks.h"

// A UCD ASCII mesh handed out in slices, or read whole by every process
// when the slices would not give the output of one process (an empty
// mesh, a coordinate that is not finite, a node id that names no node).
// 0, or 255 after the message (the reader's own on process 0).
int rank_hand_out_ucd_ascii();

// Facets total * part / parts up to total * (part + 1) / parts of an ASCII
// STL file into m_coords and m_nfacets, as stl_bin_read_slice gives those
// of a binary file, from process 0, which reads the file whole; `total`
// receives the file's facet count. 0, or 255 after the reader's message
// (on process 0).
int stl_ascii_hand_out_slice(int part, int parts, int& total);

// Pieces of the handing out, for the processes of one step group (a
// RanksInGroup alive).
// The description of the values (component and kind counts, names, units,
// vector lengths, null records) of process 0 to every process.
void rank_share_description();
// Byte offsets of slices q = 0 .. P of n items of `bytes` bytes (P the
// volume groups).
std::vector<size_t> rank_slice_bytes(int64_t n, size_t bytes);
// Values packed into a byte blob for process 0 to share (rank_share_vector)
// and taken out again in the same order; a blob cut short gives zeros and
// empty texts.
template <class T>
void rank_put(std::vector<char>& b, const T& v) {
  const char* p = reinterpret_cast<const char*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}
template <class T>
T rank_take(const std::vector<char>& b, size_t& at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  at += sizeof v;
  return v;
}
inline void rank_put_text(std::vector<char>& b, const std::string& s) {
  rank_put(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
inline std::string rank_take_text(const std::vector<char>& b, size_t& at) {
  const size_t n = rank_take<uint32_t>(b, at);
  std::string s(at + n <= b.size() ? b.data() + at : "", at + n <= b.size() ? n : 0);
  at += n;
  return s;
}

// Process 0's items of `v` (sized there) to every process.
template <class T>
void rank_share_vector(std::vector<T>& v) {
  uint64_t n = v.size();
  ranks_bcast(&n, sizeof n, 0);
  v.resize(static_cast<size_t>(n));
  if (n > 0) ranks_bcast(v.data(), v.size() * sizeof(T), 0);
}
// Process 0's whole mesh in the state (node ids and coordinates, element
// types, connection entries as node positions plus one) of `nnodes` nodes
// and `nelements` elements, handed out in slices and taken by every
// process as rank_ucd_take_slices takes them; process 0 frees the whole
// mesh meanwhile. The steps then come from step_part. With `extent`
// ({min x, y, z, max x, y, z}, the same on every process) the mesh is
// partitioned over it rather than over its nodes' bounding box. 0 or 255.
int rank_hand_out_mesh(int64_t nnodes, int64_t nelements, UcdStepPart step_part, const float* extent = nullptr);
