// The kinds of input the program reads, the parameter keys that select
// them and what the rest of the program may know about each.
//
// A kind is a folder under src/input/, a row of kInputKinds (input_kind.cpp)
// and a row of the driver's entry table (driver/input_table.cpp); the
// parameter reader picks the kind from the keys of its row. Writers never
// ask which kind they serve: they ask input_structured() and
// input_multi_block().
#pragma once

#include <span>
#include <string>

struct PARAM;

// The values are the numbers the log has always shown for each kind
// (field grids share 0 with UCD, see INPUT_KIND_ROW::log_number).
enum class InputKind : int {
  UCD = 0,         // AVS UCD, ASCII (control file) or binary (one file per step)
  STL_ASCII = 2,   // STL surface, text
  STL_BINARY = 3,  // STL surface, binary
  PLOT3D = 4,      // multi-block PLOT3D through its configuration file
  VTK = 5,         // VTK legacy data set
  DATASET = 6,     // a data set file of any format the VTK readers read, handed on as VTK input
  UCD_FILE = 7,    // one plain AVS UCD file, handed on as a one-step UCD control file
  FIELD = 8,       // AVS field grid (field file), shown as 0
};

// How a kind's grids are laid out.
enum class KindGrid {
  UNSTRUCTURED,  // cells with connection lists
  STRUCTURED,    // always a structured grid partitioned over its declared extent
  BY_DATASET,    // the reader sets Fparam.struct_grid from the data set it opens
};

// How a kind converts a mesh of several element types (multi_element_type=1).
enum class KindTypeSplit {
  NONE,    // one element type only: the parameter is ignored
  FILES,   // split into one intermediate file per type and step, read back pass by pass
  READER,  // the reader selects one type per pass itself
};

// A parameter key that selects the kind, and the parameter it fills.
struct INPUT_KIND_KEY {
  const char* word;
  std::string PARAM::*value;
};

struct INPUT_KIND_ROW {
  InputKind kind;
  const char* name;
  int log_number;              // the kind as the parameter summary prints it
  const INPUT_KIND_KEY* keys;  // keys that select the kind, ended by {nullptr, nullptr}
  KindGrid grid;
  bool multi_block;  // the grid comes in blocks converted one after another into one set of files
  KindTypeSplit type_split;
  bool named_components;  // its reader names the components (m_names, m_units, m_veclens) from the file
  bool steps_from_input;  // the step range is settled once the input is opened, not by the parameters
  // Its step readers leave the mesh arrays alone, or call mesh_replaced()
  // before they change them: the file_type 2 geometry files may be
  // written on a thread of their own while the steps are converted.
  bool geometry_beside_steps;
};

// The row of a kind (every enumerator has one).
const INPUT_KIND_ROW& input_kind_row(InputKind kind);
// The row of Fparam.input_format.
const INPUT_KIND_ROW& input_row();

// Every row, in the order the parameter reader tries their keys (before
// every other key): a row's key must not be contained in an earlier row's.
std::span<const INPUT_KIND_ROW> input_kind_rows();

// The grid of this run is structured: a structured kind, or a data set its
// reader found structured.
bool input_structured();
// The input of this run comes in blocks merged into one set of files.
bool input_multi_block();
