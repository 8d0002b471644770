#include "input/plot3d/filter_io_file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "frame/filter_log.h"
#include "frame/input_file.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "parallel/text_chunks.h"
#include "state/mesh_state.h"

// Rows are picked by the numeric value of PLOT3D_TYPE_CODE, so their order must match that enum.
// Only "long" has different sizes: 8 bytes in the file, 4 in memory.
const PLOT3D_TYPE plot3d_types[4] = {
    {"int", 4, 4, "%d"},
    {"long", 8, 4, "%ld"},
    {"float", 4, 4, "%f"},
    {"double", 8, 8, "%lf"},
};

namespace {

constexpr const char* kReaderUnit = "filter_io_plot3d\\filter_io_file_reader";
constexpr size_t kTextBuffer = size_t(1) << 20;

bool is_space(char c) { return ends_text_unit(c, TextUnit::kTokens); }

// Text files count as unframed whatever use_bytecount says, which turns fblock_open and
// fblock_close into no-ops for them.
bool framed(const FILE_READER& r) { return r.read_mode != 0 && r.use_bytecount != 0; }

// Moves the unscanned rest of the text buffer to its front and appends the
// next bytes of the file; false at the end of the file.
bool text_refill(FILE_READER& r) {
  // The buffer is allocated on the first refill, so a reader of binary files never pays for it.
  if (r.text_buf.size() != kTextBuffer) r.text_buf.assign(kTextBuffer, 0);
  // text_start grows by exactly the bytes dropped from the front, which keeps text_start +
  // text_pos, the logical position, unchanged by the move.
  if (r.text_pos > 0) {
    std::memmove(r.text_buf.data(), r.text_buf.data() + r.text_pos, r.text_len - r.text_pos);
    r.text_len -= r.text_pos;
    r.text_start += static_cast<int64_t>(r.text_pos);
    r.text_pos = 0;
  }
  // A full buffer also gives false but leaves text_eof clear; next_token relies on that difference
  // to tell a cut token from the end of the file.
  if (r.text_len == r.text_buf.size() || r.text_eof) return false;
  size_t n = std::fread(r.text_buf.data() + r.text_len, 1, r.text_buf.size() - r.text_len, r.file);
  r.text_len += n;
  if (n == 0) {
    r.text_eof = true;
    return false;
  }
  return true;
}

// The next blank-separated token; false at the end of the file. A token
// longer than the buffer comes back cut (it then fails to convert).
bool next_token(FILE_READER& r, std::string_view& token, int64_t& at) {
  // Each pass either returns a token, finds the end, or refills and scans again from the same
  // text_pos. The returned view points into text_buf, so it holds only until the next refill or
  // close.
  for (;;) {
    // Fetched again on each pass because the first refill allocates the buffer.
    const char* b = r.text_buf.data();
    while (r.text_pos < r.text_len && is_space(b[r.text_pos])) ++r.text_pos;
    if (r.text_pos < r.text_len) {
      size_t e = r.text_pos;
      while (e < r.text_len && !is_space(b[e])) ++e;
      // A token touching the end of the buffered text may go on in the file. With "12" buffered
      // and "34 " still to come, returning now would give 12; the refill makes it 1234. It is
      // accepted as it stands only at the end of the file or when it fills the whole buffer.
      if (e < r.text_len || r.text_eof || (r.text_pos == 0 && r.text_len == r.text_buf.size())) {
        token = std::string_view(b + r.text_pos, e - r.text_pos);
        at = r.text_start + static_cast<int64_t>(r.text_pos);
        r.text_pos = e;
        return true;
      }
    } else if (r.text_eof) {
      return false;
    }
    // A last token without a trailing blank is still pending when the refill meets the end of the
    // file; the loop then runs once more and returns it.
    if (!text_refill(r) && r.text_eof && r.text_pos >= r.text_len) return false;
  }
}

// Converts a whole token to a value of `type` stored in its memory size.
// Reals may carry a Fortran exponent letter D.
bool convert_token(std::string_view token, void* destination, PLOT3D_TYPE_CODE type) {
  const char* b = token.data();
  const char* e = b + token.size();
  // std::from_chars does not accept a leading plus sign, so it is skipped here.
  if (b < e && *b == '+') ++b;
  switch (type) {
    case PLOT3D_TYPE_CODE::INT32: {
      int32_t v = 0;
      auto res = std::from_chars(b, e, v);
      // The whole token must be used: for "3.5" the conversion stops at the point, ptr differs
      // from e, and the token is refused as an integer.
      if (res.ec != std::errc() || res.ptr != e) return false;
      std::memcpy(destination, &v, 4);
      return true;
    }
    case PLOT3D_TYPE_CODE::LONG: {
      int64_t v = 0;
      auto res = std::from_chars(b, e, v);
      // Parsed in 64 bits but stored in 32, so 3000000000 converts and is then refused instead of
      // wrapping to a negative count.
      if (res.ec != std::errc() || res.ptr != e || v < INT32_MIN || v > INT32_MAX) return false;
      int32_t n = static_cast<int32_t>(v);
      std::memcpy(destination, &n, 4);
      return true;
    }
    case PLOT3D_TYPE_CODE::FLOAT:
    case PLOT3D_TYPE_CODE::DOUBLE: {
      char local[128];
      // from_chars knows only e or E as the exponent letter, so "1.5D+03" is rewritten as
      // "1.5e+03" in a local copy. The token itself lies in a shared text buffer and is left
      // unchanged. Such a token of 128 characters or more is refused.
      if (std::find_if(b, e, [](char c) { return c == 'D' || c == 'd'; }) != e) {
        size_t n = static_cast<size_t>(e - b);
        if (n >= sizeof local) return false;
        for (size_t i = 0; i < n; ++i) local[i] = (b[i] == 'D' || b[i] == 'd') ? 'e' : b[i];
        b = local;
        e = local + n;
      }
      if (type == PLOT3D_TYPE_CODE::FLOAT) {
        float v = 0;
        auto res = std::from_chars(b, e, v);
        if (res.ec != std::errc() || res.ptr != e || b == e) return false;
        std::memcpy(destination, &v, 4);
      } else {
        double v = 0;
        auto res = std::from_chars(b, e, v);
        if (res.ec != std::errc() || res.ptr != e || b == e) return false;
        std::memcpy(destination, &v, 8);
      }
      return true;
    }
  }
  return false;
}

// Large binary blocks: positioned reads over chunks on several threads,
// each filling (and first touching) its own part of the destination. false,
// with the file where it was, for a small block, a block that reaches past
// the end of the file, or a failed read: the caller then reads it in one
// piece, which reports what is missing.
bool parallel_read(FILE_READER& r, void* destination, size_t size, int64_t count) {
  constexpr int64_t kMinBytes = int64_t(1) << 22;
  constexpr int64_t kChunkBytes = int64_t(1) << 20;
  if (size == 0 || count > INT64_MAX / static_cast<int64_t>(size)) return false;
  const int64_t bytes = count * static_cast<int64_t>(size);
  if (bytes < kMinBytes) return false;
  const int64_t start = static_cast<int64_t>(ftello(r.file));
  if (start < 0 || r.file_length - start < bytes) return false;
  const unsigned k = parallel_chunks(count, kChunkBytes / static_cast<int64_t>(size));
  if (k < 2) return false;
  const int fd = fileno(r.file);
  std::vector<char> ok(k, 0);
  parallel_for_chunks(count, k, [&](int64_t begin, int64_t end, unsigned c) {
    char* part = static_cast<char*>(destination) + begin * static_cast<int64_t>(size);
    const size_t bytes = static_cast<size_t>((end - begin) * static_cast<int64_t>(size));
    if (read_fully_at(fd, part, bytes, start + begin * static_cast<int64_t>(size)) != bytes) return;
    if (r.swap) swap_bytes(part, size, end - begin);
    ok[c] = 1;
  });
  const bool all = std::find(ok.begin(), ok.end(), 0) == ok.end();
  if (fseeko(r.file, static_cast<off_t>(all ? start + bytes : start), SEEK_SET) != 0) return false;
  return all;
}

// Large text blocks: the text is taken window by window (read from the
// file at the reader's position); each window is cut at blanks into parts
// whose tokens threads count and then convert into a scratch array, which
// goes to the destination once every token of the window has converted
// (with a null `out` the tokens are only passed over). Returns the number
// of values stored or passed over, with the reader just after the last
// token used. It stops early (the caller goes on token by token from there,
// which reports any fault as it always does) at a window with a token that
// does not convert, a token longer than kLongToken bytes, or the end of the
// file.
constexpr int64_t kWindow = int64_t(1) << 22;
// A token of this length or more ends the threaded path and is left to next_token.
constexpr size_t kLongToken = 4096;

int64_t parallel_text_values(FILE_READER& r, char* out, PLOT3D_TYPE_CODE type, size_t stride, int64_t count) {
  const size_t mem = static_cast<size_t>(plot3d_type(type).mem_size);
  if (count < (int64_t(1) << 16) || parallel_workers() < 2) return 0;
  std::vector<char> window;
  std::vector<char> scratch;
  if (!try_alloc(window, static_cast<size_t>(kWindow))) return 0;
  const int fd = fileno(r.file);
  int64_t done = 0;
  while (done < count) {
    const int64_t at = reader_tell(r);
    // Fill the window from the file.
    bool error = false;
    const size_t len = read_fully_at(fd, window.data(), window.size(), at, 0, &error);
    if (error) return done;
    const bool eof = len < window.size();
    // Only whole tokens: end the window at its last blank unless the file
    // ends there.
    const size_t end = whole_text_units(window.data(), len, eof, TextUnit::kTokens);
    if (!eof && end == 0) return done;
    const char* w = window.data();
    const unsigned k = parallel_chunks(static_cast<int64_t>(end), int64_t(1) << 16);
    std::vector<size_t> cut;
    cut_text(w, end, k, TextUnit::kTokens, cut);
    // Tokens per part; a part that holds an overlong token, a window without
    // tokens or no memory for the values stops the window.
    std::vector<int64_t> first;
    std::vector<char> long_token(k, 0);
    std::vector<char> failed(k, 0);
    std::vector<size_t> stop(k, 0);  // byte after the last token a part used
    int64_t take = 0;
    const bool parsed = count_then_parse(
        k, first,
        [&](unsigned c) {
          int64_t n = 0;
          size_t p = cut[c];
          while (p < cut[c + 1]) {
            while (p < cut[c + 1] && is_space(w[p])) ++p;
            if (p == cut[c + 1]) break;
            const size_t t = p;
            while (p < cut[c + 1] && !is_space(w[p])) ++p;
            if (p - t >= kLongToken) long_token[c] = 1;
            ++n;
          }
          return n;
        },
        [&](const std::vector<int64_t>& firsts) {
          for (unsigned c = 0; c < k; ++c)
            if (long_token[c]) return false;
          if (firsts[k] == 0) return false;
          take = std::min(firsts[k], count - done);
          return !out || try_alloc(scratch, static_cast<size_t>(take) * mem);
        },
        [&](unsigned c, int64_t i) {
          size_t p = cut[c];
          while (p < cut[c + 1] && i < take) {
            while (p < cut[c + 1] && is_space(w[p])) ++p;
            if (p == cut[c + 1]) break;
            const size_t t = p;
            while (p < cut[c + 1] && !is_space(w[p])) ++p;
            if (out &&
                !convert_token(std::string_view(w + t, p - t), scratch.data() + static_cast<size_t>(i) * mem, type)) {
              failed[c] = 1;
              return;
            }
            ++i;
          }
          stop[c] = p;
        });
    if (!parsed) return done;
    for (unsigned c = 0; c < k; ++c)
      if (failed[c]) return done;
    // The window's values go to the destination in one go.
    if (out) {
      const char* src = scratch.data();
      char* dst = out + static_cast<size_t>(done) * stride;
      parallel_for_chunks(take, parallel_chunks(take, int64_t(1) << 16), [&](int64_t begin, int64_t e, unsigned) {
        for (int64_t i = begin; i < e; ++i)
          std::memcpy(dst + static_cast<size_t>(i) * stride, src + static_cast<size_t>(i) * mem, mem);
      });
    }
    // The reader goes on after the last token used.
    size_t used_end = end;
    for (unsigned c = 0; c < k; ++c)
      if (first[c] < take && take <= first[c + 1]) {
        used_end = stop[c];
        break;
      }
    done += take;
    if (reader_seek(r, at + static_cast<int64_t>(used_end)) != 0) return done;
    if (eof && done < count) return done;
  }
  return done;
}

}  // namespace

int reader_open(FILE_READER& r, const std::string& path, const PLOT3D_FILE_CONFIG& config) {
  reader_close(r);
  r.path = path;
  r.read_mode = config.read_mode;
  r.swap = config.mode_endian != 0 ? 1 : 0;
  r.fblock_end = 0;
  r.use_bytecount = config.mode_usebytecount;
  r.precision = config.mode_precision;
  r.text_pos = r.text_len = 0;
  r.text_start = 0;
  r.text_eof = false;
  r.file = input_fopen(path, r.read_mode ? "rb" : "r");
  if (!r.file) return 255;
  struct stat st {};
  if (fstat(fileno(r.file), &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    std::fclose(r.file);
    r.file = nullptr;
    errno = dir ? EISDIR : 0;  // not a plain file: no system reason beyond a folder's
    return 255;
  }
  r.file_length = static_cast<int64_t>(st.st_size);
  return 0;
}

// May be called repeatedly, as the null file pointer makes a second call harmless; READER_GUARD
// can therefore follow an explicit close.
void reader_close(FILE_READER& r) {
  if (r.file) std::fclose(r.file);
  r.file = nullptr;
  r.fblock_end = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<char>().swap(r.text_buf);
  r.text_pos = r.text_len = 0;
}

int64_t reader_tell(const FILE_READER& r) {
  // In text mode the stream is ahead by the buffered text, so ftello would overstate the position.
  if (r.read_mode == 0) return r.text_start + static_cast<int64_t>(r.text_pos);
  return static_cast<int64_t>(ftello(r.file));
}

int64_t reader_remaining(const FILE_READER& r) { return r.file_length - reader_tell(r); }

int reader_seek(FILE_READER& r, int64_t offset) {
  if (offset < 0 || fseeko(r.file, static_cast<off_t>(offset), SEEK_SET) != 0) return 255;
  // The buffer is dropped only after the stream has moved; a failed seek leaves the text position
  // as it was. Clearing text_eof allows scanning again after the end was reached.
  r.text_start = offset;
  r.text_pos = r.text_len = 0;
  r.text_eof = false;
  return 0;
}

int64_t fblock_open(FILE_READER& r) {
  if (!framed(r)) return 0;
  if (r.fblock_end != 0) {
    filter_log(FILTER_ERR, "##ERROR:!! FBLOCK ALREADY OPEN!!!\n");
    filter_fatal("FBLOCK already open", __LINE__, kReaderUnit);
  }
  int64_t p = reader_tell(r);
  int32_t marker = 0;
  if (readTuple(r, &marker, 4) != 0) {
    filter_log(FILTER_ERR, "##ERROR: %s: no record marker at byte %lld (the file has %lld bytes)\n", r.path.c_str(),
               static_cast<long long>(p), static_cast<long long>(r.file_length));
    filter_fatal("Incorrect FBLOCK size, verify _mode_usebytecount settings", 310, kReaderUnit);
  }
  // The data and the trailing marker must fit into the file.
  if (marker < 0 || p + 4 + static_cast<int64_t>(marker) + 4 > r.file_length) {
    filter_log(FILTER_ERR, "##ERROR: %s: record marker %d at byte %lld reaches past the end of the file (%lld bytes)\n",
               r.path.c_str(), marker, static_cast<long long>(p), static_cast<long long>(r.file_length));
    filter_fatal("Incorrect FBLOCK size, verify _mode_usebytecount settings", 310, kReaderUnit);
  }
  r.fblock_end = p + 4 + marker;
  return marker;
}

void fblock_close(FILE_READER& r) {
  if (!framed(r)) return;
  int64_t q = reader_tell(r);
  int32_t marker = 0;
  int got = readTuple(r, &marker, 4);
  if (q == r.fblock_end && got == 0) {
    r.fblock_end = 0;
    return;
  }
  filter_log(FILTER_ERR, "##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at %ld, but expected:%ld)\n", static_cast<long>(q),
             static_cast<long>(r.fblock_end));
  filter_fatal("Incorrect FBLOCK size, verify _mode_usebytecount settings", 310, kReaderUnit);
}

int readTuple(FILE_READER& r, void* destination, size_t size) {
  // Asking for one item of the full size makes a partly read value count as 0 items.
  size_t got = std::fread(destination, size, 1, r.file);
  if (got != 1) {
    filter_log(FILTER_ERR, "##ERROR: readTuple - Expected 1 object of size %i, but was only able to read %ld \n",
               static_cast<int>(size), static_cast<long>(got));
    return -1;
  }
  if (r.swap) swap_bytes(destination, size, 1);
  return 0;
}

int readTuple(FILE_READER& r, void* destination, PLOT3D_TYPE_CODE type) {
  const PLOT3D_TYPE& t = plot3d_type(type);
  if (r.read_mode != 0) {
    if (type == PLOT3D_TYPE_CODE::LONG) {
      int64_t v = 0;
      if (readTuple(r, &v, 8) != 0) return 255;
      if (v < INT32_MIN || v > INT32_MAX) {
        filter_log(FILTER_ERR, "##ERROR: %s: value %lld does not fit a 32-bit integer\n", r.path.c_str(),
                   static_cast<long long>(v));
        return 255;
      }
      int32_t n = static_cast<int32_t>(v);
      std::memcpy(destination, &n, 4);
      return 0;
    }
    return readTuple(r, destination, static_cast<size_t>(t.file_size)) == 0 ? 0 : 255;
  }
  std::string_view token;
  int64_t at = 0;
  if (!next_token(r, token, at)) {
    filter_log(FILTER_ERR, "##ERROR: readTuple - Expected 1 object of type %s, but was only able to read %i \n",
               t.scan_format, -1);
    filter_log(FILTER_ERR, "##ERROR: %s: expected a %s value at byte %lld, found the end of the file\n", r.path.c_str(),
               t.name, static_cast<long long>(reader_tell(r)));
    return 255;
  }
  if (!convert_token(token, destination, type)) {
    filter_log(FILTER_ERR, "##ERROR: readTuple - Expected 1 object of type %s, but was only able to read %i \n",
               t.scan_format, 0);
    filter_log(FILTER_ERR, "##ERROR: %s: expected a %s value at byte %lld, found \"%.*s\"\n", r.path.c_str(), t.name,
               static_cast<long long>(at), static_cast<int>(std::min<size_t>(token.size(), 40)), token.data());
    return 255;
  }
  return 0;
}

int filter_io_readBuffer(FILE_READER& r, void* destination, size_t size, int64_t count) {
  if (count <= 0) return 0;
  if (parallel_read(r, destination, size, count)) return 0;
  int64_t at = reader_tell(r);
  size_t got = std::fread(destination, size, static_cast<size_t>(count), r.file);
  if (static_cast<int64_t>(got) == count) {
    if (r.swap) swap_bytes(destination, size, count);
    return 0;
  }
  filter_log(FILTER_ERR,
             "##ERROR: filter_io_readBuffer - Expected %ld objects of size %d, but was only able to read %ld \n",
             static_cast<long>(count), static_cast<int>(size), static_cast<long>(got));
  filter_log(FILTER_ERR, "##ERROR: %s: %lld bytes wanted from byte %lld, the file has %lld bytes\n", r.path.c_str(),
             static_cast<long long>(count) * static_cast<long long>(size), static_cast<long long>(at),
             static_cast<long long>(r.file_length));
  return 255;
}

int filter_io_readBuffer_ASCII(FILE_READER& r, void* destination, PLOT3D_TYPE_CODE type, size_t stride, int64_t count) {
  char* out = static_cast<char*>(destination);
  std::string_view token;
  int64_t at = 0;
  for (int64_t i = parallel_text_values(r, out, type, stride, count); i < count; ++i) {
    bool got = next_token(r, token, at);
    if (got && convert_token(token, out + static_cast<size_t>(i) * stride, type)) continue;
    filter_log(FILTER_LOG, "##WARN: break at index %i in filter_io_readBuffer_ASCII\n", static_cast<int>(i));
    if (got)
      filter_log(FILTER_ERR, "##ERROR: %s: value %lld of %lld at byte %lld: expected a %s value, found \"%.*s\"\n",
                 r.path.c_str(), static_cast<long long>(i), static_cast<long long>(count), static_cast<long long>(at),
                 plot3d_type(type).name, static_cast<int>(std::min<size_t>(token.size(), 40)), token.data());
    else
      filter_log(FILTER_ERR, "##ERROR: %s: the file ends after value %lld of %lld %s values\n", r.path.c_str(),
                 static_cast<long long>(i), static_cast<long long>(count), plot3d_type(type).name);
    return 255;
  }
  return 0;
}

int filter_io_skip_ASCII(FILE_READER& r, int64_t count) {
  std::string_view token;
  int64_t at = 0;
  // With a null destination nothing is converted or copied, so the type and stride have no effect,
  // and tokens that are not numbers are passed over too.
  for (int64_t i = parallel_text_values(r, nullptr, PLOT3D_TYPE_CODE::DOUBLE, 0, count); i < count; ++i) {
    if (!next_token(r, token, at)) {
      filter_log(FILTER_ERR, "##ERROR: %s: the file ends after %lld of %lld values to pass over\n", r.path.c_str(),
                 static_cast<long long>(i), static_cast<long long>(count));
      return 255;
    }
  }
  return 0;
}

void swap_bytes(void* data, size_t size, int64_t count) {
  unsigned char* p = static_cast<unsigned char*>(data);
  // With size 4, the bytes 00 00 00 50 become 50 00 00 00. The order inside each element changes,
  // never the order of the elements.
  for (int64_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}

int reader_read_values(FILE_READER& r, void* destination, PLOT3D_TYPE_CODE type, int64_t count) {
  const PLOT3D_TYPE& t = plot3d_type(type);
  if (r.read_mode == 0) return filter_io_readBuffer_ASCII(r, destination, type, t.mem_size, count);
  if (t.file_size == t.mem_size) return filter_io_readBuffer(r, destination, t.file_size, count);
  // 8-byte integers narrowed to 32 bits, one at a time (only counts use them).
  char* out = static_cast<char*>(destination);
  // Stops at the first value that is missing or does not fit; the values before it stay stored.
  for (int64_t i = 0; i < count; ++i)
    if (readTuple(r, out + static_cast<size_t>(i) * t.mem_size, type) != 0) return 255;
  return 0;
}
