// The text of the kinds file from the state a reader leaves: the UCD
// component table's fixed-width fields, long vectors, and kinds no reader
// named.
#include "output/kinds_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "frame/filter_param.h"
#include "state/kind_labels.h"
#include "state/mesh_state.h"
#include "test_support.h"

namespace {

nlohmann::json kinds_doc() { return nlohmann::json::parse(kinds_json_text()); }

}  // namespace

TEST(KindsText, UcdTableFieldsAreCutAtBlanksAndNulBytes) {
  moxi_test::fresh_state();
  Fparam.input_format = InputKind::UCD;
  Fparam.struct_grid = 0;
  m_ncomponents = 2;
  m_nkinds = 5;
  // A binary file's 16-byte fields: a NUL and leftovers, a byte that is no UTF-8.
  m_names = {std::string("stress\0old name", 15) + " ", "t\xff              "};
  m_units = {"Pa              ", "                "};
  m_veclens = {4, 1};
  const nlohmann::json doc = kinds_doc();
  ASSERT_EQ(doc["kinds"].size(), 5u);
  EXPECT_EQ(doc["kinds"][0]["name"], "stress[0]");
  EXPECT_EQ(doc["kinds"][3]["name"], "stress[3]");
  EXPECT_EQ(doc["kinds"][3]["index"], 3);
  EXPECT_EQ(doc["kinds"][3]["unit"], "Pa");
  EXPECT_EQ(doc["kinds"][4]["name"], "t\xEF\xBF\xBD");  // the replacement character
  EXPECT_EQ(doc["kinds"][4]["component"], 1);
  EXPECT_EQ(doc["kinds"][4]["unit"], "");
}

TEST(KindsText, KindsNoReaderNamedAreKindN) {
  moxi_test::fresh_state();
  Fparam.input_format = InputKind::STL_BINARY;  // STL: no names, and the component table is not looked at
  m_nkinds = 2;
  m_ncomponents = 2;
  m_names = {"VARIABLES       ", "VARIABLES       "};
  m_units = {"variables       ", "variables       "};
  m_veclens = {1, 1};
  nlohmann::json doc = kinds_doc();
  EXPECT_EQ(doc["kinds"][1]["name"], "kind_1");
  EXPECT_EQ(doc["kinds"][1]["component"], 1);
  // Labels that do not cover every kind are not used.
  add_kind_quantity(m_kind_labels, "density", "", 1);
  doc = kinds_doc();
  EXPECT_EQ(doc["kinds"][0]["name"], "kind_0");
  add_kind_quantity(m_kind_labels, "", "", 1);
  doc = kinds_doc();
  EXPECT_EQ(doc["kinds"][0]["name"], "density");
  EXPECT_EQ(doc["kinds"][1]["name"], "kind_1");
  EXPECT_EQ(doc["value_blocks"]["layout"], "by_kind");
}
