// Plain AVS UCD files (ucd_file=) convert as the one-step control file that
// wraps them: the ASCII form, and the binary form in either byte order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Two cells (a triangle and a quadrilateral over six nodes), one node value
// and two cell values; every number is exact in binary.
const char* const kAscii =
    "# written by a mesh tool\n"
    "6 2 1 2 0\n"
    "1 0.0 0.0 0.0\n2 1.0 0.0 0.0\n3 1.0 1.0 0.0\n4 0.0 1.0 0.0\n5 2.0 0.0 0.0\n6 2.0 1.0 0.0\n"
    "1 1 quad 1 2 3 4\n"
    "2 1 quad 2 5 6 3\n"
    "1 1\ntemperature, K\n"
    "1 0.5\n2 1.5\n3 2.5\n4 3.5\n5 4.5\n6 5.25\n"
    "2 1 1\npressure, Pa\nporosity, 1\n"
    "1 10.0 0.25\n2 20.0 0.75\n";

// The same data in the binary form, in little- or big-endian order.
std::string binary(bool big) {
  Bytes b;
  auto i = [&](int32_t v) { b.i32(big ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))) : v); };
  auto f = [&](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    i(static_cast<int32_t>(u));
  };
  b.u8(7);
  for (int v : {6, 2, 1, 2, 0, 8}) i(v);
  for (int v : {1, 1, 4, 3, 2, 1, 4, 3}) i(v);  // id, material, node count, type (3: quad)
  for (int v : {1, 2, 3, 4, 2, 5, 6, 3}) i(v);
  for (float v : {0, 1, 1, 0, 2, 2}) f(v);
  for (float v : {0, 0, 1, 1, 0, 1}) f(v);
  for (int k = 0; k < 6; ++k) f(0);
  b.text(std::string("temperature") + '\0', 1024, '\0').text(std::string("K") + '\0', 1024, '\0');
  i(1), i(1), f(0), f(0);
  for (float v : {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.25f}) f(v);
  i(0);
  b.text(std::string("pressure.porosity") + '\0', 1024, '\0').text(std::string("Pa.1") + '\0', 1024, '\0');
  i(2), i(1), i(1), f(0), f(0), f(0), f(0);
  for (float v : {10.0f, 20.0f, 0.25f, 0.75f}) f(v);
  i(0), i(0);
  return b.data();
}

// The ASCII form wrapped by hand as a one-step control file.
std::string wrapped(const std::string& label) {
  const std::string text = kAscii;
  const size_t geom = text.find("1 0.0 0.0"), data = text.find("1 1\ntemperature");
  return "1\ndata_geom\n" + label + "\n6 2\n" + text.substr(geom, data - geom) + "1 2\n" + text.substr(data);
}

struct Outcome {
  int status = -1;
  std::map<std::string, std::string> files;
  std::string err;
};

Outcome convert(const std::map<std::string, std::string>& inputs, const std::string& params) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) write_file(dir.file(name), bytes);
  write_file(dir.file("p.txt"), "in_dir=.\n" + params + "out_dir=out\nout_prefix=u\nn_layer=1\n");
  run_program("/bin/mkdir", {"-p", dir.file("out")}, dir.path());
  Outcome r;
  r.status = run_filter(dir.path(), "p.txt").status;
  for (const std::string& f : list_dir(dir.file("out"))) r.files[f] = read_file(dir.file("out/" + f));
  r.err = err_of(dir.path());
  return r;
}

TEST(UcdSingleFile, ConvertsAsTheWrappedControlFile) {
  const Outcome want = convert({{"w.inp", wrapped("step1")}}, "ucd_inp=w.inp\nstart_step=1\nend_step=1\n");
  ASSERT_EQ(want.status, 0) << want.err;
  ASSERT_TRUE(want.files.count("u_00001_0000001_0000008_value.dat"));
  const struct {
    const char* name;
    std::string bytes;
  } forms[] = {{"ascii", kAscii}, {"little-endian binary", binary(false)}, {"big-endian binary", binary(true)}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const Outcome got = convert({{"m.inp", form.bytes}}, "ucd_file=m.inp\nstart_step=1\n");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.files, want.files);
  }
}

TEST(UcdSingleFile, StepZeroByDefault) {
  const Outcome got = convert({{"m.inp", kAscii}}, "ucd_file=m.inp\n");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.files.count("u_00000_0000001_0000008_value.dat"));
  // The step's values are those of the wrapped file's step 1.
  const Outcome one = convert({{"m.inp", kAscii}}, "ucd_file=m.inp\nstart_step=1\n");
  EXPECT_EQ(got.files.at("u_00000_0000001_0000008_value.dat"), one.files.at("u_00001_0000001_0000008_value.dat"));
}

TEST(UcdSingleFile, RefusedWithTheCause) {
  std::string cut = binary(false);
  cut.resize(cut.size() - 4);
  const struct {
    std::string bytes, params, message;
  } cases[] = {
      {cut, "", "counts fit its size of"},
      {"# nothing but a comment\n", "", "no count line"},
      {"6 2 1 2\n", "", "is not the count line"},
      {"6 2 1 2 0\n1 0 0 0\n", "", "ends after 1 of its 8 node and cell lines"},
      {kAscii, "start_step=1\nend_step=2\n", "a UCD file is one step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome r = convert({{"m.inp", c.bytes}}, "ucd_file=m.inp\n" + c.params);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("m.inp"), std::string::npos) << r.err;
  }
}

// The control file is written afresh: a link at its name (left by anyone)
// is replaced, never written through.
TEST(UcdSingleFile, ControlFileNeverWrittenThroughALink) {
  TempDir dir;
  write_file(dir.file("m.inp"), kAscii);
  write_file(dir.file("outside.txt"), "keep me");
  run_program("/bin/mkdir", {"-p", dir.file("out")}, dir.path());
  ASSERT_EQ(::symlink(dir.file("outside.txt").c_str(), dir.file("out/u.ucd_file_step.inp").c_str()), 0);
  write_file(dir.file("p.txt"),
             "in_dir=.\nucd_file=m.inp\nstart_step=1\ntemp_delete=0\nout_dir=out\nout_prefix=u\nn_layer=1\n");
  const RunResult r = run_filter(dir.path(), "p.txt");
  ASSERT_EQ(r.status, 0) << err_of(dir.path());
  EXPECT_EQ(read_file(dir.file("outside.txt")), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("out/u.ucd_file_step.inp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir.file("out/u.ucd_file_step.inp")), wrapped("step1"));
}

}  // namespace
