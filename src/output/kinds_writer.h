// The kinds file DIR/PREFIX.kinds.json beside the information file: what
// each value kind of the set is called, as JSON.
//
//   {"kinds": [{"kind": 0, "name": "velocity x", "unit": "m/s",
//               "component": 0, "component_name": "velocity", "index": 0},
//              ...],
//    "value_blocks": {"first_kind": 0, "kinds": 4, "layout": "by_kind"}}
//
// One entry per kind, in the kind order of the information file's value
// ranges. "component" numbers the quantities of the input in kind order (the
// kinds of a vector share one), "index" is the kind's place in it.
// "value_blocks" tells which kinds a sub-volume's value block of output
// type 0 or 1 holds and whether they are stored kind after kind ("by_kind")
// or node after node ("by_node"); type 2 value files always hold every kind,
// kind after kind.
#pragma once

#include <string>

// The file's text for the current pass.
std::string kinds_json_text();

// Writes the file. 0, or 255 after "can not open NAME.\n" or
// "can not write NAME.\n".
int write_kinds_json();
