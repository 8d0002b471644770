// The driver's entry table: a row for every input kind, with the entry
// functions its flags call for.
#include "driver/input_table.h"

#include <gtest/gtest.h>

#include "frame/filter_param.h"

TEST(InputTable, EveryKindHasTheEntriesItsFlagsNeed) {
  // The list is written out by hand, so a new kind is tested only once it is added here.
  const InputKind kinds[] = {InputKind::UCD,    InputKind::FIELD, InputKind::STL_ASCII, InputKind::STL_BINARY,
                             InputKind::PLOT3D, InputKind::VTK,   InputKind::DATASET,   InputKind::UCD_FILE};
  // input_entries() takes no argument and follows the global Fparam.input_format, so the loop sets
  // that field before each call; the old value goes back afterwards for later tests in the same
  // process.
  const InputKind saved = Fparam.input_format;
  for (InputKind kind : kinds) {
    SCOPED_TRACE(input_kind_row(kind).name);
    EXPECT_EQ(input_kind_row(kind).kind, kind);
    Fparam.input_format = kind;
    const INPUT_ENTRIES& row = input_entries();
    EXPECT_EQ(row.kind, kind);
    EXPECT_NE(row.convert, nullptr);
    EXPECT_NE(row.geometry, nullptr);
    EXPECT_NE(row.step, nullptr);
    const INPUT_KIND_ROW& flags = input_kind_row(kind);
    // Equality checks both directions: an entry present without its flag fails too.
    EXPECT_EQ(row.grid_coords != nullptr, flags.grid != KindGrid::UNSTRUCTURED);
    EXPECT_EQ(row.scan_types != nullptr, flags.type_split == KindTypeSplit::READER);
  }
  Fparam.input_format = saved;
}
