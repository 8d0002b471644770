/*
 * Reads the JSON file that names the value kinds and checks it against the information file.
 * read_set_kinds first fills in kind_N names, so its caller has one entry per kind whatever
 * happens; take() replaces them with the file's entries, and a refusal or exception brings the
 * default names back.
 */
#include "inspect/set_kinds.h"

#include <exception>
#include <nlohmann/json.hpp>

std::string kinds_path(const SetNames& names) { return names.names().kinds(); }

namespace {

void unnamed(const MxvInfo& info, SetKinds& kinds) {
  kinds = SetKinds();
  for (int k = 0; k < info.nkinds; ++k) {
    const std::string name = "kind_" + std::to_string(k);
    kinds.kinds.push_back({name, "", k, name, 0});
  }
}

// Checks the parsed document; the reason of a refusal goes to `why`.
bool take(const nlohmann::json& doc, const MxvInfo& info, SetKinds& kinds, std::string& why) {
  if (!doc.is_object() || !doc.contains("kinds") || !doc["kinds"].is_array()) {
    why = "no \"kinds\" list";
    return false;
  }
  const nlohmann::json& list = doc["kinds"];
  // Callers index the list by kind number up to info.nkinds, so the lengths have to agree.
  if (list.size() != static_cast<size_t>(info.nkinds)) {
    why = std::to_string(list.size()) + " kinds listed, the information file has " + std::to_string(info.nkinds);
    return false;
  }
  kinds = SetKinds();
  kinds.from_file = true;
  for (size_t k = 0; k < list.size(); ++k) {
    const nlohmann::json& e = list[k];
    const std::string at = "kind " + std::to_string(k) + ": ";
    // value() with a null default turns a missing key into null, which fails the type test like a
    // wrong type does.
    if (!e.is_object() || !e.value("name", nlohmann::json()).is_string() ||
        !e.value("unit", nlohmann::json()).is_string() || !e.value("component_name", nlohmann::json()).is_string() ||
        !e.value("component", nlohmann::json()).is_number_integer() ||
        !e.value("index", nlohmann::json()).is_number_integer()) {
      why = at + "needs a name, unit, component, component_name and index";
      return false;
    }
    SetKind s{e["name"], e["unit"], e["component"], e["component_name"], e["index"]};
    // Quantities follow each other in kind order, their kinds counted from 0.
    const bool same = k > 0 && s.component == kinds.kinds.back().component;
    const bool next = k == 0 ? s.component == 0 : s.component == kinds.kinds.back().component + 1;
    // A kind either continues the current component with the next index or opens the next
    // component at index 0. A three-part quantity followed by a single one must be listed as
    // (0,0), (0,1), (0,2), (1,0).
    if (!(same && s.index == kinds.kinds.back().index + 1) && !(next && s.index == 0)) {
      why = at + "component " + std::to_string(s.component) + " index " + std::to_string(s.index) +
            " does not follow the kind before it";
      return false;
    }
    kinds.kinds.push_back(std::move(s));
  }
  // The section is optional; without it layout_known stays false.
  if (doc.contains("value_blocks")) {
    const nlohmann::json& b = doc["value_blocks"];
    if (!b.is_object() || !b.value("first_kind", nlohmann::json()).is_number_integer() ||
        !b.value("kinds", nlohmann::json()).is_number_integer() || !b.value("layout", nlohmann::json()).is_string()) {
      why = "\"value_blocks\" needs first_kind, kinds and layout";
      return false;
    }
    const int first = b["first_kind"], count = b["kinds"];
    const std::string layout = b["layout"];
    // Comparing first with nkinds - count avoids the sum first + count, which could overflow for
    // large numbers from the file.
    if (first < 0 || count < 0 || first > info.nkinds - count || (layout != "by_kind" && layout != "by_node")) {
      why = "\"value_blocks\" names kinds " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
            " laid out \"" + layout + "\"";
      return false;
    }
    kinds.layout_known = true;
    kinds.first_kind = first;
    kinds.count = count;
    kinds.by_kind = layout == "by_kind";
  }
  return true;
}

}  // namespace

bool read_set_kinds(const SetNames& names, const MxvInfo& info, SetKinds& kinds, std::string& error) {
  const std::string path = kinds_path(names);
  unnamed(info, kinds);
  // A missing kinds file is not an error: the kind_N names stay and from_file is false.
  if (file_size(path) < 0) return true;
  std::string text;
  if (!slurp(path, text)) {
    error = path + ": can not be read";
    return false;
  }
  std::string why;
  bool ok = false;
  // parse throws on malformed text; the exception becomes an ordinary reason so that callers need
  // to handle nothing but the return value.
  try {
    ok = take(nlohmann::json::parse(text), info, kinds, why);
  } catch (const std::exception& e) {
    why = std::string("not JSON (") + e.what() + ")";
  }
  // take() may have stored some kinds and set from_file before it refused, so the defaults are
  // built again.
  if (!ok) {
    unnamed(info, kinds);
    error = path + ": " + why;
  }
  return ok;
}
