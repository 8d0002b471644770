#include "input/ucd/ucd_text_file.h"

#include <fcntl.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "frame/filter_log.h"
#include "frame/input_file.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "parallel/text_chunks.h"

namespace {

constexpr size_t kChunk = 1 << 20;
// Bytes of whole lines one block of ucd_parallel_lines takes.
constexpr size_t kBlockBytes = size_t{16} << 20;
// A chunk of a block should hold at least this many bytes of lines, and a
// piece of a read at least kMinReadBytes.
constexpr int64_t kMinChunkBytes = 256 << 10;
constexpr int64_t kMinReadBytes = 1 << 20;
// Chunks of a block per thread.
constexpr unsigned kChunksPerThread = 4;

// Block size of ucd_parallel_lines: kBlockBytes, or the MOXI_TEXT_BLOCK
// environment variable when it is a positive number of bytes (tests use it
// to cut small files into several blocks).
size_t text_block_bytes() {
  static const int64_t forced = number_from_environment("MOXI_TEXT_BLOCK", 1, INT64_MAX);
  return forced > 0 ? static_cast<size_t>(forced) : kBlockBytes;
}

}  // namespace

bool UcdTextFile::open(const std::string& path) {
  close();
  path_ = path;
  fd_ = input_open(path);
  if (fd_ < 0) return false;
  size_ = 0;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = st.st_size;
  if (buf_.size() < kChunk) buf_.resize(kChunk);
  restart();
  return true;
}

void UcdTextFile::restart() {
  pos_ = end_ = 0;
  eof_ = false;
  too_long_ = false;
  line_no_ = 0;
  consumed_ = 0;
  file_pos_ = 0;
}

void UcdTextFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The buffer may have grown to a block of lines; give it back.
  std::vector<char>().swap(buf_);
  restart();
}

bool UcdTextFile::rewind() {
  if (fd_ < 0) return false;
  restart();
  return true;
}

void UcdTextFile::read_more(size_t n) {
  char* dst = buf_.data() + end_;
  size_t got = 0;
  const unsigned k = parallel_chunks(static_cast<int64_t>(n), kMinReadBytes);
  if (k <= 1) {
    got = read_fully_at(fd_, dst, n, file_pos_);
  } else {
    // Pieces of one block read at once; the bytes count up to the first
    // piece that came back short.
    std::vector<size_t> part(k, 0);
    parallel_for_chunks(static_cast<int64_t>(n), k, [&](int64_t b, int64_t e, unsigned c) {
      part[c] = read_fully_at(fd_, dst + b, static_cast<size_t>(e - b), file_pos_ + b);
    });
    for (unsigned c = 0; c < k; ++c) {
      got += part[c];
      if (part[c] != static_cast<size_t>(chunk_begin(static_cast<int64_t>(n), k, c + 1) -
                                         chunk_begin(static_cast<int64_t>(n), k, c)))
        break;
    }
  }
  end_ += got;
  file_pos_ += static_cast<int64_t>(got);
  if (got == 0) eof_ = true;
}

bool UcdTextFile::next_line(std::string_view& line) {
  if (fd_ < 0) return false;
  size_t scan = pos_;
  for (;;) {
    const char* base = buf_.data();
    const void* nl = scan < end_ ? std::memchr(base + scan, '\n', end_ - scan) : nullptr;
    // A line ends at its line feed, or at the end of the file.
    if (nl || eof_) {
      if (!nl && pos_ == end_) return false;
      const size_t at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : end_;
      if (at - pos_ > kMaxTextLine) return refuse_long_line(line_no_ + 1);
      if (std::memchr(base + pos_, '\0', at - pos_)) return refuse_nul_line(line_no_ + 1);
      line = std::string_view(base + pos_, at - pos_);
      const size_t next = nl ? at + 1 : at;
      consumed_ += static_cast<int64_t>(next - pos_);
      pos_ = next;
      ++line_no_;
      return true;
    }
    // Keep the unfinished line at the front and fill the rest of the buffer;
    // a line longer than the buffer doubles it.
    size_t kept = end_ - pos_;
    if (pos_ > 0) {
      std::memmove(buf_.data(), base + pos_, kept);
      pos_ = 0;
      end_ = kept;
    }
    if (kept > kMaxTextLine) return refuse_long_line(line_no_ + 1);
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    scan = end_;
    read_more(buf_.size() - end_);
  }
}

bool UcdTextFile::refuse_long_line(long line) {
  filter_log(FILTER_ERR, "%s: line %ld is longer than %zu bytes.\n", path_.c_str(), line, kMaxTextLine);
  return stop_reading();
}

bool UcdTextFile::refuse_nul_line(long line) {
  log_nul_line(path_, line);
  return stop_reading();
}

bool UcdTextFile::stop_reading() {
  too_long_ = true;
  eof_ = true;
  pos_ = end_ = 0;
  return false;
}

bool UcdTextFile::next_significant(std::string_view& line) {
  while (next_line(line)) {
    if (!line.empty() && line[0] != '#') return true;
  }
  return false;
}

std::string_view UcdTextFile::lines_ahead(size_t want) {
  if (fd_ < 0) return {};
  if (want < 1) want = 1;
  for (;;) {
    if (!eof_ && end_ - pos_ < want) {
      const size_t kept = end_ - pos_;
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, kept);
        pos_ = 0;
        end_ = kept;
      }
      if (buf_.size() < want) buf_.resize(want);
      while (!eof_ && end_ < buf_.size()) read_more(buf_.size() - end_);
    }
    const char* base = buf_.data() + pos_;
    const size_t n = end_ - pos_;
    if (n == 0) return {};
    if (eof_ && n <= want) return bounded_lines(std::string_view(base, n));
    const size_t lim = n < want ? n : want;
    const void* nl = memrchr(base, '\n', lim);
    if (!nl && lim < n) nl = std::memchr(base + lim, '\n', n - lim);
    if (nl) return bounded_lines(std::string_view(base, static_cast<size_t>(static_cast<const char*>(nl) - base) + 1));
    if (eof_) return bounded_lines(std::string_view(base, n));
    if (n > kMaxTextLine) return bounded_lines(std::string_view(base, n));
    want = n * 2;  // one line is longer than all that is buffered
  }
}

std::string_view UcdTextFile::bounded_lines(std::string_view span) {
  // From each point, the last line feed within the bound: when there is
  // none, the line starting there is too long. A few calls a megabyte.
  const char* base = span.data();
  size_t at = 0;
  while (span.size() - at > kMaxTextLine) {
    const void* nl = memrchr(base + at, '\n', kMaxTextLine + 1);
    if (!nl) {
      const long before = static_cast<long>(std::count(base, base + at, '\n'));
      refuse_long_line(line_no_ + before + 1);
      return {};
    }
    at = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
  }
  if (const void* nul = std::memchr(base, '\0', span.size())) {
    const long before = static_cast<long>(std::count(base, static_cast<const char*>(nul), '\n'));
    refuse_nul_line(line_no_ + before + 1);
    return {};
  }
  return span;
}

void UcdTextFile::jump(int64_t at, long line) {
  if (at >= consumed_ && at - consumed_ <= static_cast<int64_t>(end_ - pos_)) {
    pos_ += static_cast<size_t>(at - consumed_);
  } else {
    pos_ = end_ = 0;
    file_pos_ = at;
    eof_ = false;
  }
  consumed_ = at;
  line_no_ = line;
}

void UcdTextFile::pass(size_t bytes, long lines) {
  pos_ += bytes;
  consumed_ += static_cast<int64_t>(bytes);
  line_no_ += lines;
}

namespace {

// Physical and significant lines of the whole lines in [p, e). A line
// starts at p and behind every line feed but the last byte's; it is
// significant when its first byte is neither a line feed nor '#'.
void count_lines(const char* p, const char* e, long& phys, int64_t& sig) {
  phys = 0;
  sig = 0;
  if (p >= e) return;
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const size_t n = static_cast<size_t>(e - p);
  int64_t feeds = 0, starts = (b[0] != '\n' && b[0] != '#') ? 1 : 0;
  size_t q = 0;
#ifdef __SSE2__
  // 16 bytes at a time: line feeds at q, and line feeds at q whose next
  // byte (q + 1) begins a significant line, summed per byte lane (each
  // lane counts at most 255 before it is added up).
  const __m128i lf = _mm_set1_epi8('\n'), hash = _mm_set1_epi8('#'), zero = _mm_setzero_si128();
  while (q + 17 <= n) {
    __m128i lanes_lf = zero, lanes_start = zero;
    for (int i = 0; i < 255 && q + 17 <= n; ++i, q += 16) {
      const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 1));
      const __m128i at_lf = _mm_cmpeq_epi8(cur, lf);
      const __m128i next_plain = _mm_or_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(next, hash));
      lanes_lf = _mm_sub_epi8(lanes_lf, at_lf);
      lanes_start = _mm_sub_epi8(lanes_start, _mm_andnot_si128(next_plain, at_lf));
    }
    const __m128i sum_lf = _mm_sad_epu8(lanes_lf, zero), sum_start = _mm_sad_epu8(lanes_start, zero);
    feeds += _mm_cvtsi128_si32(sum_lf) + _mm_extract_epi16(sum_lf, 4);
    starts += _mm_cvtsi128_si32(sum_start) + _mm_extract_epi16(sum_start, 4);
  }
#endif
  for (; q + 1 < n; ++q)
    if (b[q] == '\n') {
      ++feeds;
      if (b[q + 1] != '\n' && b[q + 1] != '#') ++starts;
    }
  if (b[n - 1] == '\n') ++feeds;
  // Every line ends with a line feed but an unfinished last one.
  phys = static_cast<long>(feeds + (b[n - 1] == '\n' ? 0 : 1));
  sig = starts;
}

// End of the m-th significant line (m >= 1) of the whole lines from p, and
// the physical lines up to it.
const char* end_of_significant(const char* p, const char* e, int64_t m, long& phys) {
  long np = 0;
  while (p < e) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    const char* le = nl ? nl : e;
    ++np;
    const bool significant = le > p && *p != '#';
    p = nl ? nl + 1 : e;
    if (significant && --m == 0) break;
  }
  phys = np;
  return p;
}

}  // namespace

unsigned ucd_parallel_chunk_limit() { return 2 * parallel_workers() * kChunksPerThread; }

int64_t ucd_parallel_lines(UcdTextFile& file, int64_t nlines, const UcdChunkBody& body,
                           const std::function<bool(unsigned, unsigned)>& commit) {
  if (parallel_workers() <= 1 || !file.is_open()) return 0;
  const size_t block = text_block_bytes();
  int64_t done = 0;
  std::vector<size_t> cut;
  std::vector<long> phys;
  std::vector<int64_t> sig, first;
  std::vector<char> ok;
  // The last block parsed, not committed yet: its slots, and where it
  // starts in the file and in the run.
  struct Pending {
    bool known = false;
    unsigned slot0 = 0, used = 0;
    int64_t offset = 0;
    long line = 0;
    int64_t done = 0;
  } pending;
  // A commit that fails sends the cursor back to its block's start.
  auto back_to = [&file](const Pending& p) {
    file.jump(p.offset, p.line);
    return p.done;
  };
  const unsigned limit = parallel_workers() * kChunksPerThread;
  unsigned blocks = 0;
  while (done < nlines) {
    const std::string_view span = file.lines_ahead(block);
    if (span.empty()) break;
    const char* base = span.data();
    const size_t n = span.size();
    // Threads share the chunks of a block: each takes the next chunk not
    // taken, so that a thread that gets less of the machine holds back
    // only the chunk it is on.
    const unsigned threads = parallel_chunks(static_cast<int64_t>(n), kMinChunkBytes);
    const unsigned k = threads > 1 ? threads * kChunksPerThread : 1;
    // Chunk c holds the lines that start in [cut[c], cut[c + 1]).
    cut_text(base, n, k, TextUnit::kLines, cut);
    phys.assign(k, 0);
    sig.assign(k, 0);
    std::atomic<unsigned> next{0};
    parallel_for_chunks(threads, threads, [&](int64_t, int64_t, unsigned) {
      for (unsigned c; (c = next.fetch_add(1, std::memory_order_relaxed)) < k;)
        count_lines(base + cut[c], base + cut[c + 1], phys[c], sig[c]);
    });
    // The run may end inside this block: its last chunk then ends behind
    // the run's last line, and the chunks after it take no part.
    const int64_t want = nlines - done;
    unsigned used = k;
    int64_t lines = 0;
    first.assign(k, 0);
    for (unsigned c = 0; c < k; ++c) {
      first[c] = done + lines;
      if (lines + sig[c] >= want) {
        const char* e = end_of_significant(base + cut[c], base + cut[c + 1], want - lines, phys[c]);
        cut[c + 1] = static_cast<size_t>(e - base);
        sig[c] = want - lines;
        used = c + 1;
        lines = want;
        break;
      }
      lines += sig[c];
    }
    if (body) {
      // The chunks of alternate blocks use alternate halves of the slots, so
      // that the block before can be committed while this one is parsed.
      const unsigned slot0 = (blocks & 1) ? limit : 0;
      ok.assign(used, 0);
      next.store(0);
      bool committed = true;
      const unsigned busy = used < threads ? used : threads;
      parallel_for_chunks(busy, busy, [&](int64_t b, int64_t, unsigned) {
        if (b == 0 && pending.known && commit) committed = commit(pending.slot0, pending.used);
        for (unsigned c; (c = next.fetch_add(1, std::memory_order_relaxed)) < used;)
          ok[c] = body(slot0 + c, base + cut[c], base + cut[c + 1], first[c], sig[c]) ? 1 : 0;
      });
      if (!committed) return back_to(pending);
      pending.known = false;
      for (unsigned c = 0; c < used; ++c)
        if (!ok[c]) return done;
      pending = Pending{true, slot0, used, file.offset(), file.line_no(), done};
    }
    long nphys = 0;
    for (unsigned c = 0; c < used; ++c) nphys += phys[c];
    file.pass(cut[used], nphys);
    done += lines;
    ++blocks;
  }
  if (pending.known && commit && !commit(pending.slot0, pending.used)) return back_to(pending);
  return done;
}

int ucd_split(std::string_view line, std::string_view* fields, int max_fields) {
  const char* p = line.data();
  const char* const end = p + line.size();
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  int n = 0;
  while (n < max_fields) {
    while (p < end && is_sep(*p)) ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && !is_sep(*p)) ++p;
    fields[n++] = std::string_view(start, static_cast<size_t>(p - start));
  }
  return n;
}

bool ucd_int(std::string_view field, int& value) {
  const char* p = field.data();
  const char* e = p + field.size();
  if (p < e && *p == '+') ++p;
  long long v = 0;
  auto r = std::from_chars(p, e, v);
  if (r.ec == std::errc::invalid_argument) {
    value = 0;
    return true;
  }
  if (r.ec == std::errc::result_out_of_range || v > 2147483647LL || v < -2147483648LL) return false;
  if (r.ptr != e) return false;  // only partly a number
  value = static_cast<int>(v);
  return true;
}

namespace {

// Powers of ten a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short decimal forms, [-]digits[.digits][(e|E)[+|-]digits],
// whose digits as an integer m and power of ten p are both exact doubles
// (m at most 2^53, p at most 22 away from 0): then one multiplication or
// division by 10^|p| rounds the exact value once, as a correctly rounded
// conversion does. Returns the end of the number read from p, or nullptr
// when p does not start with such a number.
inline const char* scan_decimal(const char* p, const char* e, double& v) {
  bool negative = false;
  if (p < e && *p == '-') {
    negative = true;
    ++p;
  }
  uint64_t m = 0;
  int digits = 0, fraction = 0;
  while (p < e && static_cast<unsigned>(*p - '0') < 10u) {
    m = m * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    ++digits;
    if (digits > 19) return nullptr;
  }
  if (p < e && *p == '.') {
    ++p;
    while (p < e && static_cast<unsigned>(*p - '0') < 10u) {
      m = m * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++fraction;
      if (digits + fraction > 19) return nullptr;
    }
  }
  if (digits + fraction == 0) return nullptr;
  int exponent = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool below = false;
    if (p < e && (*p == '+' || *p == '-')) {
      below = *p == '-';
      ++p;
    }
    int n = 0;
    while (p < e && static_cast<unsigned>(*p - '0') < 10u && n < 4) {
      exponent = exponent * 10 + (*p - '0');
      ++p;
      ++n;
    }
    if (n == 0) return nullptr;
    if (below) exponent = -exponent;
  }
  if (m > (uint64_t{1} << 53)) return nullptr;
  exponent -= fraction;
  if (exponent < -22 || exponent > 22) return nullptr;
  double d = static_cast<double>(m);
  d = exponent < 0 ? d / kExactPow10[-exponent] : d * kExactPow10[exponent];
  v = negative ? -d : d;
  return p;
}

inline bool is_field_separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool ucd_real(std::string_view field, double& v) {
  const char* p = field.data();
  const char* e = p + field.size();
  if (p < e && *p == '+') ++p;
  v = 0.0;
  if (scan_decimal(p, e, v) == e) return true;
  auto r = std::from_chars(p, e, v);
  if (r.ec == std::errc::invalid_argument) {
    v = 0.0;
    return true;
  }
  char tmp[128];
  const size_t n = static_cast<size_t>(e - p);
  if (r.ptr != e) {
    // A Fortran exponent, 1.0D+00, is read as 1.0e+00; anything else
    // behind the number makes it only partly one.
    if (*r.ptr != 'D' && *r.ptr != 'd') return false;
    if (n >= sizeof tmp) return false;
    std::memcpy(tmp, p, n);
    tmp[r.ptr - p] = 'e';
    r = std::from_chars(tmp, tmp + n, v);
    if (r.ptr != tmp + n || r.ec == std::errc::invalid_argument) return false;
    if (r.ec == std::errc()) return true;
  } else {
    if (r.ec == std::errc()) return true;
    if (n >= sizeof tmp) return false;
    std::memcpy(tmp, p, n);
  }
  // Out of range: let the C library give its overflow or underflow value.
  tmp[n] = '\0';
  v = std::strtod(tmp, nullptr);
  return true;
}

bool ucd_next_field(const char*& p, const char* e, std::string_view& field) {
  while (p < e && is_field_separator(*p)) ++p;
  if (p == e) return false;
  const char* start = p;
  while (p < e && !is_field_separator(*p)) ++p;
  field = std::string_view(start, static_cast<size_t>(p - start));
  return true;
}

bool ucd_next_real(const char*& p, const char* e, double& value) {
  while (p < e && is_field_separator(*p)) ++p;
  if (p == e) return false;
  const char* start = p;
  const char* q = scan_decimal(*p == '+' ? p + 1 : p, e, value);
  if (q && (q == e || is_field_separator(*q))) {
    p = q;
    return true;
  }
  while (p < e && !is_field_separator(*p)) ++p;
  return ucd_real(std::string_view(start, static_cast<size_t>(p - start)), value);
}
