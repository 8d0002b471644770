// The text of the UCD ASCII control file: a buffered forward reader over
// its lines, the threaded reading of runs of lines, and the parsing of the
// fields of a line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Buffered forward reader over a text file. Lines are whole physical
// lines of any length, without their line feed.
class UcdTextFile {
 public:
  bool open(const std::string& path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  // Back to the first byte; line numbers start again at 1.
  bool rewind();
  // Next physical line; false at end of file, and after a message in the
  // error file when the line is longer than kMaxTextLine or holds a NUL
  // byte (too_long(): a line was refused).
  bool next_line(std::string_view& line);
  bool too_long() const { return too_long_; }
  // Next line that is neither empty nor starts with '#'; false at end of file.
  bool next_significant(std::string_view& line);
  // Number of the line last returned (1-based).
  long line_no() const { return line_no_; }
  // Bytes of the file not yet returned as lines.
  int64_t remaining() const { return size_ - consumed_; }
  // Whole lines ahead of the cursor, about `want` bytes of them (fewer at
  // the end of the file, more when a single line is longer). The view ends
  // just behind a line feed, or at the end of the file; it is empty only at
  // the end of the file, or after a message when a line is longer than
  // kMaxTextLine (too_long()), and stays valid until the cursor moves.
  std::string_view lines_ahead(size_t want);
  // Moves the cursor over the first `bytes` bytes of the last
  // lines_ahead() view, which hold `lines` physical lines.
  void pass(size_t bytes, long lines);
  // File offset of the cursor.
  int64_t offset() const { return consumed_; }
  // Moves the cursor to file offset `at`, a line start, as line `line` + 1
  // comes next (an offset and line number the cursor had before).
  void jump(int64_t at, long line);

 private:
  // Empties the buffer and starts the line count and the consumed bytes
  // again, for a file just opened, closed or rewound.
  void restart();
  // Reads up to `n` bytes at the end of the buffer (which must have room
  // for them), on several threads when `n` is large. Sets eof_ when the
  // file has no more bytes; a read error counts as the end of the file.
  void read_more(size_t n);
  // Reports line `line` as too long, or as holding a NUL byte, and ends the
  // reading; false.
  bool refuse_long_line(long line);
  bool refuse_nul_line(long line);
  // Ends the reading after a refused line; false.
  bool stop_reading();
  // `span`, or an empty view after refuse_long_line when one of its lines
  // is longer than kMaxTextLine.
  std::string_view bounded_lines(std::string_view span);

  int fd_ = -1;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  bool too_long_ = false;
  std::string path_;
  long line_no_ = 0;
  int64_t size_ = 0, consumed_ = 0;
  int64_t file_pos_ = 0;  // file offset of buf_[end_]
};

// Significant lines handed to one chunk of ucd_parallel_lines: the bytes
// [begin, end) hold whole lines, among them `count` significant ones, which
// are lines first .. first + count - 1 (0-based) of the run. `slot`, below
// ucd_parallel_chunk_limit(), numbers the chunk's result slot. The body
// returns false on a line it refuses, without logging anything.
using UcdChunkBody =
    std::function<bool(unsigned slot, const char* begin, const char* end, int64_t first, int64_t count)>;

// Reads up to `nlines` significant lines from the cursor of `file`, block by block, each block cut at line starts into
// chunks that run body on several threads. After a block whose chunks all returned true, commit(slot0, nchunks)
// combines the results of its chunks, in slots slot0 .. slot0 + nchunks - 1 in chunk order, on the calling thread
// (null: nothing to combine); it runs while the next block is parsed, and always before ucd_parallel_lines returns.
// Returns the number of lines passed. It stops early at the end of the file, or at the first block with a refused line
// or a commit that returned false, leaving the cursor at the start of that block, so that a line-by-line loop that
// carries on from there reads and reports everything exactly as it would alone. With one worker thread it reads nothing
// and returns 0. A null body only counts lines.
int64_t ucd_parallel_lines(UcdTextFile& file, int64_t nlines, const UcdChunkBody& body,
                           const std::function<bool(unsigned, unsigned)>& commit);

// Result slots the chunks of ucd_parallel_lines use.
unsigned ucd_parallel_chunk_limit();

// Splits a line into at most `max_fields` fields separated by blanks, tabs
// or carriage returns; returns the number of fields stored.
int ucd_split(std::string_view line, std::string_view* fields, int max_fields);

// Integer field: optional sign and decimal digits (a field without digits
// gives 0). False when the value does not fit an int, or when the field is
// only partly a number ("12x").
bool ucd_int(std::string_view field, int& value);

// Real field: the decimal number the field is, as a double (a field
// without a number gives 0; 1.0D+00 is read as 1.0e+00). False when the
// field is only partly a number ("1.5x").
bool ucd_real(std::string_view field, double& value);

// The next field of the line [p, e), as ucd_split finds them; false when
// no field is left. p moves behind the field.
bool ucd_next_field(const char*& p, const char* e, std::string_view& field);

// The next field of the line [p, e) as ucd_real reads it, in one pass over
// its bytes; false when no field is left or ucd_real refuses it. p moves
// behind the field.
bool ucd_next_real(const char*& p, const char* e, double& value);
