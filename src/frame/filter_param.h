// The parameter record of a run: every setting of the parameter file, plus
// the fields that the readers of structured input fill in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/input_kind.h"

// One data file description of the field file's step table.
struct STEP_FILE {
  std::string fname;      // data file name, relative to in_dir
  std::string ftype;      // file type word; containing "ascii" selects text reading
  int skip = 0;           // binary: bytes to pass over; text: lines to pass over
  int offset = 0;         // text: values to pass over before the first one taken
  int stride = 1;         // one value out of every `stride`
  signed char close = 1;  // 1: closed after the step; else kept open
};

// Coordinate and value files of one step.
struct STEPF {
  std::vector<STEP_FILE> coord;  // nspace entries
  std::vector<STEP_FILE> value;  // veclen entries
};

struct PARAM {
  std::string in_dir = ".";
  std::string in_prefix;
  std::string in_suffix;
  std::string out_dir = ".";
  std::string out_prefix;
  std::string out_suffix;
  std::string field_file;
  std::string geom_file;
  std::string format = "%05d";
  std::string ucd_inp;
  std::string tmp_dir = ".";
  int start_step = 0;
  int end_step = 0;
  int n_layer = 0;
  int elem_ave = 0;
  int component = -1;
  int out_num = 0;
  signed char file_type = 0;
  int nstep = 0;
  // Structured grid description (field file, PLOT3D, VTK).
  int ndim = 0;
  int dim1 = 0, dim2 = 0, dim3 = 0;
  int nspace = 0;
  int veclen = 0;
  std::string data;   // at most 15 characters
  std::string field;  // at most 15 characters
  std::array<std::string, 3> coordfile;
  std::array<std::string, 3> coordtype;
  std::array<int, 3> coordskip{0, 0, 0};
  std::array<int, 3> coordstride{0, 0, 0};
  std::string valuefile;
  std::string valuetype;
  int valueskip = 0;
  signed char avsucd = 0;
  signed char struct_grid = 0;
  char n_layer_given = 0;
  signed char nodesearch = 0;
  signed char headfoot = 0;
  signed char mult_element_type = 0;
  signed char temp_delete = 1;
  int mpi_volume_div = -1;
  int mpi_step_div = -1;
  signed char mpi_div = 2;
  int blocksize = 1024000;
  std::array<float, 3> min_ext{0.f, 0.f, 0.f};
  std::array<float, 3> max_ext{0.f, 0.f, 0.f};
  std::vector<STEPF> stepf;                 // step-file table of the field file
  InputKind input_format = InputKind::UCD;  // set by the keys of the kind (input_kind.h)
  std::string dataset_file;                 // data set file of any format VTK reads
  std::string dataset_format;               // its format word, when the extension does not tell
  int dataset_patches = 0;                  // OpenFOAM: 1 adds the boundary patches
  std::string ucd_file;                     // one plain AVS UCD file, converted as a single step
  bool start_step_given = false, end_step_given = false;
  std::string plot3d_config_file;
  int datasettype = 0;
};

extern PARAM Fparam;

// Runs started by an MPI launcher use the mpi_volume_div and mpi_step_div
// keys; other runs log them as ignored.
void filter_param_use_mpi_keys(bool use);
// Reads the parameter file into Fparam and logs the summary; 0 or 255.
int read_filter_param(const char* path);

// True when `fmt` is a safe step-number format: literal text and "%%" with
// exactly one %d or %i conversion (flags "-+ #0", width, precision; width
// and precision at most 4095, the longest text a file name can take).
bool valid_step_format(const std::string& fmt);

// Formats a step number with a format accepted by valid_step_format
// (Fparam.format unless given). Never overflows; an invalid format gives
// the number in "%05d" form.
std::string format_step(int step);
std::string format_step(const std::string& fmt, int step);

// The input file `name` in folder `dir`: a name starting with '/' is used
// as it is, any other goes after "DIR/".
std::string input_path(const std::string& dir, const std::string& name);
std::string input_path(const std::string& name);  // in Fparam.in_dir

// The per-step input file "IN_DIR/IN_PREFIX<step>IN_SUFFIX" of Fparam, the
// step formatted by format_step.
std::string step_file_name(int step);
