// The module's readers: one VTK reader per format with every point and cell
// array enabled, the time steps it offers, and the file collections of
// .pvd (VTK's XML parser) and .series (JSON) files.
#include <vtkCGNSReader.h>
#include <vtkDummyController.h>
#include <vtkExodusIIReader.h>
#include <vtkGenericEnSightReader.h>
#include <vtkInformation.h>
#include <vtkNew.h>
#include <vtkOpenFOAMReader.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLGenericDataObjectReader.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input/vtk/dataset/dataset_module.h"
#include "input/vtk/dataset/readers/dataset_leaves.h"

namespace {

// Id arrays the Exodus reader makes up when asked to; asked not to, it may
// still add some of them.
const std::vector<std::string> kExodusIds = {
    "ObjectId",       "GlobalNodeId",      "GlobalElementId", "PedigreeNodeId",     "PedigreeElementId",
    "ImplicitNodeId", "ImplicitElementId", "FileId",          "vtkOriginalCellIds", "vtkOriginalPointIds"};
// Ids other readers may make up (cells split or taken out of a whole).
const std::vector<std::string> kMadeIds = {"vtkOriginalCellIds", "vtkOriginalPointIds"};

// A bare name gives ".", so later joins stay relative to the working directory. "run/out.pvd"
// gives "run", and a file directly under the root gives an empty folder, to which joined() adds
// the slash again.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Entries of a collection are relative to the collection file's folder, not to the working
// directory. A name that starts with a slash is absolute and is passed on unchanged.
std::string joined(const std::string& folder, const std::string& file) {
  return !file.empty() && file[0] == '/' ? file : folder + "/" + file;
}

bool is_xml_format(const std::string& f) {
  static const char* const kXml[] = {"vtu", "vtp", "vts", "vtr", "vti", "pvtu", "pvtp", "pvts", "pvtr", "pvti"};
  return std::find_if(std::begin(kXml), std::end(kXml), [&](const char* w) { return f == w; }) != std::end(kXml);
}

// Runs `read` for a step the series has; a failure to allocate (or any
// other exception of the library) becomes an error note.
template <class F>
vtkSmartPointer<vtkDataSet> checked_read(const DatasetSeries& series, const std::string& path, int step,
                                         DatasetNotes& notes, F&& read) {
  // The range is tested before `read` runs, because both series classes index their vectors with
  // `step` unchecked. A reader without time values reports one step, so there only step 0 gets
  // through.
  if (step < 0 || step >= series.nsteps()) {
    notes.errors.push_back(path + ": no step " + std::to_string(step) + ".");
    return nullptr;
  }
  try {
    return read();
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, which is a base class of
    // std::bad_alloc and would otherwise take the error with a less useful text.
    notes.errors.push_back(path + ": can not allocate memory(data set).");
  } catch (const std::exception& e) {
    notes.errors.push_back(path + ": " + e.what());
  }
  return nullptr;
}

// A reader of one file whose steps are the reader's time values.
class ReaderSeries : public DatasetSeries {
 public:
  // The object is not ready after construction: start() has to succeed first, since it fills
  // times_. The ids are names of arrays the reader may have made up, kept to be handed to
  // dataset_collect_leaves on every read.
  ReaderSeries(vtkSmartPointer<vtkAlgorithm> reader, std::string path, std::vector<std::string> ids)
      : reader_(std::move(reader)), path_(std::move(path)), ids_(std::move(ids)) {}

  // Runs the information pass alone, which gives the time values without loading the mesh or its
  // arrays. On false a note has been added and the caller still owns the object.
  bool start(DatasetNotes& notes) {
    reader_->UpdateInformation();
    if (reader_->GetErrorCode() != 0) {
      notes.errors.push_back(path_ + ": the reader can not read the file's description.");
      return false;
    }
    vtkInformation* info = reader_->GetOutputInformation(0);
    // A reader that offers no time values leaves times_ empty. The methods below take that as one
    // step at time 0 with has_time() false.
    if (info && info->Has(vtkStreamingDemandDrivenPipeline::TIME_STEPS())) {
      const int n = info->Length(vtkStreamingDemandDrivenPipeline::TIME_STEPS());
      const double* t = info->Get(vtkStreamingDemandDrivenPipeline::TIME_STEPS());
      times_.assign(t, t + n);
      // Steps are numbered by increasing, distinct time. The values 0, 2, 1, 1 become 0, 1, 2, so
      // nsteps() is 3 and step 1 stands for time 1. std::unique removes neighbours only, so the
      // sort has to come first.
      std::sort(times_.begin(), times_.end());
      times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
    }
    return true;
  }
  int nsteps() const override { return times_.empty() ? 1 : static_cast<int>(times_.size()); }
  // With time values present, the step must lie in 0 to nsteps() - 1; it is not checked here.
  double time(int step) const override { return times_.empty() ? 0.0 : times_[step]; }
  bool has_time() const override { return !times_.empty(); }

  vtkSmartPointer<vtkDataSet> read_step(int step, DatasetNotes& notes) override {
    return checked_read(*this, path_, step, notes, [&] { return read(step, notes); });
  }

 private:
  vtkSmartPointer<vtkDataSet> read(int step, DatasetNotes& notes) {
    int ok = 1;
    // Update() returns nothing, so `ok` starts at 1 and a file without times is judged by the
    // error code alone. With times, the request names the time value and not the step number,
    // because sorting may have changed the order.
    if (times_.empty())
      reader_->Update();
    else
      ok = reader_->UpdateTimeStep(times_[step]);
    if (!ok || reader_->GetErrorCode() != 0) {
      notes.errors.push_back(path_ + ": the reader failed on step " + std::to_string(step) + ".");
      return nullptr;
    }
    // The output may be a tree of blocks, so its data sets are first gathered in a flat list and
    // then joined into the one data set that a step returns.
    std::vector<vtkSmartPointer<vtkDataSet>> leaves;
    dataset_collect_leaves(reader_->GetOutputDataObject(0), ids_, leaves);
    return dataset_join_leaves(leaves, path_, notes);
  }

  vtkSmartPointer<vtkAlgorithm> reader_;
  std::string path_;
  std::vector<std::string> ids_;
  std::vector<double> times_;
};

// A collection of XML files with times (.pvd, .series): entries of one time
// are the parts of one step, appended in the order listed.
class CollectionSeries : public DatasetSeries {
 public:
  explicit CollectionSeries(std::string path) : path_(std::move(path)) {}

  // Entries in list order; grouped into steps by increasing time.
  void set_entries(const std::vector<std::pair<double, std::string>>& entries) {
    // The map both sorts the times and groups equal ones. The entries (1, a), (0, b), (1, c) give
    // step 0 with b and step 1 with a and c. Times must match exactly to share a step.
    std::map<double, std::vector<std::string>> steps;
    for (const auto& e : entries) steps[e.first].push_back(e.second);
    for (auto& s : steps) {
      // times_ and files_ grow together, so one index serves both. Each opener calls this once, on
      // a new series.
      times_.push_back(s.first);
      files_.push_back(std::move(s.second));
    }
  }
  // The openers refuse an empty list, so a series they return has at least one step.
  int nsteps() const override { return static_cast<int>(times_.size()); }
  double time(int step) const override { return times_[step]; }
  bool has_time() const override { return true; }

  vtkSmartPointer<vtkDataSet> read_step(int step, DatasetNotes& notes) override {
    return checked_read(*this, path_, step, notes, [&] { return read(step, notes); });
  }

 private:
  // A step is all or nothing: one part that can not be read ends it with a note and null, even
  // when earlier parts were read.
  vtkSmartPointer<vtkDataSet> read(int step, DatasetNotes& notes) {
    std::vector<vtkSmartPointer<vtkDataSet>> leaves;
    for (const std::string& file : files_[step]) {
      vtkNew<vtkXMLGenericDataObjectReader> reader;
      reader->SetFileName(file.c_str());
      reader->Update();
      if (reader->GetErrorCode() != 0 || reader->GetOutputDataObject(0) == nullptr) {
        notes.errors.push_back(path_ + ": can not read " + file + ", a part of step " + std::to_string(step) + ".");
        return nullptr;
      }
      // Each reader ends with its pass of the loop, while the smart pointers in `leaves` hold
      // their data sets until the join. The id list is empty, as make_reader leaves it for XML
      // formats.
      dataset_collect_leaves(reader->GetOutputDataObject(0), {}, leaves);
    }
    return dataset_join_leaves(leaves, path_, notes);
  }

  std::string path_;
  std::vector<double> times_;
  std::vector<std::vector<std::string>> files_;
};

// The number must fill the whole text: "1.5" is accepted, "1.5s" and "1.5 " are not, since strtod
// stops before the end. `value` may have been changed even when the result is false.
bool parse_time(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// The caller owns the series returned. Null means that a note was added, and the series is created
// only after every entry has passed its checks.
DatasetSeries* open_pvd(const std::string& path, DatasetNotes& notes) {
  vtkNew<vtkXMLDataParser> parser;
  parser->SetFileName(path.c_str());
  if (!parser->Parse() || parser->GetRootElement() == nullptr) {
    notes.errors.push_back(path + ": not a readable XML collection file.");
    return nullptr;
  }
  vtkXMLDataElement* root = parser->GetRootElement();
  vtkXMLDataElement* collection = root->FindNestedElementWithName("Collection");
  if (root->GetName() == nullptr || std::string(root->GetName()) != "VTKFile" || collection == nullptr) {
    notes.errors.push_back(path + ": no <Collection> in a <VTKFile> element.");
    return nullptr;
  }
  std::vector<std::pair<double, std::string>> entries;
  const std::string folder = folder_of(path);
  for (int i = 0; i < collection->GetNumberOfNestedElements(); ++i) {
    vtkXMLDataElement* e = collection->GetNestedElement(i);
    // Other elements are passed over but still count in `i`, so the entry number in a message is
    // the position among all children of the collection.
    if (e->GetName() == nullptr || std::string(e->GetName()) != "DataSet") continue;
    const char* file = e->GetAttribute("file");
    if (file == nullptr || *file == '\0') {
      notes.errors.push_back(path + ": entry " + std::to_string(i + 1) + " names no file.");
      return nullptr;
    }
    double t = 0.0;
    const char* ts = e->GetAttribute("timestep");
    // An entry without a time gets 0, so a collection with no times at all becomes a single step
    // made of all its files. An attribute that is present but empty is refused.
    if (ts != nullptr && !parse_time(ts, t)) {
      notes.errors.push_back(path + ": entry " + std::to_string(i + 1) + " has the time \"" + ts + "\", not a number.");
      return nullptr;
    }
    entries.emplace_back(t, joined(folder, file));
  }
  if (entries.empty()) {
    notes.errors.push_back(path + ": the collection lists no data sets.");
    return nullptr;
  }
  auto* series = new CollectionSeries(path);
  series->set_entries(entries);
  return series;
}

DatasetSeries* open_series(const std::string& path, DatasetNotes& notes) {
  std::ifstream in(path);
  if (!in) {
    notes.errors.push_back("can not open " + path + ".");
    return nullptr;
  }
  // The last argument turns exceptions off. Bad JSON then yields a discarded value, which the next
  // test looks for before it asks for any member.
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) {
    notes.errors.push_back(path + ": not a JSON file series (an object with a \"files\" list).");
    return nullptr;
  }
  std::vector<std::pair<double, std::string>> entries;
  const std::string folder = folder_of(path);
  int i = 0;
  for (const auto& e : doc["files"]) {
    ++i;
    // Unlike in a .pvd file, the time is required here. Whole numbers count as numbers too and
    // become doubles, so 3 and 3.0 fall into the same step.
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("time") ||
        !e["time"].is_number()) {
      notes.errors.push_back(path + ": entry " + std::to_string(i) + " needs a \"name\" text and a \"time\" number.");
      return nullptr;
    }
    entries.emplace_back(e["time"].get<double>(), joined(folder, e["name"].get<std::string>()));
  }
  if (entries.empty()) {
    notes.errors.push_back(path + ": the series lists no files.");
    return nullptr;
  }
  auto* series = new CollectionSeries(path);
  series->set_entries(entries);
  return series;
}

// Returns a reader with its arrays already selected and puts into `ids` the names it may make up.
// The result is null for an unknown format.
vtkSmartPointer<vtkAlgorithm> make_reader(const DatasetRequest& r, std::vector<std::string>& ids) {
  const std::string& f = r.format;
  const char* name = r.path.c_str();
  ids = kMadeIds;
  if (is_xml_format(f)) {
    ids.clear();  // an XML file's arrays are all its own
    auto reader = vtkSmartPointer<vtkXMLGenericDataObjectReader>::New();
    reader->SetFileName(name);
    return reader;
  }
  if (f == "exodus") {
    auto reader = vtkSmartPointer<vtkExodusIIReader>::New();
    reader->SetFileName(name);
    reader->GenerateObjectIdCellArrayOff();
    reader->GenerateGlobalElementIdArrayOff();
    reader->GenerateGlobalNodeIdArrayOff();
    reader->GenerateImplicitElementIdArrayOff();
    reader->GenerateImplicitNodeIdArrayOff();
    reader->GenerateFileIdArrayOff();
    // With displacements off, the points keep the coordinates stored in the file instead of being
    // moved by a displacement array.
    reader->ApplyDisplacementsOff();
    // The names of the arrays are known only after the information pass, so the selections below
    // must follow it. The CGNS and OpenFOAM branches keep the same order.
    reader->UpdateInformation();
    reader->SetAllArrayStatus(vtkExodusIIReader::NODAL, 1);
    reader->SetAllArrayStatus(vtkExodusIIReader::ELEM_BLOCK, 1);
    ids = kExodusIds;
    return reader;
  }
  if (f == "cgns") {
    auto reader = vtkSmartPointer<vtkCGNSReader>::New();
    // One process reads every block.
    vtkNew<vtkDummyController> one;
    reader->SetController(one);
    reader->SetFileName(name);
    reader->UpdateInformation();
    // The reader takes only the first base unless told otherwise; every
    // base's zones are blocks of the data set.
    reader->EnableAllBases();
    reader->EnableAllPointArrays();
    reader->EnableAllCellArrays();
    return reader;
  }
  if (f == "case") {
    auto reader = vtkSmartPointer<vtkGenericEnSightReader>::New();
    reader->SetCaseFileName(name);
    reader->ReadAllVariablesOn();
    return reader;
  }
  if (f == "foam") {
    auto reader = vtkSmartPointer<vtkOpenFOAMReader>::New();
    reader->SetFileName(name);
    reader->DecomposePolyhedraOn();
    // Off, so that the reader adds no point arrays interpolated from the cell arrays.
    reader->CreateCellToPointOff();
    reader->UpdateInformation();
    reader->EnableAllCellArrays();
    reader->EnableAllPointArrays();
    if (r.patches) {
      reader->EnableAllPatchArrays();
    } else {
      // The order matters: everything is switched off first and then the volume mesh alone is
      // switched on again.
      reader->DisableAllPatchArrays();
      reader->SetPatchArrayStatus("internalMesh", 1);
    }
    return reader;
  }
  return nullptr;
}

}  // namespace

// The C linkage keeps the exported name unmangled. Both pointers are used unchecked and must not
// be null. The caller owns the result, and null comes with an error note.
extern "C" DatasetSeries* moxi_dataset_open(const DatasetRequest* request, DatasetNotes* notes) {
  const DatasetRequest& r = *request;
  try {
    if (r.format == "pvd") return open_pvd(r.path, *notes);
    if (r.format == "series") return open_series(r.path, *notes);
    std::vector<std::string> ids;
    vtkSmartPointer<vtkAlgorithm> reader = make_reader(r, ids);
    if (!reader) {
      notes->errors.push_back(r.path + ": the format \"" + r.format + "\" has no reader.");
      return nullptr;
    }
    auto* series = new ReaderSeries(reader, r.path, ids);
    // The series is still a plain pointer here, so it is deleted by hand when start() refuses the
    // file.
    if (!series->start(*notes)) {
      delete series;
      return nullptr;
    }
    return series;
  } catch (const std::exception& e) {
    notes->errors.push_back(r.path + ": " + e.what());
    return nullptr;
  }
}
