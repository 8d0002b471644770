// The driver's geometry stage on field grids: element type, avsucd element
// arrays and the partitioning box of the structured set-up.
#include <gtest/gtest.h>

#include <vector>

#include "driver/driver_stages.h"
#include "field_case.h"

TEST(FieldGeometryStage, PlaneWithAvsucdAndIrregularIndexBox) {
  {
    // A 2-D grid is a quadrilateral mesh; avsucd still marks every cell as
    // type 7 with material 1. The box is min_ext / max_ext.
    FieldCase fc;
    Fparam.avsucd = 1;
    fc.write("grid.fld", "ndim=2\ndim1=3\ndim2=3\nveclen=1\nfield=uniform\nmin_ext=1 2 0\nmax_ext= 3 6 0\n");
    Fparam.field_file = "grid.fld";
    Fparam.struct_grid = 1;
    ASSERT_EQ(geometry_stage(PASS_INFO()), 0) << fc.err();
    EXPECT_EQ(m_element_type, UCD_QUAD);
    EXPECT_EQ(std::vector<int>(m_elemtypes.begin(), m_elemtypes.end()), std::vector<int>(4, 7));
    EXPECT_EQ(m_materials, std::vector<int>(4, 1));
    EXPECT_EQ(m_coords.size(), 27u);
    EXPECT_EQ(m_coords[3 * 8], 3.f);
    EXPECT_EQ(m_coords[3 * 8 + 1], 6.f);
    EXPECT_EQ((std::vector<float>{m_min[0], m_min[1], m_max[0], m_max[1]}), (std::vector<float>{1, 2, 3, 6}));
  }
  {
    // A 3-D irregular grid sits in index space until its cells are
    // distributed; no coordinate file is read yet.
    FieldCase fc;
    fc.write("grid.fld",
             "ndim=3\ndim1=3\ndim2=4\ndim3=5\nnspace=3\nveclen=1\nfield=irregular\n"
             "coord 1 file=absent.bin\n");
    Fparam.field_file = "grid.fld";
    Fparam.struct_grid = 1;
    ASSERT_EQ(geometry_stage(PASS_INFO()), 0) << fc.err();
    EXPECT_EQ((std::vector<float>{m_min[0], m_min[1], m_min[2], m_max[0], m_max[1], m_max[2]}),
              (std::vector<float>{0, 0, 0, 2, 3, 4}));
    EXPECT_EQ((std::vector<float>{m_coords[3 * 59], m_coords[3 * 59 + 1], m_coords[3 * 59 + 2]}),
              (std::vector<float>{2, 3, 4}));
  }
}
