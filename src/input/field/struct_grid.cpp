// Read engines of the structured grid readers (see struct_grid_engine.h).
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
#include "input/field/struct_grid_engine.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "parallel/text_chunks.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"

using field_io::LineReader;
using field_io::whole_real;

namespace grid_engine {

// ---- Data types of binary files ----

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

std::array<Slot, 3> g_coord_slots;
std::vector<Slot> g_value_slots;
LineReader g_lines;
std::vector<float> g_coord_buffer;   // one component of coordinates
std::vector<unsigned char> g_bytes;  // one chunk of raw binary data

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

std::vector<std::vector<unsigned char>> g_pieces;  // raw bytes of the chunks of a bulk read

// Reads `bytes` bytes at offset `at` of `fd` into `buf`; false on an error
// or the end of the file. `done` receives the bytes read.
bool pread_full(int fd, unsigned char* buf, size_t bytes, off_t at, size_t& done) {
  done = read_fully_at(fd, buf, bytes, at);
  return done == bytes;
}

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
size_t read_contiguous(std::FILE* f, DType t, size_t n, float* dst, size_t stride, ValueRange* range) {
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

// The record of a token of line slot.lineno that is not a number.
void not_a_number(const Slot& slot, std::string_view token) {
  if (std::memchr(token.data(), '\0', token.size()))
    log_nul_line(slot.path, slot.lineno);
  else
    filter_log(FILTER_ERR, "%s line %ld: expected a number, found \"%.*s\".\n", slot.path.c_str(), slot.lineno,
               static_cast<int>(std::min<size_t>(token.size(), 40)), token.data());
}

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
          not_a_number(slot, ch.bad);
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
          not_a_number(slot, token);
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

}  // namespace grid_engine
