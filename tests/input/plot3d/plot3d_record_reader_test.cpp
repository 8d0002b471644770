// The record reader: framed records and their size check, byte order,
// unframed and text files, array reads.
#include <cstring>

#include "input/plot3d/filter_io_file_reader.h"
#include "plot3d_test_util.h"

using namespace moxi_test;
using namespace plot3d_test;

class RecordReader : public Plot3dTest {
 protected:
  // Opens a file holding `bytes` with the encoding of `c`.
  void open(const std::string& bytes, const PLOT3D_FILE_CONFIG& c) {
    write_file(dir.file("data"), bytes);
    ASSERT_EQ(reader_open(reader, dir.file("data"), c), 0);
  }
  PLOT3D_FILE_CONFIG binary() {
    PLOT3D_FILE_CONFIG c;
    c.read_mode = 1;
    return c;
  }
  void TearDown() override {
    reader_close(reader);
    Plot3dTest::TearDown();
  }
  FILE_READER reader;
};

TEST_F(RecordReader, FramedRecordOpensAndClosesCleanly) {
  open(record(Bytes().i32s({7, 8, 9})) + record(Bytes().i32(5)), binary());
  EXPECT_EQ(fblock_open(reader), 12);
  int32_t v[3] = {0, 0, 0};
  ASSERT_EQ(filter_io_readBuffer(reader, v, 4, 3), 0);
  fblock_close(reader);
  EXPECT_EQ(reader.fblock_end, 0);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[2], 9);
  // The next record follows directly.
  EXPECT_EQ(fblock_open(reader), 4);
  int32_t n = 0;
  ASSERT_EQ(readTuple(reader, &n, PLOT3D_TYPE_CODE::INT32), 0);
  fblock_close(reader);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(err(), "");
}

TEST_F(RecordReader, SizeMismatchEndsTheRunWithBothPositions) {
  // A leading marker of 16 around 12 data bytes, behind 8 bytes of padding
  // (P = 8), with bytes after it so that the record fits the file.
  open(Bytes().i32(0).i32(0).i32(16).i32s({1, 2, 3}).i32(16).i32(0).i32(0).data(), binary());
  ASSERT_EQ(reader_seek(reader, 8), 0);
  EXPECT_EQ(fblock_open(reader), 16);
  int32_t v[3];
  ASSERT_EQ(filter_io_readBuffer(reader, v, 4, 3), 0);
  try {
    fblock_close(reader);
    FAIL() << "no fatal report";
  } catch (const Fatal& f) {
    EXPECT_EQ(std::string(f.what()), fatal_record("Incorrect FBLOCK size, verify _mode_usebytecount settings", 310,
                                                  "filter_io_plot3d\\filter_io_file_reader"));
  }
  EXPECT_EQ(err().find(" ##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 24, but expected:28)\n"), 0u);
}

TEST_F(RecordReader, MarkerPastTheEndOfTheFileIsRefused) {
  open(Bytes().i32(1000).i32s({1, 2}).data(), binary());
  EXPECT_THROW(fblock_open(reader), Fatal);
  EXPECT_NE(err().find("record marker 1000 at byte 0 reaches past the end of the file (12 bytes)"), std::string::npos);
  reader_close(reader);
  open(Bytes().i32(-8).i32s({1, 2}).data(), binary());
  EXPECT_THROW(fblock_open(reader), Fatal);
}

TEST_F(RecordReader, BigEndianMarkersAndValues) {
  PLOT3D_FILE_CONFIG c = binary();
  c.mode_endian = 1;
  // 00 00 00 0C, 12 bytes: big-endian double 2.5 and int32 -3, 00 00 00 0C.
  std::string body = std::string("\x40\x04\x00\x00\x00\x00\x00\x00", 8) + std::string("\xFF\xFF\xFF\xFD", 4);
  open(std::string("\0\0\0\x0C", 4) + body + std::string("\0\0\0\x0C", 4), c);
  EXPECT_EQ(fblock_open(reader), 12);
  double d = 0;
  int32_t i = 0;
  ASSERT_EQ(readTuple(reader, &d, PLOT3D_TYPE_CODE::DOUBLE), 0);
  ASSERT_EQ(readTuple(reader, &i, PLOT3D_TYPE_CODE::INT32), 0);
  fblock_close(reader);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(i, -3);
}

TEST_F(RecordReader, UnframedFilesConsumeNoMarkers) {
  PLOT3D_FILE_CONFIG c = binary();
  c.mode_usebytecount = 0;
  open(Bytes().i32(12).f32(1.5f).data(), c);
  EXPECT_EQ(fblock_open(reader), 0);
  EXPECT_EQ(reader_tell(reader), 0);
  int32_t first = 0;
  ASSERT_EQ(readTuple(reader, &first, size_t(4)), 0);
  EXPECT_EQ(first, 12);  // read as data, not as a marker
  fblock_close(reader);
  EXPECT_EQ(reader_tell(reader), 4);
  // Text files have no markers either.
  reader_close(reader);
  open("3 4\n", PLOT3D_FILE_CONFIG{});
  EXPECT_EQ(fblock_open(reader), 0);
  int32_t v = 0;
  ASSERT_EQ(readTuple(reader, &v, PLOT3D_TYPE_CODE::INT32), 0);
  EXPECT_EQ(v, 3);
}

TEST_F(RecordReader, NestedOpenEndsTheRun) {
  open(record(Bytes().i32(record(Bytes().i32(1)).size())), binary());
  fblock_open(reader);
  EXPECT_THROW(fblock_open(reader), Fatal);
  EXPECT_EQ(err().find(" ##ERROR:!! FBLOCK ALREADY OPEN!!!\n"), 0u);
}

TEST_F(RecordReader, ShortBinaryReads) {
  open(Bytes().f64(1).data(), binary());
  double v[2];
  EXPECT_EQ(filter_io_readBuffer(reader, v, 8, 2), 255);
  EXPECT_NE(err().find(" ##ERROR: filter_io_readBuffer - Expected 2 objects of size 8, but was only able to read 1 \n"),
            std::string::npos);
  reader_close(reader);
  open("", binary());
  int32_t i;
  EXPECT_EQ(readTuple(reader, &i, size_t(4)), -1);
  EXPECT_EQ(readTuple(reader, &i, PLOT3D_TYPE_CODE::INT32), 255);
  EXPECT_NE(err().find(" ##ERROR: readTuple - Expected 1 object of size 4, but was only able to read 0 \n"),
            std::string::npos);
}

TEST_F(RecordReader, TextArrayStopsAtBadToken) {
  open("0.5 1.5 2.5\n3.5 4.5 x5 6.5 7.5\n", PLOT3D_FILE_CONFIG{});
  double v[8];
  for (double& x : v) x = -1;
  EXPECT_EQ(filter_io_readBuffer_ASCII(reader, v, PLOT3D_TYPE_CODE::DOUBLE, sizeof(double), 8), 255);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], 0.5 + i);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(v[i], -1);
  EXPECT_NE(log().find(" ##WARN: break at index 5 in filter_io_readBuffer_ASCII\n"), std::string::npos);
  EXPECT_NE(err().find("value 5 of 8 at byte 20: expected a double value, found \"x5\""), std::string::npos);
}

TEST_F(RecordReader, TextValueForms) {
  // Signs, exponents (also Fortran's D), white space of every kind, a file
  // without a final line feed; an integer token must be a whole integer.
  open("+1.0E+00\t-2.5d-1\r\n  3D2 4 \n\n1e-3", PLOT3D_FILE_CONFIG{});
  double d[5];
  ASSERT_EQ(filter_io_readBuffer_ASCII(reader, d, PLOT3D_TYPE_CODE::DOUBLE, sizeof(double), 5), 0);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], -0.25);
  EXPECT_EQ(d[2], 300.0);
  EXPECT_EQ(d[3], 4.0);
  EXPECT_EQ(d[4], 1e-3);
  // At the end of the file the scan stops and reports.
  EXPECT_EQ(filter_io_readBuffer_ASCII(reader, d, PLOT3D_TYPE_CODE::DOUBLE, sizeof(double), 1), 255);
  EXPECT_NE(err().find("the file ends after value 0 of 1 double values"), std::string::npos);
  reader_close(reader);
  open("12 1.5", PLOT3D_FILE_CONFIG{});
  int32_t n = 0;
  ASSERT_EQ(readTuple(reader, &n, PLOT3D_TYPE_CODE::INT32), 0);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(readTuple(reader, &n, PLOT3D_TYPE_CODE::INT32), 255);
  EXPECT_NE(err().find(" ##ERROR: readTuple - Expected 1 object of type %d, but was only able to read 0 \n"),
            std::string::npos);
}

TEST_F(RecordReader, TextSpanningBufferRefills) {
  // More than one buffer of text: tokens cut by a refill are read whole.
  std::string text;
  const int n = 200000;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + ".25 ";
  open(text, PLOT3D_FILE_CONFIG{});
  std::vector<float> v(n);
  ASSERT_EQ(filter_io_readBuffer_ASCII(reader, v.data(), PLOT3D_TYPE_CODE::FLOAT, sizeof(float), n), 0);
  for (int i = 0; i < n; i += 997) ASSERT_EQ(v[i], static_cast<float>(i + 0.25)) << i;
  EXPECT_EQ(v[n - 1], static_cast<float>(n - 1 + 0.25));
}

TEST_F(RecordReader, LargeTextBlocksAcrossWindows) {
  // About 7 MB of text: read in large windows side by side, in two calls
  // that must meet exactly, into every second slot; then the end of the
  // file is reported as token by token. Passing over tokens works the same
  // way.
  std::string text;
  const int n = 700000;
  std::vector<size_t> at(n), end(n);
  const char* gaps[] = {" ", "\n", "\t ", "\r\n"};
  for (int i = 0; i < n; ++i) {
    at[i] = text.size();
    text += i % 7 == 3 ? std::to_string(i) + "D-2" : std::to_string(i) + ".5";
    end[i] = text.size();
    text += gaps[i % 4];
  }
  auto value = [](int i) { return i % 7 == 3 ? i / 100.0 : i + 0.5; };
  {
    open(text, PLOT3D_FILE_CONFIG{});
    std::vector<double> v(2 * static_cast<size_t>(n), -1);
    ASSERT_EQ(filter_io_readBuffer_ASCII(reader, v.data(), PLOT3D_TYPE_CODE::DOUBLE, 2 * sizeof(double), 400000), 0);
    // Just after the last token used, as token by token.
    EXPECT_EQ(reader_tell(reader), static_cast<int64_t>(end[399999]));
    ASSERT_EQ(
        filter_io_readBuffer_ASCII(reader, v.data() + 800000, PLOT3D_TYPE_CODE::DOUBLE, 2 * sizeof(double), n - 400000),
        0);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(v[2 * static_cast<size_t>(i)], value(i)) << i;
      ASSERT_EQ(v[2 * static_cast<size_t>(i) + 1], -1) << i;
    }
    double extra = 0;
    EXPECT_EQ(filter_io_readBuffer_ASCII(reader, &extra, PLOT3D_TYPE_CODE::DOUBLE, sizeof(double), 1), 255);
    EXPECT_NE(err().find("the file ends after value 0 of 1 double values"), std::string::npos) << err();
    reader_close(reader);
  }
  {
    // Passing over tokens ends where reading them would, also past the end.
    open(text, PLOT3D_FILE_CONFIG{});
    ASSERT_EQ(filter_io_skip_ASCII(reader, 500000), 0);
    EXPECT_EQ(reader_tell(reader), static_cast<int64_t>(end[499999]));
    std::vector<double> v(1000);
    ASSERT_EQ(filter_io_readBuffer_ASCII(reader, v.data(), PLOT3D_TYPE_CODE::DOUBLE, sizeof(double), 1000), 0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], value(500000 + i)) << i;
    EXPECT_EQ(filter_io_skip_ASCII(reader, n), 255);
    EXPECT_NE(err().find("the file ends after 199000 of 700000 values to pass over"), std::string::npos) << err();
    reader_close(reader);
  }
  {
    // A bad token in the second window stops the scan at its index, with
    // the values before it stored and the later ones untouched.
    std::string bad = text;
    const int b = 600001;
    bad.replace(at[b], std::to_string(b).size(), "x" + std::to_string(b).substr(1));
    open(bad, PLOT3D_FILE_CONFIG{});
    std::vector<float> v(static_cast<size_t>(n), -1);
    EXPECT_EQ(filter_io_readBuffer_ASCII(reader, v.data(), PLOT3D_TYPE_CODE::FLOAT, sizeof(float), n), 255);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], i < b ? static_cast<float>(value(i)) : -1.f) << i;
    EXPECT_NE(log().find(" ##WARN: break at index 600001 in filter_io_readBuffer_ASCII\n"), std::string::npos);
    const std::string token = bad.substr(at[b], end[b] - at[b]);
    EXPECT_EQ(token, "x00001D-2");
    EXPECT_NE(err().find("value 600001 of 700000 at byte " + std::to_string(at[b]) +
                         ": expected a float value, found \"" + token + "\""),
              std::string::npos)
        << err();
  }
}

TEST_F(RecordReader, SwapBytes) {
  uint16_t a[2] = {0x0102, 0x0304};
  swap_bytes(a, 2, 2);
  EXPECT_EQ(a[0], 0x0201);
  EXPECT_EQ(a[1], 0x0403);
}
