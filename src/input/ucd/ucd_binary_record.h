// Record-level access to one UCD binary file, shared by the geometry and
// variable readers. A file either frames every record with a leading and a
// trailing 32-bit length marker or holds the payloads back to back; the
// marker values are passed over, never interpreted.
//
// Every read first checks, in 64-bit arithmetic, that the bytes it needs
// are in the file, and on failure writes a message naming the file, the
// record and the byte offset to the error file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class UcdBinFile {
 public:
  UcdBinFile() = default;
  UcdBinFile(const UcdBinFile&) = delete;
  UcdBinFile& operator=(const UcdBinFile&) = delete;
  ~UcdBinFile();

  // Opens `path` for reading and learns its size; false (no message) when
  // it cannot be opened.
  bool open(const std::string& path);
  // Closes the file; false (with a message) when the close fails.
  bool close();

  const std::string& name() const { return name_; }
  int64_t size() const { return size_; }
  int64_t pos() const { return pos_; }
  int headfoot() const { return headfoot_; }
  void set_headfoot(int h) { headfoot_ = h; }
  // Items per read call of the long records (blocksize, or its default).
  static size_t piece_items();
  // Largest staging buffer of records() and record_pieces().
  static constexpr size_t kStageBytes = size_t(1) << 20;

  // Bytes taken by `nrec` records of `payload` bytes each, markers included.
  int64_t span(int64_t nrec, int64_t payload) const { return nrec * (payload + 8 * headfoot_); }

  // True when `nrec` records of `payload` bytes each fit in what remains
  // of the file; otherwise writes the short-file message for `what`.
  bool fits(int64_t nrec, int64_t payload, const char* what);

  // Reads `n` bytes without markers (for the first integer of the file).
  bool raw(void* dst, size_t n, const char* what);
  // Goes to byte `off` of the file.
  bool seek(int64_t off);

  // One record of exactly `bytes` payload bytes into `dst`. Long records
  // are read in pieces of at most piece_items() items of `item` bytes.
  bool record(void* dst, size_t bytes, const char* what, size_t item = 1);
  bool read_int(int32_t& v, const char* what) { return record(&v, 4, what); }
  bool read_float(float& v, const char* what) { return record(&v, 4, what); }

  // `nrec` records of `payload` bytes each; `use(payload_ptr, index)` is
  // called for every record in order and stops the reading (false is
  // returned) when it returns false. The records are read in bulk, in
  // groups of at most piece_items() records and kStageBytes bytes.
  template <class F>
  bool records(int64_t nrec, size_t payload, const char* what, F&& use);

  // One record of `nitems` items of `item` bytes, read in pieces of at
  // most piece_items() items and kStageBytes bytes; `use(items_ptr,
  // first_index, count)` is
  // called for every piece in order.
  template <class F>
  bool record_pieces(int64_t nitems, size_t item, const char* what, F&& use);

  // The same as records() and record_pieces(), with the records (pieces)
  // shared out over the threads of parallel_workers() when there are many:
  // every thread reads its own part of the file at its own offset, in
  // reads of kStageBytes whatever the blocksize, and calls `use` on it, so
  // `use` must write to places no other record (piece) writes to. When a
  // part can not be read, the whole block is read again by the plain
  // routine, which reports the failure exactly as it would.
  template <class F>
  bool records_par(int64_t nrec, size_t payload, const char* what, F&& use);
  template <class F>
  bool record_pieces_par(int64_t nitems, size_t item, const char* what, F&& use);

  // `n` bytes at byte `off` of the file into `dst`, leaving the position
  // as it is; false (no message) when they can not all be read. Safe to
  // call from another thread while this one reads on.
  bool peek(void* dst, size_t n, int64_t off) const {
    return off >= 0 && static_cast<int64_t>(n) <= size_ - off && read_at(dst, n, off, 0);
  }

  // What identifies the file's present contents: device, inode, size and
  // the times of its last change. False when it can not be learnt.
  struct Stamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  bool stamp(Stamp& s) const;

  // Passes over `nrec` records of `payload` bytes each without reading them.
  bool skip(int64_t nrec, int64_t payload, const char* what);

  // Writes "<file>: <text>" to the error file.
  void fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  bool get(void* dst, size_t n, const char* what);
  // `n` bytes at byte `off` of the file into `dst`, in reads of at most
  // `piece` bytes; false (no message) when they can not all be read. Safe to
  // call from several threads at once.
  bool read_at(void* dst, size_t n, int64_t off, size_t piece) const;
  // Reads `nblocks` blocks of `block` bytes from the current position on
  // several threads, each chunk of blocks into a staging buffer of at most
  // `stage` bytes, handing every buffer to `use(buffer, first_block, count)`.
  // Leaves the position after the blocks. False (no message, position
  // unchanged) when any chunk failed.
  bool par_blocks(unsigned k, int64_t nblocks, size_t block, size_t stage,
                  const std::function<void(const char*, int64_t, size_t)>& use);
  // Chunks worth a thread each for `nblocks` blocks of `block` bytes.
  static unsigned par_chunks(int64_t nblocks, size_t block);
  bool grow_chunk(size_t n, const char* what);
  bool short_file(int64_t need, const char* what);

  FILE* fp_ = nullptr;
  int fd_ = -1;  // fp_'s descriptor, for the positioned reads
  std::string name_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  int headfoot_ = 0;
  std::vector<char> chunk_;
};

template <class F>
bool UcdBinFile::records(int64_t nrec, size_t payload, const char* what, F&& use) {
  if (!fits(nrec, static_cast<int64_t>(payload), what)) return false;
  const size_t stride = payload + 8 * static_cast<size_t>(headfoot_);
  if (stride == 0 || nrec == 0) return true;
  const size_t lead = 4 * static_cast<size_t>(headfoot_);
  size_t group = piece_items();
  // A staging buffer that stays in cache: at most kStageBytes per group
  // (one record when a single record is larger).
  if (group * stride > kStageBytes) group = kStageBytes / stride > 0 ? kStageBytes / stride : 1;
  int64_t done = 0;
  while (done < nrec) {
    size_t n = static_cast<size_t>(nrec - done) < group ? static_cast<size_t>(nrec - done) : group;
    if (!grow_chunk(n * stride, what)) return false;
    if (!get(chunk_.data(), n * stride, what)) return false;
    for (size_t i = 0; i < n; ++i)
      if (!use(chunk_.data() + i * stride + lead, done + static_cast<int64_t>(i))) return false;
    done += static_cast<int64_t>(n);
  }
  return true;
}

template <class F>
bool UcdBinFile::records_par(int64_t nrec, size_t payload, const char* what, F&& use) {
  if (!fits(nrec, static_cast<int64_t>(payload), what)) return false;
  const size_t stride = payload + 8 * static_cast<size_t>(headfoot_);
  if (stride == 0 || nrec == 0) return true;
  const size_t lead = 4 * static_cast<size_t>(headfoot_);
  const int64_t start = pos_;
  const unsigned k = par_chunks(nrec, stride);
  if (k > 1) {
    if (par_blocks(k, nrec, stride, kStageBytes, [&](const char* p, int64_t first, size_t n) {
          for (size_t i = 0; i < n; ++i) use(p + i * stride + lead, first + static_cast<int64_t>(i));
        }))
      return true;
    if (!seek(start)) return false;
  }
  return records(nrec, payload, what, [&](const char* p, int64_t j) {
    use(p, j);
    return true;
  });
}

template <class F>
bool UcdBinFile::record_pieces_par(int64_t nitems, size_t item, const char* what, F&& use) {
  if (!fits(1, nitems * static_cast<int64_t>(item), what)) return false;
  const unsigned k = item == 0 ? 1 : par_chunks(nitems, item);
  if (k <= 1) return record_pieces(nitems, item, what, use);
  const int64_t start = pos_;
  int32_t marker;
  if (headfoot_ && !get(&marker, 4, what)) return false;
  if (par_blocks(k, nitems, item, kStageBytes, use)) {
    if (headfoot_ && !get(&marker, 4, what)) return false;
    return true;
  }
  if (!seek(start)) return false;
  return record_pieces(nitems, item, what, use);
}

template <class F>
bool UcdBinFile::record_pieces(int64_t nitems, size_t item, const char* what, F&& use) {
  if (!fits(1, nitems * static_cast<int64_t>(item), what)) return false;
  int32_t marker;
  if (headfoot_ && !get(&marker, 4, what)) return false;
  size_t piece = piece_items();
  if (piece * item > kStageBytes) piece = kStageBytes / item > 0 ? kStageBytes / item : 1;
  for (int64_t done = 0; done < nitems;) {
    size_t n = static_cast<size_t>(nitems - done) < piece ? static_cast<size_t>(nitems - done) : piece;
    if (!grow_chunk(n * item, what)) return false;
    if (!get(chunk_.data(), n * item, what)) return false;
    use(chunk_.data(), done, n);
    done += static_cast<int64_t>(n);
  }
  if (headfoot_ && !get(&marker, 4, what)) return false;
  return true;
}
