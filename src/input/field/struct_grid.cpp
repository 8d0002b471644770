#include "input/field/struct_grid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "input/field/field_io.h"
#include "input/plot3d/filter_io_plot3d.h"
#include "input/vtk/filter_io_vtk.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "parallel/text_chunks.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

using field_io::FilePtr;
using field_io::LineReader;
using field_io::whole_real;

namespace {

// ---- Data types of binary files ----

enum class DType { BYTE, SHORT, INT32, FLOAT, DOUBLE, NONE };

// Coordinate files know "int" for 32-bit integers, value files "integer".
DType coord_dtype(const std::string& w) {
  if (w == "byte") return DType::BYTE;
  if (w == "short") return DType::SHORT;
  if (w == "int") return DType::INT32;
  if (w == "float") return DType::FLOAT;
  if (w == "double") return DType::DOUBLE;
  return DType::NONE;
}

DType value_dtype(const std::string& w) {
  if (w == "byte") return DType::BYTE;
  if (w == "short") return DType::SHORT;
  if (w == "integer") return DType::INT32;
  if (w == "float") return DType::FLOAT;
  if (w == "double") return DType::DOUBLE;
  return DType::NONE;
}

size_t dtype_size(DType t) {
  switch (t) {
    case DType::BYTE:
      return 1;
    case DType::SHORT:
      return 2;
    case DType::INT32:
    case DType::FLOAT:
      return 4;
    case DType::DOUBLE:
      return 8;
    case DType::NONE:
      break;
  }
  return 0;
}

// Converts `n` values of type `S` starting every `step` bytes at `src`
// into floats at dst[0], dst[stride], ...
template <class S>
void convert_as(const unsigned char* src, size_t n, size_t step, float* dst, size_t stride) {
  for (size_t i = 0; i < n; ++i, src += step, dst += stride) {
    S v;
    std::memcpy(&v, src, sizeof v);
    *dst = static_cast<float>(v);
  }
}

// Converts `n` values of type `t` starting every `step` bytes at `src`
// into floats at dst[0], dst[stride], ...
void convert_values(const unsigned char* src, size_t n, size_t step, DType t, float* dst, size_t stride) {
  switch (t) {
    case DType::BYTE:
      convert_as<int8_t>(src, n, step, dst, stride);
      break;
    case DType::SHORT:
      convert_as<int16_t>(src, n, step, dst, stride);
      break;
    case DType::INT32:
      convert_as<int32_t>(src, n, step, dst, stride);
      break;
    case DType::FLOAT:
      convert_as<float>(src, n, step, dst, stride);
      break;
    case DType::DOUBLE:
      convert_as<double>(src, n, step, dst, stride);
      break;
    case DType::NONE:
      break;
  }
}

// ---- Module state ----

// One open data file with what its messages need.
struct Slot {
  FilePtr f;
  std::string path;
  long lineno = 0;  // text lines consumed so far
};

std::array<Slot, 3> g_coord_slots;
std::vector<Slot> g_value_slots;
LineReader g_lines;
std::vector<float> g_coord_buffer;   // one component of coordinates
std::vector<unsigned char> g_bytes;  // one chunk of raw binary data

// What the last read of the grid in this pass left in m_coords, for the
// second read of a 3-D grid after the distribution: how it was made and
// the nodes its bounding box covers.
enum class GridSource { NONE, COMPUTED, GEOMETRY_FILE, COORDINATE_FILES };
struct KeptGrid {
  GridSource source = GridSource::NONE;
  const float* data = nullptr;
  size_t size = 0;
  size_t boxed = 0;
};
KeptGrid g_kept;
bool g_grid_noted = false;  // the read logged a note beyond its bounding box
size_t g_boxed = 0;         // nodes of the last bounding box

// Largest raw chunk of a strided read; wider strides read value by value.
constexpr size_t kMaxChunkBytes = size_t(64) << 20;

size_t chunk_values() { return static_cast<size_t>(std::max(Fparam.blocksize, 1)); }

bool contains(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

bool open_slot(Slot& slot, const std::string& path) {
  slot.f.reset(input_fopen(path, "rb"));
  slot.path = path;
  slot.lineno = 0;
  if (!slot.f) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open %s.\n", path.c_str());
    filter_log_reason(err);
    return false;
  }
  return true;
}

bool close_slot(Slot& slot) {
  if (!slot.f) return true;
  bool ok = std::fclose(slot.f.release()) == 0;
  if (!ok) filter_log(FILTER_ERR, "can not close %s.\n", slot.path.c_str());
  return ok;
}

// ---- Bulk reads of regular files on several threads ----

// Values per piece a thread reads and converts at a time (the scratch of a
// thread holds one piece).
constexpr size_t kPieceValues = size_t(1) << 16;
// Fewest values worth a thread of their own.
constexpr int64_t kMinChunkValues = int64_t(1) << 18;

std::vector<std::vector<unsigned char>> g_pieces;  // raw bytes of the chunks of a bulk read

// Reads `bytes` bytes at offset `at` of `fd` into `buf`; false on an error
// or the end of the file. `done` receives the bytes read.
bool pread_full(int fd, unsigned char* buf, size_t bytes, off_t at, size_t& done) {
  done = read_fully_at(fd, buf, bytes, at);
  return done == bytes;
}

// Smallest and largest value of a run of values, as one pass from the
// first value on finds them: both start from the first value, and a later
// value replaces them only when it is smaller (larger). A part of the run
// other than its start begins from the infinities instead (`first` false);
// parts merged in order with the same comparisons then give the range of
// the whole run (a leading NaN stays, a later NaN never enters).
struct ValueRange {
  bool set = false;
  float lo = HUGE_VALF, hi = -HUGE_VALF;

  void start(bool first, float v0) {
    set = true;
    lo = first ? v0 : HUGE_VALF;
    hi = first ? v0 : -HUGE_VALF;
  }
  void add(const float* v, size_t n, size_t stride) {
    float l = lo, h = hi;
    for (size_t i = 0; i < n; ++i) {
      const float x = v[i * stride];
      if (x < l) l = x;
      if (x > h) h = x;
    }
    lo = l;
    hi = h;
  }
  void merge(const ValueRange& later) {
    if (!later.set) return;
    if (later.lo < lo) lo = later.lo;
    if (later.hi > hi) hi = later.hi;
  }
};

// Reads values i in [b, e) of a run of values of type `t` whose value i
// starts at byte `start + i * step` of `fd`, into dst[i * stride]. Returns
// how many of them, from b on, were read whole. With `range`, also the
// range of the values read (b == 0 being the start of the run).
size_t read_range(int fd, DType t, off_t start, size_t step, size_t b, size_t e, float* dst, size_t stride,
                  std::vector<unsigned char>& scratch, ValueRange* range) {
  const size_t size = dtype_size(t);
  const bool direct = t == DType::FLOAT && stride == 1 && step == 4;
  size_t i = b;
  while (i < e) {
    size_t m = std::min(e - i, std::max<size_t>(1, kPieceValues * size / step));
    const size_t span = (m - 1) * step + size;
    const off_t at = start + static_cast<off_t>(i * step);
    size_t got_bytes = 0;
    bool whole;
    if (direct) {
      whole = pread_full(fd, reinterpret_cast<unsigned char*>(dst + i), span, at, got_bytes);
    } else {
      whole = pread_full(fd, scratch.data(), span, at, got_bytes);
    }
    const size_t got = whole ? m : (got_bytes < size ? 0 : std::min(m, (got_bytes - size) / step + 1));
    if (!direct) convert_values(scratch.data(), got, step, t, dst + i * stride, stride);
    if (range != nullptr && got > 0) {
      size_t from = i;
      if (!range->set) {
        range->start(i == 0, dst[i * stride]);
        if (i == 0) from = 1;
      }
      range->add(dst + from * stride, i + got - from, stride);
    }
    i += got;
    if (got < m) break;
  }
  return i - b;
}

// Bulk read of up to `n` values of type `t`, `step` bytes apart, the first
// at byte `start` of the regular file `fd` of `file_bytes` bytes, into
// dst[0], dst[stride], ... The file is cut into chunks read and converted
// on several threads. Returns the number of whole values read (every
// value present in the file unless a read fails), or -1 when the scratch
// can not be had (the caller then reads serially). With `range`, also the
// range of the values when all `n` were read.
long long read_values_parallel(int fd, long long file_bytes, DType t, long long start, size_t step, size_t n,
                               float* dst, size_t stride, ValueRange* range) {
  const size_t size = dtype_size(t);
  size_t avail = 0;
  if (start >= 0 && file_bytes - start >= static_cast<long long>(size))
    avail = static_cast<size_t>((file_bytes - start - static_cast<long long>(size)) / static_cast<long long>(step)) + 1;
  const size_t count = std::min(n, avail);
  if (count == 0) return 0;
  const unsigned k = parallel_chunks(static_cast<int64_t>(count), kMinChunkValues);
  const bool direct = t == DType::FLOAT && stride == 1 && step == 4;
  const size_t piece = std::max<size_t>(1, kPieceValues * size / step);
  // One piece of raw bytes per chunk, kept from call to call.
  std::vector<std::vector<unsigned char>>& scratch = g_pieces;
  if (scratch.size() < k) {
    try {
      scratch.resize(k);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  if (!direct) {
    const size_t need = (std::min(piece, count) - 1) * step + size;
    for (unsigned c = 0; c < k; ++c)
      if (scratch[c].size() < need && !try_alloc(scratch[c], need)) return -1;
  }
  std::vector<size_t> got(k, 0);
  std::vector<ValueRange> ranges(k);
  parallel_for_chunks(static_cast<int64_t>(count), k, [&](int64_t b, int64_t e, unsigned c) {
    got[c] = read_range(fd, t, static_cast<off_t>(start), step, static_cast<size_t>(b), static_cast<size_t>(e), dst,
                        stride, scratch[c], range != nullptr ? &ranges[c] : nullptr);
  });
  // Values count up to the first chunk that could not be read whole.
  size_t total = 0;
  for (unsigned c = 0; c < k; ++c) {
    total += got[c];
    if (got[c] < static_cast<size_t>(chunk_begin(static_cast<int64_t>(count), k, c + 1) -
                                     chunk_begin(static_cast<int64_t>(count), k, c)))
      break;
  }
  if (range != nullptr && total == n) {
    *range = ranges[0];
    for (unsigned c = 1; c < k; ++c) range->merge(ranges[c]);
  }
  return static_cast<long long>(total);
}

// Size of the regular file behind `f` and the file's current position, or
// false when `f` is not a regular file (or can not be examined).
bool regular_file_at(std::FILE* f, long long& file_bytes, long long& pos) {
  struct stat st;
  const int fd = fileno(f);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t at = ftello(f);
  if (at < 0) return false;
  file_bytes = static_cast<long long>(st.st_size);
  pos = static_cast<long long>(at);
  return true;
}

// The bulk read of a regular file from `start` on, leaving the file just
// after the last value read. -1 when the file is not regular or the bulk
// read is not possible: the caller then reads through the stream.
long long read_file_values(std::FILE* f, DType t, long long start, size_t step, size_t n, float* dst, size_t stride,
                           ValueRange* range = nullptr) {
  long long file_bytes = 0, pos = 0;
  if (!regular_file_at(f, file_bytes, pos)) return -1;
  long long got = read_values_parallel(fileno(f), file_bytes, t, start, step, n, dst, stride, range);
  if (got < 0) return -1;
  const long long end = got > 0
                            ? start + (got - 1) * static_cast<long long>(step) + static_cast<long long>(dtype_size(t))
                            : std::min(start, file_bytes);
  if (fseeko(f, static_cast<off_t>(end), SEEK_SET) != 0) {
    if (range != nullptr) range->set = false;
    return 0;
  }
  return got;
}

// Reads up to `n` contiguous values of type `t` from the current position
// in chunks of `blocksize` values, into dst[0], dst[stride], ... Returns the
// number of whole values read.
size_t read_contiguous_stream(std::FILE* f, DType t, size_t n, float* dst, size_t stride) {
  const size_t size = dtype_size(t);
  const size_t chunk = chunk_values();
  size_t done = 0;
  if (t == DType::FLOAT && stride == 1) {
    while (done < n) {
      size_t want = std::min(chunk, n - done);
      size_t got = std::fread(dst + done, 4, want, f);
      done += got;
      if (got < want) break;
    }
    return done;
  }
  if (!try_alloc(g_bytes, std::min(chunk, n) * size)) return 0;
  while (done < n) {
    size_t want = std::min(chunk, n - done);
    size_t got = std::fread(g_bytes.data(), size, want, f);
    convert_values(g_bytes.data(), got, size, t, dst + done * stride, stride);
    done += got;
    if (got < want) break;
  }
  return done;
}

// Reads up to `n` contiguous values of type `t` from the current position
// into dst[0], dst[stride], ...: in bulk on several threads from a regular
// file, else through the stream. Returns the number of whole values read.
// `range`, when given, is set when the bulk read found the range of all
// `n` values on the way (else it is left unset).
size_t read_contiguous(std::FILE* f, DType t, size_t n, float* dst, size_t stride, ValueRange* range = nullptr) {
  const off_t at = ftello(f);
  if (at >= 0) {
    const long long got = read_file_values(f, t, static_cast<long long>(at), dtype_size(t), n, dst, stride, range);
    if (got >= 0) return static_cast<size_t>(got);
  }
  return read_contiguous_stream(f, t, n, dst, stride);
}

// Reads up to `n` values of type `t` taken every `stride` values, the first
// at byte `skip` of the file, into dst[0], dst[stride_out], ... Whole stride
// windows are read in bulk. Returns the number of values read.
size_t read_strided(std::FILE* f, DType t, long long skip, int stride, size_t n, float* dst, size_t stride_out) {
  if (fseeko(f, static_cast<off_t>(skip), SEEK_SET) != 0) return 0;
  const size_t size = dtype_size(t);
  const size_t step = size * static_cast<size_t>(stride);
  const long long bulk = read_file_values(f, t, skip, step, n, dst, stride_out);
  if (bulk >= 0) return static_cast<size_t>(bulk);
  if (stride == 1) return read_contiguous_stream(f, t, n, dst, stride_out);
  size_t chunk = std::min(chunk_values(), std::max<size_t>(1, kMaxChunkBytes / step));
  size_t done = 0;
  while (done < n) {
    size_t want = std::min(chunk, n - done);
    size_t span = (want - 1) * step + size;
    if (!try_alloc(g_bytes, span)) return done;
    size_t got_bytes = std::fread(g_bytes.data(), 1, span, f);
    size_t got = got_bytes < size ? 0 : std::min(want, (got_bytes - size) / step + 1);
    convert_values(g_bytes.data(), got, step, t, dst + done * stride_out, stride_out);
    done += got;
    if (got < want) break;
    if (done < n && fseeko(f, static_cast<off_t>(step - size), SEEK_CUR) != 0) break;
  }
  return done;
}

// ---- Text numbers of regular files, parsed on several threads ----

// Bytes of text taken into memory at a time (whole lines).
constexpr size_t kTextBlock = size_t(4) << 20;
std::vector<char> g_text;

// Lines of a block of whole lines: [begin, end) without its line ending
// ("\n", and a "\r" before it or at the end of the file).
template <class Line>
void for_lines(const char* begin, const char* end, const Line& line) {
  while (begin != end) {
    const char* nl = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
    const char* stop = nl != nullptr ? nl : end;
    const char* text_end = stop != begin && stop[-1] == '\r' ? stop - 1 : stop;
    if (!line(begin, text_end, nl != nullptr ? nl + 1 : end)) return;
    begin = nl != nullptr ? nl + 1 : end;
  }
}

// Calls token(first, last) for each blank- or tab-separated token of the
// line, while it returns true; false when a call returned false.
template <class Token>
bool for_tokens(const char* p, const char* end, const Token& token) {
  for (;;) {
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end) return true;
    const char* const first = p;
    while (p != end && *p != ' ' && *p != '\t') ++p;
    if (!token(first, p)) return false;
  }
}

// What one chunk of a text block holds and what it found.
struct TextChunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  long long tokens = 0;  // tokens of the chunk's lines
  long lines = 0;        // lines of the chunk
  // Filled by the parse: the line of the first token that is no number,
  // the token, or the line and end of the line that holds the last value
  // wanted.
  bool failed = false, finished = false;
  long line_no = 0;  // 1-based line of the chunk
  std::string_view bad;
  const char* after = nullptr;
};

// The numbers of a text file from its current position on: the tokens of
// every line, of which the first `offset` are passed over and then every
// `stride`-th is taken, into dst[0], dst[stride_out], ... until `want` are
// stored or the file ends; the file is then left after the line of the last
// number taken, and slot.lineno counts the lines consumed. Blocks of whole
// lines are read at once, their tokens counted and then parsed in chunks on
// several threads. Returns 0, 255 after the message of a token that is no
// number, or -1 when the file can not be read this way, with `tokens`
// tokens (and `got` values) taken so far and the file at the line that
// follows them; the caller then goes on line by line.
int scan_text_bulk(Slot& slot, size_t want, int offset, int stride, float* dst, size_t stride_out, size_t& got,
                   long long& tokens) {
  got = 0;
  tokens = 0;
  long long file_bytes = 0, pos = 0;
  if (stride < 1 || !regular_file_at(slot.f.get(), file_bytes, pos)) return -1;
  if (g_text.size() < kTextBlock && !try_alloc(g_text, kTextBlock)) return -1;
  const long long off = std::max(offset, 0);
  const int fd = fileno(slot.f.get());
  while (got < want && pos < file_bytes) {
    const size_t ask = static_cast<size_t>(std::min<long long>(file_bytes - pos, static_cast<long long>(kTextBlock)));
    size_t len = 0;
    pread_full(fd, reinterpret_cast<unsigned char*>(g_text.data()), ask, static_cast<off_t>(pos), len);
    if (len == 0) break;
    const bool at_end = pos + static_cast<long long>(len) >= file_bytes;
    const char* const base = g_text.data();
    // Whole lines only; a line longer than a block goes line by line.
    len = whole_text_units(base, len, at_end, TextUnit::kLines);
    if (len == 0) break;

    // Chunks of whole lines.
    const unsigned k = parallel_chunks(static_cast<int64_t>(len), 1 << 16);
    std::vector<size_t> cut;
    cut_text(base, len, k, TextUnit::kLines, cut);
    std::vector<TextChunk> chunks(k);
    for (unsigned c = 0; c < k; ++c) {
      chunks[c].begin = base + cut[c];
      chunks[c].end = base + cut[c + 1];
    }
    // Tokens per chunk, then the parse of the tokens taken, each chunk from
    // its first token's index on.
    const long long want_ll = static_cast<long long>(want);
    std::vector<int64_t> first_token;
    count_then_parse(
        k, first_token,
        [&](unsigned c) {
          TextChunk& ch = chunks[c];
          for_lines(ch.begin, ch.end, [&](const char* b, const char* e, const char*) {
            ++ch.lines;
            for_tokens(b, e, [&](const char*, const char*) {
              ++ch.tokens;
              return true;
            });
            return true;
          });
          return ch.tokens;
        },
        nullptr,
        [&](unsigned c, int64_t first) {
          TextChunk& ch = chunks[c];
          long long j = tokens + first;
          if (j >= off + want_ll * stride) return;  // past the last value wanted
          long line_no = 0;
          for_lines(ch.begin, ch.end, [&](const char* b, const char* e, const char* next) {
            ++line_no;
            bool go = for_tokens(b, e, [&](const char* tb, const char* te) {
              const long long rel = j++ - off;
              if (rel < 0 || rel % stride != 0) return true;
              const long long idx = rel / stride;
              if (idx >= want_ll) return false;
              double v;
              const std::string_view token(tb, static_cast<size_t>(te - tb));
              if (!whole_real(token, v)) {
                ch.failed = true;
                ch.bad = token;
                return false;
              }
              dst[static_cast<size_t>(idx) * stride_out] = static_cast<float>(v);
              if (idx == want_ll - 1) {
                ch.finished = true;
                return false;
              }
              return true;
            });
            if (!go) {
              ch.line_no = line_no;
              ch.after = next;
            }
            return go;
          });
        });
    // The first chunk that failed or finished ends the scan, in file order.
    for (unsigned c = 0; c < k; ++c) {
      const TextChunk& ch = chunks[c];
      if (ch.failed || ch.finished) {
        slot.lineno += ch.line_no;
        if (ch.failed) {
          filter_log(FILTER_ERR, "%s line %ld: expected a number, found \"%.*s\".\n", slot.path.c_str(), slot.lineno,
                     static_cast<int>(std::min<size_t>(ch.bad.size(), 40)), ch.bad.data());
          return 255;
        }
        got = want;
        const long long end_pos = pos + (ch.after - base);
        if (fseeko(slot.f.get(), static_cast<off_t>(end_pos), SEEK_SET) != 0) return -1;
        return 0;
      }
      slot.lineno += ch.lines;
    }
    tokens += first_token[k];
    got = static_cast<size_t>(std::min<long long>(want_ll, tokens <= off ? 0 : (tokens - off + stride - 1) / stride));
    pos += static_cast<long long>(len);
  }
  if (fseeko(slot.f.get(), static_cast<off_t>(pos), SEEK_SET) != 0) return -1;
  return got < want && pos < file_bytes ? -1 : 0;
}

// Text scanning: passes over `skip` lines, then takes every `stride`-th
// number after the first `offset` numbers, into dst[0], dst[stride_out], ...
// until `want` numbers are stored or the file ends. `got` receives the count
// stored. Returns 0, or 255 after its message (the slot is then closed when
// the file ended while skipping).
int scan_text(Slot& slot, size_t want, int skip, int offset, int stride, float* dst, size_t stride_out, size_t& got) {
  std::string_view line;
  got = 0;
  for (int i = 0; i < skip; ++i) {
    if (!g_lines.next(slot.f.get(), line)) {
      filter_log(FILTER_ERR, "can not open %s.\n", slot.path.c_str());
      filter_log(FILTER_ERR, "(%s ends after %ld lines, before its %d lines to skip)\n", slot.path.c_str(), slot.lineno,
                 skip);
      close_slot(slot);
      return 255;
    }
    ++slot.lineno;
  }
  long long tokens = 0;
  const int bulk = scan_text_bulk(slot, want, offset, stride, dst, stride_out, got, tokens);
  if (bulk >= 0) return bulk;
  // Line by line from where the blocks stopped, `tokens` tokens on.
  const long long off = std::max(offset, 0);
  long long remaining_offset = std::max<long long>(off - tokens, 0);
  int counter = tokens <= off || stride < 1 ? 0 : static_cast<int>((tokens - off) % stride);
  while (got < want && g_lines.next(slot.f.get(), line)) {
    ++slot.lineno;
    // Tokens are separated by blanks and tabs.
    const char* p = line.data();
    const char* const end = p + line.size();
    while (got < want) {
      while (p != end && (*p == ' ' || *p == '\t')) ++p;
      if (p == end) break;
      const char* const first = p;
      while (p != end && *p != ' ' && *p != '\t') ++p;
      const std::string_view token(first, static_cast<size_t>(p - first));
      if (remaining_offset > 0) {
        --remaining_offset;
        continue;
      }
      if (counter == 0) {
        double v;
        if (!whole_real(token, v)) {
          filter_log(FILTER_ERR, "%s line %ld: expected a number, found \"%.*s\".\n", slot.path.c_str(), slot.lineno,
                     static_cast<int>(std::min<size_t>(token.size(), 40)), token.data());
          return 255;
        }
        dst[got * stride_out] = static_cast<float>(v);
        ++got;
      }
      if (++counter == stride) counter = 0;
    }
  }
  return 0;
}

// Node counts along the three axes of the grid (1 along k in 2-D).
std::array<int, 3> grid_dims() { return {Fparam.dim1, Fparam.dim2, Fparam.ndim == 3 ? Fparam.dim3 : 1}; }

// m_coords must hold the grid; the driver allocates it, but a reader never
// writes past it.
int check_coords() {
  std::array<int, 3> d = grid_dims();
  long long n = static_cast<long long>(d[0]) * d[1] * d[2];
  if (d[0] < 1 || d[1] < 1 || d[2] < 1 || n != m_nnodes) {
    filter_log(FILTER_ERR, "grid of %d x %d x %d nodes does not match the node count %d.\n", d[0], d[1], d[2],
               m_nnodes);
    return 255;
  }
  if (m_coords.size() < static_cast<size_t>(m_nnodes) * 3 &&
      !alloc_array(m_coords, static_cast<size_t>(m_nnodes) * 3, "m_coords"))
    return 255;
  return 0;
}

// Smallest and largest coordinates of the first `nodes` nodes into m_min
// and m_max. Each chunk starts from the widest box and the chunks' boxes
// are merged in chunk order with the same comparisons, which gives what
// one pass over all nodes gives (a NaN never enters the box).
void bounding_box(size_t nodes) {
  g_boxed = nodes;
  const unsigned k = parallel_chunks(static_cast<int64_t>(nodes), kMinChunkValues);
  std::vector<std::array<float, 6>> box(k);
  const float* coords = m_coords.data();
  parallel_for_chunks(static_cast<int64_t>(nodes), k, [&](int64_t b, int64_t e, unsigned c) {
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    const float* p = coords + 3 * b;
    for (int64_t n = b; n < e; ++n, p += 3) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    box[c] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  });
  for (int a = 0; a < 3; ++a) {
    m_min[a] = FLT_MAX;
    m_max[a] = -FLT_MAX;
  }
  for (unsigned c = 0; c < k; ++c) {
    for (int a = 0; a < 3; ++a) {
      m_min[a] = std::min(m_min[a], box[c][static_cast<size_t>(a)]);
      m_max[a] = std::max(m_max[a], box[c][static_cast<size_t>(a) + 3]);
    }
  }
  if (nodes == 0)
    for (int c = 0; c < 3; ++c) m_min[c] = m_max[c] = 0.f;
  log_bounding_box("  ");
}

// Calls row(j, k, out, nodes) for every row of nodes (i = 0, 1, ...) of a
// grid of d[0] x d[1] x d[2] nodes, `out` pointing at the row's first node
// in m_coords and `nodes` the row's nodes among the first `max_nodes`.
// Rows are shared out to several threads; each node is written by exactly
// one of them.
template <class Row>
void for_grid_rows(const std::array<int, 3>& d, size_t max_nodes, const Row& row) {
  const int64_t rows = static_cast<int64_t>(d[1]) * d[2];
  const int64_t per = std::max(d[0], 1);
  const unsigned k = parallel_chunks(rows, std::max<int64_t>(1, kMinChunkValues / per));
  float* coords = m_coords.data();
  parallel_for_chunks(rows, k, [&](int64_t b, int64_t e, unsigned) {
    for (int64_t r = b; r < e; ++r) {
      const int64_t first = r * d[0];
      if (first >= static_cast<int64_t>(max_nodes)) break;
      const int nodes = static_cast<int>(std::min<int64_t>(d[0], static_cast<int64_t>(max_nodes) - first));
      row(static_cast<int>(r % d[1]), static_cast<int>(r / d[1]), coords + 3 * first, nodes);
    }
  });
}

// Node numbers 1, 2, ... of the first `nodes` nodes into m_ids.
void number_nodes(size_t nodes) {
  int* ids = m_ids.data();
  parallel_for_chunks(static_cast<int64_t>(nodes), parallel_chunks(static_cast<int64_t>(nodes), kMinChunkValues),
                      [ids](int64_t b, int64_t e, unsigned) {
                        for (int64_t n = b; n < e; ++n) ids[n] = static_cast<int>(n) + 1;
                      });
}

int compute_uniform() {
  if (check_coords() != 0) return 255;
  PARAM& p = Fparam;
  bool all_zero = true;
  for (int c = 0; c < 3; ++c)
    if (p.min_ext[c] != 0.f || p.max_ext[c] != 0.f) all_zero = false;
  if (all_zero) {
    p.min_ext = {0.f, 0.f, 0.f};
    p.max_ext = {static_cast<float>(p.dim1 - 1), static_cast<float>(p.dim2 - 1), static_cast<float>(p.dim3 - 1)};
  }
  std::array<int, 3> d = grid_dims();
  float spacing[3];
  for (int c = 0; c < 3; ++c) {
    // One node along an axis: it sits at min_ext.
    spacing[c] = d[c] > 1 ? (p.max_ext[c] - p.min_ext[c]) / static_cast<float>(d[c] - 1) : 0.f;
  }
  const bool flat = p.ndim == 2;
  for_grid_rows(d, static_cast<size_t>(m_nnodes), [&](int j, int k, float* out, int nodes) {
    const float z = flat ? 0.f : spacing[2] * static_cast<float>(k) + p.min_ext[2];
    const float y = spacing[1] * static_cast<float>(j) + p.min_ext[1];
    for (int i = 0; i < nodes; ++i) {
      *out++ = spacing[0] * static_cast<float>(i) + p.min_ext[0];
      *out++ = y;
      *out++ = z;
    }
  });
  return 0;
}

// Interleaved x, y, z float triples in node order, read straight into
// m_coords.
int read_interleaved(const STEP_FILE& e) {
  Slot& slot = g_coord_slots[0];
  if (!open_slot(slot, input_path(e.fname))) return 255;
  const size_t want = static_cast<size_t>(m_nnodes) * 3;
  size_t got = read_contiguous(slot.f.get(), DType::FLOAT, want, m_coords.data(), 1);
  if (got != want) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(want));
    filter_log(FILTER_ERR, "(coordinate file %s ends after %zu of its %zu floats)\n", slot.path.c_str(), got, want);
    close_slot(slot);
    return 255;
  }
  return close_slot(slot) ? 0 : 255;
}

bool interleaved_layout(const std::vector<STEP_FILE>& c) {
  if (Fparam.nspace != 3 || c.size() < 3 || Fparam.data != "float") return false;
  for (int e = 0; e < 3; ++e) {
    if (c[e].fname != c[0].fname || !contains(c[e].ftype, "binary") || c[e].stride != 3 || c[e].skip != 4 * e)
      return false;
  }
  return true;
}

}  // namespace

void fill_index_coords() {
  const std::array<int, 3> d = {Fparam.dim1, Fparam.dim2, Fparam.dim3};
  if (d[0] < 1 || d[1] < 1 || d[2] < 1 || m_nnodes < 1) return;
  const size_t nodes = std::min(static_cast<size_t>(m_nnodes), m_coords.size() / 3);
  for_grid_rows(d, nodes, [](int j, int k, float* out, int n) {
    const float y = static_cast<float>(j), z = static_cast<float>(k);
    for (int i = 0; i < n; ++i) {
      *out++ = static_cast<float>(i);
      *out++ = y;
      *out++ = z;
    }
  });
}

int read_struct_grid() {
  g_kept = KeptGrid();
  g_grid_noted = false;
  GridSource source = GridSource::NONE;
  int result;
  if (contains(Fparam.field, "uniform")) {
    result = compute_uniform();
    source = GridSource::COMPUTED;
  } else {
    filter_log(FILTER_LOG, "|||| read geom data start.\n");
    if (Fparam.input_format == 5) {
      result = vtk_structured_coords();
    } else if (Fparam.input_format == 4) {
      result = plot3d_block_coords();
    } else if (!Fparam.coordfile[0].empty()) {
      result = read_coord_files();
      source = GridSource::COORDINATE_FILES;
    } else {
      result = read_geom_file();
      source = GridSource::GEOMETRY_FILE;
    }
    filter_log(FILTER_LOG, "|||| read geom data end.\n");
    if (result != 0) filter_log(FILTER_ERR, "filter_binary error.\n");
  }
  if (result == 0 && Fparam.input_format == 0 && source != GridSource::NONE && !g_grid_noted) {
    g_kept.source = source;
    g_kept.data = m_coords.data();
    g_kept.size = m_coords.size();
    g_kept.boxed = g_boxed;
  }
  return result;
}

int read_struct_grid_again() {
  const KeptGrid kept = g_kept;
  if (kept.source == GridSource::NONE || kept.data != m_coords.data() || kept.size != m_coords.size() ||
      Fparam.input_format != 0)
    return read_struct_grid();
  // The same coordinates again: only what the read does besides filling
  // them is repeated (node numbers, the bounding box and its records).
  if (kept.source == GridSource::COMPUTED) return 0;
  filter_log(FILTER_LOG, "|||| read geom data start.\n");
  if (kept.source == GridSource::GEOMETRY_FILE && m_ids.size() >= static_cast<size_t>(m_nnodes))
    number_nodes(static_cast<size_t>(m_nnodes));
  bounding_box(kept.boxed);
  filter_log(FILTER_LOG, "|||| read geom data end.\n");
  return 0;
}

int read_geom_file() {
  if (check_coords() != 0) return 255;
  Slot& slot = g_coord_slots[0];
  if (!open_slot(slot, input_path(Fparam.geom_file))) return 255;
  const size_t nodes = static_cast<size_t>(m_nnodes);

  // Nine records before the grid sizes: six 80-byte texts, an int, two
  // more texts; the third text is the title.
  unsigned char head[656];
  if (std::fread(head, 1, sizeof head, slot.f.get()) != sizeof head) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", 0, m_nnodes);
    filter_log(FILTER_ERR, "(geometry file %s is shorter than its 656-byte header)\n", slot.path.c_str());
    close_slot(slot);
    return 255;
  }
  std::memset(m_title, 0, sizeof m_title);
  const char* title = reinterpret_cast<const char*>(head + 160);
  std::memcpy(m_title, title, strnlen(title, sizeof m_title));
  int32_t ijk[3];
  std::memcpy(ijk, head + 644, sizeof ijk);

  for (int c = 0; c < 3; ++c) {
    size_t got = read_contiguous(slot.f.get(), DType::FLOAT, nodes, m_coords.data() + c, 3);
    if (got != nodes) {
      filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), m_nnodes);
      filter_log(FILTER_ERR, "(geometry file %s ends in its %c coordinates)\n", slot.path.c_str(), "xyz"[c]);
      close_slot(slot);
      return 255;
    }
  }
  if (m_ids.size() >= nodes) number_nodes(nodes);

  long long boxed = static_cast<long long>(ijk[0]) * ijk[1] * ijk[2];
  bounding_box(static_cast<size_t>(std::clamp<long long>(boxed, 0, m_nnodes)));
  return close_slot(slot) ? 0 : 255;
}

int read_coord_files() {
  if (check_coords() != 0) return 255;
  const PARAM& p = Fparam;
  if (p.stepf.empty() || p.stepf[0].coord.size() < static_cast<size_t>(p.nspace)) {
    filter_log(FILTER_ERR, "the field file names no coordinate files for its %d axes.\n", p.nspace);
    return 255;
  }
  const std::vector<STEP_FILE>& entries = p.stepf[0].coord;
  const size_t nodes = static_cast<size_t>(m_nnodes);
  const std::array<int, 3> d = grid_dims();

  if (interleaved_layout(entries)) {
    if (read_interleaved(entries[0]) != 0) return 255;
  } else {
    const bool irregular = contains(p.field, "irregular");
    if (!try_alloc(g_coord_buffer, nodes)) {
      filter_log(FILTER_ERR, "can not allocate memory(coord) %s.\n", input_path(p.in_dir, entries[0].fname).c_str());
      return 255;
    }
    for (int e = 0; e < p.nspace; ++e) {
      const STEP_FILE& en = entries[static_cast<size_t>(e)];
      Slot& slot = g_coord_slots[static_cast<size_t>(e)];
      if (!open_slot(slot, input_path(p.in_dir, en.fname))) return 255;
      const size_t want = irregular ? nodes : static_cast<size_t>(d[e]);
      // Binary coordinates of an irregular grid go straight to their
      // place in m_coords; the others pass through one axis buffer.
      bool placed = false;
      size_t got = 0;
      if (contains(en.ftype, "ascii")) {
        std::fill(g_coord_buffer.begin(), g_coord_buffer.begin() + static_cast<long>(want), 0.f);
        if (scan_text(slot, want, en.skip, en.offset, en.stride, g_coord_buffer.data(), 1, got) != 0) return 255;
        if (got < want) {
          filter_log(FILTER_LOG, "coordinate file %s ends after %zu of %zu values; the rest are 0.\n",
                     slot.path.c_str(), got, want);
          g_grid_noted = true;
        }
      } else {
        DType t = coord_dtype(p.data);
        if (t == DType::NONE) {
          filter_log(FILTER_ERR,
                     "coordinate file %s: data type \"%s\" is not one of byte, short, int, float, double.\n",
                     slot.path.c_str(), p.data.c_str());
          close_slot(slot);
          return 255;
        }
        placed = irregular;
        if (placed)
          got = read_strided(slot.f.get(), t, en.skip, en.stride, want, m_coords.data() + e, 3);
        else
          got = read_strided(slot.f.get(), t, en.skip, en.stride, want, g_coord_buffer.data(), 1);
        if (got != want) {
          filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(want));
          filter_log(FILTER_ERR, "(coordinate file %s ends after %zu of its %zu values)\n", slot.path.c_str(), got,
                     want);
          close_slot(slot);
          return 255;
        }
      }
      if (!close_slot(slot)) return 255;
      if (placed) continue;

      const float* v = g_coord_buffer.data();
      for_grid_rows(d, nodes, [&](int j, int k, float* out, int n) {
        if (irregular) {
          const float* row = v + (out - m_coords.data()) / 3;
          for (int i = 0; i < n; ++i) out[3 * i + e] = row[i];
        } else {
          for (int i = 0; i < n; ++i) out[3 * i + e] = v[e == 0 ? i : e == 1 ? j : k];
        }
      });
    }
    // Axes no file provides are 0 (the grid may hold index coordinates
    // from an earlier placement).
    if (p.nspace < 3) {
      for_grid_rows(d, nodes, [&](int, int, float* out, int n) {
        for (int i = 0; i < n; ++i)
          for (int e = p.nspace; e < 3; ++e) out[3 * i + e] = 0.f;
      });
    }
  }
  bounding_box(nodes);
  return 0;
}

int read_variables_per_step(int step) {
  if (!Fparam.in_prefix.empty()) return read_step_value_file(step);
  return read_stepf_values(step - Fparam.start_step);
}

namespace {

// m_values and the range arrays must hold step index `s`.
int check_value_arrays(int s) {
  size_t kinds = static_cast<size_t>(std::max(m_nkinds, 0));
  if (s < 0 || m_values.size() < static_cast<size_t>(m_nnodes) * kinds ||
      m_value_min.size() < (static_cast<size_t>(s) + 1) * kinds ||
      m_value_max.size() < (static_cast<size_t>(s) + 1) * kinds) {
    filter_log(FILTER_ERR, "value arrays are not set up for step index %d.\n", s);
    return 255;
  }
  return 0;
}

// Range of n values at v[0], v[stride], ... into entry `at` of the range
// arrays; chunks on several threads, merged in chunk order.
void value_range(const float* v, size_t n, size_t stride, size_t at) {
  if (n == 0) return;
  const unsigned k = parallel_chunks(static_cast<int64_t>(n), kMinChunkValues);
  std::vector<ValueRange> ranges(k);
  parallel_for_chunks(static_cast<int64_t>(n), k, [&](int64_t b, int64_t e, unsigned c) {
    const size_t from = static_cast<size_t>(b), to = static_cast<size_t>(e);
    ranges[c].start(c == 0, v[0]);
    const size_t first = c == 0 ? 1 : from;
    ranges[c].add(v + first * stride, to - first, stride);
  });
  ValueRange r = ranges[0];
  for (unsigned c = 1; c < k; ++c) r.merge(ranges[c]);
  m_value_min[at] = r.lo;
  m_value_max[at] = r.hi;
}

// The range found while reading, else one pass over the values.
void store_range(const ValueRange& found, const float* v, size_t n, size_t stride, size_t at) {
  if (!found.set) {
    value_range(v, n, stride, at);
    return;
  }
  m_value_min[at] = found.lo;
  m_value_max[at] = found.hi;
}

}  // namespace

int read_step_value_file(int step) {
  const PARAM& p = Fparam;
  m_step_str = format_step(step);
  Slot slot;
  if (!open_slot(slot, step_file_name(step))) return 255;
  const int s = step - p.start_step;
  if (m_nkinds != 1) {
    filter_log(FILTER_ERR, "%s holds one value component, but the grid has %d.\n", slot.path.c_str(), m_nkinds);
    return 255;
  }
  if (check_value_arrays(s) != 0) return 255;
  const size_t nodes = static_cast<size_t>(m_nnodes);

  // Two 80-byte texts, an int, another 80-byte text, then the values.
  unsigned char head[244];
  size_t got = 0;
  ValueRange found;
  if (std::fread(head, 1, sizeof head, slot.f.get()) == sizeof head)
    got = read_contiguous(slot.f.get(), DType::FLOAT, nodes, m_values.data(), 1, &found);
  if (got != nodes) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), m_nnodes);
    filter_log(FILTER_ERR, "(value file %s ends early)\n", slot.path.c_str());
    return 255;
  }
  store_range(found, m_values.data(), nodes, 1, static_cast<size_t>(s));
  return close_slot(slot) ? 0 : 255;
}

int read_stepf_values(int s) {
  const PARAM& p = Fparam;
  if (s < 0 || static_cast<size_t>(s) >= p.stepf.size()) {
    filter_log(FILTER_ERR, "step index %d has no entry in the field file's step table (%zu entries).\n", s,
               p.stepf.size());
    return 255;
  }
  if (check_value_arrays(s) != 0) return 255;
  const STEPF& sf = p.stepf[static_cast<size_t>(s)];
  const size_t kinds = static_cast<size_t>(std::max(m_nkinds, 0));
  const size_t nodes = static_cast<size_t>(m_nnodes);
  if (sf.value.size() < kinds) {
    filter_log(FILTER_ERR, "step index %d of the field file has %zu value files for %zu components.\n", s,
               sf.value.size(), kinds);
    return 255;
  }
  if (g_value_slots.size() < kinds) g_value_slots.resize(kinds);

  for (size_t t = 0; t < kinds; ++t) {
    const STEP_FILE& e = sf.value[t];
    Slot& slot = g_value_slots[t];
    if (!slot.f) {
      std::string path = input_path(p.in_dir, e.fname);
      if (e.fname.empty()) {
        filter_log(FILTER_ERR, "can not open %s.\n", path.c_str());
        filter_log(FILTER_ERR, "(the field file names no file for value %zu of step index %d)\n", t + 1, s);
        return 255;
      }
      if (!open_slot(slot, path)) return 255;
    }
    float* dst = m_values.data() + t;
    ValueRange found;
    if (contains(e.ftype, "ascii")) {
      size_t got = 0;
      if (scan_text(slot, nodes, e.skip, e.offset, e.stride, dst, kinds, got) != 0) return 255;
      if (got < nodes) {
        // A text file that ends early: the missing values are 0.
        for (size_t n = got; n < nodes; ++n) dst[n * kinds] = 0.f;
        filter_log(FILTER_LOG, "value file %s ends after %zu of %zu values; the rest are 0.\n", slot.path.c_str(), got,
                   nodes);
      }
    } else {
      DType t_data = value_dtype(p.data);
      size_t got = 0;
      if (t_data != DType::NONE && fseeko(slot.f.get(), static_cast<off_t>(e.skip), SEEK_CUR) == 0)
        got = read_contiguous(slot.f.get(), t_data, nodes, dst, kinds, &found);
      if (got != nodes) {
        filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), m_nnodes);
        if (t_data == DType::NONE)
          filter_log(FILTER_ERR,
                     "(value file %s: data type \"%s\" is not one of byte, short, integer, float, double)\n",
                     slot.path.c_str(), p.data.c_str());
        else
          filter_log(FILTER_ERR, "(value file %s ends early)\n", slot.path.c_str());
        close_slot(slot);
        return 255;
      }
    }
    store_range(found, dst, nodes, kinds, static_cast<size_t>(s) * kinds + t);
    if (e.close == 1 && !close_slot(slot)) return 255;
  }
  return 0;
}

void create_coord_file_slots() {
  g_kept = KeptGrid();
  for (Slot& slot : g_coord_slots) close_slot(slot);
}

void create_value_file_slots(int n) {
  close_value_file_slots();
  g_value_slots.clear();
  g_value_slots.resize(static_cast<size_t>(std::max(n, 0)));
}

void close_value_file_slots() {
  for (Slot& slot : g_value_slots) close_slot(slot);
}
