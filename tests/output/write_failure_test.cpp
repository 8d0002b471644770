// A full disk is a failure, not a silent success: each writer runs in a child
// process whose file size limit is far below what it writes (SIGXFSZ
// ignored, so the write itself fails), and must report the file and 255.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "output/geometry_writer.h"
#include "output/mxv_writer.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/zorml_writer.h"
#include "output_fixture.h"

namespace output_test {
namespace {

class WriteFailure : public OutputTest {
 protected:
  // 2000 nodes in one sub-volume, 24000 bytes of coordinates, one value kind.
  void SetUp() override {
    OutputTest::SetUp();
    m_nnodes = 2000;
    m_coords.assign(3 * 2000, 1.5f);
    set_values({1});
    set_tree(3);  // 512 sub-volumes: an information file of 16 KiB
    std::vector<int> all(2000);
    for (int g = 0; g < 2000; ++g) all[g] = g;
    m_nelements = 0;
    set_blocks({all}, {{}}, {0});
    fill_trans(0);
  }

  // Runs `write` in a child limited to `limit` bytes per file; returns the
  // child's exit status (the writer's result), or -1 when it did not exit.
  int run_limited(rlim_t limit, const std::function<int()>& write) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      int result = write();
      filter_log_close();
      _exit(result & 0xff);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(WriteFailure, EveryWriterReportsTheFile) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  struct Case {
    const char* what;
    std::function<int()> write;
    std::string file;
  } cases[] = {
      {"coordinates", [] { return write_geom(1, 73, 0, 2000, 0, 0); }, "out_0000001_0000512_coord.dat"},
      {"values", [] { return write_zorml_value(1, 1, 512, 2000, 0); }, "out_00001_0000001_0000512_value.dat"},
      {"group values", [] { return write_value_per_vol(0, 2000, 0); }, "out_0000001_0000001.dat"},
      // The descriptor is small: it fails when the buffered text is flushed
      // at close.
      {"descriptor", [] { return write_zorml_xmls(1, 1, 512, 0, 2000); }, "out_00001_0000001_0000512.zorml"},
      {"information file", [&] { return write_mxv(lo, hi); }, "out.mxv"},
  };
  Fparam.out_num = 1;
  for (const Case& c : cases) {
    std::remove(dir.file("err.0000").c_str());
    EXPECT_EQ(run_limited(c.file == "out_00001_0000001_0000512.zorml" ? 200 : 4096, c.write), 255) << c.what;
    EXPECT_EQ(err(), " can not write " + dir.file(c.file) + ".\n") << c.what;
  }
}

// Driver side: a failed block write into a file it keeps open is reported
// by the write that meets the limit, or, when the bytes are still in the
// file's buffer, by the close that ends the file.
TEST_F(WriteFailure, KeptOpenFile) {
  std::string name = type2_coord_file_name();
  int result = run_limited(4096, [&] {
    OUT_FILE f;
    if (out_open(f, name, false) != 0) return 1;
    if (set_geom(73, 2000, 0, 0, 0) != 0) return 2;
    if (write_coord_block(f, 2000) != 0) return 255;
    return out_close(f);
  });
  EXPECT_EQ(result, 255);
  EXPECT_EQ(err(), " can not write " + name + ".\n");
}

}  // namespace
}  // namespace output_test
