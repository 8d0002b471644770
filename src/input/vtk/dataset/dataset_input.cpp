/*
 * Converts one data set file by settling its format word, opening it and feeding its steps one at
 * a time to the conversion routine the caller passes in. A legacy vtk file goes straight to that
 * routine through the input parameters; other formats need a shared library loaded at run time,
 * whose series object then delivers the steps. That series, the file name and the counts of the
 * first converted step live in one global session, because the step callback receives little more
 * than a step number. The session must be filled before the callback is installed, and the
 * callback withdrawn before the series is destroyed.
 */
#include "input/vtk/dataset/dataset_input.h"

#include <dlfcn.h>
#include <unistd.h>
#include <vtkCellType.h>
#include <vtkCellTypes.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/vtk/dataset/dataset_module.h"
#include "input/vtk/filter_io_vtk.h"
#include "input/vtk/filter_io_vtk_state.h"
#include "state/mesh_state.h"

#ifndef MOXI_MODULE_DIR
#define MOXI_MODULE_DIR "/usr/lib/moxi_filter"
#endif

namespace {

const char* const kModuleFile = "libmoxi_dataset_readers.so";

// A VTK message on one line (its first), without the object addresses some
// messages name ("vtkCGNSReader (0x55d0c3a2b0e0): ..."), which differ from
// run to run.
std::string message_text(const char* raw) {
  std::string text = raw ? raw : "";
  text = text.substr(0, text.find('\n'));
  // Each pass either erases one address or moves behind it, so the search ends. "Reader (0x1f):
  // bad" becomes "Reader: bad", the blank before the bracket going too; "(0x1f, 2)" has no bracket
  // right after its digits and stays.
  for (size_t at = text.find("(0x"); at != std::string::npos; at = text.find("(0x", at)) {
    size_t end = at + 3;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end < text.size() && text[end] == ')') {
      const size_t from = at > 0 && text[at - 1] == ' ' ? at - 1 : at;
      text.erase(from, end + 1 - from);
      at = from;
    } else {
      at = end;
    }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// VTK reports both through its logger (every message, also those of the
// readers that log directly) and through its output window (the messages
// of its error and warning macros once more). The logger's copy is taken;
// the window only keeps the console quiet and counts errors.
class QuietWindow : public vtkOutputWindow {
 public:
  static QuietWindow* New() { return new QuietWindow; }
  void DisplayText(const char*) override {}
  void DisplayDebugText(const char*) override {}
  void DisplayErrorText(const char*) override { ++errors; }
  void DisplayWarningText(const char*) override {}
  void DisplayGenericWarningText(const char*) override {}
  int errors = 0;
};

// Runs inside VTK's logging call, with the window of the active VtkLogScope as `user`. More severe
// messages have lower verbosity numbers, so the first test also takes levels worse than an error.
// One error may be counted here and again by DisplayErrorText; callers only test the count against
// zero.
void logger_message(void* user, const vtkLogger::Message& m) {
  auto* window = static_cast<QuietWindow*>(user);
  const std::string text = message_text(m.message);
  if (m.verbosity <= vtkLogger::VERBOSITY_ERROR) {
    ++window->errors;
    filter_log(FILTER_ERR, "VTK error: %s\n", text.c_str());
  } else if (m.verbosity == vtkLogger::VERBOSITY_WARNING) {
    filter_log(FILTER_LOG, "VTK warning: %s\n", text.c_str());
  }
}

// Diverts VTK's messages to the filter log for its own lifetime and puts the former output window
// and stderr level back at the end. It changes process-wide VTK state under one fixed callback
// name, so opening the file and reading a step each use a scope of their own, one after the other.
class VtkLogScope {
 public:
  VtkLogScope() {
    previous_ = vtkOutputWindow::GetInstance();
    // SetInstance drops VTK's reference to the old window; this extra one keeps it alive until the
    // destructor has put it back.
    if (previous_) previous_->Register(nullptr);
    vtkOutputWindow::SetInstance(window_);
    // Must be read before stderr is switched off and the callback added, since both change the
    // cutoff.
    verbosity_ = vtkLogger::GetCurrentVerbosityCutoff();
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    vtkLogger::AddCallback("moxi_filter", logger_message, window_.GetPointer(), vtkLogger::VERBOSITY_WARNING);
  }
  ~VtkLogScope() {
    // The callback holds a bare pointer to window_, so it goes first, while the window still
    // exists.
    vtkLogger::RemoveCallback("moxi_filter");
    vtkLogger::SetStderrVerbosity(verbosity_);
    vtkOutputWindow::SetInstance(previous_);
    if (previous_) previous_->UnRegister(nullptr);
  }
  VtkLogScope(const VtkLogScope&) = delete;
  VtkLogScope& operator=(const VtkLogScope&) = delete;
  int errors() const { return window_->errors; }

 private:
  vtkNew<QuietWindow> window_;
  vtkOutputWindow* previous_ = nullptr;
  vtkLogger::Verbosity verbosity_ = vtkLogger::VERBOSITY_WARNING;
};

// State shared by dataset_convert, read_step and close_session. The code of `series`, its
// destructor included, lives in `module`, which therefore has to stay loaded as long as the series
// exists. A ref_step of -1 means that no step has been converted yet.
struct Session {
  void* module = nullptr;
  std::unique_ptr<DatasetSeries> series;
  std::string name;
  long long ref_points = -1, ref_cells = -1;  // counts of the first converted step
  int ref_step = -1;
};
Session g_session;

// Logs the notes of a module call and tells whether it succeeded: a single error line makes it
// false, log lines do not.
bool report(const DatasetNotes& notes) {
  for (const std::string& line : notes.log) filter_log(FILTER_LOG, "%s\n", line.c_str());
  for (const std::string& line : notes.errors) filter_log(FILTER_ERR, "%s\n", line.c_str());
  return notes.errors.empty();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The module sits next to the executable in a build, in the library folder
// once installed.
void* load_module() {
  std::string tried;
  char exe[4096];
  // readlink adds no terminating NUL, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::vector<std::string> places;
  if (n > 0) {
    std::string self(exe, static_cast<size_t>(n));
    // Keeps the path up to and including its last slash: "/opt/x/bin/tool" gives "/opt/x/bin/"
    // plus the module name.
    places.push_back(self.substr(0, self.rfind('/') + 1) + kModuleFile);
  }
  places.push_back(std::string(MOXI_MODULE_DIR) + "/" + kModuleFile);
  for (const std::string& place : places) {
    // A place without a readable file is passed over, but a file that is there and does not load
    // ends the search with the loader's reason, instead of falling back to the next place.
    if (access(place.c_str(), R_OK) != 0) continue;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a conversion.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    const char* why = dlerror();
    filter_log(FILTER_ERR, "can not load the data set readers %s: %s\n", place.c_str(), why ? why : "");
    return nullptr;
  }
  for (const std::string& place : places) tried += " " + place;
  filter_log(FILTER_ERR, "the data set readers module is missing (looked for%s).\n", tried.c_str());
  return nullptr;
}

const char* cell_type_name(int t) {
  const char* n = vtkCellTypes::GetClassNameFromTypeId(t);
  return n && *n ? n : "unknown";
}

// Cells that the mapping refuses end the run, named with their VTK type and
// how many there are.
int check_refused_types(vtkDataSet* ds, const std::string& name) {
  // Only these two kinds store freely chosen cell types; the cells of structured data sets follow
  // from their dimensions.
  if (!vtkUnstructuredGrid::SafeDownCast(ds) && !vtkPolyData::SafeDownCast(ds)) return 0;
  std::map<int, long long> refused;
  vtk_visit_cells(ds, [&](vtkIdType, int t, vtkIdType, const vtkIdType*) {
    // Counting by type gives one message per VTK type, in rising type number, however many cells
    // are refused.
    if (vtk_ucd_type_or_refused(t) < 0) ++refused[t];
  });
  for (const auto& r : refused)
    filter_log(FILTER_ERR, "%s: %lld cells of VTK type %d (%s) can not be converted.\n", name.c_str(), r.second,
               r.first, cell_type_name(r.first));
  if (refused.empty()) return 0;
  filter_log(FILTER_ERR,
             "%s: only vertices, lines, triangles, quadrilaterals, pixels, tetrahedra, pyramids, wedges, "
             "hexahedra and voxels convert; polyhedra, polygons, strips, quadratic and higher-order cells do not.\n",
             name.c_str());
  return 255;
}

// The step source given to vtk_set_step_source: reads one step from the session's series and sets
// `out` only when it returns 0. A step fails on an error note, a VTK error, a null data set, a
// refused cell type or a change of mesh size.
int read_step(int step, vtkSmartPointer<vtkDataSet>& out) {
  Session& s = g_session;
  const std::string label = s.name + " (step " + std::to_string(step) + ")";
  DatasetNotes notes;
  vtkSmartPointer<vtkDataSet> ds;
  int vtk_errors = 0;
  {
    // The inner block ends the scope before anything is judged, so VTK's own output is restored on
    // each path; the count is copied out because it goes with the window.
    VtkLogScope scope;
    ReaderFaultGuard guard(label);
    try {
      ds = s.series->read_step(step, notes);
    } catch (const std::bad_alloc&) {
      notes.errors.push_back(label + ": can not allocate memory(data set).");
    }
    vtk_errors = scope.errors();
  }
  if (!report(notes)) return 255;
  // A reader can log an error and still return a data set, so a non-null result alone does not
  // count as success.
  if (vtk_errors > 0 || !ds) {
    filter_log(FILTER_ERR, "%s: the VTK reader failed on this step.\n", label.c_str());
    return 255;
  }
  if (check_refused_types(ds, label) != 0) return 255;
  // The mesh is that of the first converted step; later steps give values.
  const long long np = ds->GetNumberOfPoints(), nc = ds->GetNumberOfCells();
  // The reference is the first step that gets this far, not necessarily step 0. If step 3 came
  // first with 100 points, a step 4 with 101 is refused.
  if (s.ref_step < 0) {
    s.ref_step = step;
    s.ref_points = np;
    s.ref_cells = nc;
  } else if (np != s.ref_points || nc != s.ref_cells) {
    filter_log(FILTER_ERR, "%s: %lld points and %lld cells, but step %d has %lld points and %lld cells.\n",
               label.c_str(), np, nc, s.ref_step, s.ref_points, s.ref_cells);
    return 255;
  }
  out = ds;
  return 0;
}

// Selects the steps: all of them unless start_step or end_step is given;
// one of them alone takes the first or last step for the other.
int select_steps(int nsteps) {
  PARAM& p = Fparam;
  if (!p.start_step_given) p.start_step = 0;
  if (!p.end_step_given) p.end_step = nsteps - 1;
  if (p.start_step < 0 || p.end_step >= nsteps || p.end_step < p.start_step) {
    filter_log(FILTER_ERR, "%s: steps %d to %d asked for, the data set has steps 0 to %d.\n", g_session.name.c_str(),
               p.start_step, p.end_step, nsteps - 1);
    return 255;
  }
  p.nstep = p.end_step - p.start_step + 1;
  return 0;
}

// The step source is withdrawn first, because read_step uses the series without a null check. The
// reset session also forgets the reference counts, so another conversion starts with a new
// reference mesh.
void close_session() {
  vtk_set_step_source(nullptr, "");
  vtk_close_dataset();
  g_session.series.reset();
  // The module stays loaded: VTK keeps class records of its readers.
  g_session = Session();
}

// The words, as extensions or as dataset_format=, of an Exodus II file.
constexpr const char* kExodusWords[] = {"e", "exo", "ex2", "exii", "g"};

}  // namespace

std::string dataset_format_of(const std::string& name) {
  const std::string n = lower(name);
  auto ends = [&](const char* e) {
    const size_t k = std::char_traits<char>::length(e);
    // The strict comparison asks for something before the extension: "a.vtu" matches, a file named
    // just ".vtu" does not. As the dot is part of the comparison, "a.pvtu" is not taken for vtu.
    return n.size() > k && n.compare(n.size() - k, k, e) == 0;
  };
  if (ends(".series")) return "series";
  static const char* const kSame[] = {"vtu",  "vtp",  "vts", "vtr",  "vti",  "pvtu", "pvtp", "pvts",
                                      "pvtr", "pvti", "pvd", "cgns", "case", "foam", "vtk"};
  for (const char* w : kSame)
    if (ends((std::string(".") + w).c_str())) return w;
  for (const char* w : kExodusWords)
    if (ends((std::string(".") + w).c_str())) return "exodus";
  return "";
}

int dataset_convert(int (*convert_as_vtk)()) {
  PARAM& p = Fparam;
  const std::string path = input_path(p.dataset_file);
  std::string format = lower(p.dataset_format);
  // Any Exodus word is folded into "exodus", the one spelling that kKnown holds. A given
  // dataset_format wins over the extension, which is looked at only when the parameter is empty.
  if (std::find(std::begin(kExodusWords), std::end(kExodusWords), format) != std::end(kExodusWords)) format = "exodus";
  if (format.empty()) format = dataset_format_of(p.dataset_file);
  static const char* const kKnown[] = {"vtu",  "vtp", "vts",    "vtr",    "vti",  "pvtu", "pvtp", "pvts", "pvtr",
                                       "pvti", "pvd", "series", "exodus", "cgns", "case", "foam", "vtk"};
  // An empty format is not in the list either, so an unrecognised extension and a mistyped
  // parameter both end here; the message tells them apart.
  if (std::find(std::begin(kKnown), std::end(kKnown), format) == std::end(kKnown)) {
    filter_log(FILTER_ERR,
               "%s: %s; give dataset_format= one of vtu, vtp, vts, vtr, vti, pvtu, pvtp, pvts, pvtr, "
               "pvti, pvd, series, exodus, cgns, case, foam, vtk.\n",
               path.c_str(), format.empty() ? "the extension does not tell the format" : "unknown dataset_format");
    return 255;
  }
  if (access(path.c_str(), R_OK) != 0) {
    filter_log(FILTER_ERR, "can not open %s.\n", path.c_str());
    return 255;
  }
  filter_log(FILTER_LOG, "data set file %s, format %s\n", path.c_str(), format.c_str());
  m_type_nnodes = vtk_type_nnodes;
  g_session.name = path;
  if (format == "vtk") {
    // A legacy file has one step, 0, read through the legacy VTK path.
    const size_t slash = path.rfind('/');
    // "/data/run/a.vtk" becomes folder "/data/run" and file "a.vtk". The prefix and suffix are
    // cleared so that neither can alter that name. No module and no step source are involved here.
    p.in_dir = path.substr(0, slash);
    p.field_file = path.substr(slash + 1);
    p.in_prefix.clear();
    p.in_suffix.clear();
    filter_log(FILTER_LOG, "%s: 1 step\nstep 0: no time value\n", path.c_str());
    if (select_steps(1) != 0) return 255;
    int rc = convert_as_vtk();
    close_session();
    return rc;
  }

  Session& s = g_session;
  s.module = load_module();
  if (s.module == nullptr) return 255;
  auto open = reinterpret_cast<DatasetOpenFunction>(dlsym(s.module, MOXI_DATASET_OPEN_SYMBOL));
  if (open == nullptr) {
    filter_log(FILTER_ERR, "the data set readers module has no entry %s.\n", MOXI_DATASET_OPEN_SYMBOL);
    return 255;
  }
  DatasetRequest request;
  request.path = path;
  request.format = format;
  request.patches = p.dataset_patches;
  DatasetNotes notes;
  int vtk_errors = 0;
  {
    VtkLogScope scope;
    ReaderFaultGuard guard(path);
    // The session takes ownership of the returned series; close_session destroys it.
    s.series.reset(open(&request, &notes));
    vtk_errors = scope.errors();
  }
  // report comes first so that the notes are logged whatever the other two tests say. The general
  // message follows only when the module gave no error line of its own.
  if (!report(notes) || !s.series || vtk_errors > 0) {
    if (notes.errors.empty()) filter_log(FILTER_ERR, "can not read %s as %s.\n", path.c_str(), format.c_str());
    close_session();
    return 255;
  }
  const int nsteps = s.series->nsteps();
  filter_log(FILTER_LOG, "%s: %d step%s\n", path.c_str(), nsteps, nsteps == 1 ? "" : "s");
  for (int i = 0; i < nsteps; ++i)
    if (s.series->has_time())
      filter_log(FILTER_LOG, "step %d: time %.10g\n", i, s.series->time(i));
    else
      filter_log(FILTER_LOG, "step %d: no time value\n", i);
  if (select_steps(nsteps) != 0) {
    close_session();
    return 255;
  }
  // From here on, the steps' data sets take the VTK path.
  vtk_set_step_source(read_step, path);
  // The steps are read during this call, through read_step, so the session has to stay open until
  // it returns.
  int rc = convert_as_vtk();
  close_session();
  return rc;
}
