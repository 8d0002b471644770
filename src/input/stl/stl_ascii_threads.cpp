// ASCII STL files read in parts on several threads. The file is cut into
// byte ranges at line starts; a range holds the lines that begin in it. A first
// pass counts the "facet normal" lines of every range, which gives every
// range the number of its first facet. The second pass reads, for every
// range, the facets whose "facet normal" line it holds, each to its
// "endfacet" even past the range end, and the lines after each facet up to
// the next "facet normal" line; the first range also reads the lines before
// its first facet. Every line is thus read once, in the same state as the
// line-by-line reader reads it, and any line that reader would refuse makes
// this one give up.
#include "input/stl/stl_ascii_threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "input/stl/stl_ascii_syntax.h"
#include "input/stl/stl_limits.h"
#include "input/stl/stl_reader.h"
#include "parallel/loop_pool.h"
#include "parallel/text_chunks.h"
#include "parallel/text_lines.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

using namespace stl_ascii;

namespace {

// Fewest bytes worth a thread of their own.
constexpr int64_t kBytesPerRange = int64_t{1} << 22;

bool is_facet_normal(std::string_view s) { return stl_keyword(s) == STL_FACET_NORMAL; }

struct Range {
  int64_t begin = 0, end = 0;
  int64_t facets = 0;       // "facet normal" lines that begin in the range
  int64_t first_facet = 0;  // number of the first of them in the file
  bool ok = false;
};

// Counts the "facet normal" lines beginning in the range.
void count_range(int fd, Range& r) {
  TextLines lines;
  if (!lines.start_at(fd, r.begin)) return;
  std::string_view line;
  int64_t at;
  while (lines.next(line, at) && at < r.end) {
    if (is_facet_normal(skip_blanks(line))) ++r.facets;
  }
  r.ok = !lines.failed() && !lines.too_long();
}

// Reads the lines of one facet after its "facet normal" line into
// `vertices`; false at any line the line-by-line reader would refuse.
bool read_facet(TextLines& lines, float* vertices) {
  int nvertices = 0;
  std::string_view line;
  int64_t at;
  while (lines.next(line, at)) {
    const std::string_view s = skip_blanks(line);
    switch (stl_keyword(s)) {
      case STL_VERTEX:
        if (nvertices == 3 || !read_three_floats(s.substr(6), vertices + 3 * nvertices)) return false;
        ++nvertices;
        break;
      case STL_ENDFACET:
        return nvertices == 3;
      case STL_ENDSOLID:
      case STL_FACET_NORMAL:
        return false;
      default:
        break;
    }
  }
  return false;  // end of the file inside the facet, or a read fault
}

// Reads the facets of the range into m_coords from its first facet on.
void read_range(int fd, Range& r, int64_t total) {
  TextLines lines;
  if (!lines.start_at(fd, r.begin)) return;
  std::string_view line;
  int64_t at;
  bool found = r.begin == 0;  // the first range reads from the first line
  int64_t facet = r.first_facet;
  while (lines.next(line, at)) {
    const std::string_view s = skip_blanks(line);
    const int key = stl_keyword(s);
    if (!found) {
      if (at >= r.end) break;  // no facet begins in the range
      if (key != STL_FACET_NORMAL) continue;
      found = true;
    }
    if (key == STL_FACET_NORMAL) {
      if (at >= r.end) break;  // the next range's facet
      if (facet >= total || !read_facet(lines, m_coords.data() + 9 * facet)) return;
      ++facet;
    } else if (key == STL_NONE && !s.empty() && s[0] != '#') {
      return;
    }
  }
  r.ok = !lines.failed() && !lines.too_long() && facet - r.first_facet == r.facets;
}

}  // namespace

bool stl_ascii_read_on_threads(const std::string& path) {
  // Only a regular file is opened here: opening a pipe twice, here and in
  // the line-by-line reader, could lose what its writer sends.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const int64_t size = st.st_size;
    const unsigned k = parallel_chunks(size, kBytesPerRange);
    std::vector<int64_t> cut;
    if (k > 1 && cut_text_file(fd, size, k, TextUnit::kLines, cut)) {
      std::vector<Range> ranges(k);
      for (unsigned c = 0; c < k; ++c) {
        ranges[c].begin = cut[c];
        ranges[c].end = cut[c + 1];
      }
      std::vector<int64_t> first;
      int64_t total = 0;
      const bool read = count_then_parse(
          k, first,
          [&](unsigned c) {
            count_range(fd, ranges[c]);
            return ranges[c].facets;
          },
          [&](const std::vector<int64_t>& firsts) {
            total = firsts[k];
            const bool ok = std::all_of(ranges.begin(), ranges.end(), [](const Range& r) { return r.ok; });
            for (unsigned c = 0; c < k; ++c) {
              ranges[c].first_facet = firsts[c];
              ranges[c].ok = false;
            }
            return ok && total > 0 && total <= kStlMaxFacets && alloc_mapped(m_coords, static_cast<size_t>(total) * 9);
          },
          [&](unsigned c, int64_t) { read_range(fd, ranges[c], total); });
      if (read) {
        done = std::all_of(ranges.begin(), ranges.end(), [](const Range& r) { return r.ok; });
        if (done) m_nfacets = static_cast<int>(total);
      }
    }
  }
  close(fd);
  return done;
}
