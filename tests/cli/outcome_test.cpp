// What a person sees of a run on standard error (the outcome line, the
// warnings), the checks made before the work, and the records the --plan
// and --summary-json options give; on a pipe and on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// The example mesh: 504 nodes, 336 hexahedra, two steps.
const std::string kParam = "ucd_inp=example.inp\nout_dir=out\nout_prefix=ex\nstart_step=1\nend_step=2\nn_layer=1\n";

// Fills a folder for one run: the mesh, the parameter file p.txt and, unless make_out is false,
// the output folder. Tests of a missing or unusable out_dir pass false. A failed ASSERT leaves
// only this helper, not the test.
void prepare(const TempDir& dir, const std::string& param = kParam, bool make_out = true) {
  write_file(dir.file("example.inp"), read_file(std::string(MOXI_SOURCE_DIR) + "/examples/ucd_ascii/example.inp"));
  write_file(dir.file("p.txt"), param);
  if (make_out) {
    ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
  }
}

// The mesh of a tetrahedron and a hexahedron, converted type by type.
void prepare_mixed(const TempDir& dir, const std::string& extra) {
  // The tetrahedron and the hexahedron become two output sets, 04-case and 07-case, numbered by
  // their UCD type codes. `extra` follows a line end, so it has to be whole key=value lines.
  write_file(dir.file("c.inp"), read_file(source_path("e2e/fixtures/tet_hex.inp")));
  write_file(dir.file("p.txt"),
             "ucd_inp=c.inp\nout_dir=out\nout_prefix=case\nin_suffix=.bin\nstart_step=1\nend_step=3\n"
             "multi_element_type=1\n" +
                 extra);
  ASSERT_EQ(run_program("/bin/mkdir", {"out"}, dir.path()).status, 0);
}

// Runs with the folder as working directory, which is why the parameter files can use bare names.
// Entries of `env` have the form NAME=VALUE.
RunResult filter(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return run_program(MOXI_FILTER_EXE, args, dir.path(), env);
}

// Lines of `text` (terminal line ends "\r\n" taken as "\n").
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // Keeps a last line that has no line end: "a\nb" gives two lines and "a\n" gives one. Empty
  // lines in between are kept as well, so the line counts in the tests see stray blank output.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Files and bytes in a folder.
std::pair<size_t, size_t> totals(const std::string& dir) {
  size_t bytes = 0;
  const std::vector<std::string> names = list_dir(dir);
  // Sizes come from reading each file whole, so the sum is of real content, independent of what
  // the program reports.
  for (const std::string& f : names) bytes += read_file(dir + "/" + f).size();
  return {names.size(), bytes};
}

// Stops at the open bracket because the elapsed time follows, which differs from run to run.
// Compare it as a prefix, not as a whole line.
std::string success_head(size_t files, size_t bytes) {
  return "moxi_filter: converted 504 nodes, 336 elements, 2 steps into 8 sub-volumes: " + std::to_string(files) +
         " files, " + std::to_string(bytes) + " bytes in out (";
}

}  // namespace

TEST(Outcome, SuccessAndFailureLinesOnAPipeAndATerminal) {
  TempDir ok;
  prepare(ok);
  RunResult r = filter(ok, {"p.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto [files, bytes] = totals(ok.file("out"));
  // Two files for the whole set (.mxv and .kinds.json), two for each of the 8 sub-volumes
  // (coordinates and connections), and two for each sub-volume and step (descriptor and values): 2
  // + 16 + 32 = 50.
  EXPECT_EQ(files, 50u);
  std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind(success_head(files, bytes), 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " s)");

  // A failure: the first error record, then where the rest is. The error
  // file is appended to, so that a second run still names its own error.
  TempDir bad;
  // The output folder exists here, so the missing input is the first thing to fail.
  prepare(bad, "ucd_inp=missing.inp\nout_dir=out\n");
  for (int run = 0; run < 2; ++run) {
    RunResult f = filter(bad, {"p.txt"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "moxi_filter: Can't open file : ./missing.inp (details: ./moxi_filter.err.0000)\n");
  }
  // Three records from each of the two runs. The outcome line quotes just the first of its own
  // run, without the leading blank.
  EXPECT_EQ(err_of(bad.path()),
            " Can't open file : ./missing.inp\n reason: No such file or directory.\n read_ucd_inp_file error.\n"
            " Can't open file : ./missing.inp\n reason: No such file or directory.\n read_ucd_inp_file error.\n");
  // The terminal turns each "\n" into "\r\n", hence the different line end.
  RunResult tty = run_on_terminal(MOXI_FILTER_EXE, {"p.txt"}, bad.path());
  EXPECT_EQ(tty.status, 1);
  EXPECT_EQ(tty.err, "moxi_filter: Can't open file : ./missing.inp (details: ./moxi_filter.err.0000)\r\n");

  // -q / --quiet: no outcome line, on a pipe or a terminal (where the
  // progress line is as it was), and the same status and files.
  RunResult quiet = filter(bad, {"-q", "p.txt"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
  TempDir q;
  prepare(q);
  RunResult qt = run_on_terminal(MOXI_FILTER_EXE, {"--quiet", "p.txt"}, q.path());
  EXPECT_EQ(qt.status, 0);
  EXPECT_NE(qt.err.find("moxi_filter: converting steps"), std::string::npos) << qt.err;
  EXPECT_EQ(qt.err.find("converted"), std::string::npos) << qt.err;
  // Carriage return and ESC [ K, which erases to the end of the line: the progress line is wiped
  // when the run ends. The sequence is four characters long.
  EXPECT_EQ(qt.err.substr(qt.err.size() - 4), "\r\033[K");
  // Quiet changes what is shown, not what is written: same number of files and same total size as
  // the first run.
  EXPECT_EQ(totals(q.file("out")), totals(ok.file("out")));
}

TEST(Outcome, OneSuccessLinePerSetOfAMixedMesh) {
  TempDir dir;
  // temp_delete=0 keeps the per-type step files in out, so the counts below also show that the
  // outcome line leaves them out.
  prepare_mixed(dir, "temp_delete=0\n");
  RunResult r = filter(dir, {"p.txt"});
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  // Each set: .mxv, coordinates and connections, a descriptor and a value
  // file per step. The kept per-type step files are not part of a set.
  auto set_bytes = [&](const std::string& prefix) {
    size_t bytes = 0, files = 0;
    // Selects one set by name: 04-case_ followed by anything, 04-case.mxv and 04-case.kinds.json.
    // A plain prefix test without the underscore would be looser than the set.
    for (const std::string& f : list_dir(dir.file("out")))
      if (f.rfind(prefix + "_", 0) == 0 || f == prefix + ".mxv" || f == prefix + ".kinds.json") {
        bytes += read_file(dir.file("out/" + f)).size();
        ++files;
      }
    // With one sub-volume and three steps: 2 files for the set, 2 for the geometry and 3 x 2 for
    // the steps.
    EXPECT_EQ(files, 10u) << prefix;
    return std::to_string(bytes);
  };
  const std::vector<std::string> lines = lines_of(r.err);
  // Each element type reports its own line, in the order of the type codes: the tetrahedron (4
  // nodes) and then the hexahedron (8 nodes).
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind("moxi_filter: converted 4 nodes, 1 elements, 3 steps into 1 sub-volumes: 10 files, " +
                               set_bytes("04-case") + " bytes in out (",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("moxi_filter: converted 8 nodes, 1 elements, 3 steps into 1 sub-volumes: 10 files, " +
                               set_bytes("07-case") + " bytes in out (",
                           0),
            0u)
      << lines[1];
}

TEST(Outcome, ParameterWarningsOnStandardErrorAndInTheLog) {
  TempDir dir;
  prepare(dir,
          "ucd_inp=example.inp\nvtk_flie=x.vtk\nbackup_out_dir=out\nout_prefix=my ex\nstart_step=1\nend_step=2\n"
          "n_layer=1\n");
  RunResult r = filter(dir, {"p.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> warnings = {
      "warning: p.txt:2: unknown key vtk_flie: did you mean vtk_file?",
      "warning: p.txt:3: key out_dir found inside backup_out_dir",
      "warning: p.txt:4: blanks removed from the value of out_prefix: \"my ex\" is read as \"myex\"",
  };
  const std::vector<std::string> lines = lines_of(r.err);
  // Three warnings and the success line.
  ASSERT_EQ(lines.size(), 4u) << r.err;
  const std::string log = log_of(dir.path());
  for (size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(lines[i], "moxi_filter: " + warnings[i]);
    // The log holds the same text with one leading blank in place of the program name.
    EXPECT_NE(log.find(" " + warnings[i] + "\n"), std::string::npos) << warnings[i];
  }
  // Both readings took effect: the output went to out, and its prefix lost the blank.
  EXPECT_TRUE(file_exists(dir.file("out/myex.mxv")));
  // The same records and lines on one thread and on eight.
  for (const char* threads : {"MOXI_THREADS=1", "MOXI_THREADS=8"}) {
    TempDir again;
    // Reuses the first run's parameter file so that the warnings carry the same line numbers.
    prepare(again, read_file(dir.file("p.txt")));
    RunResult t = filter(again, {"p.txt"}, {threads, "MOXI_MIN_CHUNK=3"});
    ASSERT_EQ(t.status, 0) << t.err;
    // Compares the whole log, so nothing that varies with the thread count may be written to it.
    EXPECT_EQ(log_of(again.path()), log) << threads;
    const std::vector<std::string> tl = lines_of(t.err);
    ASSERT_EQ(tl.size(), 4u) << t.err;
    // Only the three warnings are compared; the fourth line carries the elapsed time.
    EXPECT_TRUE(std::equal(tl.begin(), tl.begin() + 3, lines.begin())) << threads;
  }
  // The warnings are the log's only new records: they come before the
  // summary, which is as it was.
  EXPECT_EQ(log.find(" " + warnings[2] + "\n NEW:param->input_format     : 0\n"), log.find(" " + warnings[2] + "\n"));
}

TEST(Outcome, FileNamingNoInputIsRefusedBeforeAnythingIsOpened) {
  TempDir dir;
  // The misspelt vtk_flie is the only input key, so the run has no input at all. out_dir names a
  // folder that does not exist, which would be a second error if the program got that far.
  prepare(dir, "vtk_flie=example.vtk\nout_dir=missing\n", false);
  RunResult r = filter(dir, {"p.txt"});
  // The status of a wrong command line, not the 1 of a run that started and failed.
  EXPECT_EQ(r.status, 255);
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "moxi_filter: warning: p.txt:1: unknown key vtk_flie: did you mean vtk_file?");
  EXPECT_EQ(lines[1],
            "moxi_filter: p.txt names no input: give one of the keys ucd_inp, in_prefix, in_suffix, field_file, "
            "geom_file, stl_ascii_file, stl_bin_file, plot3d_config_file, vtk_file, vtk_in_prefix, vtk_in_suffix, "
            "dataset_file, ucd_file. (details: ./moxi_filter.err.0000)");
  // Refused before out_dir is looked at or the endianness line written.
  EXPECT_EQ(err_of(dir.path()).find("out_dir"), std::string::npos);
  EXPECT_EQ(log_of(dir.path()).find("#### Little endian"), std::string::npos);
}

TEST(Outcome, DepthWarnings) {
  // n_layer above 8: the log line stays, and standard error says it.
  // 8^4 sub-volumes for 336 elements: depth 2 (64) fits, depth 3 (512)
  // does not.
  struct Case {
    const char* n_layer;
    std::vector<std::string> warnings;
  };
  // For n_layer=4, 4096 sub-volumes over 336 elements is about 12 to 1, above the limit of 8 to 1.
  // For n_layer=2 there are 64 sub-volumes, fewer than the elements, and no warning is due.
  const Case cases[] = {
      {"4", {"moxi_filter: warning: 4096 sub-volumes for 336 elements (more than 8 to 1): n_layer=2 fits"}},
      {"2", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    prepare(dir, "ucd_inp=example.inp\nout_dir=out\nstart_step=1\nend_step=1\nn_layer=" + std::string(c.n_layer) +
                     "\nfile_type=2\n");
    RunResult r = filter(dir, {"p.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    // One more than the warnings, for the success line.
    ASSERT_EQ(lines.size(), c.warnings.size() + 1) << r.err;
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(lines[i], c.warnings[i]);
      // Drops the 13 characters of "moxi_filter: ", which the log does not carry.
      EXPECT_NE(log_of(dir.path()).find(" " + c.warnings[i].substr(13) + "\n"), std::string::npos);
    }
  }

  TempDir deep;
  // The missing input ends the run early, so no partition of depth 8 is ever built; the warning
  // has been given by then.
  prepare(deep, "ucd_inp=none.inp\nout_dir=out\nn_layer=9\n");
  RunResult r = filter(deep, {"p.txt"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = lines_of(r.err);
  // The depth warning, then the failure line for the missing input.
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "moxi_filter: warning: n_layer 9 is above the largest depth, 8, which is used");
  const std::string log = log_of(deep.path());
  // The log shows the value as given, not the 8 that is used.
  EXPECT_NE(log.find(" param->n_layer    : 9\n"), std::string::npos);
  EXPECT_NE(log.find(" The value of specified n_layer exceeded the limit value.\n"), std::string::npos);
  // Unlike the other warnings, this one is worded differently in the log, so the text of standard
  // error must not turn up there as well.
  EXPECT_EQ(log.find("n_layer 9 is above"), std::string::npos);
}

TEST(Outcome, OutDirCheckedBeforeTheInputIsRead) {
  struct Case {
    const char* out_dir;
    const char* reason;
  };
  // "missing" is never created, and "plain" is written below as an ordinary file, which gives the
  // second reason.
  const Case cases[] = {{"missing", "No such file or directory"}, {"plain", "Not a directory"}};
  for (const Case& c : cases) {
    TempDir dir;
    // The input is missing too: out_dir is what is reported.
    prepare(dir, "ucd_inp=none.inp\nout_dir=" + std::string(c.out_dir) + "\n", false);
    write_file(dir.file("plain"), "x");
    RunResult r = filter(dir, {"p.txt"});
    EXPECT_EQ(r.status, 1);
    const std::string record = "out_dir " + std::string(c.out_dir) + " can not be written into: " + c.reason + ".";
    // An exact match: a record about the absent none.inp would break it.
    EXPECT_EQ(err_of(dir.path()), " " + record + "\n");
    EXPECT_EQ(r.err, "moxi_filter: " + record + " (details: ./moxi_filter.err.0000)\n");
    // This log line belongs to reading the mesh, so its absence shows that the input was not read.
    EXPECT_EQ(log_of(dir.path()).find("total number of grids"), std::string::npos);
  }
  if (geteuid() != 0) {  // the superuser writes anywhere
    TempDir dir;
    prepare(dir, "ucd_inp=example.inp\nout_dir=ro\n", false);
    // Mode 555 allows listing and entering the folder but not creating files in it. The input
    // exists in this case, so the folder is the only obstacle.
    ASSERT_EQ(run_program("/bin/mkdir", {"-m", "555", "ro"}, dir.path()).status, 0);
    RunResult r = filter(dir, {"p.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(err_of(dir.path()), " out_dir ro can not be written into: Permission denied.\n");
  }
}

TEST(Outcome, OutputLargerThanTheDiskIsRefusedBeforeWriting) {
  // Two thousand million steps of eight sub-volumes: more files and bytes
  // than any file system holds. Nothing is written, no step is read.
  TempDir dir;
  // The last step still fits an int (the largest is 2147483647), so it is the size that is refused
  // and not the number.
  prepare(dir, "ucd_inp=example.inp\nout_dir=out\nstart_step=1\nend_step=2000000000\nn_layer=1\n");
  RunResult r = filter(dir, {"p.txt"});
  EXPECT_EQ(r.status, 1);
  const std::string err = err_of(dir.path());
  // 2 files for the set, 16 for the geometry of 8 sub-volumes and 16 for each step: 18 + 16 x
  // 2000000000 = 32000000018.
  EXPECT_EQ(err.rfind(" the output needs about 32000000018 files and ", 0), 0u) << err;
  // The byte and inode figures depend on the machine, so only the words around them are checked.
  EXPECT_NE(err.find(" bytes; the file system of out has "), std::string::npos) << err;
  EXPECT_NE(err.find(" free inodes and "), std::string::npos) << err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(list_dir(dir.file("out")).empty());
}

TEST(Outcome, PlanReadsAndPartitionsButWritesNothing) {
  // One folder gets a real run, whose files supply the figures that the plan in the other folder
  // is measured against.
  TempDir run, plan;
  prepare(run);
  prepare(plan);
  ASSERT_EQ(filter(run, {"p.txt"}).status, 0);
  // The elements of each sub-volume, from its connection file (8 ints per
  // hexahedron).
  std::vector<size_t> per;
  // Eight 4-byte node numbers make 32 bytes per element.
  for (const std::string& f : list_dir(run.file("out")))
    if (f.find("_connect.dat") != std::string::npos) per.push_back(read_file(run.file("out/" + f)).size() / 32);
  // Fatal, because per[3] and per[4] are read below.
  ASSERT_EQ(per.size(), 8u);
  std::sort(per.begin(), per.end());
  const auto [files, bytes] = totals(run.file("out"));

  RunResult text = filter(plan, {"--plan", "p.txt"});
  ASSERT_EQ(text.status, 0) << text.err;
  // A plan converts nothing, so no outcome line appears.
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(list_dir(plan.file("out")).empty());
  EXPECT_NE(text.out.find("depth                   : 1\nsub-volumes             : 8\n"), std::string::npos) << text.out;
  char line[160];
  // With eight sorted counts the median is the mean of the fourth and fifth. %g prints a whole
  // median without decimals and a half as .5, so 42 and 41.5 both come out in their short form.
  std::snprintf(line, sizeof line, "elements per sub-volume : min %zu, median %g, max %zu, empty 0\n", per.front(),
                0.5 * static_cast<double>(per[3] + per[4]), per.back());
  EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("files (file_type 0)     : " + std::to_string(files) + "\n"), std::string::npos) << text.out;

  RunResult json = filter(plan, {"--plan", "--json", "p.txt"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(list_dir(plan.file("out")).empty());
  // Parsing starts at the first brace, so other text may stand before the JSON on standard output.
  const size_t brace = json.out.find('{');
  ASSERT_NE(brace, std::string::npos) << json.out;
  const nlohmann::json j = nlohmann::json::parse(json.out.substr(brace));
  EXPECT_EQ(j["depth"], 1);
  EXPECT_EQ(j["sub_volumes"], 8);
  EXPECT_EQ(j["elements"], 336);
  EXPECT_EQ(j["elements_per_sub_volume"]["min"], per.front());
  EXPECT_EQ(j["elements_per_sub_volume"]["max"], per.back());
  EXPECT_EQ(j["elements_per_sub_volume"]["empty"], 0);
  EXPECT_EQ(j["files"], files);
  // The bytes are an upper estimate: the value files and descriptors are
  // counted at their largest.
  EXPECT_GE(j["bytes"].get<size_t>(), bytes);
  EXPECT_LE(j["bytes"].get<size_t>(), 2 * bytes);
  // Memory depends on the build and the machine; only the sign can be checked.
  EXPECT_GT(j["peak_memory_bytes"].get<long long>(), 0);

  // A mixed mesh converted type by type is planned whole, from its type
  // counts, without its per-type files.
  TempDir mixed;
  prepare_mixed(mixed, "");
  RunResult m = filter(mixed, {"--plan", "--json", "p.txt"});
  ASSERT_EQ(m.status, 0) << m.err << err_of(mixed.path());
  EXPECT_TRUE(list_dir(mixed.file("out")).empty());
  const nlohmann::json mj = nlohmann::json::parse(m.out.substr(m.out.find('{')));
  // One tetrahedron and one hexahedron, counted together in a single plan.
  EXPECT_EQ(mj["elements"], 2);
}

TEST(Outcome, SummaryJsonRecordsTheRun) {
  TempDir dir;
  prepare(dir);
  // run.json is written beside p.txt and not in out, so the totals below do not include it.
  RunResult r = filter(dir, {"--summary-json", "run.json", "p.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto [files, bytes] = totals(dir.file("out"));
  const nlohmann::json j = nlohmann::json::parse(read_file(dir.file("run.json")));
  EXPECT_EQ(j["exit_status"], 0);
  // The key is present on success too, holding null instead of a text.
  EXPECT_TRUE(j["first_error"].is_null());
  EXPECT_EQ(j["parameters"]["ucd_inp"], "example.inp");
  // Numeric parameters are recorded as JSON numbers, not as strings.
  EXPECT_EQ(j["parameters"]["n_layer"], 1);
  EXPECT_EQ(j["files"], files);
  EXPECT_EQ(j["bytes"], bytes);
  // Fatal, because sets[0] is read next.
  ASSERT_EQ(j["sets"].size(), 1u);
  EXPECT_EQ(j["sets"][0]["nodes"], 504);
  EXPECT_EQ(j["sets"][0]["elements"], 336);
  EXPECT_EQ(j["sets"][0]["steps"], 2);
  EXPECT_EQ(j["sets"][0]["sub_volumes"], 8);
  // Only the presence of each stage is checked, not what is recorded for it.
  for (const char* stage : {"geometry", "sub_volumes", "steps"}) EXPECT_TRUE(j["stages"].contains(stage)) << stage;

  // A run that fails still leaves its summary, so a script can read the cause from it.
  TempDir bad;
  prepare(bad, "ucd_inp=missing.inp\nout_dir=out\n");
  RunResult f = filter(bad, {"--summary-json", "run.json", "p.txt"});
  EXPECT_EQ(f.status, 1);
  const nlohmann::json fj = nlohmann::json::parse(read_file(bad.file("run.json")));
  EXPECT_EQ(fj["exit_status"], 1);
  // The record's text alone, without the leading blank and line end it has in the error file.
  EXPECT_EQ(fj["first_error"], "Can't open file : ./missing.inp");
}

TEST(Outcome, BadEnvironmentKnobsWarnAndKeepTheirDefaults) {
  // A run without any of these variables supplies the files that the cases below must reproduce.
  TempDir plain;
  prepare(plain);
  ASSERT_EQ(filter(plain, {"p.txt"}).status, 0);
  // Each setting is paired with its warning: not a number, above the upper limit of 64, zero, and
  // negative.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MOXI_THREADS=abc", "MOXI_THREADS=abc is not a number from 1 to 64; the default is used"},
      {"MOXI_THREADS=100", "MOXI_THREADS=100 is not a number from 1 to 64; the default is used"},
      {"MOXI_MIN_CHUNK=0", "MOXI_MIN_CHUNK=0 is not a positive number; the default is used"},
      {"MOXI_TEXT_BLOCK=-5", "MOXI_TEXT_BLOCK=-5 is not a positive number; the default is used"},
  };
  for (const auto& [env, warning] : cases) {
    TempDir dir;
    prepare(dir);
    RunResult r = filter(dir, {"p.txt"}, {env});
    // A bad setting is no reason to stop: the run succeeds, with one warning line ahead of the
    // success line.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "moxi_filter: warning: " + warning);
    EXPECT_NE(log_of(dir.path()).find(" warning: " + warning + "\n"), std::string::npos);
    // Byte for byte the same files as the run without the variable.
    for (const std::string& f : list_dir(plain.file("out")))
      EXPECT_EQ(read_file(dir.file("out/" + f)), read_file(plain.file("out/" + f))) << env << " " << f;
  }
}

TEST(Outcome, AbsoluteInputNamesAreUsedAsGiven) {
  TempDir dir;
  // in_dir names a folder that does not exist. Were it put in front of the absolute name, the
  // input could not be opened and the run would fail.
  prepare(dir, "ucd_inp=" + dir.file("example.inp") +
                   "\nin_dir=elsewhere\nout_dir=out\nout_prefix=ex\nstart_step=1\nend_step=2\nn_layer=1\n");
  RunResult r = filter(dir, {"p.txt"});
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  // The same 50 files as when the mesh is given by its bare name.
  EXPECT_EQ(list_dir(dir.file("out")).size(), 50u);
}
