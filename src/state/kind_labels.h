// What the input calls its value kinds, for the kinds file of an output set.
//
// UCD input names its components in the component table (m_names, m_units,
// m_veclens). The other readers that know names (VTK arrays, the PLOT3D
// solution quantities and function variables, AVS field labels) describe
// them here, quantity by quantity, in kind order. The kinds of a quantity
// of several values (a vector) share its name and number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct KIND_LABEL {
  std::string name;       // of the kind itself ("velocity x")
  std::string unit;       // empty when the input gives none
  std::string component;  // of the quantity it belongs to ("velocity")
  int component_number = 0;
  int index = 0;  // within the quantity, from 0
};

// Filled by the readers; emptied with the other arrays by release_state().
extern std::vector<KIND_LABEL> m_kind_labels;

// Appends a quantity of `veclen` kinds to `labels`. A single kind is named
// `name`; the kinds of a quantity of two or three are `name x`, `name y`,
// `name z`, of more `name[0]`, `name[1]`...; `member_names` entries that are
// not empty name a kind instead. An empty `name` becomes "kind_K" (K the
// quantity's first kind) for a single kind, "component_C" otherwise.
void add_kind_quantity(std::vector<KIND_LABEL>& labels, std::string_view name, std::string_view unit, int veclen,
                       const std::vector<std::string>& member_names = {});

// The labels of the current pass's m_nkinds kinds: m_kind_labels when it
// covers them; for UCD input the component table; otherwise "kind_K" for
// every kind, each its own quantity. Blanks and what follows a NUL byte are
// cut from the table's fixed-width texts.
std::vector<KIND_LABEL> current_kind_labels();
