// Field input on several threads: every conversion runs once on one thread
// and once with its reads, conversions, ranges and coordinate fills cut into
// many small chunks over several threads, in the same directory; all output,
// log and error files must be the same bytes. The results of the paths the
// chunks change are also checked against bytes derived by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

using Files = std::map<std::string, std::string>;

struct Outcome {
  int status = -1;
  Files files;  // every file of the run directory but the inputs
};

const std::vector<std::string> kOneThread = {"MOXI_THREADS=1"};
// Chunks of three items: a few dozen nodes already make eight chunks.
const std::vector<std::string> kManyChunks = {"MOXI_THREADS=8", "MOXI_MIN_CHUNK=3"};
const std::vector<std::string> kUnevenChunks = {"MOXI_THREADS=3", "MOXI_MIN_CHUNK=5"};

// A run directory with its inputs (the fixture field file and the data
// files the case writes) converted under several thread settings.
class ThreadRuns {
 public:
  ThreadRuns(const std::string& fixture, const std::function<void(const TempDir&)>& write_data, std::string params)
      : params_(std::move(params)) {
    write_file(dir_.file(fixture), read_file(source_path("input/field/fixtures/" + fixture)));
    write_data(dir_);
    write_file(dir_.file("run.param"), "in_dir=" + dir_.path() + "\nout_dir=" + dir_.path() + "\n" + params_);
    for (const std::string& n : list_dir(dir_.path())) inputs_.insert(n);
  }

  // Converts with `env`; what the run wrote is removed again afterwards so
  // that the next run starts from the inputs alone.
  Outcome run(const std::vector<std::string>& env) {
    Outcome o;
    o.status = run_filter(dir_.path(), "run.param", env).status;
    for (const std::string& n : list_dir(dir_.path())) {
      if (inputs_.count(n)) continue;
      o.files[n] = read_file(dir_.file(n));
      std::remove(dir_.file(n).c_str());
    }
    return o;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string params_;
  std::set<std::string> inputs_;
};

// The runs under the chunked settings must match the one-thread run file by
// file; returns the one-thread run.
Outcome same_on_all_threads(ThreadRuns& runs) {
  Outcome one = runs.run(kOneThread);
  EXPECT_FALSE(one.files.empty());
  for (const auto& env : {kManyChunks, kUnevenChunks}) {
    Outcome many = runs.run(env);
    EXPECT_EQ(many.status, one.status) << env[0];
    EXPECT_EQ(many.files.size(), one.files.size()) << env[0];
    for (const auto& [name, bytes] : one.files) {
      auto it = many.files.find(name);
      if (it == many.files.end()) {
        ADD_FAILURE() << name << " missing with " << env[0];
        continue;
      }
      EXPECT_TRUE(it->second == bytes) << name << " differs with " << env[0] << ", " << env[1];
    }
  }
  return one;
}

std::string find_file(const Files& files, const std::string& suffix) {
  for (const auto& [name, bytes] : files)
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return bytes;
  return {};
}

// Float bytes at float index `at` of `bytes`.
std::string floats_at(const std::string& bytes, size_t at, size_t n) {
  return at * 4 + n * 4 <= bytes.size() ? bytes.substr(at * 4, n * 4) : std::string();
}

}  // namespace

TEST(FieldThreads, StridedDoubleAxesAndAValueFileReadOnOverTwoSteps) {
  // 4x4x4 nodes, x = 1.5 i, y = 2 j - 1, z = 0.25 k, each axis in a file
  // of its own with its skip and stride. Component 1: one file of 8 head
  // bytes, the 64 values of step 0, 4 more bytes and the 64 values of
  // step 1, read on from where step 0 stopped. With eight chunks of 8
  // nodes a chunk starting at a NaN must not hide the smaller or larger
  // value right after it; a leading NaN is the range of its step.
  auto data = [](const TempDir& d) {
    Bytes x, y, z, a, b0, b1;
    x.text("", 8, 'h');
    z.text("", 16, 'h');
    a.text("", 8, 'h');
    for (int n = 0; n < 64; ++n) {
      int i = n % 4, j = n / 4 % 4, k = n / 16;
      x.f64(1.5 * i).f64(-7);
      y.f64(2.0 * j - 1);
      z.f64(0.25 * k).f64(-7).f64(-7);
      a.f64(n == 0 ? NAN : n - 20.0);
      b0.f64(n == 0 ? 0.0 : n == 20 ? -0.0 : 1000.0 + n);
    }
    a.text("", 4, 't');
    for (int n = 0; n < 64; ++n) {
      double v = n;
      if (n == 16 || n == 32) v = NAN;
      if (n == 17) v = -100;
      if (n == 33) v = 500;
      a.f64(v);
      b1.f64(2000.0 - n);
    }
    write_file(d.file("tx.bin"), x.data());
    write_file(d.file("ty.bin"), y.data());
    write_file(d.file("tz.bin"), z.data());
    write_file(d.file("ta.bin"), a.data());
    write_file(d.file("tb0.bin"), b0.data());
    write_file(d.file("tb1.bin"), b1.data());
  };
  ThreadRuns runs("threads_irregular.fld", data,
                  "field_file=threads_irregular.fld\nout_prefix=t\nn_layer=1\nstart_step=0\nend_step=1\n");
  Outcome one = same_on_all_threads(runs);
  ASSERT_EQ(one.status, 0) << find_file(one.files, "err.0000");

  const std::string mxv = one.files["t.mxv"];
  // Head: 9 counts, then the extent of the real coordinates.
  EXPECT_EQ(floats_at(mxv, 9, 6), Bytes().f32s({0, -1, 0, 4.5f, 5, 0.75f}).data());
  // Last: per step the range of each component.
  ASSERT_GE(mxv.size(), 8u * 4);
  EXPECT_EQ(mxv.substr(mxv.size() - 32), Bytes().f32s({NAN, NAN, 0.f, 1063, -100, 500, 1937, 2000}).data());

  // Sub-volume 1 holds the cells of first node i, j, k in 0..1: nodes with
  // i, j, k in 0..2, in node order.
  Bytes c1;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) c1.f32(1.5f * i).f32(2.f * j - 1).f32(0.25f * k);
  EXPECT_EQ(one.files["t_0000001_0000008_coord.dat"], c1.data());
  // Step 1 values, component after component.
  Bytes v1;
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          int n = i + 4 * (j + 4 * k);
          if (c == 0)
            v1.f32(n == 16 || n == 32 ? NAN : n == 17 ? -100.f : n == 33 ? 500.f : static_cast<float>(n));
          else
            v1.f32(2000.f - n);
        }
  EXPECT_EQ(one.files["t_00001_0000001_0000008_value.dat"], v1.data());
}

TEST(FieldThreads, PlaneLargerThanOneReadPiece) {
  // 75 000 nodes: on one thread the strided axes and the value file are
  // read in several pieces, on eight threads each chunk in one piece. The
  // single sub-volume holds every node in node order.
  auto data = [](const TempDir& d) {
    Bytes xy, w;
    for (int n = 0; n < 75000; ++n) {
      xy.f32(static_cast<float>(n % 300) * 0.5f).f32(static_cast<float>(n / 300) - 0.25f * static_cast<float>(n % 7));
      w.f32(static_cast<float>((n * 37) % 1001) - 500.f);
    }
    write_file(d.file("xy.bin"), xy.data());
    write_file(d.file("w.bin"), w.data());
  };
  ThreadRuns runs("threads_wide.fld", data, "field_file=threads_wide.fld\nout_prefix=w\nn_layer=0\nfile_type=2\n");
  Outcome one = runs.run(kOneThread);
  ASSERT_EQ(one.status, 0) << find_file(one.files, "err.0000");
  Bytes coords, values;
  for (int n = 0; n < 75000; ++n) {
    coords.f32(static_cast<float>(n % 300) * 0.5f)
        .f32(static_cast<float>(n / 300) - 0.25f * static_cast<float>(n % 7))
        .f32(0.f);
    values.f32(static_cast<float>((n * 37) % 1001) - 500.f);
  }
  const std::string coord_file = find_file(one.files, "_coord.dat");
  const std::string value_file = find_file(one.files, "_value.dat");
  EXPECT_TRUE(coord_file.find(coords.data()) != std::string::npos) << coord_file.size();
  EXPECT_TRUE(value_file.find(values.data()) != std::string::npos) << value_file.size();
  Outcome many = runs.run({"MOXI_THREADS=8", "MOXI_MIN_CHUNK=5000"});
  EXPECT_EQ(many.status, 0);
  EXPECT_TRUE(many.files == one.files);
}

TEST(FieldThreads, InterleavedAndComputedGrids) {
  // The interleaved coordinate triples (read straight into the grid) and a
  // uniform grid computed row by row, at every output type.
  for (const char* type : {"0", "1", "2"}) {
    auto data = [](const TempDir& d) {
      Bytes xyz, a, b;
      for (int n = 0; n < 60; ++n) {
        xyz.f32(static_cast<float>(n % 3) * 2.f)
            .f32(static_cast<float>(n / 3 % 4) * 3.f)
            .f32(static_cast<float>(n / 12));
        a.f32(static_cast<float>(n * n % 17));
        b.f32(static_cast<float>(-n));
      }
      write_file(d.file("irregular345.xyz"), xyz.data());
      write_file(d.file("irregular345_a.bin"), a.data());
      write_file(d.file("irregular345_b.bin"), b.data());
    };
    ThreadRuns irregular("irregular345.fld", data,
                         std::string("field_file=irregular345.fld\nout_prefix=g\nn_layer=1\nfile_type=") + type + "\n");
    EXPECT_EQ(same_on_all_threads(irregular).status, 0) << type;

    auto values = [](const TempDir& d) {
      write_file(d.file("uniform3_values.txt"), read_file(source_path("input/field/fixtures/uniform3_values.txt")));
    };
    ThreadRuns uniform("uniform3.fld", values,
                       std::string("field_file=uniform3.fld\nout_prefix=u\nn_layer=1\nstart_step=0\nend_step=1\n"
                                   "file_type=") +
                           type + "\n");
    EXPECT_EQ(same_on_all_threads(uniform).status, 0) << type;
  }
}

TEST(FieldThreads, RectilinearGrids) {
  // A rectilinear grid placed row by row from its text axes and one read
  // from a geometry file, at every output type.
  for (const char* type : {"0", "1", "2"}) {
    auto axes = [](const TempDir& d) {
      for (const char* f : {"rect432_x.txt", "rect432_y.txt", "rect432_z.txt", "rect432_v.txt"})
        write_file(d.file(f), read_file(source_path(std::string("input/field/fixtures/") + f)));
    };
    ThreadRuns rectilinear("rect432.fld", axes,
                           std::string("field_file=rect432.fld\nout_prefix=r\nn_layer=1\nfile_type=") + type + "\n");
    EXPECT_EQ(same_on_all_threads(rectilinear).status, 0) << type;

    auto geometry = [](const TempDir& d) {
      Bytes g, v;
      g.text("", 80).text("", 80).text("grid", 80).text("", 80).text("", 80).text("", 80);
      g.i32(0).text("", 80).text("", 80).i32(3).i32(2).i32(2);
      for (int c = 0; c < 3; ++c)
        for (int n = 0; n < 12; ++n) g.f32(static_cast<float>((n * (c + 2)) % 7) - 1.5f * c);
      for (int n = 0; n < 12; ++n) v.f32(static_cast<float>(n % 5));
      write_file(d.file("geom322.geo"), g.data());
      write_file(d.file("geom322_v.bin"), v.data());
    };
    ThreadRuns from_geometry_file(
        "geom322.fld", geometry,
        std::string("field_file=geom322.fld\ngeom_file=geom322.geo\nout_prefix=q\nn_layer=1\nfile_type=") + type +
            "\n");
    EXPECT_EQ(same_on_all_threads(from_geometry_file).status, 0) << type;
  }
}

TEST(FieldThreads, ShortFilesAreReportedAsOnOneThread) {
  // A file that ends inside the chunks of the last threads: the count of
  // values read is the same as on one thread, and so is every message.
  struct Case {
    int coord_nodes, value_nodes;
    std::string message;
  } cases[] = {
      {59, 60, " read error 177 != 180 .\n"},
      {60, 41, " read error 41 != 60 .\n"},
  };
  for (const Case& c : cases) {
    auto data = [&c](const TempDir& d) {
      Bytes xyz, a;
      for (int n = 0; n < c.coord_nodes; ++n) xyz.f32s({1.f * n, 0, 0});
      for (int n = 0; n < c.value_nodes; ++n) a.f32(static_cast<float>(n));
      write_file(d.file("irregular345.xyz"), xyz.data());
      write_file(d.file("irregular345_a.bin"), a.data());
      write_file(d.file("irregular345_b.bin"), Bytes().f32s(std::vector<float>(60, 1.f)).data());
    };
    ThreadRuns runs("irregular345.fld", data, "field_file=irregular345.fld\nout_prefix=g\nn_layer=1\n");
    Outcome one = same_on_all_threads(runs);
    EXPECT_EQ(one.status, 1);
    const std::string err = find_file(one.files, "err.0000");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

namespace {

// Text values of the 5x4 plane: node n's value in step 0 is n + 0.5, in
// step 1 it is -n. Step 0 takes token 2, 5, 8, ... (offset 2, stride 3):
// the tokens between may be anything, they are never read as numbers.
// Lines of 7 tokens split by blanks and tabs, with "\r\n" line ends.
std::string text_values(const std::string& bad_taken) {
  std::vector<std::string> tokens = {"a", "b"};
  for (int n = 0; n < 20; ++n) {
    tokens.push_back(n == 13 && !bad_taken.empty() ? bad_taken : std::to_string(n) + ".5");
    if (n < 19) tokens.insert(tokens.end(), {"skipped", "x"});
  }
  tokens.insert(tokens.end(), {"never", "read"});
  std::string t;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i % 7 != 0) t += i % 3 == 1 ? "\t" : " ";
    t += tokens[i];
    if (i % 7 == 6) t += "\r\n";
  }
  // The rest of the line of the last value is not read; step 1 passes
  // over one more line and reads 20 values, the last line without a line
  // end.
  t += "\nskip this line\n";
  for (int n = 0; n < 20; ++n) t += std::to_string(-n) + (n % 5 == 4 ? (n == 19 ? "" : "\n") : "  ");
  return t;
}

void write_text_plane(const TempDir& d, const std::string& bad_taken) {
  std::string xy = "x y\n";
  for (int n = 0; n < 20; ++n) xy += std::to_string(n % 5 * 2) + " " + std::to_string(n / 5 * 3 + 1) + "\r\n";
  write_file(d.file("txy.txt"), xy);
  write_file(d.file("tv.txt"), text_values(bad_taken));
}

}  // namespace

TEST(FieldThreads, TextCoordinatesAndValuesReadOnOverSteps) {
  ThreadRuns runs(
      "threads_text.fld", [](const TempDir& d) { write_text_plane(d, ""); },
      "field_file=threads_text.fld\nout_prefix=x\nn_layer=0\nfile_type=2\nstart_step=0\nend_step=1\n");
  Outcome one = same_on_all_threads(runs);
  ASSERT_EQ(one.status, 0) << find_file(one.files, "err.0000");
  Bytes coords, v0, v1;
  for (int n = 0; n < 20; ++n) {
    coords.f32(static_cast<float>(n % 5 * 2)).f32(static_cast<float>(n / 5 * 3 + 1)).f32(0.f);
    v0.f32(static_cast<float>(n) + 0.5f);
    v1.f32(static_cast<float>(-n));
  }
  EXPECT_EQ(one.files["x_coord.dat"], coords.data());
  EXPECT_EQ(one.files["x_00000_value.dat"], v0.data());
  EXPECT_EQ(one.files["x_00001_value.dat"], v1.data());
}

TEST(FieldThreads, TextTokenThatIsNoNumberNamedWithItsLine) {
  // Value 13 of step 0 is token 41, on line 6 of the file (41 / 7 + 1).
  ThreadRuns runs(
      "threads_text.fld", [](const TempDir& d) { write_text_plane(d, "1.5e"); },
      "field_file=threads_text.fld\nout_prefix=x\nn_layer=0\nfile_type=2\nstart_step=0\nend_step=1\n");
  Outcome one = same_on_all_threads(runs);
  EXPECT_EQ(one.status, 1);
  const std::string err = find_file(one.files, "err.0000");
  EXPECT_NE(err.find("/tv.txt line 6: expected a number, found \"1.5e\".\n"), std::string::npos) << err;
}

TEST(FieldThreads, TextOfSeveralBlocks) {
  // 300 000 values a step, eight to a line (about 4.8 MB a step): each
  // step's text spans more than one block, and step 1 goes on where step 0
  // stopped.
  constexpr int kNodes = 600 * 500;
  auto value = [](int step, int n) { return static_cast<float>((n * 7 + step * 3) % 2001 - 1000) + 0.25f; };
  auto data = [&](const TempDir& d) {
    Bytes xy;
    for (int n = 0; n < kNodes; ++n) xy.f32(static_cast<float>(n % 600)).f32(static_cast<float>(n / 600));
    write_file(d.file("bxy.bin"), xy.data());
    std::string t;
    t.reserve(static_cast<size_t>(kNodes) * 2 * 17);
    char buf[32];
    for (int step = 0; step < 2; ++step)
      for (int n = 0; n < kNodes; ++n) {
        std::snprintf(buf, sizeof buf, "%+.6e%c", static_cast<double>(value(step, n)), n % 8 == 7 ? '\n' : ' ');
        t += buf;
      }
    write_file(d.file("bv.txt"), t);
  };
  ThreadRuns runs("threads_bigtext.fld", data,
                  "field_file=threads_bigtext.fld\nout_prefix=b\nn_layer=0\nfile_type=2\nstart_step=0\nend_step=1\n");
  Outcome one = runs.run(kOneThread);
  ASSERT_EQ(one.status, 0) << find_file(one.files, "err.0000");
  for (int step = 0; step < 2; ++step) {
    Bytes v;
    for (int n = 0; n < kNodes; ++n) v.f32(value(step, n));
    EXPECT_TRUE(one.files["b_0000" + std::to_string(step) + "_value.dat"] == v.data()) << step;
  }
  Outcome many = runs.run({"MOXI_THREADS=8", "MOXI_MIN_CHUNK=100000"});
  EXPECT_EQ(many.status, 0);
  EXPECT_TRUE(many.files == one.files);
}

TEST(FieldThreads, TextLineLongerThanABlock) {
  // 100 lines of 8 tokens, then one line of the remaining tokens of step 0
  // (about 4.3 MB, longer than a block of text): the scan goes on line by
  // line there, with the offset and stride counted on from the lines
  // before. Step 1 reads on from the next line.
  constexpr int kNodes = 300 * 300;
  constexpr int kTokens = 3 + 3 * kNodes;
  auto token = [](int i) { return static_cast<double>((i * 7) % 2001 - 1000) + 0.125; };
  auto data = [&](const TempDir& d) {
    Bytes xy;
    for (int n = 0; n < kNodes; ++n) xy.f32(static_cast<float>(n % 300)).f32(static_cast<float>(n / 300));
    write_file(d.file("lxy.bin"), xy.data());
    std::string t;
    char buf[32];
    for (int i = 0; i < kTokens; ++i) {
      std::snprintf(buf, sizeof buf, "%+.8e", token(i));
      t += buf;
      t += i < 800 && i % 8 == 7 ? "\n" : " ";
    }
    t += "tail\n";
    for (int n = 0; n < kNodes; ++n) t += std::to_string(-(n % 977)) + (n % 8 == 7 ? "\n" : " ");
    write_file(d.file("lv.txt"), t);
  };
  ThreadRuns runs("threads_longline.fld", data,
                  "field_file=threads_longline.fld\nout_prefix=l\nn_layer=0\nfile_type=2\nstart_step=0\nend_step=1\n");
  Outcome one = runs.run(kOneThread);
  ASSERT_EQ(one.status, 0) << find_file(one.files, "err.0000");
  Bytes v0, v1;
  for (int n = 0; n < kNodes; ++n) {
    v0.f32(static_cast<float>(token(3 + 3 * n)));
    v1.f32(static_cast<float>(-(n % 977)));
  }
  EXPECT_TRUE(one.files["l_00000_value.dat"] == v0.data());
  EXPECT_TRUE(one.files["l_00001_value.dat"] == v1.data());
  Outcome many = runs.run({"MOXI_THREADS=8", "MOXI_MIN_CHUNK=1000"});
  EXPECT_EQ(many.status, 0);
  EXPECT_TRUE(many.files == one.files);
}
