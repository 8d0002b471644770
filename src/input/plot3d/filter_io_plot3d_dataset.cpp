/*
 * Loads PLOT3D grids and step files into the global plot3d_data and the caller's value array.
 * plot3d_read_datasets reads the grid, whole or as this part's slab, then its extents, and learns
 * from the first step's files where each block starts. The block readers later open one step file
 * at a time, go to the block by byte offset (binary) or by remembered scan position (text), and
 * write its variables interleaved with their extremes. They rely on the layouts, on m_nkinds and
 * on value arrays that are already large enough. Unrecoverable input errors end the run through
 * filter_fatal.
 */
#include "input/plot3d/filter_io_plot3d_dataset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/plot3d/filter_io_plot3d_config.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "state/mesh_state.h"

PLOT3D_DATA plot3d_data;

namespace {

// The slabs a divided run reads of a binary grid (see plot3d_set_slabs).
struct SLABS {
  // This process's slab number, counted from 0, and the number of slabs; with parts at 1 the grid
  // is read whole.
  int part = 0, parts = 1;
  // Called once the slabs of a binary grid are read. A false result makes plot3d_read_datasets
  // read the whole grid instead.
  bool (*settle)(PLOT3D_DATA&) = nullptr;
  // Called for a text grid by every part, part 0 having read the file beforehand. Its result says
  // whether the blocks now hold slabs.
  bool (*hand_out)(PLOT3D_DATA&) = nullptr;
  bool active = false;  // the blocks hold slabs
};
// Kept apart from plot3d_data, so that plot3d_release, which resets the data set, leaves the
// division into slabs in place.
SLABS g_slabs;

constexpr const char* kPlot3dUnit = "filter_io_plot3d\\filter_io_plot3d";
constexpr const char* kGridUnit = "filter_io_plot3d\\filter_io_plot3d_dataSetG";
constexpr const char* kCoordUnit = "filter_io_plot3d\\filter_io_plot3d_coordinateBlock";
constexpr const char* kSolutionSetUnit = "filter_io_plot3d\\filter_io_plot3d_dataSetS";
constexpr const char* kSolutionBlockUnit = "filter_io_plot3d\\filter_io_plot3d_solutionBlock";
constexpr const char* kFunctionSetUnit = "filter_io_plot3d\\filter_io_plot3d_dataSetF";

// Any precision code other than FLOAT is treated as double.
PLOT3D_TYPE_CODE real_type(const PLOT3D_FILE_CONFIG& c) {
  return c.mode_precision == static_cast<int>(PLOT3D_TYPE_CODE::FLOAT) ? PLOT3D_TYPE_CODE::FLOAT
                                                                       : PLOT3D_TYPE_CODE::DOUBLE;
}

long long ll(int64_t v) { return static_cast<long long>(v); }

// Reads `count` int32 values as one record (block counts, dimensions).
int read_int_record(FILE_READER& r, int32_t* destination, int64_t count) {
  fblock_open(r);
  // On failure the record stays open, so the reader can not be used for another record; the
  // callers end the run.
  if (reader_read_values(r, destination, PLOT3D_TYPE_CODE::INT32, count) != 0) return 255;
  fblock_close(r);
  return 0;
}

template <class V>
bool alloc_uninit(V& v, size_t n) {
  try {
    // The old storage is freed before the new is requested, so the two never exist together. A
    // failed request therefore leaves the array empty.
    V().swap(v);
    v.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    // bad_alloc means that memory ran out, length_error that n exceeds what the vector type can
    // hold. Both become false, so that the caller can name the block in its message.
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Makes `a` an array of n values of `type`; the values are left for the
// reader to fill.
bool alloc_var(VAR_ARRAY& a, PLOT3D_TYPE_CODE type, int64_t n) {
  a.type = type;
  a.n = n;
  if (type == PLOT3D_TYPE_CODE::DOUBLE) {
    // Drops the array of the other precision, so that only the one matching a.type holds values.
    decltype(a.f)().swap(a.f);
    return alloc_uninit(a.d, static_cast<size_t>(n));
  }
  decltype(a.d)().swap(a.d);
  return alloc_uninit(a.f, static_cast<size_t>(n));
}

// Extremes of one array as std::minmax_element gives them (the first
// smallest and the last largest value), over chunks on several threads.
// Without NaNs the per-chunk results combine to exactly that; an array with
// a NaN is taken again whole by std::minmax_element, whose result then
// depends on where the NaNs are.
template <class T>
void array_extremes(const T* v, int64_t n, double& lo, double& hi) {
  if (n <= 0) {
    lo = hi = 0;
    return;
  }
  const unsigned k = parallel_chunks(n, int64_t(1) << 18);
  struct Part {
    T lo, hi;
    bool nan;
  };
  std::vector<Part> parts(k);
  parallel_for_chunks(n, k, [&](int64_t begin, int64_t end, unsigned c) {
    // Seeding from the first value needs every chunk to be non-empty; the early return above has
    // already dealt with n of 0.
    T l = v[begin], h = v[begin];
    bool nan = false;
    for (int64_t i = begin; i < end; ++i) {
      const T x = v[i];
      // Only a NaN differs from itself.
      nan |= x != x;
      // On a tie the smallest value keeps its first occurrence and the largest moves to the last
      // one. This shows only for zeros, which compare equal whatever their sign: for 0.0 followed
      // by -0.0 the minimum is 0.0 and the maximum -0.0.
      l = x < l ? x : l;
      h = x < h ? h : x;
    }
    parts[c] = {l, h, nan};
  });
  T l = parts[0].lo, h = parts[0].hi;
  bool nan = parts[0].nan;
  for (unsigned c = 1; c < k; ++c) {
    nan |= parts[c].nan;
    if (parts[c].lo < l) l = parts[c].lo;
    // Written as a negated comparison so that a tie goes to the later chunk, the same rule as
    // inside a chunk.
    if (!(parts[c].hi < h)) h = parts[c].hi;
  }
  if (nan) {
    // With a NaN present the result depends on the order of comparisons, which chunks do not
    // reproduce, so the array is gone through again serially.
    auto [a, b] = std::minmax_element(v, v + n);
    l = *a;
    h = *b;
  }
  lo = l;
  hi = h;
}

// Binary step data: `narrays` arrays of n reals of `type`, read from the
// open record straight into `values` (element i of array j at
// values[i * stride + first + j]), with each array's extremes (first
// value, then every smaller or larger one) in lo[j] and hi[j]. Each array
// is cut into chunks that threads read with positioned reads, convert and
// spread, piece by piece through a small buffer of their own; the chunks'
// extremes combine in chunk order to the serial ones (an array holding a
// NaN takes them serially from the values written, since a NaN is skipped
// except as an array's first value). false, with the reader back where it
// was, when the file holds fewer bytes than the arrays need or a read
// fails: the caller then reads the arrays whole, which reports what is
// wrong.
bool stream_step_arrays(FILE_READER& r, PLOT3D_TYPE_CODE type, int64_t n, int narrays, float* values, int64_t stride,
                        int64_t first, std::vector<float>& lo, std::vector<float>& hi) {
  if (type != PLOT3D_TYPE_CODE::FLOAT && type != PLOT3D_TYPE_CODE::DOUBLE) return false;
  const bool dbl = type == PLOT3D_TYPE_CODE::DOUBLE;
  const int64_t size = plot3d_type(type).file_size;
  // Dividing the remaining bytes avoids a product that could overflow. With 4000 bytes left,
  // doubles and 5 arrays, 4000 / 8 / 5 allows up to 100 values per array.
  if (n <= 0 || narrays <= 0 || reader_remaining(r) / size / narrays < n) return false;
  const int64_t start = reader_tell(r);
  if (start < 0) return false;
  // The threads read through the descriptor at explicit offsets, so they do not compete for the
  // stream's single position.
  const int fd = fileno(r.file);
  const unsigned k = parallel_chunks(n, int64_t(1) << 16);
  struct Part {
    float lo, hi;
    bool nan, ok;
  };
  std::vector<Part> parts;
  if (!try_alloc(parts, k) || !try_alloc(lo, static_cast<size_t>(narrays)) ||
      !try_alloc(hi, static_cast<size_t>(narrays)))
    return false;
  constexpr int64_t kPiece = int64_t(1) << 15;
  bool ok = true;
  for (int j = 0; j < narrays && ok; ++j) {
    // The arrays lie one after another in the record, each n * size bytes long.
    const int64_t array_at = start + static_cast<int64_t>(j) * n * size;
    // Column of array j in the interleaved output. With stride 7, first 5 and j = 1, element 100
    // goes to values[706].
    float* out = values + first + j;
    parallel_for_chunks(n, k, [&](int64_t begin, int64_t end, unsigned c) {
      Part part = {0, 0, false, false};
      std::vector<double> dbuf;
      std::vector<float> fbuf;
      const int64_t piece = std::min(kPiece, end - begin);
      // A chunk that gets no buffer leaves its ok flag false, which fails the whole call instead
      // of leaving a gap in the values.
      if (!try_alloc(fbuf, static_cast<size_t>(piece)) || (dbl && !try_alloc(dbuf, static_cast<size_t>(piece)))) {
        parts[c] = part;
        return;
      }
      // Floats are read straight into the buffer they are used from; doubles go through dbuf and
      // are narrowed afterwards.
      char* raw = dbl ? reinterpret_cast<char*>(dbuf.data()) : reinterpret_cast<char*>(fbuf.data());
      for (int64_t i0 = begin; i0 < end; i0 += piece) {
        const int64_t m = std::min(piece, end - i0);
        const size_t bytes = static_cast<size_t>(m * size);
        if (read_fully_at(fd, raw, bytes, array_at + i0 * size) != bytes) {
          parts[c] = part;
          return;
        }
        // The bytes must be put in order before the conversion, which interprets them as numbers.
        if (r.swap) swap_bytes(raw, static_cast<size_t>(size), m);
        float* f = fbuf.data();
        if (dbl)
          for (int64_t t = 0; t < m; ++t) f[t] = static_cast<float>(dbuf[static_cast<size_t>(t)]);
        // Only the first piece seeds the extremes; later pieces carry on from part.lo and part.hi.
        // The extremes are taken after narrowing to float, so they match the stored values
        // exactly.
        if (i0 == begin) part.lo = part.hi = f[0];
        float l = part.lo, h = part.hi;
        bool nan = part.nan;
        float* o = out + i0 * stride;
        for (int64_t t = 0; t < m; ++t) {
          const float v = f[t];
          // Comparisons with a NaN are false, so it never replaces l or h. As the first value of a
          // chunk, however, it would stay there and hide the chunk's real extremes, which is why
          // its presence is recorded.
          nan |= v != v;
          l = v < l ? v : l;
          h = v > h ? v : h;
          o[t * stride] = v;
        }
        part.lo = l;
        part.hi = h;
        part.nan = nan;
      }
      part.ok = true;
      // Each chunk writes its own entry only, so the threads need no lock.
      parts[c] = part;
    });
    bool nan = false;
    for (const Part& p : parts) {
      ok &= p.ok;
      nan |= p.nan;
    }
    if (!ok) break;
    float l = parts[0].lo, h = parts[0].hi;
    if (nan) {
      // In this pass only the very first value of the array can leave a NaN in the extremes,
      // whatever the chunk borders were.
      l = h = out[0];
      for (int64_t t = 1; t < n; ++t) {
        const float v = out[t * stride];
        l = v < l ? v : l;
        h = v > h ? v : h;
      }
    } else {
      for (const Part& p : parts) {
        l = p.lo < l ? p.lo : l;
        h = p.hi > h ? p.hi : h;
      }
    }
    lo[static_cast<size_t>(j)] = l;
    hi[static_cast<size_t>(j)] = h;
  }
  // Positioned reads leave the stream where it was, so it is moved by hand: past all arrays on
  // success, where the trailing marker is expected, or back to the start so that the caller can
  // read the same data again.
  const int64_t end_at = ok ? start + static_cast<int64_t>(narrays) * n * size : start;
  if (fseeko(r.file, static_cast<off_t>(end_at), SEEK_SET) != 0) return false;
  return ok;
}

// Fewest bytes that `count` text values can take (one character and one
// separator each); a count beyond it cannot be in the file.
bool text_can_hold(const FILE_READER& r, int64_t count) { return count <= (reader_remaining(r) + 1) / 2; }

// Checks the dimensions of one block and returns its point count, or -1.
int64_t block_points(int I, int J, int K) {
  if (I < 1 || J < 1 || K < 1) return -1;
  // Each product is checked before the next factor, so that none overflows.
  int64_t n = static_cast<int64_t>(I) * J;
  if (n > INT_MAX) return -1;
  n *= K;
  // A block with a single layer has no cells here and is limited by its point count alone.
  int64_t cells = static_cast<int64_t>(I - 1) * (J - 1) * (K - 1);
  // Eight corners per cell must fit an int too, and this limit can be reached first. 650 x 650 x
  // 650 has 274625000 points, which fit, but its 273359449 cells need 2186875592 corners, so the
  // result is -1.
  if (n > INT_MAX || 8 * cells > INT_MAX) return -1;
  return n;
}

// Reads the block-count record (or takes the grid's count when the group
// has none) and the dimension record, `per_block` ints per block, of a
// solution or function file opened at its start. 0, or 1 when the count,
// 2 when the dimensions cannot be read, 3 when memory runs out.
int read_step_header(FILE_READER& r, const PLOT3D_FILE_CONFIG& c, int per_block, std::vector<int32_t>& dims,
                     int32_t& count) {
  count = plot3d_data.nblocks;
  if (c.mode_useblockcount) {
    fblock_open(r);
    if (readTuple(r, &count, PLOT3D_TYPE_CODE::INT32) != 0) return 1;
    fblock_close(r);
  }
  // The array is sized by the grid's block count, not by the count in the file, which is returned
  // separately for comparison.
  int64_t n = static_cast<int64_t>(plot3d_data.nblocks) * per_block;
  if (!try_alloc(dims, static_cast<size_t>(n))) return 3;
  if (read_int_record(r, dims.data(), n) != 0) return 2;
  return 0;
}

void fatal_mismatch(const char* what, const char* path, int b, const int32_t* got, const COORD_BLOCK& grid, int line,
                    const char* unit) {
  filter_log(FILTER_ERR, "##ERROR: %s: block %d is %d x %d x %d, but the grid block is %d x %d x %d\n", path, b, got[0],
             got[1], got[2], grid.I, grid.J, grid.K);
  filter_fatal(what, line, unit);
}

void count_mismatch(int file_count, int line, const char* unit) {
  filter_log(FILTER_ERR, "ERROR: Number of blocks not matching: %i != %i \n", plot3d_data.nblocks, file_count);
  filter_fatal("Number of blocks not matching", line, unit);
}

// Positions a text step file at the first value of block b. `header` is the
// number of values before block 0, `values_of(j)` the number of values of
// block j. Positions learnt on the way are kept for later reads.
template <class ValuesOf>
int text_position(FILE_READER& r, std::vector<int64_t>& pos, int64_t header, int b, ValuesOf values_of) {
  // One entry per block plus one for the end of the last block; -1 marks a position not yet known.
  if (pos.empty()) pos.assign(static_cast<size_t>(plot3d_data.nblocks) + 1, -1);
  if (pos[0] < 0) {
    if (filter_io_skip_ASCII(r, header) != 0) return 255;
    pos[0] = reader_tell(r);
  }
  // Goes back to the nearest block whose start is known. Entry 0 was filled above, so the search
  // stops there at the latest.
  int k = b;
  while (pos[static_cast<size_t>(k)] < 0) --k;
  if (reader_seek(r, pos[static_cast<size_t>(k)]) != 0) return 255;
  // If block 3 is wanted and only entries 0 and 1 are known, the reader starts at block 1 and
  // passes over blocks 1 and 2, filling entries 2 and 3.
  for (; k < b; ++k) {
    if (filter_io_skip_ASCII(r, values_of(k)) != 0) return 255;
    pos[static_cast<size_t>(k) + 1] = reader_tell(r);
  }
  return 0;
}

// Takes the block's extents from the coordinates as read, then keeps
// double coordinates in single precision, which is all the conversion uses,
// so that a double grid does not stay in memory at twice the size. (When
// the smaller arrays can not be had, the doubles stay.)
void settle_block(COORD_BLOCK& blk) {
  for (int e = 0; e < 3; ++e) {
    VAR_ARRAY& a = blk.xyz.arrays[static_cast<size_t>(e)];
    if (a.type != PLOT3D_TYPE_CODE::DOUBLE) {
      array_extremes(a.f.data(), static_cast<int64_t>(a.f.size()), blk.lo[e], blk.hi[e]);
      continue;
    }
    const int64_t n = static_cast<int64_t>(a.d.size());
    // The extremes are taken while the values are still doubles, so blk.lo and blk.hi keep the
    // file's precision.
    array_extremes(a.d.data(), n, blk.lo[e], blk.hi[e]);
    decltype(a.f) f;
    // Skipping the rest leaves a.type at DOUBLE with a.d intact, a state that var_set_copy_out
    // also handles.
    if (!alloc_uninit(f, static_cast<size_t>(n))) continue;
    const double* d = a.d.data();
    float* out = f.data();
    parallel_for_chunks(n, parallel_chunks(n, int64_t(1) << 16), [&](int64_t begin, int64_t end, unsigned) {
      for (int64_t i = begin; i < end; ++i) out[i] = static_cast<float>(d[i]);
    });
    // The type changes together with the storage: readers of the array choose between a.f and a.d
    // by it.
    a.f.swap(f);
    decltype(a.d)().swap(a.d);
    a.type = PLOT3D_TYPE_CODE::FLOAT;
  }
}

// Reads the grid file in order: optional block count, one record with all dimensions, then one
// record per block. Counts and sizes are compared with the bytes left before memory is taken for
// them, so a damaged header ends the run instead of causing a huge allocation.
void plot3d_read_grid() {
  const PLOT3D_FILE_CONFIG& c = plot3d_coord_config;
  filter_log(FILTER_LOG, "=====================================================\n");
  filter_log(FILTER_LOG, "==========       Reading Grid File    G    ==========\n");
  filter_log(FILTER_LOG, "=====================================================\n");
  std::string path = plot3d_grid_file_name();
  FILE_READER r;
  // Declared after the reader, so it is destroyed first and closes a file that still exists.
  READER_GUARD guard(r);
  if (reader_open(r, path, c) != 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "##filter_io_reader cannot open data file %s \n", path.c_str());
    filter_log_reason(err);
    filter_fatal("Failed to open grid file", 231, kGridUnit);
  }
  int32_t nblocks = 1;
  if (c.mode_useblockcount) {
    fblock_open(r);
    if (readTuple(r, &nblocks, PLOT3D_TYPE_CODE::INT32) != 0)
      filter_fatal("Failed to read grid file block dimensions", 234, kGridUnit);
    fblock_close(r);
  }
  // A block needs three dimensions: 12 bytes in binary, or three digits with separators in text,
  // where the last separator may be missing. 60 remaining bytes thus allow at most 5 blocks in
  // binary.
  int64_t room = c.read_mode ? reader_remaining(r) / 12 : (reader_remaining(r) + 1) / 6;
  if (nblocks < 1 || nblocks > room) {
    filter_log(FILTER_ERR, "##ERROR: %s: block count %d does not fit the file (%lld bytes)\n", path.c_str(), nblocks,
               ll(r.file_length));
    filter_fatal("Failed to read grid file block dimensions", 234, kGridUnit);
  }
  std::vector<int32_t> dims;
  if (!try_alloc(dims, static_cast<size_t>(nblocks) * 3)) {
    filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: grid block dimensions\n");
    filter_fatal("Memory allocation error, pointer is null at:", 47, kGridUnit);
  }
  if (read_int_record(r, dims.data(), static_cast<int64_t>(nblocks) * 3) != 0)
    filter_fatal("Failed to read block dimensions", 135, kGridUnit);

  // Every block must fit into what is left of the file before anything is
  // allocated for it.
  const PLOT3D_TYPE_CODE type = real_type(c);
  const int64_t real_size = plot3d_type(type).file_size;
  int64_t need = 0;
  for (int b = 0; b < nblocks; ++b) {
    const int32_t* d = &dims[static_cast<size_t>(b) * 3];
    int64_t n = block_points(d[0], d[1], d[2]);
    if (n < 0) {
      filter_log(FILTER_ERR, "##ERROR: %s: block %d has dimensions %d x %d x %d\n", path.c_str(), b, d[0], d[1], d[2]);
      filter_fatal("Failed to read block dimensions", 135, kGridUnit);
    }
    // Binary blocks are counted exactly: three reals per point, 4 bytes of IBLANK if present and 8
    // bytes of markers. A 9 x 9 x 1 block of doubles with both takes 81 * 28 + 8 = 2276 bytes. For
    // text the sum is a lower bound of one character and one separator per value.
    if (c.read_mode)
      need += n * (3 * real_size + (c.mode_iblanks ? 4 : 0)) + (c.mode_usebytecount ? 8 : 0);
    else
      need += 2 * n * (3 + (c.mode_iblanks ? 1 : 0)) - 1;
  }
  if (need > reader_remaining(r) + (c.read_mode ? 0 : 1)) {
    filter_log(FILTER_ERR, "##ERROR: %s: the %d blocks need %lld bytes after byte %lld, the file has %lld bytes\n",
               path.c_str(), nblocks, ll(need), ll(reader_tell(r)), ll(r.file_length));
    filter_fatal("Failed to read coordinates", 100, kCoordUnit);
  }

  plot3d_data.nblocks = nblocks;
  plot3d_data.coord.assign(static_cast<size_t>(nblocks), COORD_BLOCK{});
  // Scratch space reused from block to block. The IBLANK values are read only to get past them and
  // are not kept.
  std::vector<int32_t> iblank;
  for (int b = 0; b < nblocks; ++b) {
    COORD_BLOCK& blk = plot3d_data.coord[static_cast<size_t>(b)];
    blk.I = dims[static_cast<size_t>(b) * 3];
    blk.J = dims[static_cast<size_t>(b) * 3 + 1];
    blk.K = dims[static_cast<size_t>(b) * 3 + 2];
    blk.N = static_cast<int64_t>(blk.I) * blk.J * blk.K;
    blk.iblank = c.mode_iblanks;
    blk.xyz.arrays.resize(3);
    fblock_open(r);
    if (g_slabs.active) {
      // x, y and z of the slab at their places in the record, which is then
      // passed over to its end.
      const int64_t start = reader_tell(r);
      // Both ends are computed by the same formula, so neighbouring slabs meet without gap or
      // overlap. Ten points in three parts start at 0, 3 and 6 and hold 3, 3 and 4 points.
      blk.first = blk.N * g_slabs.part / g_slabs.parts;
      const int64_t n = blk.N * (g_slabs.part + 1) / g_slabs.parts - blk.first;
      for (int e = 0; e < 3; ++e) {
        VAR_ARRAY& a = blk.xyz.arrays[static_cast<size_t>(e)];
        if (!alloc_var(a, type, n)) {
          filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: block %d coordinates\n", b);
          filter_fatal("Memory allocation error, pointer is null at:", 113, kGridUnit);
        }
        // The three coordinates are stored as whole arrays, so the slab is found once in each. For
        // N = 10, first = 3 and doubles, y begins 13 * 8 = 104 bytes into the record. A slab
        // without points reads nothing.
        if (reader_seek(r, start + (e * blk.N + blk.first) * real_size) != 0 ||
            (n > 0 && reader_read_values(r, a.data(), type, n) != 0))
          filter_fatal("Failed to read coordinates", 100, kCoordUnit);
      }
      // fblock_close requires the position to be at the trailing marker, so the rest of z and the
      // IBLANK array are stepped over.
      if (reader_seek(r, start + blk.N * (3 * real_size + (c.mode_iblanks ? 4 : 0))) != 0)
        filter_fatal("Failed to read coordinates", 100, kCoordUnit);
      fblock_close(r);
      settle_block(blk);
      continue;
    }
    for (VAR_ARRAY& a : blk.xyz.arrays) {
      if (!alloc_var(a, type, blk.N)) {
        filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: block %d coordinates\n", b);
        filter_fatal("Memory allocation error, pointer is null at:", 113, kGridUnit);
      }
      if (reader_read_values(r, a.data(), type, blk.N) != 0)
        filter_fatal("Failed to read coordinates", 100, kCoordUnit);
    }
    if (c.mode_iblanks) {
      if (!try_alloc(iblank, static_cast<size_t>(blk.N))) {
        filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: block %d IBLANK\n", b);
        filter_fatal("Memory allocation error, pointer is null at:", 113, kGridUnit);
      }
      if (reader_read_values(r, iblank.data(), PLOT3D_TYPE_CODE::INT32, blk.N) != 0)
        filter_fatal("Failed to read Iblank information", 106, kCoordUnit);
    }
    fblock_close(r);
    // Done block by block, so at most one block at a time is held in double precision, provided
    // the smaller arrays can be allocated.
    settle_block(blk);
  }
}

void plot3d_grid_extents() {
  PLOT3D_DATA& p = plot3d_data;
  double all_min[3] = {0, 0, 0}, all_max[3] = {0, 0, 0};
  for (size_t b = 0; b < p.coord.size(); ++b) {
    COORD_BLOCK& blk = p.coord[b];
    double mn[3], mx[3];
    for (int e = 0; e < 3; ++e) {
      const double lo = blk.lo[e], hi = blk.hi[e];
      mn[e] = lo;
      mx[e] = hi;
      blk.min[e] = static_cast<float>(lo);
      blk.max[e] = static_cast<float>(hi);
      // Block 0 always sets the values; otherwise the initial zeros would stretch the extents of a
      // grid lying entirely on one side of the origin.
      if (b == 0 || lo < all_min[e]) all_min[e] = lo;
      if (b == 0 || hi > all_max[e]) all_max[e] = hi;
    }
    filter_log(FILTER_LOG, "## block =>[ min_x:%+.5lf   min_y:%+.5lf   min_z:%+.5lf]   \n", mn[0], mn[1], mn[2]);
    filter_log(FILTER_LOG, "## block =>[ max_x:%+.5lf   max_y:%+.5lf   max_z:%+.5lf]   \n", mx[0], mx[1], mx[2]);
  }
  p.min_x = static_cast<float>(all_min[0]);
  p.min_y = static_cast<float>(all_min[1]);
  p.min_z = static_cast<float>(all_min[2]);
  p.max_x = static_cast<float>(all_max[0]);
  p.max_y = static_cast<float>(all_max[1]);
  p.max_z = static_cast<float>(all_max[2]);
  filter_log(FILTER_LOG, "## All blocks  =>[ min_x:%+.5lf   min_y:%+.5lf   min_z:%+.5lf] \t \n", all_min[0], all_min[1],
             all_min[2]);
  filter_log(FILTER_LOG, "## All blocks  =>[ max_x:%+.5lf   max_y:%+.5lf   max_z:%+.5lf] \t \n", all_max[0], all_max[1],
             all_max[2]);
}

// Checks every step file's block count against the grid's (when the group
// has count records), then learns the block dimensions from the step-0
// file. `function` selects the function layout (quadruples with V).
void read_layout(bool function) {
  PLOT3D_DATA& p = plot3d_data;
  const PLOT3D_FILE_CONFIG& c = function ? plot3d_function_config : plot3d_solution_config;
  const char* unit = function ? kFunctionSetUnit : kSolutionSetUnit;
  const char* open_msg = function ? "Failed to open function step data file" : "Failed to open solution step file";
  const int open_line = function ? 110 : 26;
  const char* count_msg =
      function ? "Failed to read function file block counts" : "Failed to read solution file block counts";
  const int count_line = function ? 129 : 122;
  const int per_block = function ? 4 : 3;
  const int B = p.nblocks;

  FILE_READER r;
  READER_GUARD guard(r);
  // Every step file is opened once up front, so a missing file or a wrong block count ends the run
  // before any step is converted. Groups without count records have only their first file looked
  // at here.
  if (c.mode_useblockcount) {
    for (int s = 0; s < p.nsteps; ++s) {
      std::string path = plot3d_step_file_name(c, static_cast<long>(Fparam.start_step) + s);
      if (reader_open(r, path, c) != 0) {
        const int err = errno;
        filter_log(FILTER_ERR, "##filter_io_reader cannot open data file %s \n", path.c_str());
        filter_log_reason(err);
        filter_fatal(open_msg, open_line, unit);
      }
      int32_t count = 0;
      fblock_open(r);
      if (readTuple(r, &count, PLOT3D_TYPE_CODE::INT32) != 0) filter_fatal(count_msg, count_line, unit);
      fblock_close(r);
      if (count != B) count_mismatch(count, __LINE__, unit);
      // Closing here lets the same reader open the next step's file.
      reader_close(r);
    }
  }
  std::string path = plot3d_step_file_name(c, Fparam.start_step);
  if (reader_open(r, path, c) != 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "##filter_io_reader cannot open data file %s \n", path.c_str());
    filter_log_reason(err);
    filter_fatal(open_msg, open_line, unit);
  }
  std::vector<int32_t> dims;
  int32_t count = 0;
  int got = read_step_header(r, c, per_block, dims, count);
  if (got == 1) filter_fatal(count_msg, count_line, unit);
  if (got == 3) {
    filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: block dimensions of %s\n", path.c_str());
    filter_fatal("Memory allocation error, pointer is null at:", function ? 88 : 83, unit);
  }
  if (got == 2) {
    filter_log(FILTER_ERR, "##ERROR: %s: can not read the dimensions of %d blocks\n", path.c_str(), B);
    filter_fatal(function ? "Failed to read function block dimensions" : "Failed to read solution block dimensions",
                 __LINE__, unit);
  }
  // 1 when records carry markers, 0 otherwise. It multiplies the 8 bytes that each record's pair
  // of markers takes; text files have none.
  const int64_t M = (c.read_mode && c.mode_usebytecount) ? 1 : 0;
  const int64_t size = plot3d_type(real_type(c)).file_size;
  std::vector<int64_t>& offset = function ? p.function_offset : p.solution_offset;
  // One entry more than there are blocks; the last holds the end of the last block. The byte
  // offsets serve all steps, because every step file is taken to have the layout of the first.
  offset.assign(static_cast<size_t>(B) + 1, 0);
  int64_t at = 0;
  // Bytes before block 0: 16 or 12 per block for the dimensions, 4 for the count if there is one,
  // and the markers of one or two records. A solution file with 2 blocks, count and markers starts
  // its data at 24 + 4 + 16 = 44.
  if (function)
    at = 16 * static_cast<int64_t>(B) + (c.mode_useblockcount ? 4 + 16 * M : 8 * M);
  else
    at = 12 * static_cast<int64_t>(B) + (c.mode_useblockcount ? 4 + 16 * M : 8 * M);
  if (function)
    p.function.assign(static_cast<size_t>(B), FUNCTION_BLOCK{});
  else
    p.solution.assign(static_cast<size_t>(B), SOLUTION_BLOCK{});
  int64_t text_values = 0;
  for (int b = 0; b < B; ++b) {
    const int32_t* d = &dims[static_cast<size_t>(b) * per_block];
    const COORD_BLOCK& grid = p.coord[static_cast<size_t>(b)];
    // Solution and function values are matched to grid points by position alone, so the three
    // dimensions have to agree exactly.
    if (d[0] != grid.I || d[1] != grid.J || d[2] != grid.K)
      fatal_mismatch(function ? "Function block dimensions differ from the grid"
                              : "Solution block dimensions differ from the grid",
                     path.c_str(), b, d, grid, __LINE__, unit);
    offset[static_cast<size_t>(b)] = at;
    if (function) {
      FUNCTION_BLOCK& f = p.function[static_cast<size_t>(b)];
      f.I = d[0];
      f.J = d[1];
      f.K = d[2];
      f.N = grid.N;
      f.V = d[3];
      // Each value takes at least one byte of the file.
      if (f.V > r.file_length / std::max<int64_t>(1, f.N)) {
        filter_log(FILTER_ERR,
                   "##ERROR: %s: block %d announces %d function variables of %lld points, the file has %lld bytes\n",
                   path.c_str(), b, f.V, ll(f.N), ll(r.file_length));
        filter_fatal("Function file too short", __LINE__, unit);
      }
      // All blocks need the same number of function variables; zero is accepted.
      if (f.V < 0 || (b > 0 && f.V != p.function[0].V)) {
        filter_log(FILTER_ERR, "##ERROR: %s: block %d has %d function variables, block 0 has %d\n", path.c_str(), b,
                   f.V, p.function[0].V);
        filter_fatal("Function variable counts differ between blocks", __LINE__, unit);
      }
      // A function block is a single record with V values for each point.
      at += f.N * f.V * size + 8 * M;
      text_values += f.N * f.V;
    } else {
      SOLUTION_BLOCK& sb = p.solution[static_cast<size_t>(b)];
      sb.I = d[0];
      sb.J = d[1];
      sb.K = d[2];
      sb.N = grid.N;
      // A solution block is two records, four header reals and then five variables per point,
      // hence two pairs of markers. With 81 points, doubles and markers it takes 409 * 8 + 16 =
      // 3288 bytes.
      at += (5 * sb.N + 4) * size + 16 * M;
      text_values += 4 + 5 * sb.N;
    }
  }
  offset[static_cast<size_t>(B)] = at;
  // The step-0 file must hold every block it announces.
  bool short_file = c.read_mode ? at > r.file_length : !text_can_hold(r, text_values);
  if (short_file) {
    filter_log(FILTER_ERR, "##ERROR: %s: the file has %lld bytes, too few for its %d blocks (%lld %s)\n", path.c_str(),
               ll(r.file_length), B, c.read_mode ? ll(at) : ll(text_values), c.read_mode ? "bytes" : "values");
    filter_fatal(function ? "Function file too short" : "Solution file too short", __LINE__, unit);
  }
  auto& text_pos = function ? p.function_text_pos : p.solution_text_pos;
  // Text positions are kept for each step separately, since the width of the numbers can differ
  // from file to file. The lists stay empty until text_position first needs them.
  text_pos.assign(static_cast<size_t>(p.nsteps), std::vector<int64_t>());
}

// Opens the step file of step index s of a group; the caller reports failure.
int open_step(FILE_READER& r, const PLOT3D_FILE_CONFIG& c, int s, std::string& path) {
  path = plot3d_step_file_name(c, static_cast<long>(Fparam.start_step) + s);
  return reader_open(r, path, c);
}

void check_value_room(const std::vector<float>& values, int64_t n, int64_t stride, int64_t first_extreme,
                      int64_t nextremes) {
  // The extremes of all steps share two arrays, indexed by step * m_nkinds + variable. For step
  // index 2, 7 variables and 2 function variables after 5 solution ones, first_extreme is 19 and
  // 21 entries are needed.
  if (static_cast<int64_t>(values.size()) < n * stride ||
      static_cast<int64_t>(m_value_min.size()) < first_extreme + nextremes ||
      static_cast<int64_t>(m_value_max.size()) < first_extreme + nextremes) {
    filter_log(FILTER_ERR, "##ERROR: value arrays hold %zu values and %zu extremes, %lld and %lld are needed\n",
               values.size(), m_value_min.size(), ll(n * stride), ll(first_extreme + nextremes));
    filter_fatal("Value arrays too small for the block", __LINE__, kPlot3dUnit);
  }
}

}  // namespace

namespace {

// A fresh data set of the run's steps.
void begin_set() {
  plot3d_release();
  // Set after plot3d_release, which would reset it. Steps 3 to 5 count as 3, both ends included.
  plot3d_data.nsteps = Fparam.end_step - Fparam.start_step + 1;
}

// The extents of the grid read and the layouts of the step files.
void finish_set() {
  // The grid has to be loaded by now: the extents come from its blocks, and read_layout compares
  // each step block with them.
  plot3d_grid_extents();
  if (plot3d_solution_config.configured) read_layout(false);
  if (plot3d_function_config.configured) read_layout(true);
}

}  // namespace

int plot3d_read_datasets() {
  if (!plot3d_coord_config.configured) filter_fatal("Cannot work without a coordinate data file", 112, kPlot3dUnit);
  begin_set();
  // A text grid read by part 0 and handed out in slabs, or read whole by
  // every part when they can not stand for it.
  if (g_slabs.parts > 1 && plot3d_coord_config.read_mode == 0 && g_slabs.hand_out) {
    const bool reader = g_slabs.part == 0;
    if (reader) {
      plot3d_read_grid();
      finish_set();
    }
    // Every part makes this call, part 0 with the grid loaded and the others with a fresh data
    // set.
    g_slabs.active = g_slabs.hand_out(plot3d_data);
    // Part 0 already computed its extents in finish_set; the other parts have skipped that step.
    if (g_slabs.active && !reader) plot3d_grid_extents();
    // If the hand-out is declined, part 0 keeps the whole grid it has read, while the other parts
    // go on to read the file themselves.
    if (g_slabs.active || reader) return 0;
    begin_set();
    plot3d_read_grid();
    finish_set();
    return 0;
  }
  // Slabs of a binary grid, or the whole grid when they can not stand for it.
  g_slabs.active = g_slabs.parts > 1 && plot3d_coord_config.read_mode == 1;
  plot3d_read_grid();
  // Without a settle function the slabs can not be used, which counts the same as a refusal.
  if (g_slabs.active && !(g_slabs.settle && g_slabs.settle(plot3d_data))) {
    // Must be cleared before reading again, because plot3d_read_grid decides by this flag whether
    // to read a slab or the whole block.
    g_slabs.active = false;
    begin_set();
    plot3d_read_grid();
  }
  finish_set();
  return 0;
}

void var_set_copy_out(const VAR_SET& set, std::vector<float>& values, int leading, int trailing) {
  const int64_t na = static_cast<int64_t>(set.arrays.size());
  if (na == 0) return;
  // One output row holds the leading columns, the set's own and the trailing ones; columns outside
  // the set are left untouched. Five arrays with two trailing columns give a stride of 7, and
  // `values` must hold n such rows.
  const int64_t stride = leading + na + trailing;
  const int64_t n = set.arrays[0].n;
  float* out = values.data();
  // The threads take separate ranges of points and so write separate rows.
  parallel_for_chunks(n, parallel_chunks(n, int64_t(1) << 16), [&](int64_t begin, int64_t end, unsigned) {
    for (int64_t j = 0; j < na; ++j) {
      const VAR_ARRAY& a = set.arrays[static_cast<size_t>(j)];
      float* o = out + leading + j;
      if (a.type == PLOT3D_TYPE_CODE::DOUBLE)
        for (int64_t i = begin; i < end; ++i) o[i * stride] = static_cast<float>(a.d[static_cast<size_t>(i)]);
      else
        for (int64_t i = begin; i < end; ++i) o[i * stride] = a.f[static_cast<size_t>(i)];
    }
  });
}

void var_set_step_extremes(const VAR_SET& set, int64_t first) {
  for (size_t j = 0; j < set.arrays.size(); ++j) {
    const VAR_ARRAY& a = set.arrays[j];
    float lo = 0, hi = 0;
    for (int64_t i = 0; i < a.n; ++i) {
      float v = a.get(i);
      // The first value seeds both extremes. If it is a NaN it stays, since later comparisons with
      // it are false; a NaN further on is skipped. stream_step_arrays follows the same rule, so
      // both ways of reading agree.
      if (i == 0 || v < lo) lo = v;
      if (i == 0 || v > hi) hi = v;
    }
    m_value_min[static_cast<size_t>(first) + j] = lo;
    m_value_max[static_cast<size_t>(first) + j] = hi;
  }
}

void plot3d_read_solution_block(std::vector<float>& values, int s, int b, int trailing) {
  PLOT3D_DATA& p = plot3d_data;
  const PLOT3D_FILE_CONFIG& c = plot3d_solution_config;
  SOLUTION_BLOCK& blk = p.solution[static_cast<size_t>(b)];
  // Number of variables per step as set by plot3d_block_geom, which must have run for this block.
  const int64_t K = m_nkinds;
  check_value_room(values, blk.N, 5 + trailing, static_cast<int64_t>(s) * K, 5);
  FILE_READER r;
  READER_GUARD guard(r);
  std::string path;
  if (open_step(r, c, s, path) != 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "##filter_io_reader cannot open data file %s \n", path.c_str());
    filter_log_reason(err);
    filter_fatal("Failed to open solution step file", 26, kSolutionSetUnit);
  }
  const PLOT3D_TYPE_CODE type = real_type(c);
  int positioned = 0;
  if (c.read_mode) {
    // The offset points at the leading marker of the block's header record, or at its first real
    // when there are no markers.
    positioned = reader_seek(r, p.solution_offset[static_cast<size_t>(b)]);
  } else {
    // Counted in values, not bytes: the optional block count plus three dimensions per block, so 7
    // for two blocks with a count.
    int64_t header = (c.mode_useblockcount ? 1 : 0) + 3 * static_cast<int64_t>(p.nblocks);
    positioned = text_position(r, p.solution_text_pos[static_cast<size_t>(s)], header, b,
                               [&](int j) { return 4 + 5 * p.solution[static_cast<size_t>(j)].N; });
  }
  if (positioned != 0)
    filter_fatal("Failed to read solution block header (mach,alpha,reyn,time", 90, kSolutionBlockUnit);

  double header[4] = {0, 0, 0, 0};
  fblock_open(r);
  for (double& h : header) {
    // A single-precision value must be read into a float and then widened; read directly into the
    // double it would fill only part of it.
    if (type == PLOT3D_TYPE_CODE::FLOAT) {
      float v = 0;
      if (readTuple(r, &v, type) != 0)
        filter_fatal("Failed to read solution block header (mach,alpha,reyn,time", 90, kSolutionBlockUnit);
      h = v;
    } else if (readTuple(r, &h, type) != 0) {
      filter_fatal("Failed to read solution block header (mach,alpha,reyn,time", 90, kSolutionBlockUnit);
    }
  }
  fblock_close(r);
  blk.mach = header[0];
  blk.alpha = header[1];
  blk.reyn = header[2];
  blk.time = header[3];

  fblock_open(r);
  std::vector<float> lo, hi;
  // Fast path for binary files: values and extremes go directly to their places. If it returns
  // false, the reader is back at the first value of the open record, and the code below reads the
  // same data array by array.
  if (c.read_mode && stream_step_arrays(r, type, blk.N, 5, values.data(), 5 + trailing, 0, lo, hi)) {
    fblock_close(r);
    for (size_t j = 0; j < 5; ++j) {
      m_value_min[static_cast<size_t>(s * K) + j] = lo[j];
      m_value_max[static_cast<size_t>(s * K) + j] = hi[j];
    }
    return;
  }
  // Text files come this way too, since the fast path handles binary data only.
  blk.vars.arrays.resize(5);
  for (VAR_ARRAY& a : blk.vars.arrays) {
    if (!alloc_var(a, type, blk.N)) {
      filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: solution block %d\n", b);
      filter_fatal("Memory allocation error, pointer is null at:", 83, kSolutionSetUnit);
    }
    if (reader_read_values(r, a.data(), type, blk.N) != 0)
      filter_fatal("Failed to read solution block data", 103, kSolutionBlockUnit);
  }
  fblock_close(r);
  // The position just reached is the start of the next block, so reading the blocks in order never
  // has to scan one twice.
  if (!c.read_mode) p.solution_text_pos[static_cast<size_t>(s)][static_cast<size_t>(b) + 1] = reader_tell(r);

  var_set_copy_out(blk.vars, values, 0, trailing);
  var_set_step_extremes(blk.vars, static_cast<int64_t>(s) * K);
  // Swapping with an empty vector returns the memory at once, where clear() could keep the
  // capacity. The values now live in the caller's array only.
  std::vector<VAR_ARRAY>().swap(blk.vars.arrays);
}

void plot3d_read_function_block(std::vector<float>& values, int s, int b, int leading) {
  PLOT3D_DATA& p = plot3d_data;
  const PLOT3D_FILE_CONFIG& c = plot3d_function_config;
  FUNCTION_BLOCK& blk = p.function[static_cast<size_t>(b)];
  const int64_t K = m_nkinds;
  // The extremes of the function variables follow the `leading` solution entries of the same step.
  check_value_room(values, blk.N, leading + blk.V, static_cast<int64_t>(s) * K + leading, blk.V);
  FILE_READER r;
  READER_GUARD guard(r);
  std::string path;
  if (open_step(r, c, s, path) != 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "##filter_io_reader cannot open data file %s \n", path.c_str());
    filter_log_reason(err);
    filter_fatal("Failed to open function step data file", 110, kFunctionSetUnit);
  }
  const PLOT3D_TYPE_CODE type = real_type(c);
  int positioned = 0;
  if (c.read_mode) {
    positioned = reader_seek(r, p.function_offset[static_cast<size_t>(b)]);
  } else {
    // The dimension record has four values per block here, V being the fourth.
    int64_t header = (c.mode_useblockcount ? 1 : 0) + 4 * static_cast<int64_t>(p.nblocks);
    positioned = text_position(r, p.function_text_pos[static_cast<size_t>(s)], header, b, [&](int j) {
      const FUNCTION_BLOCK& f = p.function[static_cast<size_t>(j)];
      return f.N * f.V;
    });
  }
  if (positioned != 0) filter_fatal("Failed to read function block", 357, kFunctionSetUnit);
  filter_log(FILTER_LOG, "#### Read function block  %i step %i  into m_values[]\n", b, s);

  fblock_open(r);
  std::vector<float> lo, hi;
  // With V at 0 this returns false, the loop below reads nothing, and the record closes if it is
  // indeed empty.
  if (c.read_mode && stream_step_arrays(r, type, blk.N, blk.V, values.data(), leading + blk.V, leading, lo, hi)) {
    fblock_close(r);
    for (size_t j = 0; j < static_cast<size_t>(blk.V); ++j) {
      m_value_min[static_cast<size_t>(s * K + leading) + j] = lo[j];
      m_value_max[static_cast<size_t>(s * K + leading) + j] = hi[j];
    }
    return;
  }
  blk.vars.arrays.resize(static_cast<size_t>(blk.V));
  for (VAR_ARRAY& a : blk.vars.arrays) {
    if (!alloc_var(a, type, blk.N)) {
      filter_log(FILTER_ERR, "Memory allocation error, pointer is null at: function block %d\n", b);
      filter_fatal("Memory allocation error, pointer is null at:", 88, kFunctionSetUnit);
    }
    if (reader_read_values(r, a.data(), type, blk.N) != 0)
      filter_fatal("Failed to read function block", 357, kFunctionSetUnit);
  }
  fblock_close(r);
  if (!c.read_mode) p.function_text_pos[static_cast<size_t>(s)][static_cast<size_t>(b) + 1] = reader_tell(r);

  var_set_copy_out(blk.vars, values, leading, 0);
  var_set_step_extremes(blk.vars, static_cast<int64_t>(s) * K + leading);
  std::vector<VAR_ARRAY>().swap(blk.vars.arrays);
}

// Assigning a fresh object frees all blocks, layouts and text positions together, so the block
// readers can not be used until a data set is read again.
void plot3d_release() { plot3d_data = PLOT3D_DATA{}; }

void plot3d_set_slabs(int part, int parts, bool (*settle)(PLOT3D_DATA& data)) {
  // This also clears hand_out, so plot3d_set_hand_out has to be called after this function, and
  // both before plot3d_read_datasets.
  g_slabs = SLABS{part, parts, settle, nullptr, false};
}

void plot3d_set_hand_out(bool (*hand_out)(PLOT3D_DATA& data)) { g_slabs.hand_out = hand_out; }

// Meaningful only after plot3d_read_datasets, which decides whether the blocks hold slabs or the
// whole grid.
bool plot3d_in_slabs() { return g_slabs.active; }
