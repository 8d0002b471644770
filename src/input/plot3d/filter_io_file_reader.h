// Record-oriented reading of PLOT3D files: text or binary, with or without
// 4-byte record-length markers, little- or big-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/plot3d/filter_io_plot3d_config.h"

// One value kind of a PLOT3D file.
struct PLOT3D_TYPE {
  const char* name;
  int file_size;  // bytes in a binary file
  int mem_size;   // bytes in memory
  const char* scan_format;
};
extern const PLOT3D_TYPE plot3d_types[4];

inline const PLOT3D_TYPE& plot3d_type(PLOT3D_TYPE_CODE code) { return plot3d_types[static_cast<int>(code)]; }

// One open PLOT3D file.
struct FILE_READER {
  FILE* file = nullptr;
  std::string path;
  int read_mode = 0;       // 0 text, 1 binary
  char swap = 0;           // 1: binary values are byte-reversed after reading
  int64_t fblock_end = 0;  // where the open record's trailing marker must stand; 0: none open
  char use_bytecount = 1;
  int precision = 3;  // PLOT3D_TYPE_CODE of the group's reals
  int64_t file_length = 0;
  // Text scanning buffer: bytes [0, text_len) of text_buf hold the file from
  // byte text_start on; text_pos is the next byte to scan.
  std::vector<char> text_buf;
  size_t text_pos = 0;
  size_t text_len = 0;
  int64_t text_start = 0;
  bool text_eof = false;
};

// Opens `path` with the encoding of `config` (text or binary). Returns 0, or
// 255 when the file cannot be opened (the caller reports it).
int reader_open(FILE_READER& reader, const std::string& path, const PLOT3D_FILE_CONFIG& config);
void reader_close(FILE_READER& reader);
// Current position in bytes from the start of the file.
int64_t reader_tell(const FILE_READER& reader);
// Bytes from the current position to the end of the file.
int64_t reader_remaining(const FILE_READER& reader);
// Moves to byte `offset`; 0, or 255 when the file cannot be positioned.
int reader_seek(FILE_READER& reader, int64_t offset);

// Closes the reader's file when the object goes (also on a fatal report in tests).
struct READER_GUARD {
  FILE_READER& reader;
  explicit READER_GUARD(FILE_READER& r) : reader(r) {}
  ~READER_GUARD() { reader_close(reader); }
  READER_GUARD(const READER_GUARD&) = delete;
  READER_GUARD& operator=(const READER_GUARD&) = delete;
};

// Opens a framed record: returns its leading length marker, or 0 when the
// file has no markers. Ends the run when a record is already open or the
// marker reaches past the end of the file.
int64_t fblock_open(FILE_READER& reader);
// Closes the open record; ends the run unless the data read since
// fblock_open are exactly as long as the leading marker said.
void fblock_close(FILE_READER& reader);

// One binary value of `size` bytes; 0, or -1 when it could not be read.
int readTuple(FILE_READER& reader, void* destination, size_t size);
// One value of type `type` (binary by its file size, text by scanning);
// 0, or 255 when it could not be read.
int readTuple(FILE_READER& reader, void* destination, PLOT3D_TYPE_CODE type);

// `count` binary values of `size` bytes in one read, byte-reversed when the
// file is big-endian; 0, or 255 when fewer were read.
int filter_io_readBuffer(FILE_READER& reader, void* destination, size_t size, int64_t count);
// `count` text values of type `type`, value i stored at destination + i *
// stride. A token that is not a number of the type, or the end of the file,
// stops the scan with a warning; the values from that index on are left as
// they were. 0 when all values were scanned, else 255.
int filter_io_readBuffer_ASCII(FILE_READER& reader, void* destination, PLOT3D_TYPE_CODE type, size_t stride,
                               int64_t count);
// Passes over `count` text values without converting them; 0, or 255 when
// the file ends first.
int filter_io_skip_ASCII(FILE_READER& reader, int64_t count);

// Reverses the byte order of each of `count` elements of `size` bytes.
void swap_bytes(void* data, size_t size, int64_t count);

// Reads `count` values of `type` with the reader's mode: binary values are
// widened to their memory size (LONG becomes int32), text values scanned.
int reader_read_values(FILE_READER& reader, void* destination, PLOT3D_TYPE_CODE type, int64_t count);
