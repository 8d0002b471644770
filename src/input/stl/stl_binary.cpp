// Binary STL reader: 80-byte header, 32-bit facet count, 50 bytes per
// facet (normal, three vertices, attribute word). The facet records are
// read in large blocks and unpacked; normals and attribute words are skipped.
// Large files are read in chunks of facets on several threads with
// positioned reads; a chunk that meets any fault leaves the whole file to
// the plain block loop, which reports the first fault as it always has.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "input/stl/stl_limits.h"
#include "input/stl/stl_reader.h"
#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

namespace {

constexpr int kHeaderBytes = 80;
constexpr int kFacetBytes = 50;
constexpr int kFacetsPerBlock = 1 << 16;  // 3.2 MB of records per read
// Records per read of a chunk read on its own thread (800 KB).
constexpr int kFacetsPerThreadBlock = 1 << 14;
// Fewest facets worth a thread of their own.
constexpr int kFacetsPerChunk = 1 << 15;

int fail_bin(FILE* fp) {
  std::fclose(fp);
  return 255;
}

// After a count that does not fit the file: an ASCII STL file read as
// binary takes four characters of its first lines as the count.
int fail_count(FILE* fp, const char* name, const unsigned char* head) {
  size_t i = 0;
  while (i < kHeaderBytes && (head[i] == ' ' || head[i] == '\t')) ++i;
  if (i + 5 <= kHeaderBytes && std::memcmp(head + i, "solid", 5) == 0 &&
      std::memchr(head, '\n', kHeaderBytes + 4) != nullptr) {
    filter_log(FILTER_ERR, "ERROR: %s begins like an ASCII STL file; name it with the stl_ascii_file key.\n", name);
  }
  return fail_bin(fp);
}

// Copies the vertices of `n` facet records at `rec` to `out` (9 floats per
// facet); returns the number of facets copied before the first one with a
// coordinate that is not a finite number (n when all are finite).
int unpack_facets(const unsigned char* rec, int n, float* out) {
  for (int f = 0; f < n; ++f) std::memcpy(out + 9 * f, rec + kFacetBytes * f + 12, 36);  // skip the normal
  // A float is not finite when all its exponent bits are set.
  const size_t values = static_cast<size_t>(n) * 9;
  uint32_t bad = 0;
  for (size_t i = 0; i < values; ++i) {
    uint32_t bits;
    std::memcpy(&bits, out + i, 4);
    bad |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  if (bad == 0) return n;
  for (size_t i = 0; i < values; ++i) {
    if (!std::isfinite(out[i])) return static_cast<int>(i / 9);
  }
  return n;
}

// Reads `bytes` bytes at `offset` of the file `fd` into `to`; false when
// the file ends sooner or the read fails.
bool read_at(int fd, unsigned char* to, size_t bytes, long long offset) {
  return read_fully_at(fd, to, bytes, offset) == bytes;
}

// Reads the `count` facet records of `fp` from facet `base` on (0-based)
// into m_coords block by block and reports the first failure; `again` puts
// the file back at facet `base` first.
int read_facets(FILE* fp, const char* name, int base, int count, bool again) {
  std::vector<unsigned char> block;
  if (!try_alloc(block, static_cast<size_t>(std::min(count, kFacetsPerBlock)) * kFacetBytes)) {
    filter_log(FILTER_ERR, "can not allocate memory(STL facet records).\n");
    return 255;
  }
  if (again && std::fseek(fp, kHeaderBytes + 4 + static_cast<long>(base) * kFacetBytes, SEEK_SET) != 0) {
    filter_log(FILTER_ERR,
               "ERROR: reading the facets of the STL binary input file %s failed in the block from facet %d.\n", name,
               base + 1);
    return 255;
  }
  float* out = m_coords.data();
  for (int first = 0; first < count; first += kFacetsPerBlock) {
    const int n = std::min(kFacetsPerBlock, count - first);
    const size_t bytes = static_cast<size_t>(n) * kFacetBytes;
    if (std::fread(block.data(), 1, bytes, fp) != bytes) {
      filter_log(FILTER_ERR,
                 "ERROR: reading the facets of the STL binary input file %s failed in the block from facet %d.\n", name,
                 base + first + 1);
      return 255;
    }
    const int good = unpack_facets(block.data(), n, out);
    if (good < n) {
      const int f = base + first + good;
      int c = 0;
      while (std::isfinite(out[9 * good + c])) ++c;
      filter_log(FILTER_ERR,
                 "ERROR: the STL binary input file %s: vertex %d of facet %d (byte offset %lld) has a "
                 "coordinate that is not a finite number.\n",
                 name, c / 3 + 1, f + 1, kHeaderBytes + 4 + static_cast<long long>(f) * kFacetBytes + 12 + 4 * c);
      return 255;
    }
    out += static_cast<size_t>(n) * 9;
  }
  return 0;
}

// Reads the `count` facet records of the file `fd` into m_coords in `k`
// chunks at once, each chunk with its own block of records; true when every
// chunk was read and holds only finite coordinates.
bool read_facets_on_threads(int fd, int count, unsigned k) {
  std::vector<unsigned char> ok(k, 0);
  parallel_for_chunks(count, k, [&](int64_t begin, int64_t end, unsigned chunk) {
    std::vector<unsigned char> block;
    const int64_t per_block = std::min<int64_t>(kFacetsPerThreadBlock, end - begin);
    if (!try_alloc(block, static_cast<size_t>(per_block) * kFacetBytes)) return;
    for (int64_t first = begin; first < end; first += per_block) {
      const int n = static_cast<int>(std::min(per_block, end - first));
      if (!read_at(fd, block.data(), static_cast<size_t>(n) * kFacetBytes, kHeaderBytes + 4 + first * kFacetBytes))
        return;
      if (unpack_facets(block.data(), n, m_coords.data() + first * 9) < n) return;
    }
    ok[chunk] = 1;
  });
  return std::all_of(ok.begin(), ok.end(), [](unsigned char c) { return c != 0; });
}

}  // namespace

namespace {

// Opens the binary STL file and checks its header, facet count and size;
// `fp` and `count` receive the open file (at the first facet) and the count.
// 0, or 255 after the message (the file closed).
int open_checked(FILE*& fp, int& count) {
  filename = input_path(Fparam.geom_file);
  m_nfacets = 0;
  const char* name = filename.c_str();
  fp = input_fopen(filename, "rb");
  if (!fp) {
    filter_log(FILTER_ERR, "Can't STL Binary input: %s\n", name);
    return 255;
  }
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) {
    filter_log(FILTER_ERR, "ERROR: the STL binary input file %s is not a regular file.\n", name);
    return fail_bin(fp);
  }
  const long long file_size = st.st_size;

  unsigned char head[kHeaderBytes + 4];
  if (file_size < kHeaderBytes + 4 || std::fread(head, 1, sizeof head, fp) != sizeof head) {
    filter_log(FILTER_ERR,
               "ERROR: the STL binary input file %s is %lld bytes long, shorter than its 84-byte header "
               "and facet count.\n",
               name, file_size);
    return fail_bin(fp);
  }
  char title[kHeaderBytes + 1];
  std::memcpy(title, head, kHeaderBytes);
  title[kHeaderBytes] = '\0';
  std::memcpy(&count, head + kHeaderBytes, 4);
  filter_log(FILTER_LOG, "Header : %s\n", title);
  filter_log(FILTER_LOG, "Number of facets : %i \n", count);

  if (count < 0) {
    filter_log(FILTER_ERR, "ERROR: the STL binary input file %s has a negative facet count (%d).\n", name, count);
    return fail_count(fp, name, head);
  }
  if (count == 0) {
    filter_log(FILTER_ERR, "ERROR: the STL binary input file %s holds no facets (its facet count is 0).\n", name);
    return fail_bin(fp);
  }
  if (count > kStlMaxFacets) {
    filter_log(FILTER_ERR, "ERROR: the STL binary input file %s has a facet count of %d, more than the %d supported.\n",
               name, count, kStlMaxFacets);
    return fail_count(fp, name, head);
  }
  const long long needed = kHeaderBytes + 4 + static_cast<long long>(kFacetBytes) * count;
  if (file_size < needed) {
    filter_log(FILTER_ERR,
               "ERROR: the STL binary input file %s is %lld bytes long, but its %d facets need %lld bytes "
               "(the file ends inside facet %lld).\n",
               name, file_size, count, needed, (file_size - kHeaderBytes - 4) / kFacetBytes + 1);
    return fail_count(fp, name, head);
  }
  if (file_size > needed) {
    filter_log(FILTER_LOG, "%lld bytes after the last facet of %s are ignored.\n", file_size - needed, name);
  }

  return 0;
}

}  // namespace

int stl_bin_read_geom() {
  FILE* fp = nullptr;
  int count = 0;
  if (open_checked(fp, count) != 0) return 255;
  const char* name = filename.c_str();
  if (!alloc_mapped(m_coords, static_cast<size_t>(count) * 9)) {
    filter_log(FILTER_ERR, "Error, allocating memory for the coordinates array size %lld\n",
               static_cast<long long>(count) * 36);
    return fail_bin(fp);
  }
  // The chunks read their records on threads of their own; any trouble
  // there (a short read, a coordinate that is not finite, no memory for a
  // block) is left to the plain loop, which finds and reports it.
  const unsigned k = parallel_chunks(count, kFacetsPerChunk);
  if (k > 1 && read_facets_on_threads(fileno(fp), count, k)) {
    std::fclose(fp);
    m_nfacets = count;
    return 0;
  }
  if (read_facets(fp, name, 0, count, k > 1) != 0) return fail_bin(fp);
  std::fclose(fp);
  m_nfacets = count;
  return 0;
}

int stl_bin_read_slice(int part, int parts, int& total) {
  FILE* fp = nullptr;
  total = 0;
  if (open_checked(fp, total) != 0) return 255;
  const int first = static_cast<int>(static_cast<long long>(total) * part / parts);
  const int end = static_cast<int>(static_cast<long long>(total) * (part + 1) / parts);
  if (!alloc_mapped(m_coords, static_cast<size_t>(end - first) * 9)) {
    filter_log(FILTER_ERR, "Error, allocating memory for the coordinates array size %lld\n",
               static_cast<long long>(end - first) * 36);
    return fail_bin(fp);
  }
  if (end > first && read_facets(fp, filename.c_str(), first, end - first, first > 0) != 0) return fail_bin(fp);
  std::fclose(fp);
  m_nfacets = end - first;
  return 0;
}
