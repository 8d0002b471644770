// The PLOT3D configuration file: how the grid, solution and function files
// of a data set are named and encoded.
#pragma once

#include <string>

// Type codes of PLOT3D values (see plot3d_types in filter_io_file_reader.h).
enum class PLOT3D_TYPE_CODE : int { INT32 = 0, LONG = 1, FLOAT = 2, DOUBLE = 3 };

// Naming and encoding of one file group.
struct PLOT3D_FILE_CONFIG {
  std::string file_prefix;      // stem, relative to in_dir (at most 511 characters)
  std::string file_suffix;      // extension written after a "." (at most 11 characters)
  char mode_iblanks = 0;        // 1: grid blocks carry an IBLANK array after x, y, z
  int read_mode = 0;            // 0 text, 1 binary
  int mode_precision = 3;       // PLOT3D_TYPE_CODE of reals: 3 double, 2 float
  char mode_usebytecount = 1;   // 1: binary records framed by 4-byte length markers
  int mode_endian = 0;          // 0 little-endian, 1 big-endian
  int num_vars = 0;             // coordinate 3, solution 5, function 0
  char mode_useblockcount = 1;  // 1: the file starts with a block-count record
  char configured = 0;          // 1 once a file_prefix or file_suffix line was read
};

extern PLOT3D_FILE_CONFIG plot3d_coord_config;
extern PLOT3D_FILE_CONFIG plot3d_solution_config;
extern PLOT3D_FILE_CONFIG plot3d_function_config;
// Grid kind word (at most 19 characters); containing "irregular" puts each
// block in index space for partitioning.
extern std::string plot3d_field_type;

constexpr size_t kPlot3dPrefixMax = 511;
constexpr size_t kPlot3dSuffixMax = 11;
constexpr size_t kPlot3dFieldTypeMax = 19;

// Resets the three records and plot3d_field_type to their defaults.
void plot3d_config_defaults();

// Logs one record.
void plot3d_config_print(const PLOT3D_FILE_CONFIG& record);

// Reads in_dir/plot3d_config_file into the three records; ends the run when
// the file cannot be opened or a value does not fit its field.
void plot3d_read_config();

// Applies one configuration line (the part before any line feed) to the
// records; lines that do not match group_key=value are ignored.
void plot3d_config_apply_line(const char* line, size_t length);

// in_dir/prefix.suffix: the grid file.
std::string plot3d_grid_file_name();
// The file of absolute step `step` of a solution or function group:
// in_dir/prefix%06d.suffix, or in_dir/prefix.suffix when start_step +
// end_step is 0 or less.
std::string plot3d_step_file_name(const PLOT3D_FILE_CONFIG& record, long step);
