/*
 * Reads a binary file whose records may each be framed by a 4-byte marker before and after,
 * keeping its own byte position and the size measured at open. Sizes are checked against the bytes
 * left before data is read, so a truncated file is reported with the position and the bytes
 * needed. Small reads go through the buffered stream; large blocks are split among threads that
 * read at explicit offsets through the descriptor. Those reads do not move the stream, so a seek
 * must follow them before buffered reading goes on. Open comes first, then the marker setting,
 * since the record sizes depend on it.
 */
#include "input/ucd/ucd_binary_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "state/mesh_state.h"

namespace {
constexpr size_t kDefaultPiece = 1024000;
// Bytes of a block worth a thread of their own.
constexpr int64_t kParBytes = int64_t(4) << 20;
}  // namespace

UcdBinFile::~UcdBinFile() {
  if (fp_) std::fclose(fp_);
}

// Counts items, not bytes: record() multiplies it by the item size, so the default with 4-byte
// items gives reads of 4096000 bytes.
size_t UcdBinFile::piece_items() {
  return Fparam.blocksize > 0 ? static_cast<size_t>(Fparam.blocksize) : kDefaultPiece;
}

bool UcdBinFile::open(const std::string& path) {
  name_ = path;
  fp_ = input_fopen(path, "rb");
  if (!fp_) return false;
  fd_ = fileno(fp_);
  pos_ = 0;
  size_ = 0;
  if (fseeko(fp_, 0, SEEK_END) == 0) size_ = ftello(fp_);
  // A stream that can not seek ends here as a failed open, since size checks and positioned reads
  // both need a seekable file.
  if (size_ < 0 || fseeko(fp_, 0, SEEK_SET) != 0) {
    std::fclose(fp_);
    fp_ = nullptr;
    fd_ = -1;
    return false;
  }
  return true;
}

bool UcdBinFile::close() {
  if (!fp_) return true;
  int rc = std::fclose(fp_);
  // Cleared before the result is looked at, so neither the destructor nor a second call closes the
  // stream again.
  fp_ = nullptr;
  fd_ = -1;
  if (rc != 0) {
    fail("close failed.\n");
    return false;
  }
  return true;
}

void UcdBinFile::fail(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  filter_log(FILTER_ERR, "%s: %s", name_.c_str(), text);
}

bool UcdBinFile::short_file(int64_t need, const char* what) {
  fail("%s at byte %lld: %lld bytes needed, but the file ends at byte %lld.\n", what, static_cast<long long>(pos_),
       static_cast<long long>(need), static_cast<long long>(size_));
  return false;
}

bool UcdBinFile::fits(int64_t nrec, int64_t payload, const char* what) {
  const int64_t remain = size_ - pos_;
  const int64_t stride = payload + 8 * headfoot_;
  if (nrec < 0 || payload < 0) {
    fail("%s has a negative size.\n", what);
    return false;
  }
  // Dividing avoids an overflow of nrec * stride. With markers and a payload of 16 the stride is
  // 24; 100 bytes left hold 100 / 24 = 4 records, so 5 fail with 120 needed. A stride of 0 takes
  // no bytes, so any count fits.
  if (stride > 0 && nrec > remain / stride) {
    // The product may not fit in 64 bits; report it saturated.
    int64_t need = nrec > INT64_MAX / stride ? INT64_MAX : nrec * stride;
    return short_file(need, what);
  }
  return true;
}

bool UcdBinFile::get(void* dst, size_t n, const char* what) {
  if (n == 0) return true;
  size_t got = std::fread(dst, 1, n, fp_);
  if (got != n) {
    // Counting the partial read makes the message name the byte where the data stopped.
    pos_ += static_cast<int64_t>(got);
    if (std::ferror(fp_))
      fail("read error in %s at byte %lld.\n", what, static_cast<long long>(pos_));
    else
      short_file(static_cast<int64_t>(n - got), what);
    return false;
  }
  pos_ += static_cast<int64_t>(n);
  return true;
}

bool UcdBinFile::grow_chunk(size_t n, const char* what) {
  if (chunk_.size() >= n) return true;
  if (!try_alloc(chunk_, n)) {
    fail("can not allocate a read buffer of %zu bytes for %s.\n", n, what);
    return false;
  }
  return true;
}

bool UcdBinFile::read_at(void* dst, size_t n, int64_t off, size_t piece) const {
  return read_fully_at(fd_, dst, n, off, piece) == n;
}

unsigned UcdBinFile::par_chunks(int64_t nblocks, size_t block) {
  if (nblocks < 2 || block == 0) return 1;
  // Blocks of 24 bytes give 174762 per chunk; blocks above 4 MiB give 0, which is raised to 1
  // below.
  const int64_t per_chunk = kParBytes / static_cast<int64_t>(block);
  return parallel_chunks(nblocks, per_chunk > 0 ? per_chunk : 1);
}

// Calls `use` from several threads at once, each with whole blocks and the index of the first.
// When a chunk fails the position stays at the start, but `use` may already have seen some blocks.
bool UcdBinFile::par_blocks(unsigned k, int64_t nblocks, size_t block, size_t stage,
                            const std::function<void(const char*, int64_t, size_t)>& use) {
  const int64_t start = pos_;
  const size_t group = stage / block > 0 ? stage / block : 1;
  // One char per chunk, not vector<bool>, whose packed bits threads could not set independently.
  std::vector<char> ok(k, 0);
  parallel_for_chunks(nblocks, k, [&](int64_t b, int64_t e, unsigned c) {
    const size_t most = static_cast<size_t>(e - b) < group ? static_cast<size_t>(e - b) : group;
    std::vector<char> buf;
    if (!try_alloc(buf, most * block)) return;
    for (int64_t first = b; first < e;) {
      const size_t n = static_cast<size_t>(e - first) < most ? static_cast<size_t>(e - first) : most;
      if (!read_at(buf.data(), n * block, start + first * static_cast<int64_t>(block), n * block)) return;
      use(buf.data(), first, n);
      first += static_cast<int64_t>(n);
    }
    ok[c] = 1;
  });
  for (char c : ok)
    if (!c) return false;
  return seek(start + nblocks * static_cast<int64_t>(block));
}

bool UcdBinFile::raw(void* dst, size_t n, const char* what) {
  if (static_cast<int64_t>(n) > size_ - pos_) return short_file(static_cast<int64_t>(n), what);
  return get(dst, n, what);
}

// The position changes only once the stream has moved, so the two stay in step.
bool UcdBinFile::seek(int64_t off) {
  if (fseeko(fp_, off, SEEK_SET) != 0) {
    fail("can not go to byte %lld.\n", static_cast<long long>(off));
    return false;
  }
  pos_ = off;
  return true;
}

bool UcdBinFile::record(void* dst, size_t bytes, const char* what, size_t item) {
  if (!fits(1, static_cast<int64_t>(bytes), what)) return false;
  int32_t marker;
  if (headfoot_ && !get(&marker, 4, what)) return false;
  const size_t piece = piece_items() * (item ? item : 1);
  char* p = static_cast<char*>(dst);
  const unsigned k = par_chunks(static_cast<int64_t>(bytes), 1);
  if (k > 1) {
    // Every thread reads its own byte range straight into the destination,
    // in reads of at least kStageBytes: unlike the buffered reads below,
    // every one is a system call.
    const int64_t start = pos_;
    const size_t at_once = piece > kStageBytes ? piece : kStageBytes;
    std::vector<char> ok(k, 0);
    parallel_for_chunks(static_cast<int64_t>(bytes), k, [&](int64_t b, int64_t e, unsigned c) {
      ok[c] = read_at(p + b, static_cast<size_t>(e - b), start + b, at_once) ? 1 : 0;
    });
    bool all = true;
    for (char c : ok) all = all && c;
    // After a failed parallel read this returns to the start of the data, and the buffered loop
    // below reads it again and reports any error.
    if (!seek(all ? start + static_cast<int64_t>(bytes) : start)) return false;
    if (all) {
      if (headfoot_ && !get(&marker, 4, what)) return false;
      return true;
    }
  }
  for (size_t done = 0; done < bytes;) {
    size_t n = bytes - done < piece ? bytes - done : piece;
    if (!get(p + done, n, what)) return false;
    done += n;
  }
  if (headfoot_ && !get(&marker, 4, what)) return false;
  return true;
}

bool UcdBinFile::stamp(Stamp& s) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_s = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
  s.ctime_s = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return true;
}

// The check goes first, so a negative or oversized count is refused before a position is computed
// from it.
bool UcdBinFile::skip(int64_t nrec, int64_t payload, const char* what) {
  if (!fits(nrec, payload, what)) return false;
  return seek(pos_ + span(nrec, payload));
}
