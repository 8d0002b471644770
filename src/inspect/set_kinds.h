// The kinds file of an output set (DIR/PREFIX.kinds.json) read back: the
// names moxi_inspect gives the value kinds. A set without one (written by
// an earlier version) has kinds named kind_0, kind_1, ...
#pragma once

#include <string>
#include <vector>

#include "inspect/output_set.h"

struct SetKind {
  std::string name, unit;
  int component = 0;           // quantity number, in kind order
  std::string component_name;  // the quantity's name
  int index = 0;               // within the quantity
};

struct SetKinds {
  bool from_file = false;      // the set has a kinds file
  std::vector<SetKind> kinds;  // one per kind of the information file
  // Kinds of a value block of output type 0 or 1 and their order, when the
  // kinds file tells (layout_known).
  bool layout_known = false;
  int first_kind = 0, count = 0;
  bool by_kind = true;
};

// The kinds file's name for a set.
std::string kinds_path(const SetNames& names);

// Reads the set's kinds file when there is one (without one: kind_N names,
// from_file false, true returned). False, with the reason in `error`, when
// the file is there but can not be read, is no kinds file, or does not
// describe info.nkinds kinds.
bool read_set_kinds(const SetNames& names, const MxvInfo& info, SetKinds& kinds, std::string& error);
