// Binary STL reader: 80-byte header, 32-bit facet count, 50 bytes per
// facet (normal, three vertices, attribute word). The facet records are
// read in large blocks and unpacked; normals and attribute words are skipped.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/stl/stl_limits.h"
#include "input/stl/stl_reader.h"
#include "state/mesh_state.h"

namespace {

constexpr int kHeaderBytes = 80;
constexpr int kFacetBytes = 50;
constexpr int kFacetsPerBlock = 1 << 16;  // 3.2 MB of records per read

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

}  // namespace

int stl_bin_read_geom() {
  filename = Fparam.in_dir + "/" + Fparam.geom_file;
  m_nfacets = 0;
  const char* name = filename.c_str();
  FILE* fp = std::fopen(name, "rb");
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
  int32_t count;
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

  if (!try_alloc(m_coords, static_cast<size_t>(count) * 9)) {
    filter_log(FILTER_ERR, "Error, allocating memory for the coordinates array size %lld\n",
               static_cast<long long>(count) * 36);
    return fail_bin(fp);
  }
  std::vector<unsigned char> block;
  if (!try_alloc(block, static_cast<size_t>(std::min(count, kFacetsPerBlock)) * kFacetBytes)) {
    filter_log(FILTER_ERR, "can not allocate memory(STL facet records).\n");
    return fail_bin(fp);
  }

  float* out = m_coords.data();
  for (int first = 0; first < count; first += kFacetsPerBlock) {
    const int n = std::min(kFacetsPerBlock, count - first);
    const size_t bytes = static_cast<size_t>(n) * kFacetBytes;
    if (std::fread(block.data(), 1, bytes, fp) != bytes) {
      filter_log(FILTER_ERR, "ERROR: reading the facets of the STL binary input file %s failed in the block from facet %d.\n",
                 name, first + 1);
      return fail_bin(fp);
    }
    const unsigned char* rec = block.data();
    for (int f = 0; f < n; ++f, rec += kFacetBytes, out += 9) {
      std::memcpy(out, rec + 12, 36);  // skip the normal, keep the three vertices
      for (int k = 0; k < 9; ++k) {
        if (!std::isfinite(out[k])) {
          filter_log(FILTER_ERR,
                     "ERROR: the STL binary input file %s: vertex %d of facet %d (byte offset %lld) has a "
                     "coordinate that is not a finite number.\n",
                     name, k / 3 + 1, first + f + 1,
                     kHeaderBytes + 4 + static_cast<long long>(first + f) * kFacetBytes + 12 + 4 * k);
          return fail_bin(fp);
        }
      }
    }
  }
  std::fclose(fp);
  m_nfacets = count;
  return 0;
}
