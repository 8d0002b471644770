/*
 * Loads legacy VTK files, or data sets handed over by a step source, and turns them into the
 * converter's global mesh and value arrays. vtk_state carries the file name, step, kind and array
 * lists from call to call, and m_vtk_dataset points to the data set loaded last. Opening comes
 * first, since it fixes the name parts and the kind. For structured grids vtk_structured_step then
 * loads and checks a step and fills m_values, point arrays first and cell arrays, averaged to the
 * points, after them. Polygonal and unstructured data are classified by vtk_scan_cell_types. File
 * parsing runs under guards that collect VTK's messages, bound its memory and end the run with a
 * message when the library crashes.
 */
#include "input/vtk/filter_io_vtk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkCharArray.h>
#include <vtkCommand.h>
#include <vtkDataSetReader.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkRectilinearGrid.h>
#include <vtkRectilinearGridReader.h>
#include <vtkStructuredGrid.h>
#include <vtkStructuredGridReader.h>
#include <vtkStructuredPoints.h>
#include <vtkStructuredPointsReader.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "input/vtk/filter_io_vtk_state.h"
#include "state/kind_labels.h"
#include "state/mesh_state.h"
#include "state/struct_cells.h"

// Keeps alive the data set that m_vtk_dataset points to when it came from a file. Releasing the
// reader can therefore release that data set.
vtkSmartPointer<vtkDataReader> m_vtk_reader;
// A borrowed pointer: the owner is m_vtk_reader for files and g_source_dataset for a step source.
// Null means that nothing is loaded.
vtkDataSet* m_vtk_dataset = nullptr;
VtkInputState vtk_state;

// Points per cell, indexed by VTK cell type 0 to 14. Type 12, the hexahedron, gives 8 and type 14,
// the pyramid, gives 5; a 0 means that check_cells does not test the count.
const int VTK_CELL_NODES[15] = {0, 1, 0, 2, 0, 3, 0, 0, 4, 4, 4, 8, 8, 6, 5};

// The library's legacy readers can fail hard on some damaged files: a null
// dereference on polygonal data whose cell lists end early, a corrupted
// heap (abort) on a cell count far beyond the data.
// While a file is parsed, such a fault ends the run with status 1 and a
// message naming the file, written with the calls a signal handler may make.
static char g_fault_message[768];
// The handler receives only a signal number, so the message, its length and the open file are kept
// in statics and prepared before parsing starts.
static size_t g_fault_length = 0;
static int g_fault_fd = -1;

extern "C" {
static void on_reader_fault(int) {
  if (g_fault_fd >= 0 && g_fault_length > 0) {
    ssize_t ignored = write(g_fault_fd, g_fault_message, g_fault_length);
    (void)ignored;
  }
  // _exit runs no destructors and no exit handlers, which could touch the heap that the fault has
  // just damaged.
  _exit(1);
}
}

// Opens the error file and formats the message first and installs the handlers last, so that a
// fault finds everything ready. The statics serve one guard at a time. If the file can not be
// opened, the handler ends the run without a message.
ReaderFaultGuard::ReaderFaultGuard(const std::string& file) {
  const std::string err_name = filter_log_file_name(FILTER_ERR, filter_log_rank());
  g_fault_fd = ::open(err_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int n = std::snprintf(g_fault_message, sizeof g_fault_message,
                        " can not read VTK file %.500s: the file is damaged or ends early (the VTK reader failed "
                        "on it).\n",
                        file.c_str());
  // snprintf returns the length the full text would have, or a negative number on failure. The
  // length is therefore held to the 767 characters the buffer can carry, and a failure gives 0,
  // which the handler treats as no message.
  g_fault_length = n > 0 ? std::min(static_cast<size_t>(n), sizeof g_fault_message - 1) : 0;
  struct sigaction action {};
  action.sa_handler = on_reader_fault;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &action, &previous_[i]);
}
// The earlier handlers come back before the file is closed, so that the handler can not write to a
// descriptor that is closed or in use for something else.
ReaderFaultGuard::~ReaderFaultGuard() {
  for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &previous_[i], nullptr);
  if (g_fault_fd >= 0) ::close(g_fault_fd);
  g_fault_fd = -1;
  g_fault_length = 0;
}

namespace {

const char* const kUnit = "filter_io_vtk\\filter_io_vtk";

// UCD type of every VTK cell type 0..15; -1 where the type is refused.
// 2 (poly vertex), 4 (poly line), 6 (triangle strip) and 7 (polygon) have
// no fixed corner count; 15 (pentagonal prism) has no UCD element.
const int VTK_UCD_TYPES[16] = {100, 0, -1, 1, -1, 2, -1, -1, 3, 3, 4, 7, 7, 6, 5, -1};

// Collects what VTK reports while one file is read, so that it reaches the
// error file instead of the console: errors and warnings of the reader
// objects arrive as events, the legacy parser's own read failures as
// generic warnings through the output window.
struct VtkMessages {
  // Every report is counted, but only the first text of each sort is kept, since later ones are
  // often consequences of the first.
  int errors = 0, warnings = 0;
  std::string error, warning;
  bool pipeline_failed = false;  // the pipeline's own report, which says less

  // A failure known only from the pipeline is enough to refuse the file; what() then falls back to
  // a general text.
  bool failed() const { return errors > 0 || pipeline_failed; }
  std::string what() const { return errors > 0 ? error : "the VTK reader reported a failure"; }

  void add_error(const std::string& text) {
    // The pipeline of an inner reader reports through the output window.
    if (text.rfind("Algorithm ", 0) == 0 && text.find(" returned failure for request") != std::string::npos) {
      // Only the flag is set, so this general line can not take the place of the more precise
      // error that the reader itself reports.
      pipeline_failed = true;
      return;
    }
    if (errors++ == 0) error = text;
  }
  void add_warning(const std::string& text) {
    if (warnings++ == 0) warning = text;
  }
  // VTK's text is "ERROR: In <source>, line N\n<class> (<address>): what\n";
  // keep "what" on one line.
  static std::string shorten(const std::string& text) { return vtk_message_line(text); }
};

// An observer for VTK events, used in two ways: on a reader it files the text of errors and
// warnings, on an executive it notes only that an error happened.
class VtkMessageCatcher : public vtkCommand {
 public:
  static VtkMessageCatcher* New() { return new VtkMessageCatcher; }
  void Execute(vtkObject*, unsigned long event, void* data) override {
    if (messages == nullptr) return;
    if (pipeline) {
      if (event == vtkCommand::ErrorEvent) messages->pipeline_failed = true;
      return;
    }
    // For error and warning events VTK passes the text as a C string in the event data; a null
    // pointer is filed as empty text.
    std::string text = VtkMessages::shorten(data ? static_cast<const char*>(data) : "");
    if (event == vtkCommand::ErrorEvent)
      messages->add_error(text);
    else if (event == vtkCommand::WarningEvent)
      messages->add_warning(text);
  }
  VtkMessages* messages = nullptr;
  bool pipeline = false;  // observes the executive rather than the reader
};

// Stands in for VTK's global output window. Errors and warnings are filed, while plain and debug
// text is dropped.
class VtkCaptureWindow : public vtkOutputWindow {
 public:
  static VtkCaptureWindow* New() { return new VtkCaptureWindow; }
  void DisplayText(const char*) override {}
  void DisplayDebugText(const char*) override {}
  void DisplayErrorText(const char* text) override {
    if (messages) messages->add_error(VtkMessages::shorten(text ? text : ""));
  }
  void DisplayWarningText(const char* text) override {
    if (messages) messages->add_warning(VtkMessages::shorten(text ? text : ""));
  }
  // The legacy parser reports data it could not read this way.
  void DisplayGenericWarningText(const char* text) override {
    // Filed as an error and not as a warning, so that failed() becomes true and the load is
    // refused.
    if (messages) messages->add_error(VtkMessages::shorten(text ? text : ""));
  }
  VtkMessages* messages = nullptr;
};

// While alive, VTK's messages go to `messages` and not to the console.
class VtkMessageScope {
 public:
  // Only the address of `messages` is kept, so that object has to outlive the scope. The console
  // is silenced in two places, since VTK writes both through its output window and through its
  // logger.
  explicit VtkMessageScope(VtkMessages& messages) {
    previous_ = vtkOutputWindow::GetInstance();
    // SetInstance below gives up VTK's own reference to the old window. The extra reference taken
    // here keeps it alive until the destructor puts it back.
    if (previous_) previous_->Register(nullptr);
    window_->messages = &messages;
    catcher_->messages = &messages;
    pipeline_catcher_->messages = &messages;
    pipeline_catcher_->pipeline = true;
    vtkOutputWindow::SetInstance(window_);
    verbosity_ = vtkLogger::GetCurrentVerbosityCutoff();
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
  }
  ~VtkMessageScope() {
    vtkLogger::SetStderrVerbosity(verbosity_);
    // The old window is installed again first, which gives VTK its own reference; only then is the
    // extra one released.
    vtkOutputWindow::SetInstance(previous_);
    if (previous_) previous_->UnRegister(nullptr);
  }
  VtkMessageScope(const VtkMessageScope&) = delete;
  VtkMessageScope& operator=(const VtkMessageScope&) = delete;

  // Observers must be attached before the reader runs, as events sent earlier are lost.
  void watch(vtkObject* object) {
    object->AddObserver(vtkCommand::ErrorEvent, catcher_);
    object->AddObserver(vtkCommand::WarningEvent, catcher_);
  }
  // The executive is an object of its own and sends its own events, so observing the reader alone
  // would miss failures reported by the pipeline.
  void watch_pipeline(vtkObject* executive) {
    executive->AddObserver(vtkCommand::ErrorEvent, pipeline_catcher_);
    executive->AddObserver(vtkCommand::WarningEvent, pipeline_catcher_);
  }

 private:
  vtkNew<VtkCaptureWindow> window_;
  vtkNew<VtkMessageCatcher> catcher_;
  vtkNew<VtkMessageCatcher> pipeline_catcher_;
  vtkOutputWindow* previous_ = nullptr;
  vtkLogger::Verbosity verbosity_ = vtkLogger::VERBOSITY_WARNING;
};

// A count in a damaged file can make the library reserve far more memory
// than the file can fill (and the system then ends the process). While a
// file is parsed, the address space may grow by a generous multiple of the
// file's size only; a larger request fails inside the reader, which then
// reports an error.
class ReaderMemoryBound {
 public:
  // If the limit, the present use or the file size can not be found out, no bound is set and
  // parsing goes on without one.
  explicit ReaderMemoryBound(long long file_bytes) {
    if (getrlimit(RLIMIT_AS, &previous_) != 0) return;
    const long long in_use = address_space_in_use();
    if (in_use <= 0 || file_bytes < 0) return;
    // The allowance is what is in use now, plus 16 times the file size, plus 1 GiB. A file of
    // 100,000,000 bytes may thus add 1,600,000,000 + 1,073,741,824 = 2,673,741,824 bytes.
    const long long allowed = in_use + 16 * file_bytes + (1LL << 30);
    // A limit that is already as tight or tighter stays in force; this class never raises one.
    if (previous_.rlim_cur != RLIM_INFINITY && static_cast<long long>(previous_.rlim_cur) <= allowed) return;
    // The copy keeps the hard limit and changes the soft one only, so an ordinary process can
    // raise it back in the destructor.
    struct rlimit bound = previous_;
    bound.rlim_cur = static_cast<rlim_t>(allowed);
    active_ = setrlimit(RLIMIT_AS, &bound) == 0;
  }
  ~ReaderMemoryBound() {
    if (active_) setrlimit(RLIMIT_AS, &previous_);
  }
  ReaderMemoryBound(const ReaderMemoryBound&) = delete;
  ReaderMemoryBound& operator=(const ReaderMemoryBound&) = delete;

 private:
  // The first number in statm is the size of the address space in pages: 25000 pages of 4096 bytes
  // are 102,400,000 bytes. Any failure gives -1.
  static long long address_space_in_use() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    char text[128];
    const size_t n = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    long long pages = -1;
    // from_chars works on the range given, so the buffer needs no closing zero, and it stops at
    // the blank after the first number.
    if (std::from_chars(text, text + n, pages).ec != std::errc()) return -1;
    return pages > 0 ? pages * sysconf(_SC_PAGESIZE) : -1;
  }
  struct rlimit previous_ {};
  bool active_ = false;
};

// A result of -1 means that the size is unknown, which ReaderMemoryBound takes as a reason to set
// no bound.
long long file_size(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return -1;
  long long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

// Callers read errno straight after a false result to log the reason, so nothing that may change
// it should be added on that path.
bool file_opens(const std::string& name) {
  std::FILE* f = input_fopen(name, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

const char* kind_name(int kind) {
  switch (kind) {
    case VTK_KIND_STRUCTURED_POINTS:
      return "structured points data set";
    case VTK_KIND_RECTILINEAR_GRID:
      return "rectilinear grid";
    case VTK_KIND_STRUCTURED_GRID:
      return "structured grid";
    case VTK_KIND_POLYDATA:
      return "polygonal data set";
    case VTK_KIND_UNSTRUCTURED_GRID:
      return "unstructured grid";
    default:
      return "data set of unknown kind";
  }
}

// A null pointer fails every cast and gives the unknown kind. Structured points are a subclass of
// image data, and both count as the same kind.
int kind_of(vtkDataSet* ds) {
  if (vtkStructuredPoints::SafeDownCast(ds) || vtkImageData::SafeDownCast(ds)) return VTK_KIND_STRUCTURED_POINTS;
  if (vtkRectilinearGrid::SafeDownCast(ds)) return VTK_KIND_RECTILINEAR_GRID;
  if (vtkStructuredGrid::SafeDownCast(ds)) return VTK_KIND_STRUCTURED_GRID;
  if (vtkPolyData::SafeDownCast(ds)) return VTK_KIND_POLYDATA;
  if (vtkUnstructuredGrid::SafeDownCast(ds)) return VTK_KIND_UNSTRUCTURED_GRID;
  return VTK_KIND_UNKNOWN;
}

// Every cell of a polygonal or unstructured data set refers to existing
// points, and cells of a fixed-size type have that many points.
int check_cells(vtkDataSet* ds, const std::string& name) {
  const vtkIdType npoints = ds->GetNumberOfPoints();
  // The library cannot index polygonal data whose lines, polygons or strips
  // have too few points; reading cells from such data would follow a null
  // cell map.
  if (auto* pd = vtkPolyData::SafeDownCast(ds); pd && pd->GetNumberOfCells() > 0) {
    {
      // VTK's own complaints about the build are collected and dropped, since the message below
      // replaces them. The inner block ends the scope before that message is logged.
      VtkMessages quiet;
      VtkMessageScope scope(quiet);
      pd->BuildCells();
    }
    // Cells that still need building after BuildCells() mean that the build was given up.
    if (pd->NeedToBuildCells()) {
      filter_log(FILTER_ERR, "%s: a line, polygon or triangle strip has too few points.\n", name.c_str());
      return 255;
    }
  }
  int result = 0;
  vtk_visit_cells(ds, [&](vtkIdType c, int type, vtkIdType npts, const vtkIdType* pts) {
    // The visit has no early end, so after the first bad cell the remaining ones return at once
    // and only one message is written.
    if (result != 0) return;
    // The table ends at type 14, hence the upper bound. A hexahedron, type 12, with 7 points is
    // refused here, while types with a 0 in the table may have any number.
    if (type > 0 && type < 15 && VTK_CELL_NODES[type] > 0 && npts != VTK_CELL_NODES[type]) {
      filter_log(FILTER_ERR, "%s: cell %lld (VTK cell type %d) has %lld points, expected %d.\n", name.c_str(),
                 static_cast<long long>(c), type, static_cast<long long>(npts), VTK_CELL_NODES[type]);
      result = 255;
      return;
    }
    for (vtkIdType k = 0; k < npts; ++k) {
      // Valid ids run from 0 to npoints - 1. vtk_cell_to_point_average relies on this test, as it
      // uses the ids as indices without checking them again.
      if (pts[k] < 0 || pts[k] >= npoints) {
        filter_log(FILTER_ERR, "%s: cell %lld refers to point %lld, the data set has %lld points.\n", name.c_str(),
                   static_cast<long long>(c), static_cast<long long>(pts[k]), static_cast<long long>(npoints));
        result = 255;
        return;
      }
    }
  });
  return result;
}

}  // namespace

// The three grid classes share no common call for this, so each is tried in turn. On false `dims`
// has not been written.
bool vtk_structured_dims(vtkDataSet* ds, int dims[3]) {
  if (auto* im = vtkImageData::SafeDownCast(ds)) {
    im->GetDimensions(dims);
    return true;
  }
  if (auto* rg = vtkRectilinearGrid::SafeDownCast(ds)) {
    rg->GetDimensions(dims);
    return true;
  }
  if (auto* sg = vtkStructuredGrid::SafeDownCast(ds)) {
    sg->GetDimensions(dims);
    return true;
  }
  return false;
}

std::string vtk_message_line(std::string text) {
  // "ERROR: In <source>, line N\n<class> (<address>): what" gives "what".
  size_t nl = text.find('\n');
  if (nl != std::string::npos && nl + 1 < text.size()) {
    size_t colon = text.find("): ", nl);
    text = colon != std::string::npos ? text.substr(colon + 3) : text.substr(nl + 1);
  }
  // Line ends become blanks before the trim below, which looks for blanks only and so removes a
  // closing line end as well.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Gives -1 for types outside 0 to 15 as well as for the refused ones in the table. Types 11 and
// 12, voxel and hexahedron, both give 7; type 0, the empty cell, gives 100.
int vtk_ucd_type_or_refused(int t) {
  if (t < 0 || t > 15) return -1;
  return VTK_UCD_TYPES[t];
}

// The lists hold borrowed pointers into the current data set, so they must be rebuilt whenever
// that changes; accept_dataset does this. With no data set loaded, everything is left empty and
// the counts are 0.
void vtk_count_fields() {
  VtkInputState& st = vtk_state;
  st.point_arrays.clear();
  st.cell_arrays.clear();
  st.point_components = st.cell_components = 0;
  if (m_vtk_dataset == nullptr) return;
  vtkFieldData* pd = m_vtk_dataset->GetPointData();
  for (int i = 0; i < pd->GetNumberOfArrays(); ++i) {
    // GetArray gives null for arrays that are not numeric, such as strings, and these are left out
    // of both list and count. A scalar and a vector of three add up to 4 components.
    if (vtkDataArray* a = pd->GetArray(i)) {
      st.point_arrays.push_back(a);
      st.point_components += a->GetNumberOfComponents();
    }
  }
  vtkFieldData* cd = m_vtk_dataset->GetCellData();
  for (int i = 0; i < cd->GetNumberOfArrays(); ++i) {
    if (vtkDataArray* a = cd->GetArray(i)) {
      st.cell_arrays.push_back(a);
      st.cell_components += a->GetNumberOfComponents();
    }
  }
}

// Labels are made once, from the first step that gets here, and later steps keep them. Point
// arrays come before cell arrays, the order in which vtk_structured_step writes their values.
void vtk_label_kinds() {
  if (!m_kind_labels.empty()) return;
  for (const auto* arrays : {&vtk_state.point_arrays, &vtk_state.cell_arrays}) {
    for (vtkDataArray* a : *arrays) {
      const int q = a->GetNumberOfComponents();
      // Components without a name keep an empty string, so the list has one entry per component in
      // any case.
      std::vector<std::string> members(static_cast<size_t>(q > 0 ? q : 0));
      for (int i = 0; i < q; ++i)
        if (const char* c = a->GetComponentName(i)) members[static_cast<size_t>(i)] = c;
      add_kind_quantity(m_kind_labels, a->GetName() ? a->GetName() : "", "", q, members);
    }
  }
}

namespace {

// Array type names of the form vtktype<kind><bits> (as meshio writes them)
// that VTK's legacy reader does not know, and the names it reads instead.
struct TypeName {
  const char* from;
  const char* to;
};
const TypeName kTypeNames[] = {
    {"vtktypeint8", "char"},     {"vtktypeuint8", "unsigned_char"},
    {"vtktypeint16", "short"},   {"vtktypeuint16", "unsigned_short"},
    {"vtktypeint32", "int"},     {"vtktypeuint32", "unsigned_int"},
    {"vtktypefloat32", "float"}, {"vtktypefloat64", "double"},
};

// The type name standing at `at` (after a blank, before a blank or the line
// end, on a short text line), or null.
const TypeName* type_name_at(const char* begin, const char* end, const char* at) {
  // The first test keeps at[-1] from reading in front of the text.
  if (at == begin || at[-1] != ' ') return nullptr;
  const char* line = at;
  while (line > begin && line[-1] != '\n' && at - line < 256) --line;
  // The walk back to the line start gives up after 256 characters. If it ended on neither a line
  // end nor the start of the file, this is no short header line and the match is left alone.
  if (line > begin && line[-1] != '\n') return nullptr;
  // Everything before the name on its line must be printable ASCII. This keeps a chance match
  // inside binary data from being changed.
  for (const char* c = line; c < at; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7e) return nullptr;
  for (const TypeName& t : kTypeNames) {
    const size_t n = std::strlen(t.from);
    // The remaining length is tested before the comparison, so nothing past the end of the mapped
    // file is read.
    if (static_cast<size_t>(end - at) < n || std::memcmp(at, t.from, n) != 0) continue;
    const char* after = at + n;
    // The name must end here, so that a longer word which merely begins with a listed name is not
    // replaced in part.
    if (after == end || *after == '\n' || *after == '\r' || *after == ' ') return &t;
  }
  return nullptr;
}

// The file's text with such type names replaced, when it has any: true and
// `text` filled; false when the file reads as it stands (or can not be
// mapped, and is then read and refused as it stands).
bool map_type_names(const std::string& name, std::string& text) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // An empty file is left to the reader, as mmap refuses a length of 0.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  const char* begin = static_cast<const char*>(map);
  const char* end = begin + size;
  bool mapped = false;
  // Marks how far the file has been copied into `text`. Matches that are not replaced simply stay
  // inside the stretch copied later.
  const char* copied = begin;
  for (const char* at = begin;
       (at = static_cast<const char*>(memmem(at, static_cast<size_t>(end - at), "vtktype", 7))) != nullptr; at += 7) {
    const TypeName* t = type_name_at(begin, end, at);
    if (t == nullptr) continue;
    if (!mapped) {
      try {
        // Memory is taken at the first replacement only, so a file without such names costs a
        // search but no copy. If there is not enough, the mapping is released and the file is read
        // as it stands.
        text.reserve(size);
      } catch (const std::bad_alloc&) {
        munmap(map, size);
        return false;
      }
      mapped = true;
    }
    // Copies the stretch since the last replacement, then the new name, then steps over the old
    // one: "SCALARS p vtktypefloat64 1" becomes "SCALARS p double 1".
    text.append(copied, at);
    text.append(t->to);
    copied = at + std::strlen(t->from);
  }
  // The rest of the file after the last replacement; without it the text would end there.
  if (mapped) text.append(copied, end);
  munmap(map, size);
  return mapped;
}

// While this is set, no file is opened: data sets come from the function, and names from
// g_source_name and the step.
VtkStepSource g_step_source = nullptr;
std::string g_source_name;
vtkSmartPointer<vtkDataSet> g_source_dataset;  // the data set a step source gave

// Takes `out` as the loaded data set when it is of `kind` (any kind while
// none is known yet) and its cells can be converted.
int accept_dataset(vtkDataSet* out, int kind, const std::string& name) {
  VtkInputState& st = vtk_state;
  const int found = out ? kind_of(out) : VTK_KIND_UNKNOWN;
  if (kind == VTK_KIND_UNKNOWN && found != VTK_KIND_UNKNOWN) kind = found;
  // A null `out` counts as unknown and is refused here whenever a kind was asked for, so the lines
  // below do not meet it.
  if (found != kind) {
    filter_log(FILTER_ERR, "%s holds a %s, expected a %s like the first step.\n", name.c_str(), kind_name(found),
               kind_name(kind));
    return 255;
  }
  // Only these two kinds store the point ids of their cells. In structured grids the cells follow
  // from the dimensions, so there are no ids to test.
  if ((kind == VTK_KIND_POLYDATA || kind == VTK_KIND_UNSTRUCTURED_GRID) && check_cells(out, name) != 0) return 255;
  // The converter keeps its counts as int, so the limit is 2,147,483,647 points or cells.
  if (out->GetNumberOfPoints() > INT_MAX || out->GetNumberOfCells() > INT_MAX) {
    filter_log(FILTER_ERR, "%s: %lld points and %lld cells are more than this converter handles.\n", name.c_str(),
               static_cast<long long>(out->GetNumberOfPoints()), static_cast<long long>(out->GetNumberOfCells()));
    return 255;
  }
  // Nothing in the state has changed up to here, so a refused data set leaves the old name and
  // kind in place. The pointer must be set before vtk_count_fields, which reads the arrays through
  // it.
  m_vtk_dataset = out;
  st.loaded_name = name;
  st.kind = kind;
  ++st.generation;
  vtk_count_fields();
  return 0;
}

int load_from_source(int kind) {
  VtkInputState& st = vtk_state;
  // The name contains the step number, so an equal name means that the same step is already loaded
  // and the source need not be asked again.
  if (m_vtk_dataset != nullptr && st.loaded_name == st.filename && (st.kind == kind || kind == VTK_KIND_UNKNOWN))
    return 0;
  vtkSmartPointer<vtkDataSet> ds;
  if (g_step_source(st.step, ds) != 0 || !ds) return 255;
  // The old pointer is cleared before its owners let go of the data, while the local `ds` keeps
  // the new data set alive in between.
  m_vtk_reader = nullptr;
  m_vtk_dataset = nullptr;
  g_source_dataset = ds;
  return accept_dataset(ds, kind, st.filename);
}

}  // namespace

// A null source makes the loaders return to reading files.
void vtk_set_step_source(VtkStepSource source, const std::string& name) {
  g_step_source = source;
  g_source_name = name;
  g_source_dataset = nullptr;
}

// Expects vtk_file_name to have set the name. Returns 0 with the data set in m_vtk_dataset, or 255
// after a message.
int vtk_load_current_file(int kind) {
  VtkInputState& st = vtk_state;
  const std::string& name = st.filename;
  if (g_step_source != nullptr) return load_from_source(kind);
  // Several calls for one step, or a run whose steps all lie in one file, parse that file once
  // only.
  if (m_vtk_dataset != nullptr && st.loaded_name == name && st.kind == kind) return 0;
  if (!file_opens(name)) {
    // Saved at once, because writing the log may itself change errno.
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", name.c_str());
    filter_log_reason(err);
    return 255;
  }
  vtkSmartPointer<vtkDataReader> reader;
  switch (kind) {
    case VTK_KIND_STRUCTURED_POINTS:
      reader = vtkSmartPointer<vtkStructuredPointsReader>::New();
      break;
    case VTK_KIND_RECTILINEAR_GRID:
      reader = vtkSmartPointer<vtkRectilinearGridReader>::New();
      break;
    case VTK_KIND_STRUCTURED_GRID:
      reader = vtkSmartPointer<vtkStructuredGridReader>::New();
      break;
    case VTK_KIND_POLYDATA:
    case VTK_KIND_UNSTRUCTURED_GRID:
      reader = vtkSmartPointer<vtkDataSetReader>::New();
      break;
    default:
      filter_log(FILTER_ERR, "Dataset type of ( %s) is unknown \n", name.c_str());
      return 255;
  }
  VtkMessages messages;
  // The reader borrows this buffer instead of copying it, so it is declared outside the block and
  // outlives the parsing.
  std::string mapped_text;  // the file's text with its type names mapped, if it needs that
  {
    // The guards end in reverse order: memory bound, fault handlers, message capture. All of them
    // are gone before the messages are logged below.
    VtkMessageScope scope(messages);
    ReaderFaultGuard guard(name);
    scope.watch(reader);
    scope.watch_pipeline(reader->GetExecutive());
    reader->SetFileName(name.c_str());
    if (map_type_names(name, mapped_text)) {
      auto chars = vtkSmartPointer<vtkCharArray>::New();
      // The last argument tells the array not to free the memory, which stays with mapped_text.
      chars->SetArray(mapped_text.data(), static_cast<vtkIdType>(mapped_text.size()), 1);
      reader->SetInputArray(chars);
      reader->ReadFromInputStringOn();
    }
    // A legacy reader otherwise takes one array of a sort, not all that the file holds.
    reader->ReadAllVectorsOn();
    reader->ReadAllScalarsOn();
    reader->ReadAllFieldsOn();
    // Set up after the type names were mapped, so the copy of the text already counts as memory in
    // use and does not eat into the allowance.
    ReaderMemoryBound bound(file_size(name));
    try {
      reader->Update();
    } catch (const std::bad_alloc&) {
      // Filed like an error of the reader, so that one path below reports both.
      messages.add_error("not enough memory for the data the file declares");
    }
  }
  // Warnings are logged, but they do not stop the load; only errors and pipeline failures do.
  if (messages.warnings > 0) filter_log(FILTER_LOG, "VTK warning for %s: %s\n", name.c_str(), messages.warning.c_str());
  if (messages.failed()) {
    filter_log(FILTER_ERR, "can not read VTK file %s: %s\n", name.c_str(), messages.what().c_str());
    return 255;
  }
  vtkDataSet* out = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
  // Taking the new reader releases the old one and with it the old data set, so the plain pointer
  // is cleared until accept_dataset sets it anew.
  m_vtk_reader = reader;
  m_vtk_dataset = nullptr;
  if (accept_dataset(out, kind, name) != 0) {
    m_vtk_reader = nullptr;
    return 255;
  }
  return 0;
}

int vtk_store_ranges(vtkDataArray* array, int offset, int K) {
  // Value ranges are laid out step by step with K slots each. With start step 10, step 12, K = 4,
  // offset 1 and three components, s is 2, the slots are 9, 10 and 11, and `last` is 12, one past
  // the end.
  const long long s = static_cast<long long>(vtk_state.step) - Fparam.start_step;
  const int q = array->GetNumberOfComponents();
  const long long last = s * K + offset + q;
  // Refuses steps before the first one, kinds beyond the K of a step, and slots past either array,
  // so the writes below stay in range.
  if (s < 0 || offset + q > K || last > static_cast<long long>(m_value_min.size()) ||
      last > static_cast<long long>(m_value_max.size())) {
    filter_log(FILTER_ERR, "no value range slot for step %d, kinds %d to %d.\n", vtk_state.step, offset,
               offset + q - 1);
    return 255;
  }
  for (int c = 0; c < q; ++c) {
    double range[2];
    array->GetRange(range, c);
    m_value_min[s * K + offset + c] = static_cast<float>(range[0]);
    m_value_max[s * K + offset + c] = static_cast<float>(range[1]);
  }
  return 0;
}

// ---------------------------------------------------------------------------

int vtk_file_name(int step) {
  VtkInputState& st = vtk_state;
  // Once a data set is open, its own copies of the name parts are used, so later changes to Fparam
  // do not affect it. A step source comes first, then a single file name, then a numbered series.
  const std::string& dir = st.opened ? st.in_dir : Fparam.in_dir;
  const std::string& file = st.opened ? st.vtk_file : Fparam.field_file;
  const std::string& prefix = st.opened ? st.in_prefix : Fparam.in_prefix;
  const std::string& suffix = st.opened ? st.in_suffix : Fparam.in_suffix;
  if (g_step_source != nullptr) {
    st.filename = g_source_name + " (step " + std::to_string(step) + ")";
  } else if (!file.empty()) {
    st.filename = input_path(dir, file);
  } else if (!prefix.empty()) {
    char number[16];
    // Pads the step to six digits: prefix "out", step 12 and suffix "vtk" give "out000012.vtk".
    // Longer numbers are not cut, and 16 characters hold any int.
    std::snprintf(number, sizeof number, "%06d", step);
    st.filename = input_path(dir, prefix + number + "." + suffix);
  } else {
    filter_log(FILTER_ERR, "no input filename.\n");
    return 255;
  }
  // The step is recorded only together with a name, so the two stay in agreement when no name can
  // be built.
  st.step = step;
  return 0;
}

// The pointer belongs to vtk_state and is valid until the file name changes.
const char* vtk_current_file_name() { return vtk_state.filename.c_str(); }

// Tests the kinds one after the other without loading the data. VTK's messages are collected but
// not logged; a file that fits none of the kinds gives the unknown kind, and the caller reports
// it.
int vtk_detect_dataset_type() {
  vtkNew<vtkDataReader> reader;
  VtkMessages messages;
  VtkMessageScope scope(messages);
  ReaderFaultGuard guard(vtk_state.filename);
  scope.watch(reader);
  reader->SetFileName(vtk_state.filename.c_str());
  int kind = VTK_KIND_UNKNOWN;
  if (reader->IsFileStructuredPoints())
    kind = VTK_KIND_STRUCTURED_POINTS;
  else if (reader->IsFileStructuredGrid())
    kind = VTK_KIND_STRUCTURED_GRID;
  else if (reader->IsFileRectilinearGrid())
    kind = VTK_KIND_RECTILINEAR_GRID;
  else if (reader->IsFilePolyData())
    kind = VTK_KIND_POLYDATA;
  else if (reader->IsFileUnstructuredGrid())
    kind = VTK_KIND_UNSTRUCTURED_GRID;
  return kind;
}

void vtk_close_dataset() {
  m_vtk_reader = nullptr;
  m_vtk_dataset = nullptr;
  g_source_dataset = nullptr;
  // Resets the reference dimensions and the name parts as well, so the next data set is not
  // compared with this one. A step source stays in force.
  vtk_state = VtkInputState();
}

namespace {

// The file-name parts of the data set, kept from here on, and the name of
// the first step's file. 0 or 255.
int name_dataset() {
  // Closing resets vtk_state, so it must come before the name parts are stored.
  vtk_close_dataset();
  VtkInputState& st = vtk_state;
  st.opened = true;
  st.in_dir = Fparam.in_dir;
  st.in_prefix = Fparam.in_prefix;
  st.in_suffix = Fparam.in_suffix;
  st.vtk_file = Fparam.field_file;
  return vtk_file_name(Fparam.start_step);
}

}  // namespace

// Takes the kind from the caller and opens no file. The data is read, and its kind tested, by the
// first load that follows.
int vtk_open_dataset_unread(int kind) {
  if (name_dataset() != 0) return 255;
  vtk_state.kind = kind;
  Fparam.datasettype = kind;
  filter_log(FILTER_LOG, "param->datasettype: %d\n", kind);
  // Relies on the order of the kind constants: those up to the structured grid are the structured
  // ones.
  Fparam.struct_grid = kind <= VTK_KIND_STRUCTURED_GRID ? 1 : 0;
  return 0;
}

int vtk_open_dataset() {
  if (name_dataset() != 0) return 255;
  VtkInputState& st = vtk_state;
  if (g_step_source != nullptr) {
    // Asking for the unknown kind accepts whatever the first step holds; the kind found is then
    // required of later steps.
    if (load_from_source(VTK_KIND_UNKNOWN) != 0) return 255;
    Fparam.datasettype = st.kind;
    filter_log(FILTER_LOG, "param->datasettype: %d\n", st.kind);
    Fparam.struct_grid = st.kind <= VTK_KIND_STRUCTURED_GRID ? 1 : 0;
    return 0;
  }
  if (!file_opens(st.filename)) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", st.filename.c_str());
    filter_log_reason(err);
    return 255;
  }
  const int kind = vtk_detect_dataset_type();
  filter_log(FILTER_LOG, "param->datasettype: %d\n", kind);
  Fparam.datasettype = kind;
  if (kind == VTK_KIND_UNKNOWN) {
    filter_log(FILTER_ERR, "Dataset type of ( %s) is unknown \n", st.filename.c_str());
    return 255;
  }
  Fparam.struct_grid = kind <= VTK_KIND_STRUCTURED_GRID ? 1 : 0;
  // The first step is loaded right away, so a damaged file is refused on opening and a later
  // request for this step finds it in place.
  return vtk_load_current_file(kind);
}

// Names and loads a step, checks it against the steps before it and publishes its dimensions to
// the mesh globals.
int vtk_read_dims(int step) {
  VtkInputState& st = vtk_state;
  if (vtk_file_name(step) != 0) return 255;
  if (st.kind < VTK_KIND_STRUCTURED_POINTS || st.kind > VTK_KIND_STRUCTURED_GRID) {
    filter_log(FILTER_ERR, "%s: the data set opened is not a structured grid.\n", st.filename.c_str());
    return 255;
  }
  if (vtk_load_current_file(st.kind) != 0) return 255;
  if (st.kind == VTK_KIND_STRUCTURED_POINTS) Fparam.struct_grid = 1;
  const char* name = st.filename.c_str();

  int dims[3] = {0, 0, 0};
  vtk_structured_dims(m_vtk_dataset, dims);
  const int nx = dims[0], ny = dims[1], nz = dims[2];
  // Cell components count as well, because vtk_structured_step turns them into values at the
  // points.
  const int kinds = st.point_components + st.cell_components;
  // A negative reference marks that no step has been recorded yet. After the first one, each step
  // must have the same dimensions and the same number of value kinds, since the value arrays share
  // one layout.
  if (st.ref_dims[0] >= 0 &&
      (nx != st.ref_dims[0] || ny != st.ref_dims[1] || nz != st.ref_dims[2] || kinds != st.ref_kinds)) {
    filter_log(FILTER_ERR, "%s: a grid of %d x %d x %d points with %d value kinds, expected %d x %d x %d with %d.\n",
               name, nx, ny, nz, kinds, st.ref_dims[0], st.ref_dims[1], st.ref_dims[2], st.ref_kinds);
    return 255;
  }
  // A single-layer grid is a 2-D grid of quadrilaterals over its other two
  // axes; a line of points has no cells.
  const StructCells cells = struct_cells_of(nx, ny, nz);
  if (cells.ndim == 0) {
    filter_log(FILTER_ERR, "%s: a structured grid of %d x %d x %d points has no cells to convert.\n", name, nx, ny, nz);
    return 255;
  }
  // The leading 1LL makes the product 64 bits wide: 2000 x 2000 x 1000 is 4,000,000,000, which
  // would overflow an int before it could be compared with INT_MAX.
  const long long nnodes = 1LL * nx * ny * nz;
  if (nnodes > INT_MAX || cells.ncells * cells.elemcoms > INT_MAX) {
    filter_log(FILTER_ERR, "%s: a grid of %d x %d x %d points is more than this converter handles.\n", name, nx, ny,
               nz);
    return 255;
  }
  // The points the file holds must fill the grid its dimensions declare.
  long long held = m_vtk_dataset->GetNumberOfPoints();
  // A rectilinear grid derives its number of points from the dimensions, so the comparison further
  // down can not notice a short axis. The coordinates are counted per axis instead, and a missing
  // axis counts as 0.
  if (auto* rg = vtkRectilinearGrid::SafeDownCast(m_vtk_dataset)) {
    vtkDataArray* axis[3] = {rg->GetXCoordinates(), rg->GetYCoordinates(), rg->GetZCoordinates()};
    for (int a = 0; a < 3; ++a) {
      const long long n = axis[a] ? axis[a]->GetNumberOfTuples() : 0;
      if (n < dims[a]) {
        filter_log(FILTER_ERR, "%s: %lld %c coordinates for a grid of %d x %d x %d points.\n", name, n, "xyz"[a], nx,
                   ny, nz);
        return 255;
      }
    }
  }
  if (held != nnodes) {
    filter_log(FILTER_ERR, "%s: %lld points for a grid of %d x %d x %d points.\n", name, held, nx, ny, nz);
    return 255;
  }
  // All checks lie behind this line, so a refused grid leaves the cell and node counts as they
  // were.
  set_struct_cells(cells);
  m_nnodes = static_cast<int>(nnodes);

  // The extents describe the index box; the grid is partitioned over its
  // real bounding box.
  double b[6];
  m_vtk_dataset->GetBounds(b);
  for (int a = 0; a < 3; ++a) {
    Fparam.min_ext[a] = 0.0f;
    // The index box counts from 0, so 11 points along an axis give the extent 0 to 10. VTK's
    // bounds come as minimum and maximum per axis in turn, hence 2 * a and 2 * a + 1 below.
    Fparam.max_ext[a] = static_cast<float>(dims[a] - 1);
    m_min[a] = static_cast<float>(b[2 * a]);
    m_max[a] = static_cast<float>(b[2 * a + 1]);
  }
  m_desctype = 1;
  m_datatype = 1;
  Fparam.veclen = m_ncomponents = m_nkinds = kinds;
  // All kinds are declared as node kinds and none as element kinds, since cell arrays are averaged
  // to the points.
  m_nnodecomponents = m_nnodekinds = kinds;
  m_nelemcomponents = m_nelemkinds = 0;
  st.ref_dims[0] = nx;
  st.ref_dims[1] = ny;
  st.ref_dims[2] = nz;
  st.ref_kinds = kinds;
  vtk_label_kinds();
  return 0;
}

// Needs vtk_read_dims to have run for the loaded step, because m_nnodes comes from there.
// Coordinates are stored as x, y, z of one point after another.
int vtk_structured_coords() {
  VtkInputState& st = vtk_state;
  int dims[3];
  if (m_vtk_dataset == nullptr || !vtk_structured_dims(m_vtk_dataset, dims) ||
      m_vtk_dataset->GetNumberOfPoints() != m_nnodes) {
    filter_log(FILTER_ERR, "%s: no structured grid of %d points is loaded.\n", st.filename.c_str(), m_nnodes);
    return 255;
  }
  if (!alloc_array(m_coords, 3 * static_cast<size_t>(m_nnodes), "m_coords")) return 255;
  double b[6];
  m_vtk_dataset->GetBounds(b);
  for (int a = 0; a < 3; ++a) {
    m_min[a] = static_cast<float>(b[2 * a]);
    m_max[a] = static_cast<float>(b[2 * a + 1]);
  }
  float* out = m_coords.data();
  const vtkIdType n = m_nnodes;
  // A structured grid stores its points, so they are copied in one pass. The other kinds hold only
  // an origin and spacing or three axes, and each point is worked out by GetPoint.
  if (auto* sg = vtkStructuredGrid::SafeDownCast(m_vtk_dataset)) {
    vtk_with_values(sg->GetPoints()->GetData(), [&](auto p) {
      for (vtkIdType i = 0; i < 3 * n; ++i) out[i] = static_cast<float>(static_cast<double>(p[i]));
    });
  } else {
    double x[3];
    for (vtkIdType i = 0; i < n; ++i) {
      m_vtk_dataset->GetPoint(i, x);
      out[3 * i] = static_cast<float>(x[0]);
      out[3 * i + 1] = static_cast<float>(x[1]);
      out[3 * i + 2] = static_cast<float>(x[2]);
    }
  }
  return 0;
}

namespace {

// The caller has to size m_values; the product is formed in size_t so that it does not overflow an
// int.
bool values_fit(int K) {
  if (m_values.size() < static_cast<size_t>(m_nnodes) * static_cast<size_t>(K)) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return false;
  }
  return true;
}

}  // namespace

int vtk_point_values(int& offset, int K) {
  VtkInputState& st = vtk_state;
  if (m_vtk_dataset == nullptr || !values_fit(K)) return 255;
  // Cleared only when the first kind is about to be written, so that a later call does not wipe
  // values already stored. Kinds that are never filled then read as 0.
  if (offset == 0) std::fill(m_values.begin(), m_values.begin() + static_cast<size_t>(m_nnodes) * K, 0.0f);
  for (vtkDataArray* a : st.point_arrays) {
    const int q = a->GetNumberOfComponents();
    if (a->GetNumberOfTuples() != m_nnodes) {
      filter_log(FILTER_ERR, "%s: point data array \"%s\" has %lld tuples for %d points; passed over.\n",
                 st.filename.c_str(), a->GetName() ? a->GetName() : "", static_cast<long long>(a->GetNumberOfTuples()),
                 m_nnodes);
      continue;
    }
    // Tested before any value is written, as a kind beyond K would land in the values of the next
    // point.
    if (offset + q > K) {
      filter_log(FILTER_ERR, "%s: more value kinds than the %d expected.\n", st.filename.c_str(), K);
      return 255;
    }
    float* out = m_values.data();
    const vtkIdType n = m_nnodes;
    const int off = offset;
    vtk_with_values(a, [&](auto p) {
      // The kinds of one point lie side by side. With K = 4, offset 1 and a vector, component 2 of
      // point 5 is read at 5 * 3 + 2 = 17 and written at 5 * 4 + 1 + 2 = 23.
      for (vtkIdType i = 0; i < n; ++i)
        for (int c = 0; c < q; ++c) out[i * K + off + c] = static_cast<float>(static_cast<double>(p[i * q + c]));
    });
    if (vtk_store_ranges(a, offset, K) != 0) return 255;
    offset += q;
  }
  return 0;
}

// Continues at the offset left by vtk_point_values and moves it on in the same way. It clears
// nothing, so the point values have to be written first.
int vtk_cell_values(int& offset, int K) {
  VtkInputState& st = vtk_state;
  if (m_vtk_dataset == nullptr || !values_fit(K)) return 255;
  // Declared outside the loop so that each array can use the same buffer.
  std::vector<double> averages;
  for (vtkDataArray* a : st.cell_arrays) {
    const int q = a->GetNumberOfComponents();
    if (a->GetNumberOfTuples() != m_nelements) {
      filter_log(FILTER_ERR, "%s: cell data array \"%s\" has %lld tuples for %d cells; passed over.\n",
                 st.filename.c_str(), a->GetName() ? a->GetName() : "", static_cast<long long>(a->GetNumberOfTuples()),
                 m_nelements);
      continue;
    }
    if (offset + q > K) {
      filter_log(FILTER_ERR, "%s: more value kinds than the %d expected.\n", st.filename.c_str(), K);
      return 255;
    }
    if (vtk_cell_to_point_average(a, averages) != 0) return 255;
    float* out = m_values.data();
    for (vtkIdType i = 0; i < m_nnodes; ++i)
      for (int c = 0; c < q; ++c) out[i * K + offset + c] = static_cast<float>(averages[i * q + c]);
    // The range is taken from the cell array itself and not from the averages just written.
    if (vtk_store_ranges(a, offset, K) != 0) return 255;
    offset += q;
  }
  return 0;
}

int vtk_structured_step(int step) {
  // Read before vtk_read_dims, which sets veclen too, so the dimensions must have been read once
  // before the first call.
  const int K = Fparam.veclen;
  if (vtk_read_dims(step) != 0) {
    filter_log(FILTER_ERR, "vtk_read_dims error.\n");
    return 255;
  }
  if (!alloc_array(m_values, static_cast<size_t>(K > 0 ? K : 0) * static_cast<size_t>(m_nnodes), "values")) return 255;
  // Starting at 0 makes vtk_point_values clear the array; the shared offset then places the cell
  // kinds behind the point kinds.
  int offset = 0;
  if (vtk_point_values(offset, K) != 0 || vtk_cell_values(offset, K) != 0) {
    filter_log(FILTER_ERR, "vtk_point_values error.\n");
    return 255;
  }
  return 0;
}

// Each point gets the plain mean of the cells that use it, without weighting by size: cells with
// 2, 4 and 9 around a point give 15 / 3 = 5. The result is in double and holds q components per
// point.
int vtk_cell_to_point_average(vtkDataArray* array, std::vector<double>& averages) {
  vtkDataSet* ds = m_vtk_dataset;
  // More tuples than cells are tolerated; fewer would make the visit below read past the end of
  // the array.
  if (ds == nullptr || array == nullptr || array->GetNumberOfTuples() < ds->GetNumberOfCells()) {
    filter_log(FILTER_ERR, "%s: the cell data array does not cover the cells.\n", vtk_state.filename.c_str());
    return 255;
  }
  const vtkIdType npoints = ds->GetNumberOfPoints();
  const int q = array->GetNumberOfComponents();
  std::vector<int> counts;
  if (!try_alloc(averages, static_cast<size_t>(npoints) * q, 0.0) || !try_alloc(counts, static_cast<size_t>(npoints))) {
    filter_log(FILTER_ERR, "can not allocate memory(cell averages).\n");
    return 255;
  }
  double* sum = averages.data();
  vtk_with_values(array, [&](auto v) {
    vtk_visit_cells(ds, [&](vtkIdType c, int, vtkIdType npts, const vtkIdType* pts) {
      for (vtkIdType k = 0; k < npts; ++k) {
        const vtkIdType p = pts[k];
        // Counts one for each time a cell names the point, in step with the additions to the sum,
        // so the division stays right even if a cell names a point twice.
        ++counts[p];
        for (int j = 0; j < q; ++j) sum[p * q + j] += static_cast<double>(v[c * q + j]);
      }
    });
  });
  for (vtkIdType p = 0; p < npoints; ++p) {
    if (counts[p] == 0) continue;  // no cell around the point: stays 0
    for (int j = 0; j < q; ++j) sum[p * q + j] /= counts[p];
  }
  return 0;
}

// ---------------------------------------------------------------------------

char vtk_to_ucd_type(int t) {
  const int u = vtk_ucd_type_or_refused(t);
  // Refused types end the run here, so what reaches the cast is 0 to 7 or 100, all of which fit a
  // char.
  if (u < 0) {
    filter_log(FILTER_ERR, "This version of MOXI filter can not convert VTK cell type %d to UCD element type\n", t);
    filter_fatal("UCD TYPE NOT FOUND", 74, kUnit);
  }
  return static_cast<char>(u);
}

int ucd_to_vtk_type(int u) {
  // Numbers above 100 carry the VTK type directly: 111 gives 11, the voxel, which plain UCD type 7
  // could not express because that stands for the hexahedron. Exactly 100 is the empty cell.
  if (u > 100) return u - 100;
  switch (u) {
    case 0:
      return VTK_VERTEX;
    case 1:
      return VTK_LINE;
    case 2:
      return VTK_TRIANGLE;
    case 3:
      return VTK_QUAD;
    case 4:
      return VTK_TETRA;
    case 5:
      return VTK_PYRAMID;
    case 6:
      return VTK_WEDGE;
    case 7:
      return VTK_HEXAHEDRON;
    case 100:
      return VTK_EMPTY_CELL;
    default:
      break;
  }
  filter_fatal("Can not convert unknown UCD element type to VTK cell type\n", 88, kUnit);
}

// Records the UCD type of each cell and counts the cells per type. Works on the loaded data set,
// which must be polygonal or unstructured.
int vtk_scan_cell_types() {
  VtkInputState& st = vtk_state;
  vtkDataSet* ds = m_vtk_dataset;
  if (ds == nullptr || (st.kind != VTK_KIND_POLYDATA && st.kind != VTK_KIND_UNSTRUCTURED_GRID)) {
    filter_log(FILTER_ERR, "%s: no polygonal data or unstructured grid is loaded.\n", st.filename.c_str());
    return 255;
  }
  vtkNew<vtkCellTypes> types;
  ds->GetCellTypes(types);
  st.ncell_types = static_cast<int>(types->GetNumberOfTypes());
  const vtkIdType ncells = ds->GetNumberOfCells();
  if (!alloc_array(m_elemtypes, static_cast<size_t>(ncells), "m_elemtypes")) return 255;
  // The counts are global and would otherwise add to those of an earlier scan.
  for (int& n : m_types) n = 0;
  long long empty = 0;
  // The VTK types of the cells converted: voxels and hexahedra (pixels and
  // quadrilaterals) are one UCD type but two VTK types.
  bool vtk_seen[16] = {};
  vtk_visit_cells(ds, [&](vtkIdType c, int t, vtkIdType, const vtkIdType*) {
    const int u = vtk_to_ucd_type(t);
    // Empty cells keep their entry of 100, so that the index into m_elemtypes stays the cell
    // number of the data set, but they are left out of m_types.
    m_elemtypes[c] = static_cast<char>(u);
    if (u == 100) {
      ++empty;
      return;
    }
    if (t >= 0 && t < 16) vtk_seen[t] = true;
    ++m_types[u];
  });
  if (empty > 0) filter_log(FILTER_LOG, "%s: %lld empty cells skipped.\n", st.filename.c_str(), empty);
  int distinct = 0;
  for (int u = 0; u < 16; ++u) {
    if (m_types[u] == 0) continue;
    ++distinct;
    // Ends as the highest UCD type present, which is the type of all converted cells when there is
    // only one.
    m_element_type = static_cast<char>(u);
  }
  if (distinct == 0) {
    filter_log(FILTER_ERR, "%s: the data set has no cells to convert.\n", st.filename.c_str());
    return 255;
  }
  // More than one VTK cell type is converted type by type, even when they
  // all give one UCD type; empty cells are not converted and do not count.
  int vtk_distinct = 0;
  // With voxels and hexahedra together, m_types has entries for type 7 only and `distinct` is 1,
  // while this count is 2 and the data set is treated as mixed.
  for (bool seen : vtk_seen) vtk_distinct += seen;
  if (vtk_distinct > 1) {
    Fparam.mult_element_type = 1;
    m_multi_element = 1;
  }
  return 0;
}
