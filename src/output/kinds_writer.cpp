/*
 * Builds the JSON text wholly in memory and then writes it in one piece, so a failure while
 * building creates no file. An empty string carries that failure from kinds_json_text to
 * write_kinds_json, which turns it into 255 before opening anything.
 */
#include "output/kinds_writer.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "output/geometry_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "state/kind_labels.h"
#include "state/mesh_state.h"

std::string kinds_json_text() {
  try {
    // The ordered variant keeps keys in the order they are inserted, so an entry reads kind, name,
    // unit and so on instead of being sorted by key.
    nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
    const std::vector<KIND_LABEL> labels = current_kind_labels();
    for (size_t k = 0; k < labels.size(); ++k) {
      const KIND_LABEL& l = labels[k];
      kinds.push_back({{"kind", k},
                       {"name", l.name},
                       {"unit", l.unit},
                       {"component", l.component_number},
                       {"component_name", l.component},
                       {"index", l.index}});
    }
    nlohmann::ordered_json doc;
    doc["kinds"] = std::move(kinds);
    int first = 0, count = m_nkinds;
    bool by_kind = true;
    if (value_block_kinds(Fparam.component, first, count, by_kind) != 0) return std::string();
    doc["value_blocks"] = {{"first_kind", first}, {"kinds", count}, {"layout", by_kind ? "by_kind" : "by_node"}};
    // Names are bytes of the input: those that are no UTF-8 are replaced.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } catch (const std::exception&) {
    filter_log(FILTER_ERR, "can not allocate memory(kinds).\n");
    return std::string();
  }
}

int write_kinds_json() {
  const std::string text = kinds_json_text();
  if (text.empty()) return 255;
  // An early return below leaves the open file to OUT_FILE's destructor, which closes it without a
  // check.
  OUT_FILE f;
  if (out_open(f, kinds_file_name(), false) != 0) return 255;
  if (out_write(f, text.data(), text.size()) != 0) return 255;
  return out_close(f);
}
