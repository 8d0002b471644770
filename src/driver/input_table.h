// The entry functions of every input kind: the one place that knows which
// reader serves which kind (the kinds themselves, their keys and flags are
// in frame/input_kind.h).
//
// To add a kind: its reader in a folder of its own under src/input/, its
// enumerator and row in frame/input_kind.*, and one row of kInputEntries
// in input_table.cpp. A row's functions return 0 or an error status after
// writing the cause to the error file; a null function is a step the kind
// does not have.
#pragma once

#include <string>

#include "driver/driver_stages.h"
#include "frame/input_kind.h"

struct INPUT_ENTRIES {
  InputKind kind;
  // Before the conversion: opens what the whole run reads (null: nothing).
  int (*open)();
  // The conversion: filter_convert(), or a loop of it (one call per block).
  int (*convert)();
  // Mixed meshes split by the reader (KindTypeSplit::READER): finds the
  // element types present into m_types and m_element_type.
  int (*scan_types)();
  // The mesh of a pass: counts and dimensions for structured grids, the
  // whole mesh for the others.
  int (*geometry)(const PASS_INFO& pass);
  // Structured grids: the node coordinates into m_coords. `again` is the
  // read after the distribution, which may keep what the first one filled.
  int (*grid_coords)(bool again);
  // Values of step s into m_values and the step's value ranges.
  int (*step)(const PASS_INFO& pass, int s);
  // After the conversion, whatever its result (null: nothing).
  void (*close)();
  // For messages: the file the node coordinates along `axis` came from;
  // `ucd_file` is the UCD file the pass reads its mesh from.
  std::string (*coordinate_file)(const std::string& ucd_file, int axis);
  // The extent comes from the input's description (min_ext / max_ext) and
  // is checked before the coordinates.
  bool declared_extent;
};

// The row of Fparam.input_format.
const INPUT_ENTRIES& input_entries();
