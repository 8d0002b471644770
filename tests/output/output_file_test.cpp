// Output files larger than their write buffer: full buffers are written on
// writer threads while the next one fills, blocks of a buffer or more go
// straight to the file, and a failure there is reported by a later call.
#include "output/output_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "output_fixture.h"

namespace output_test {
namespace {

class OutFile : public OutputTest {};

// Two files written block by block in turn, with blocks of every size
// around the buffer's, hold exactly the bytes given, in order.
TEST_F(OutFile, LargeFilesHoldEveryBlockInOrder) {
  const size_t B = kOutBufferBytes;
  const std::vector<size_t> sizes = {1, 100000, B - 100001, B, 3 * B + 7, 5, B - 5, 2 * B, 64 * 1024, 0, 17};
  OUT_FILE a, b;
  ASSERT_EQ(out_open(a, dir.file("a.dat"), false), 0);
  ASSERT_EQ(out_open(b, dir.file("b.dat"), false), 0);
  std::string want_a, want_b;
  unsigned seed = 1;
  for (int round = 0; round < 2; ++round) {
    for (size_t n : sizes) {
      std::string block(n, '\0');
      for (char& c : block) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
      ASSERT_EQ(out_write(a, block.data(), block.size()), 0);
      want_a += block;
      std::string other(block.rbegin(), block.rend());
      ASSERT_EQ(out_write(b, other.data(), other.size()), 0);
      want_b += other;
    }
  }
  ASSERT_EQ(out_close(a), 0);
  ASSERT_EQ(out_close(b), 0);
  EXPECT_TRUE(out("a.dat") == want_a) << out("a.dat").size() << " bytes, wanted " << want_a.size();
  EXPECT_TRUE(out("b.dat") == want_b) << out("b.dat").size() << " bytes, wanted " << want_b.size();
  // The same OUT_FILE appends to a file it opened before.
  ASSERT_EQ(out_open(a, dir.file("a.dat"), true), 0);
  ASSERT_EQ(out_write(a, "tail", 4), 0);
  ASSERT_EQ(out_close(a), 0);
  EXPECT_EQ(out("a.dat").size(), want_a.size() + 4);
  EXPECT_EQ(err(), "");
}

// Blocks handed over in their own arrays, small and large, float and int,
// between bytes written through the buffer, reach the file in call order;
// the array given back is filled anew for the next block.
TEST_F(OutFile, HandedBlocksKeepTheirPlaceAmongBufferedBytes) {
  OUT_FILE f;
  ASSERT_EQ(out_open(f, dir.file("h.dat"), false), 0);
  std::string want;
  std::vector<float> floats;
  std::vector<int> ints;
  int seed = 3;
  const std::vector<size_t> counts = {4, 9000, 70000, 1, 300000, 8192, 123457};
  for (int round = 0; round < 3; ++round) {
    for (size_t n : counts) {
      const std::string text = "<" + std::to_string(n) + ">";
      ASSERT_EQ(out_write(f, text.data(), text.size()), 0);
      want += text;
      // The array may come back with any size: the caller sizes it.
      if (floats.size() < n) floats.resize(n);
      for (size_t i = 0; i < n; ++i) floats[i] = static_cast<float>(seed++);
      want.append(reinterpret_cast<const char*>(floats.data()), n * sizeof(float));
      ASSERT_EQ(out_write_block(f, floats, n * sizeof(float)), 0);
      if (ints.size() < n + 1) ints.resize(n + 1);
      for (size_t i = 0; i <= n; ++i) ints[i] = -seed++;
      want.append(reinterpret_cast<const char*>(ints.data()), n * sizeof(int));
      ASSERT_EQ(out_write_block(f, ints, n * sizeof(int)), 0);
    }
  }
  ASSERT_EQ(out_close(f), 0);
  EXPECT_TRUE(out("h.dat") == want) << out("h.dat").size() << " bytes, wanted " << want.size();
  EXPECT_EQ(err(), "");
}

// A device that takes no bytes: the failure of a buffer written on a writer
// thread (by a later write or by the close), of a block written straight to
// the file, and of the bytes left for the close are each reported once,
// naming the file.
TEST_F(OutFile, FailedWritesAreReportedOnce) {
  const std::string full = "/dev/full";
  const std::vector<char> block(64 * 1024, 'x');
  const std::vector<char> big(2 * kOutBufferBytes, 'y');
  struct Case {
    const char* what;
    size_t block_bytes;
    bool close;
    bool handed;
  } cases[] = {{"buffers on a writer thread", block.size(), false, false},
               {"a block of two buffers", big.size(), false, false},
               {"bytes left for the close", 100, true, false},
               {"blocks handed over in their arrays", 256 * 1024, false, true}};
  for (const Case& c : cases) {
    std::remove(dir.file("err.0000").c_str());
    OUT_FILE f;
    ASSERT_EQ(out_open(f, full, false), 0) << c.what;
    int rc = 0;
    std::vector<float> floats;
    for (int i = 0; i < 64 && rc == 0; ++i) {
      if (c.handed) {
        floats.resize(c.block_bytes / sizeof(float));
        rc = out_write_block(f, floats, c.block_bytes);
      } else {
        rc = out_write(f, c.block_bytes == big.size() ? big.data() : block.data(), c.block_bytes);
      }
    }
    // A buffer still queued when the writes end fails at the close.
    if (c.close) {
      EXPECT_EQ(rc, 0) << c.what;
    }
    if (rc == 0) rc = out_close(f);
    EXPECT_EQ(rc, 255) << c.what;
    EXPECT_EQ(err(), " can not write " + full + ".\n") << c.what;
  }
}

}  // namespace
}  // namespace output_test
