// Reading an output set back: the information file and the files it
// describes, for the summary, check and export commands of moxi_inspect.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/output_names.h"

// The information file (.mxv) of an output set.
struct MxvInfo {
  int32_t nnodes = 0;
  int32_t nelements = 0;
  int32_t element_type = 0;
  int32_t output_type = 0;
  int32_t out_num = 0;
  int32_t nkinds = 0;
  int32_t start_step = 0;
  int32_t end_step = 0;
  int32_t nvolumes = 0;
  float extent[6] = {};
  std::vector<int32_t> nodes;               // per sub-volume
  std::vector<int32_t> elems;               // per sub-volume
  std::vector<std::array<float, 6>> boxes;  // min x, y, z, max x, y, z
  bool has_ranges = false;                  // the value part was written
  std::vector<float> ranges;                // (min, max) per step and kind
  int nsteps() const { return end_step - start_step + 1; }
  float range_min(int step_index, int kind) const { return ranges[2 * (size_t(step_index) * nkinds + kind)]; }
  float range_max(int step_index, int kind) const { return ranges[2 * (size_t(step_index) * nkinds + kind) + 1]; }
};

// Reads and validates `path`; on failure returns false with the reason in `error`.
bool read_mxv(const std::string& path, MxvInfo& info, std::string& error);

// Nodes per element of a UCD element type (0 for an unknown type).
int ucd_nodes_per_element(int type);

// Names of the files of an output set whose information file is DIR/PREFIX.mxv.
struct SetNames {
  std::string dir, prefix;
  std::string stem() const { return dir + "/" + prefix; }
  OutputNames names() const { return OutputNames{stem()}; }
  std::string geom_stem0(int number, int nvolumes) const;             // without the directory
  std::string value_stem0(int step, int number, int nvolumes) const;  // without the directory
  std::string coord0(int number, int nvolumes) const;
  std::string connect0(int number, int nvolumes) const;
  std::string value0(int step, int number, int nvolumes) const;
  std::string zorml0(int step, int number, int nvolumes) const;
  std::string group1(int group, int out_num) const;
  std::string coord2() const { return names().coord2(); }
  std::string connect2() const { return names().connect2(); }
  std::string value2(int step) const;
};
bool split_mxv_path(const std::string& path, SetNames& names, std::string& error);

// Random access to the sub-volume blocks of one output set, whatever its
// packaging. Sub-volume numbers s are 0-based here.
class SetReader {
 public:
  SetReader(const MxvInfo& info, const SetNames& names) : info_(info), names_(names) {}
  ~SetReader();
  SetReader(const SetReader&) = delete;
  SetReader& operator=(const SetReader&) = delete;

  // Locates the blocks (group headers, block offsets, values per node).
  // Problems that make blocks unreadable are added to `problems`.
  bool open(std::vector<std::string>& problems);
  // Connection entries per element; 0 when the element type is unknown.
  int nodes_per_element() const { return npe_; }
  // Values stored per node in the value blocks (after open).
  int values_per_node() const { return vpn_; }

  bool geometry(int s, std::vector<float>& coords, std::vector<int32_t>& connect, std::string& error);
  // Values of sub-volume s at `step`, vpn per node, in the stored layout.
  bool values(int step, int s, std::vector<float>& vals, std::string& error);

 private:
  bool read_at(FILE* fp, const std::string& name, int64_t offset, void* dst, size_t bytes, std::string& error);
  FILE* cached(const std::string& name, std::string& error);

  const MxvInfo& info_;
  const SetNames& names_;
  int npe_ = 0;
  int vpn_ = 0;
  std::vector<int> group_of_;          // type 1: group of each sub-volume
  std::vector<int64_t> geom_offset_;   // type 1 and 2: offset of the sub-volume's first geometry block
  std::vector<int64_t> coord_offset_;  // type 1 and 2
  std::vector<int64_t> value_offset_;  // type 1: within the step part of its group; type 2: within the step file
  std::vector<int64_t> group_value_base_, group_step_bytes_;
  std::string cached_name_;
  FILE* cached_fp_ = nullptr;
};

// Reads a whole file; false when it cannot be opened.
bool slurp(const std::string& path, std::string& bytes);
int64_t file_size(const std::string& path);  // -1 when missing
