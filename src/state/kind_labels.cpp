/*
 * Builds one label per value kind, numbering the quantities in the order they are appended. The
 * lookup prefers labels already stored in m_kind_labels, then builds them from the component
 * table, and last generates plain names; a source is used only if it yields exactly m_nkinds
 * labels.
 */
#include "state/kind_labels.h"

#include "frame/filter_param.h"
#include "frame/input_kind.h"
#include "state/mesh_state.h"

std::vector<KIND_LABEL> m_kind_labels;

namespace {

// A fixed-width text of the component table as a name: up to the first
// NUL byte, without surrounding blanks.
std::string table_text(const std::string& field) {
  std::string_view s(field);
  s = s.substr(0, s.find('\0'));
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  // A field of blanks only ends with b == e and gives an empty string, which add_kind_quantity
  // replaces with a generated name.
  return std::string(s.substr(b, e - b));
}

}  // namespace

void add_kind_quantity(std::vector<KIND_LABEL>& labels, std::string_view name, std::string_view unit, int veclen,
                       const std::vector<std::string>& member_names) {
  if (veclen < 1) return;
  // Continues from the last label's number, so quantities must be appended in order; a skipped
  // veclen below 1 uses up no number.
  const int number = labels.empty() ? 0 : labels.back().component_number + 1;
  std::string quantity(name);
  if (quantity.empty())
    quantity = veclen == 1 ? "kind_" + std::to_string(labels.size()) : "component_" + std::to_string(number);
  for (int i = 0; i < veclen; ++i) {
    KIND_LABEL k;
    k.unit = unit;
    k.component = quantity;
    k.component_number = number;
    k.index = i;
    if (static_cast<size_t>(i) < member_names.size() && !member_names[i].empty())
      k.name = member_names[i];
    else if (veclen == 1)
      k.name = quantity;
    else if (veclen <= 3)
      k.name = quantity + " " + "xyz"[i];
    else
      k.name = quantity + "[" + std::to_string(i) + "]";
    labels.push_back(std::move(k));
  }
}

std::vector<KIND_LABEL> current_kind_labels() {
  const size_t K = m_nkinds > 0 ? static_cast<size_t>(m_nkinds) : 0;
  if (m_kind_labels.size() == K) return m_kind_labels;
  std::vector<KIND_LABEL> labels;
  const bool ucd = input_row().named_components;
  const size_t C = m_ncomponents > 0 ? static_cast<size_t>(m_ncomponents) : 0;
  if (ucd && m_names.size() >= C && m_units.size() >= C && m_veclens.size() >= C) {
    for (size_t c = 0; c < C; ++c)
      add_kind_quantity(labels, table_text(m_names[c]), table_text(m_units[c]), m_veclens[c]);
    // Veclens 1 and 3 give four labels, kept only when K is 4; otherwise the partial list is
    // dropped, so that no kind gets another's name.
    if (labels.size() == K) return labels;
    labels.clear();
  }
  for (size_t k = 0; k < K; ++k) add_kind_quantity(labels, "", "", 1);
  return labels;
}
