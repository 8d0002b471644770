// Parameter file reading: key matching, values, defaults and the summary.
#include "frame/filter_param.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "frame/filter_log.h"
#include "test_support.h"

using namespace moxi_test;

namespace {

// Reads `text` as a parameter file in a fresh directory; returns the result
// and leaves the log and error text in `log` / `err`.
struct ParamRun {
  // 0 when the file was accepted, 255 when it was refused.
  int result;
  std::string log, err;
};

// The parsed values are left in the global Fparam, which the tests read after this returns and
// which the next call overwrites. Logs must be captured before the read and collected before
// release_logs() and the end of TempDir, which holds their files.
ParamRun read_params(const std::string& text) {
  TempDir dir;
  write_file(dir.file("p.txt"), text);
  capture_logs(dir);
  ParamRun r;
  r.result = read_filter_param(dir.file("p.txt").c_str());
  r.log = captured_log(dir);
  r.err = captured_err(dir);
  release_logs();
  return r;
}

}  // namespace

TEST(ReadFilterParam, KeyOrderAndContainment) {
  // The VTK forms are tried before in_prefix / in_suffix.
  ASSERT_EQ(read_params("vtk_in_prefix=abc\n").result, 0);
  EXPECT_EQ(Fparam.in_prefix, "abc");
  EXPECT_EQ(Fparam.input_format, InputKind::VTK);

  ASSERT_EQ(read_params("in_prefix=abc\n").result, 0);
  EXPECT_EQ(Fparam.in_prefix, "abc");
  EXPECT_EQ(Fparam.input_format, InputKind::UCD);

  // Keys are looked for only before the '=': a value holding an earlier
  // key word is still the line's own key's value.
  ASSERT_EQ(read_params("ucd_inp=a.inp\nin_dir = /data/newformats/case\n").result, 0);
  EXPECT_EQ(Fparam.format, "%05d");
  EXPECT_EQ(Fparam.in_dir, "/data/newformats/case");
  // Inside the key text a key word within a longer word is still found.
  ParamRun r = read_params("ucd_inp=a.inp\nbackup_out_dir=/x\n");
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(Fparam.out_dir, "/x");
  EXPECT_NE(r.log.find(" warning: "), std::string::npos);
}

// What the matching makes of a line that is not plainly a known key is said
// in the log, one record per surprise, with the file and line.
TEST(ReadFilterParam, WarningsOnKeysAndValues) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"ucd_inp=a.inp\nvtk_flie=b.vtk\n", ":2: unknown key vtk_flie: did you mean vtk_file?\n"},
      {"ucd_inp=a.inp\nnlayer=2\n", ":2: unknown key nlayer: did you mean n_layer?\n"},
      {"ucd_inp=a.inp\nbackup_out_dir=/x\n", ":2: key out_dir found inside backup_out_dir\n"},
      {"ucd_inp=a.inp\n = 3\n", ":2: no key before the '='; the line is ignored\n"},
      {"ucd_inp=a.inp\nout_dir=my out\n",
       ":2: blanks removed from the value of out_dir: \"my out\" is read as \"myout\"\n"},
  };
  for (const Case& c : cases) {
    ParamRun r = read_params(c.text);
    EXPECT_EQ(r.result, 0) << c.text;
    const size_t at = r.log.find(" warning: ");
    ASSERT_NE(at, std::string::npos) << c.text;
    const std::string record = r.log.substr(at, r.log.find('\n', at) + 1 - at);
    EXPECT_NE(record.find(std::string("p.txt") + c.warning), std::string::npos) << record;
    EXPECT_EQ(r.log.find(" warning: ", at + 1), std::string::npos) << r.log;
  }
  // Exact keys, blanks around a value and blanks in numbers say nothing.
  ParamRun quiet = read_params("ucd_inp = a.inp \nn_layer = 2\n  out_dir=o\n");
  ASSERT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.log.find("warning"), std::string::npos) << quiet.log;
}

TEST(ReadFilterParam, FileNamingNoInputIsRefused) {
  // Neither a kind's key nor in_prefix / in_suffix (empty values name nothing).
  for (const char* text : {"out_dir=o\nn_layer=1\n", "vtk_flie=b.vtk\n", "ucd_inp=\n"}) {
    ParamRun r = read_params(text);
    EXPECT_EQ(r.result, 255) << text;
    EXPECT_NE(r.err.find("names no input: give one of the keys ucd_inp, in_prefix, in_suffix, field_file, "
                         "geom_file, stl_ascii_file, stl_bin_file, plot3d_config_file, vtk_file, vtk_in_prefix, "
                         "vtk_in_suffix, dataset_file, ucd_file.\n"),
              std::string::npos)
        << r.err;
  }
  for (const char* text : {"in_suffix=.bin\n", "field_file=f.fld\n", "plot3d_config_file=c.txt\n"})
    EXPECT_EQ(read_params(text).result, 0) << text;
}

TEST(ReadFilterParam, AbsoluteInputNamesAreKept) {
  ASSERT_EQ(read_params("ucd_inp=a.inp\nin_dir=/data\n").result, 0);
  EXPECT_EQ(input_path("/abs/blow.vtk"), "/abs/blow.vtk");
  EXPECT_EQ(input_path("blow.vtk"), "/data/blow.vtk");
  EXPECT_EQ(input_path("sub", "x/y.dat"), "sub/x/y.dat");
  Fparam.in_prefix = "/steps/s";
  Fparam.in_suffix = ".bin";
  EXPECT_EQ(step_file_name(3), "/steps/s00003.bin");
}

TEST(ReadFilterParam, ValuesBlanksDotsAndEmpties) {
  ASSERT_EQ(read_params("ucd_inp=a\nout_prefix = ca se.\nout_suffix=.dat\nin_dir=\nin_prefix=\nout_dir=  \n").result,
            0);
  EXPECT_EQ(Fparam.out_prefix, "case");
  EXPECT_EQ(Fparam.out_suffix, "dat");
  EXPECT_EQ(Fparam.in_dir, ".");
  EXPECT_EQ(Fparam.out_dir, ".");
  EXPECT_EQ(Fparam.in_prefix, "");

  // Tabs are kept, carriage returns end the value, lines without '=' and
  // comment lines are skipped, the last of two synonyms wins.
  ASSERT_EQ(read_params("# in_prefix=no\nin_prefix=a\tb\r\n\r\nnonsense\nfile_type=1\noutput_type=2\n").result, 0);
  EXPECT_EQ(Fparam.in_prefix, "a\tb");
  EXPECT_EQ(Fparam.file_type, 2);
}

TEST(ReadFilterParam, IntegersAndSignedCharFields) {
  ASSERT_EQ(read_params("ucd_inp=a\nstart_step= -3x\nend_step=+7\nelement_average=abc\nnodesearch=257\n").result, 0);
  EXPECT_EQ(Fparam.start_step, -3);
  EXPECT_EQ(Fparam.end_step, 7);
  EXPECT_EQ(Fparam.elem_ave, 0);
  EXPECT_EQ(Fparam.nodesearch, 1);  // low 8 bits
  EXPECT_EQ(Fparam.nstep, 11);
}

TEST(ReadFilterParam, SummaryDefaultsAndDerivedFields) {
  ParamRun r = read_params("n_layer=12\nmpi_div=5\ngeom_file=g.dat\n");
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(Fparam.n_layer, 8);
  EXPECT_EQ(Fparam.n_layer_given, 1);
  EXPECT_EQ(Fparam.struct_grid, 1);
  const std::string expected =
      " paramter (mpi_div) is ignored.\n"
      " NEW:param->input_format     : 0\n"
      " param->in_dir     : .\n"
      " param->in_prefix  : \n"
      " param->in_suffix  : \n"
      " param->out_dir    : .\n"
      " param->out_prefix : \n"
      " param->out_suffix : \n"
      " param->tmp_dir    : .\n"
      " param->format     : %05d\n"
      " param->start_step : 0\n"
      " param->end_step   : 0\n"
      " param->n_layer    : 12\n"
      " param->elem_ave   : 0\n"
      " param->file_type  : 0\n"
      " param->out_num    : 0\n"
      " param->field_file : \n"
      " param->ucd_inp    : \n"
      " param->geom_file  : g.dat\n"
      " param->avsucd     : 0\n"
      " param->mpi_div          : 2\n"
      " param->mpi_volume_div   : -1\n"
      " param->mpi_step_div     : -1\n"
      " param->mult_element_type: 0\n"
      " param->temp_delete      : 1\n"
      " param->blocksize        : 1024000\n"
      " The value of specified n_layer exceeded the limit value.\n"
      " param->struct_grid      : 1\n";
  EXPECT_EQ(r.log, expected);

  // STL keys fill geom_file without making the grid structured.
  ASSERT_EQ(read_params("stl_bin_file=a.stl\n").result, 0);
  EXPECT_EQ(Fparam.struct_grid, 0);
  EXPECT_EQ(Fparam.input_format, InputKind::STL_BINARY);
}

TEST(ReadFilterParam, InputKindFromItsKeys) {
  struct Case {
    const char* text;
    InputKind kind;
    int struct_grid;
    std::string PARAM::*value;
    const char* filled;
  };
  const Case cases[] = {
      {"ucd_inp=a.inp\n", InputKind::UCD, 0, &PARAM::ucd_inp, "a.inp"},
      {"field_file=g.fld\n", InputKind::FIELD, 1, &PARAM::field_file, "g.fld"},
      {"stl_ascii_file=s.stl\n", InputKind::STL_ASCII, 0, &PARAM::geom_file, "s.stl"},
      {"plot3d_config_file=c.cfg\n", InputKind::PLOT3D, 0, &PARAM::plot3d_config_file, "c.cfg"},
      {"vtk_file=m.vtk\n", InputKind::VTK, 0, &PARAM::field_file, "m.vtk"},
      {"vtk_in_suffix=.vtk\n", InputKind::VTK, 0, &PARAM::in_suffix, ".vtk"},
      {"dataset_file=m.vtu\n", InputKind::DATASET, 0, &PARAM::dataset_file, "m.vtu"},
      {"ucd_file=m.inp\n", InputKind::UCD_FILE, 0, &PARAM::ucd_file, "m.inp"},
      // A field file beside another kind's key leaves that kind.
      {"field_file=g.fld\nvtk_in_prefix=m_\n", InputKind::VTK, 1, &PARAM::in_prefix, "m_"},
      // The last kind key wins; a kind key word anywhere before the '='
      // counts, in the value it does not.
      {"vtk_file=m.vtk\nstl_bin_file=s.stl\n", InputKind::STL_BINARY, 0, &PARAM::geom_file, "s.stl"},
      {"old_stl_bin_file=s.stl\n", InputKind::STL_BINARY, 0, &PARAM::geom_file, "s.stl"},
      {"in_prefix=stl_bin_file\n", InputKind::UCD, 0, &PARAM::in_prefix, "stl_bin_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParamRun r = read_params(c.text);
    ASSERT_EQ(r.result, 0) << r.err;
    EXPECT_EQ(Fparam.input_format, c.kind);
    EXPECT_EQ(Fparam.struct_grid, c.struct_grid);
    EXPECT_EQ(Fparam.*(c.value), c.filled);
    // The summary shows the number each kind has always had; field grids
    // share UCD's.
    const int shown = c.kind == InputKind::FIELD ? 0 : static_cast<int>(c.kind);
    EXPECT_NE(r.log.find("NEW:param->input_format     : " + std::to_string(shown) + "\n"), std::string::npos);
  }
}

TEST(InputKind, FlagsTheWritersAsk) {
  Fparam.input_format = InputKind::VTK;
  Fparam.struct_grid = 0;
  EXPECT_FALSE(input_structured());
  Fparam.struct_grid = 1;
  EXPECT_TRUE(input_structured());
  EXPECT_FALSE(input_multi_block());
  // PLOT3D grids are structured blocks whatever the key says.
  Fparam.input_format = InputKind::PLOT3D;
  Fparam.struct_grid = 0;
  EXPECT_TRUE(input_structured());
  EXPECT_TRUE(input_multi_block());
  Fparam.input_format = InputKind::UCD;
  EXPECT_FALSE(input_structured());
  EXPECT_FALSE(input_multi_block());
}

TEST(ReadFilterParam, StepRangeRefusedAfterFullSummary) {
  ParamRun r = read_params("start_step=10\nend_step=9\n");
  EXPECT_EQ(r.result, 255);
  // The range is checked only after the last summary line, so the log shows the values that led to
  // the refusal. Equal steps are accepted, as the defaults 0 and 0 show.
  EXPECT_NE(r.log.find(" param->blocksize        : 1024000\n param->struct_grid      : 0\n"), std::string::npos);
  EXPECT_EQ(r.err, " The laege and small relation is wrong.\n");
}

TEST(StepFormat, AcceptsOneIntegerConversionOnly) {
  struct Case {
    const char* fmt;
    bool ok;
  } cases[] = {
      {"%05d", true},     {"%d", true},    {"%i", true},    {"step%-+ #08.3d.x", true},
      {"100%%_%d", true}, {"%s", false},   {"%n", false},   {"%ld", false},
      {"%d%d", false},    {"none", false}, {"%", false},    {"%5", false},
      {"%%", false},      {"%*d", false},  {"%1$d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_step_format(c.fmt), c.ok) << c.fmt;
  EXPECT_EQ(format_step("%05d", 3), "00003");
  EXPECT_EQ(format_step("s%d_%%", 123456), "s123456_%");
  EXPECT_EQ(format_step("%300d", 1).size(), 300u);
}

TEST(ReadFilterParam, BadFormatRefusedNamingTheValue) {
  ParamRun r = read_params("format=%s%n\n");
  EXPECT_EQ(r.result, 255);
  // The refused value appears in the message unchanged, so it has to be printed as text and not
  // used as a format itself.
  EXPECT_NE(r.err.find("format \"%s%n\" is not a step number format"), std::string::npos) << r.err;
}
