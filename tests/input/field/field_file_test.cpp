// Field file parser: header keys, grid counts, the step table with its EOT
// blocks and DO repeat, file reference settings, extents, the log dump and
// the refused headers.
#include <gtest/gtest.h>

#include "field_case.h"

namespace {

const char* kHead3d =
    "# AVS field file\n"
    "ndim=3\n"
    "dim1=3\n"
    "dim2=4\n"
    "dim3=5\n"
    "nspace=3\n"
    "veclen=2\n"
    "data=float\n"
    "field=irregular\n";

std::string fname(int step, bool coord, int n) {
  const STEPF& sf = Fparam.stepf.at(static_cast<size_t>(step));
  return (coord ? sf.coord : sf.value).at(static_cast<size_t>(n)).fname;
}

}  // namespace

TEST(ReadFilterFld, HeaderAndGridCounts) {
  {
    FieldCase fc;
    // A '#' in the first column is a comment; with a blank before it the
    // line is parsed (its key "#dim1" contains dim1). Unknown keys such as
    // label have no effect.
    ASSERT_EQ(fc.parse(std::string(kHead3d) + "#dim1=9\n #dim1=6\nlabel=temperature pressure\n"), 0) << fc.err();
    EXPECT_EQ(Fparam.ndim, 3);
    EXPECT_EQ(Fparam.dim1, 6);
    EXPECT_EQ(Fparam.dim2, 4);
    EXPECT_EQ(Fparam.dim3, 5);
    EXPECT_EQ(Fparam.nspace, 3);
    EXPECT_EQ(Fparam.veclen, 2);
    EXPECT_EQ(Fparam.data, "float");
    EXPECT_EQ(Fparam.field, "irregular");
    EXPECT_EQ(Fparam.nstep, 1);
    EXPECT_EQ(m_nnodes, 6 * 4 * 5);
    EXPECT_EQ(m_nelements, 5 * 3 * 4);
    EXPECT_EQ(m_element_type, UCD_HEXA);
    EXPECT_EQ(m_elemcoms, 8);
    EXPECT_EQ(m_connectsize, 8 * 60);
    EXPECT_EQ(m_ncomponents, 2);
    EXPECT_EQ(m_nkinds, 2);
    EXPECT_EQ(m_desctype, 1);
    EXPECT_EQ(m_datatype, 1);
  }
  {
    // Blanks and tabs around '=' are delimiters; 2-D ignores dim3.
    FieldCase fc;
    ASSERT_EQ(fc.parse("ndim = 2\ndim1 =\t4\ndim2= 3\ndim3=7\nveclen=1\nfield = uniform\n"), 0) << fc.err();
    EXPECT_EQ(m_nnodes, 12);
    EXPECT_EQ(m_nelements, 6);
    EXPECT_EQ(m_element_type, UCD_QUAD);
    EXPECT_EQ(m_elemcoms, 4);
    EXPECT_EQ(m_connectsize, 24);
    EXPECT_EQ(Fparam.field, "uniform");
  }
}

TEST(ReadFilterFld, StepCountsAndBlocks) {
  {
    // No EOT and no nstep: one step, every reference in step 0.
    FieldCase fc;
    ASSERT_EQ(fc.parse(std::string(kHead3d) + "variable 1 file=a.dat\nvariable 2 file=b.dat\ncoord 3 file=z.dat\n"), 0);
    EXPECT_EQ(Fparam.nstep, 1);
    ASSERT_EQ(Fparam.stepf.size(), 1u);
    EXPECT_EQ(fname(0, false, 0), "a.dat");
    EXPECT_EQ(fname(0, false, 1), "b.dat");
    EXPECT_EQ(fname(0, true, 2), "z.dat");
    EXPECT_EQ(Fparam.valuefile, "b.dat");  // the last variable line
    EXPECT_EQ(Fparam.coordfile[2], "z.dat");
  }
  {
    // Three EOT blocks: three steps, each block its own.
    FieldCase fc;
    std::string t = kHead3d;
    for (int s = 0; s < 3; ++s) t += "variable 1 file=v" + std::to_string(s) + ".dat\nEOT\n";
    ASSERT_EQ(fc.parse(t, 0, 2), 0) << fc.err();
    EXPECT_EQ(Fparam.nstep, 3);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(fname(s, false, 0), "v" + std::to_string(s) + ".dat");
  }
  {
    // nstep 4 with two blocks: the later steps keep empty names.
    FieldCase fc;
    ASSERT_EQ(fc.parse("nstep=4\n" + std::string(kHead3d) + "variable 1 file=a\nEOT\nvariable 1 file=b\nEOT\n", 0, 3),
              0);
    EXPECT_EQ(Fparam.nstep, 4);
    EXPECT_EQ(fname(1, false, 0), "b");
    EXPECT_EQ(fname(2, false, 0), "");
    EXPECT_EQ(fname(3, false, 0), "");
  }
  {
    // More blocks than nstep: reading stops at the nstep-th EOT.
    FieldCase fc;
    ASSERT_EQ(fc.parse("nstep=2\n" + std::string(kHead3d) +
                           "variable 1 file=a\nEOT\nvariable 1 file=b\nEOT\nvariable 1 file=c\nEOT\ndim1=99\n",
                       0, 1),
              0);
    EXPECT_EQ(Fparam.stepf.size(), 2u);
    EXPECT_EQ(fname(1, false, 0), "b");
    EXPECT_EQ(Fparam.dim1, 3);
  }
  {
    // DO / ENDDO: step 0 the first block, steps 1 to 9 the second.
    FieldCase fc;
    ASSERT_EQ(fc.parse("nstep=10\n" + std::string(kHead3d) +
                           "variable 1 file=first skip=8\nEOT\nDO\nvariable 1 file=second skip=4 close=0\n"
                           "variable 2 file=other\nEOT\nENDDO\n",
                       0, 9),
              0)
        << fc.err();
    ASSERT_EQ(Fparam.stepf.size(), 10u);
    EXPECT_EQ(fname(0, false, 0), "first");
    for (int s = 1; s < 10; ++s) {
      EXPECT_EQ(fname(s, false, 0), "second") << s;
      EXPECT_EQ(fname(s, false, 1), "other") << s;
      EXPECT_EQ(Fparam.stepf[static_cast<size_t>(s)].value[0].skip, 4);
      EXPECT_EQ(Fparam.stepf[static_cast<size_t>(s)].value[0].close, 0);
    }
    EXPECT_NE(fc.log().find(" do_step            : 1\n"), std::string::npos);
  }
  {
    // A DO line before the first EOT copies nothing.
    FieldCase fc;
    ASSERT_EQ(fc.parse("nstep=3\n" + std::string(kHead3d) + "DO\nvariable 1 file=a\nEOT\nENDDO\n", 0, 2), 0);
    EXPECT_EQ(fname(0, false, 0), "a");
    EXPECT_EQ(fname(1, false, 0), "");
  }
}

TEST(ReadFilterFld, FileReferenceSettings) {
  FieldCase fc;
  ASSERT_EQ(
      fc.parse(std::string(kHead3d) + "coord 2 file=xyz.bin filetype=binary skip=4 stride=3\n"
                                      "variable 2 file=v.txt filetype=\"ascii\" skip=2 offset=5 stride=2 close=0\n"),
      0)
      << fc.err();
  const STEP_FILE& c = Fparam.stepf[0].coord[1];
  EXPECT_EQ(c.fname, "xyz.bin");
  EXPECT_EQ(c.ftype, "binary");
  EXPECT_EQ(c.skip, 4);
  EXPECT_EQ(c.offset, 0);
  EXPECT_EQ(c.stride, 3);
  EXPECT_EQ(c.close, 1);
  EXPECT_EQ(Fparam.coordfile[1], "xyz.bin");
  EXPECT_EQ(Fparam.coordtype[1], "binary");
  EXPECT_EQ(Fparam.coordskip[1], 4);
  EXPECT_EQ(Fparam.coordstride[1], 3);
  EXPECT_EQ(Fparam.coordstride[0], 1);
  const STEP_FILE& v = Fparam.stepf[0].value[1];
  EXPECT_EQ(v.fname, "v.txt");
  EXPECT_EQ(v.ftype, "\"ascii\"");
  EXPECT_EQ(v.skip, 2);
  EXPECT_EQ(v.offset, 5);
  EXPECT_EQ(v.stride, 2);
  EXPECT_EQ(v.close, 0);
  EXPECT_EQ(Fparam.valuetype, "\"ascii\"");
  EXPECT_EQ(Fparam.valueskip, 2);
  // The untouched entry keeps its initial values.
  EXPECT_EQ(Fparam.stepf[0].value[0].stride, 1);
  EXPECT_EQ(Fparam.stepf[0].value[0].close, 1);
}

TEST(ReadFilterFld, ExtentWordPositions) {
  struct Case {
    const char* lines;
    float min[3], max[3];
  } cases[] = {
      // Values right after '=' for min_ext, a blank after '=' for max_ext.
      {"min_ext=0 0 0\nmax_ext= 10 20 30\n", {0, 0, 0}, {10, 20, 30}},
      {"min_ext=1 2 3\nmax_ext= 4 5 6\n", {1, 2, 3}, {4, 5, 6}},
      // Same line shapes swapped: the fixed word positions pick other words.
      {"min_ext= 1 2 3\nmax_ext=4 5 6\n", {1, 1, 2}, {4, 6, 0}},
      // Missing words keep 0.
      {"min_ext=7\nmax_ext= 8 9\n", {7, 0, 0}, {8, 9, 0}},
  };
  for (const Case& c : cases) {
    FieldCase fc;
    ASSERT_EQ(fc.parse(std::string(kHead3d) + c.lines), 0) << c.lines;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Fparam.min_ext[static_cast<size_t>(i)], c.min[i]) << c.lines << i;
      EXPECT_EQ(Fparam.max_ext[static_cast<size_t>(i)], c.max[i]) << c.lines << i;
    }
  }
}

TEST(ReadFilterFld, LogDumpShowsHeaderAndFirstFourSteps) {
  FieldCase fc;
  ASSERT_EQ(fc.parse("nstep=6\n" + std::string(kHead3d) +
                         "min_ext=0 0 0\nmax_ext= 1 2 3\nDO\ncoord 1 file=x.dat\nEOT\nENDDO\n",
                     0, 5),
            0);
  std::string log = fc.log();
  for (const char* line : {" param->nstep    : 6\n", " param->dim2     : 4\n", " param->field    : irregular\n",
                           " param->coordfile   : x.dat\n", " param->coordstride : 1\n", " do_step            : 0\n",
                           " param->max_ext[1]  : 2.000000\n", " param->stepf[  0].coord[ 0].fname : x.dat\n",
                           " param->stepf[  3].value[ 1].close : 1\n", " param->stepf[  1].coord[ 2].offset: 0\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("stepf[  4]"), std::string::npos);
  // The header comes before the table.
  EXPECT_LT(log.find("param->max_ext[2]"), log.find("param->stepf[  0]"));
}

TEST(ReadFilterFld, RefusedHeaders) {
  struct Case {
    std::string text;
    int last_step;
    std::string message;
  } cases[] = {
      {"ndim=1\ndim1=4\n", 0, "Not support dimension : 1\n"},
      {"ndim=4\n", 0, "Not support dimension : 4\n"},
      {std::string(kHead3d) + "coord 1 file=x filetype=ascii\n", 0, "Not support file_type=ascii .\n"},
      {std::string(kHead3d) + "coord 1 file=x filetype=unformatted\n", 0, "Not support file_type=unformatted .\n"},
      {std::string(kHead3d) + "coord 4 file=x\n", 0, "grid.fld line 10: coord index 4 is outside 1 to 3.\n"},
      {std::string(kHead3d) + "coord 0 file=x\n", 0, "grid.fld line 10: coord index 0 is outside 1 to 3.\n"},
      {"ndim=3\nnspace=2\nveclen=1\ncoord 3 file=z\n", 0, "grid.fld line 4: coord index 3 is outside 1 to 2.\n"},
      {std::string(kHead3d) + "variable 3 file=x\n", 0, "grid.fld line 10: variable index 3 is outside 1 to 2.\n"},
      {"ndim=3\nnspace=4\n", 0, "grid.fld line 2: nspace 4 is outside 0 to 3.\n"},
      {"ndim=3\ndata=double_precision_x\n", 0, "grid.fld line 2: data word \"double_precision_x\" is longer than 15"},
      {"ndim=3\nfield=rectilinear_grid\n", 0, "grid.fld line 2: field word \"rectilinear_grid\" is longer than 15"},
      {std::string(kHead3d) + "coord 1 file=" + std::string(512, 'a') + "\n", 0,
       "grid.fld line 10: file name is longer than 511 characters.\n"},
      {std::string(kHead3d) + "coord 1 file=x stride=0\n", 0, "grid.fld line 10: stride 0 is less than 1.\n"},
      {std::string(kHead3d) + "coord 1 file=x skip=-4\n", 0, "grid.fld line 10: skip -4 is negative.\n"},
      {"nstep=0\nndim=3\n", 0, "grid.fld line 1: nstep 0 is less than 1.\n"},
      {"ndim=3\ndim1=0\n", 0, "grid.fld line 2: dim1 0 is less than 1.\n"},
      {"ndim=3\ndim1=5000\ndim2=5000\ndim3=5000\n", 0, "a grid of 5000 x 5000 x 5000 nodes is too large.\n"},
      // A run of three steps over a file describing two.
      {"nstep=2\n" + std::string(kHead3d), 2,
       "grid.fld describes 2 step(s), but the run converts steps 0 to 2 (3 steps).\n"},
  };
  for (const Case& c : cases) {
    FieldCase fc;
    EXPECT_EQ(fc.parse(c.text, 0, c.last_step), 255) << c.message;
    EXPECT_NE(fc.err().find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << fc.err();
  }
}

TEST(ReadFilterFld, MissingFieldFileAndPrefixWithSeveralComponents) {
  {
    FieldCase fc;
    Fparam.field_file = "absent.fld";
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_filter_fld(), 255);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Can't open file : " + fc.dir.file("absent.fld") + "\n");
  }
  {
    // Per-step value files named by prefix carry one component.
    FieldCase fc;
    Fparam.in_prefix = "val";
    EXPECT_EQ(fc.parse(kHead3d), 255);
    EXPECT_NE(fc.err().find("per-step value files (in_prefix) hold one value component, but veclen is 2.\n"),
              std::string::npos);
  }
  {
    // With per-step value files the run may be longer than the table.
    FieldCase fc;
    Fparam.in_prefix = "val";
    EXPECT_EQ(fc.parse("ndim=2\ndim1=2\ndim2=2\nveclen=1\n", 0, 5), 0) << fc.err();
  }
}

TEST(ReadFilterFld, HugeStepCountKeepsOnlyTheRunsEntries) {
  // A table entry per described step would reserve memory for steps the
  // run never reads; only the run's steps (and the logged ones) are kept.
  FieldCase fc;
  ASSERT_EQ(fc.parse("nstep=2000000000\n" + std::string(kHead3d) + "DO\nvariable 1 file=a\nEOT\nENDDO\n", 0, 9), 0);
  EXPECT_EQ(Fparam.nstep, 2000000000);
  EXPECT_EQ(Fparam.stepf.size(), 10u);
  EXPECT_EQ(fname(0, false, 0), "a");
}
