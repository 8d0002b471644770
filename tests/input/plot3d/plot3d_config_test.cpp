// The PLOT3D configuration file: group_key=value lines, containment tests,
// defaults, refused values, the log dump and the file names built from it.
#include "plot3d_test_util.h"

using namespace moxi_test;
using namespace plot3d_test;

// Adds no members of its own; it gives these tests their suite name on top of the shared
// Plot3dTest fixture.
class Plot3dConfig : public Plot3dTest {};

// Goes through plot3d_read_config with a real file on disk, where other tests hand lines straight
// to config. With only coordinate keys given, the solution and function groups must stay
// unconfigured.
TEST_F(Plot3dConfig, GridOnlyFileKeepsDefaultsAndLogsRecords) {
  write_file(dir.file("p3d.cfg"), "coordinate_file_prefix=grid\ncoordinate_file_suffix=xyz\n");
  Fparam.plot3d_config_file = "p3d.cfg";
  plot3d_read_config();
  const PLOT3D_FILE_CONFIG& g = plot3d_coord_config;
  EXPECT_EQ(g.file_prefix, "grid");
  EXPECT_EQ(g.file_suffix, "xyz");
  EXPECT_EQ(g.configured, 1);
  EXPECT_EQ(g.read_mode, 0);
  EXPECT_EQ(g.mode_precision, 3);
  EXPECT_EQ(g.mode_usebytecount, 1);
  EXPECT_EQ(g.mode_useblockcount, 1);
  EXPECT_EQ(g.mode_endian, 0);
  EXPECT_EQ(g.num_vars, 3);
  EXPECT_EQ(plot3d_solution_config.configured, 0);
  EXPECT_EQ(plot3d_function_config.configured, 0);
  EXPECT_EQ(plot3d_field_type, "irregular");
  EXPECT_EQ(plot3d_grid_file_name(), dir.path() + "/grid.xyz");
  std::string l = log();
  EXPECT_NE(l.find(" Reading PLOT3D config file:" + dir.path() + "/p3d.cfg\n"), std::string::npos);
  // One unbroken match, so the order and spacing of the records count. It runs on into the
  // solution heading, which is logged even though that group was never configured.
  EXPECT_NE(l.find(" ## PLOT3D Coordinate params:\n ##\t grid_file_prefix:grid \n ##\t grid_file_suffix:xyz \n"
                   " ##\t  has_iblanks: 0 \n ##\t  readmode: 0 \n ##\t  precision: 3 \n ##\t  use bytecount: 1 \n"
                   " ##\t  num vars: 3 \n ## PLOT3D Solution params:\n"),
            std::string::npos);
}

// Each line applied to fresh defaults, and the one setting it must change.
struct LineCase {
  const char* line;
  // Values expected after the line. The defaults are read mode 0 and precision 3; "binary" gives
  // read mode 1 and "float" gives precision 2.
  int coord_read_mode, solution_precision, coord_precision, function_precision;
  const char* field_type;
  // In this table only a non-empty file prefix turns this on; mode and field type keys leave the
  // group unconfigured.
  bool coord_configured;
};

TEST_F(Plot3dConfig, LineEffects) {
  // Group names match by containment, so "coordinates" still selects the coordinate group, while
  // "grid" and an empty group select none. A space before the equals sign spoils the key, but one
  // after it is tolerated. The field type is a single setting, so the function group's key changes
  // it too.
  const LineCase cases[] = {
      {"coordinate_read_mode=binary", 1, 3, 3, 3, "irregular", false},
      {"coordinate_read_mode=bogus", 1, 3, 3, 3, "irregular", false},  // begins with b
      {"coordinate_read_mode=text", 0, 3, 3, 3, "irregular", false},
      {"solution_mode_precision=float", 0, 2, 3, 3, "irregular", false},
      {"solution_mode_precision=double", 0, 3, 3, 3, "irregular", false},
      {"#coordinate_read_mode=binary", 0, 3, 3, 3, "irregular", false},
      {"coordinate_read_mode =binary", 0, 3, 3, 3, "irregular", false},
      {"coordinate_read_mode= binary", 1, 3, 3, 3, "irregular", false},
      {"coordinate_field_type=rectilinear", 0, 3, 3, 3, "rectilinear", false},
      {"function_field_type=uniform", 0, 3, 3, 3, "uniform", false},
      {"grid_read_mode=binary", 0, 3, 3, 3, "irregular", false},
      {"coordinates_file_prefix=g", 0, 3, 3, 3, "irregular", true},
      {"coordinate_file_prefix=", 0, 3, 3, 3, "irregular", false},
      {"_read_mode=binary", 0, 3, 3, 3, "irregular", false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The settings are globals that outlive a row: without this reset, read mode 1 from the first
    // row would still be there in the "text" row, which expects 0.
    plot3d_config_defaults();
    config(c.line);
    EXPECT_EQ(plot3d_coord_config.read_mode, c.coord_read_mode);
    EXPECT_EQ(plot3d_solution_config.mode_precision, c.solution_precision);
    EXPECT_EQ(plot3d_coord_config.mode_precision, c.coord_precision);
    EXPECT_EQ(plot3d_function_config.mode_precision, c.function_precision);
    EXPECT_EQ(plot3d_field_type, c.field_type);
    EXPECT_EQ(plot3d_coord_config.configured != 0, c.coord_configured);
  }
}

TEST_F(Plot3dConfig, ModeKeysOnlyMoveAwayFromDefaults) {
  // The last line ends in \r\n, and the count must still come out as 4.
  config(
      "solution_mode_usebytecount=0\nsolution_mode_useblockcount=0\nsolution_mode_endian=big\n"
      "coordinate_mode_iblanks=1\nfunction_mode_usebytecount=1\nfunction_mode_endian=little\n"
      "function_num_vars=4\r\n");
  EXPECT_EQ(plot3d_solution_config.mode_usebytecount, 0);
  EXPECT_EQ(plot3d_solution_config.mode_useblockcount, 0);
  EXPECT_EQ(plot3d_solution_config.mode_endian, 1);
  EXPECT_EQ(plot3d_coord_config.mode_iblanks, 1);
  EXPECT_EQ(plot3d_function_config.mode_usebytecount, 1);
  EXPECT_EQ(plot3d_function_config.mode_endian, 0);
  EXPECT_EQ(plot3d_function_config.num_vars, 4);
  // A variable count and mode keys without a file prefix do not mark the group as configured.
  EXPECT_EQ(plot3d_function_config.configured, 0);
}

// The count of 7 must be replaced by 5 during the read, and the log must name both numbers.
TEST_F(Plot3dConfig, SolutionVariableCountCorrectedToFive) {
  write_file(dir.file("c"), "coordinate_file_prefix=g\nsolution_file_prefix=q\nsolution_num_vars=7\n");
  Fparam.plot3d_config_file = "c";
  plot3d_read_config();
  EXPECT_EQ(plot3d_solution_config.num_vars, 5);
  EXPECT_NE(log().find(" ## PLOT3D solution num_vars 7 corrected to 5\n"), std::string::npos);
}

// Each row is one character over its limit: 512 against 511, 12 against 11 and 20 against 19.
TEST_F(Plot3dConfig, OverlongValuesAreRefused) {
  struct {
    std::string line;
    const char* what;
  } cases[] = {
      {"coordinate_file_prefix=" + std::string(512, 'p'), "coordinate_file_prefix is 512 characters long, at most 511"},
      {"solution_file_suffix=" + std::string(12, 's'), "solution_file_suffix is 12 characters long, at most 11"},
      {"coordinate_field_type=" + std::string(20, 'f'), "coordinate_field_type is 20 characters long, at most 19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      config(c.line);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const Fatal& f) {
      // The exception carries only the general reason; the key, length and limit are looked for in
      // the error text below.
      EXPECT_NE(std::string(f.what()).find("Config value too long"), std::string::npos);
    }
    EXPECT_NE(err().find(c.what), std::string::npos);
  }
  // The longest values that fit are kept whole.
  config("coordinate_file_prefix=" + std::string(511, 'p') + "\nsolution_file_suffix=" + std::string(11, 's'));
  EXPECT_EQ(plot3d_coord_config.file_prefix.size(), 511u);
  EXPECT_EQ(plot3d_solution_config.file_suffix.size(), 11u);
}

TEST_F(Plot3dConfig, MissingFileEndsTheRun) {
  Fparam.plot3d_config_file = "none.cfg";
  try {
    plot3d_read_config();
    FAIL() << "no fatal report";
  } catch (const Fatal& f) {
    EXPECT_EQ(std::string(f.what()),
              fatal_record("Cannot open config file.", 82, "filter_io_plot3d\\filter_io_plot3d_config"));
  }
  // Position 0 means the report must open the error text, not merely occur in it.
  EXPECT_EQ(err().find(" can not open PLOT3D config: " + dir.path() + "/none.cfg .\n"), 0u);
}

TEST_F(Plot3dConfig, StepFileNames) {
  config("solution_file_prefix=q\nsolution_file_suffix=dat\n");
  Fparam.start_step = 0;
  Fparam.end_step = 0;
  EXPECT_EQ(plot3d_step_file_name(plot3d_solution_config, 0), dir.path() + "/q.dat");
  // Step 0 was just named q.dat with start and end equal. Widening the range to 0 to 3 makes the
  // same step q000000.dat, so the range, not the step number, decides whether six zero-padded
  // digits are added.
  Fparam.end_step = 3;
  EXPECT_EQ(plot3d_step_file_name(plot3d_solution_config, 0), dir.path() + "/q000000.dat");
  EXPECT_EQ(plot3d_step_file_name(plot3d_solution_config, 3), dir.path() + "/q000003.dat");
}
