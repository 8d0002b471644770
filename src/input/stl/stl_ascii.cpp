// ASCII STL reader: a counting pass sizes the coordinate array from the
// "facet normal" lines, a reading pass stores three vertices per facet.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/input_file.h"
#include "input/stl/stl_ascii_syntax.h"
#include "input/stl/stl_ascii_threads.h"
#include "input/stl/stl_limits.h"
#include "input/stl/stl_reader.h"
#include "state/array_pages.h"
#include "state/mesh_state.h"

using namespace stl_ascii;

namespace {

const char* file_name(const StlLineReader& file) { return file.path().c_str(); }

// Reports why a pass over the file stopped before its end without a
// complete line (read error or overlong line); false when it simply ended.
bool report_stop(const StlLineReader& file) {
  // A pass ends whenever next() returns false, at the end of the file as well as at a fault, so
  // both passes and the facet reader ask here before they trust what they have seen.
  if (file.failed()) {
    filter_log(FILTER_ERR, "ERROR: reading the STL ASCII input file %s failed after line %ld.\n", file_name(file),
               file.line_number());
    return true;
  }
  if (file.too_long()) {
    filter_log(FILTER_ERR, "ERROR: line %ld of the STL ASCII input file %s is longer than %zu characters.\n",
               file.line_number(), file_name(file), StlLineReader::kMaxLine);
    return true;
  }
  return false;
}

// Step failure: the number of coordinates stored so far, the file closed.
int fail_ascii(StlLineReader& file, long coords_stored) {
  filter_log(FILTER_ERR, "ERROR: The stl_ascii_read function did not execute correctly:%i   .\n",
             static_cast<int>(coords_stored));
  // Also reached when the file could not be opened; close() then finds no file and does nothing.
  file.close();
  return 255;
}

// True when the file has exactly the size that a binary STL file with the
// facet count at byte 80 would have.
bool looks_binary(const std::string& path) {
  FILE* fp = input_fopen(path, "rb");
  if (!fp) return false;
  unsigned char head[84];
  bool binary = false;
  // A file shorter than 84 bytes fails the read and is not taken for binary.
  if (std::fread(head, 1, sizeof head, fp) == sizeof head && std::fseek(fp, 0, SEEK_END) == 0) {
    int32_t count;
    std::memcpy(&count, head + 80, 4);
    long size = std::ftell(fp);
    // A count of 2 needs 84 + 50 * 2 = 184 bytes. The size must match exactly, so one extra byte
    // at the end gives false.
    binary = count > 0 && size == 84 + 50L * count;
  }
  std::fclose(fp);
  return binary;
}

}  // namespace

// Expects the "facet normal" line to be the last one taken from `file`, and takes the lines after
// it up to and including "endfacet". Returns 0 with nine floats stored, or 255 after logging the
// reason; `vertices` may then be partly written. The file stays open either way, and the caller
// closes it.
int stl_ascii_read_facet(StlLineReader& file, float* vertices) {
  const long facet_line = file.line_number();
  int nvertices = 0;
  std::string unknown;  // the first line inside the facet that is not an STL line, quoted
  std::string_view line;
  while (file.next(line)) {
    std::string_view s = skip_blanks(line);
    switch (stl_keyword(s)) {
      case STL_VERTEX: {
        // Tested before the numbers are read: a fourth vertex would be written to floats 9 to 11,
        // which belong to the next facet or lie past the end of the array.
        if (nvertices == 3) {
          filter_log(FILTER_ERR,
                     "ERROR: line %ld of the STL ASCII input file %s: a fourth 'vertex' in the facet of line %ld "
                     "(a facet has three)%s.\n",
                     file.line_number(), file_name(file), facet_line, unknown.c_str());
          return 255;
        }
        // Drops the six letters of "vertex"; no blank is required after them. The second vertex
        // (nvertices 1) goes to floats 3 to 5.
        if (!read_three_floats(s.substr(6), vertices + 3 * nvertices)) {
          filter_log(FILTER_ERR,
                     "ERROR: line %ld of the STL ASCII input file %s: expected three finite numbers after "
                     "'vertex', found \"%.*s\".\n",
                     file.line_number(), file_name(file), static_cast<int>(std::min<size_t>(s.size(), kQuote)),
                     s.data());
          return 255;
        }
        ++nvertices;
        break;
      }
      case STL_ENDFACET:
        // A fourth vertex was refused above, so a mismatch here means too few.
        if (nvertices != 3) {
          filter_log(FILTER_ERR,
                     "ERROR: line %ld of the STL ASCII input file %s: 'endfacet' after %d 'vertex' lines in the "
                     "facet of line %ld (a facet has three)%s.\n",
                     file.line_number(), file_name(file), nvertices, facet_line, unknown.c_str());
          return 255;
        }
        return 0;
      case STL_ENDSOLID:
        filter_log(FILTER_ERR, "Unexpected 'endsolid'\n");
        filter_log(FILTER_ERR,
                   "ERROR: line %ld of the STL ASCII input file %s: 'endsolid' inside the facet of line %ld "
                   "(no 'endfacet')%s.\n",
                   file.line_number(), file_name(file), facet_line, unknown.c_str());
        return 255;
      case STL_FACET_NORMAL:
        // The facet before it has no "endfacet": its vertices and the next
        // facet's would run together.
        filter_log(FILTER_ERR,
                   "ERROR: line %ld of the STL ASCII input file %s: 'facet normal' inside the facet of line %ld "
                   "(no 'endfacet')%s.\n",
                   file.line_number(), file_name(file), facet_line, unknown.c_str());
        return 255;
      case STL_NONE:
        // Passed over, as some exporters write lines of their own inside
        // a facet; should the facet then be refused, the message names it.
        if (unknown.empty() && !s.empty() && s[0] != '#') {
          char head[64];
          std::snprintf(head, sizeof head, "; line %ld is not an STL line: \"", file.line_number());
          unknown = head + std::string(line.substr(0, kQuote)) + "\"";
        }
        break;
      default:
        // Their presence and order are not checked, so a facet without "outer loop" is accepted.
        break;  // "outer loop", "endloop" and "solid"
    }
  }
  if (report_stop(file)) return 255;
  filter_log(FILTER_ERR, "Unexpected end of file\n");
  filter_log(FILTER_ERR, "ERROR: the STL ASCII input file %s ends inside the facet of line %ld (no 'endfacet')%s.\n",
             file_name(file), facet_line, unknown.c_str());
  return 255;
}

// Tries the threaded reader first and falls back to two passes over the file on one thread. On 0,
// m_coords holds nine floats per facet in file order and m_nfacets their number; after 255 neither
// should be relied on, as m_nfacets may already hold the counted value.
int stl_ascii_read_geom() {
  filename = input_path(Fparam.geom_file);
  m_nfacets = 0;
  // That reader logs nothing, so when it gives up the messages come only from the passes below,
  // which start again from the first line.
  if (stl_ascii_read_on_threads(filename)) {
    filter_log(FILTER_LOG, "Preliminary facet Count :%i   .\n", m_nfacets);
    filter_log(FILTER_LOG, "Extracted %i facets %i .\n", m_nfacets, m_nfacets);
    return 0;
  }
  m_nfacets = 0;
  StlLineReader file;
  if (!file.open(filename)) {
    // Saved first, because logging may change errno.
    const int err = errno;
    filter_log(FILTER_ERR, "ERROR: Can't open the STL ASCII input file: %s\n", filename.c_str());
    filter_log_reason(err);
    return fail_ascii(file, 0);
  }

  // Counting pass.
  long long count = 0;
  std::string_view line;
  while (file.next(line)) {
    std::string_view s = skip_blanks(line);
    // Counts these lines wherever they stand, even inside an unfinished facet; the reading pass
    // refuses such a file.
    if (stl_keyword(s) == STL_FACET_NORMAL) ++count;
  }
  if (report_stop(file)) return fail_ascii(file, 0);
  // Must come before the narrowing to int below. The limit is INT_MAX / 9 = 238609294 facets.
  if (count > kStlMaxFacets) {
    filter_log(FILTER_ERR, "ERROR: the STL ASCII input file %s holds %lld facets, more than the %d supported.\n",
               filename.c_str(), count, kStlMaxFacets);
    return fail_ascii(file, 0);
  }
  const int counted = static_cast<int>(count);
  if (!alloc_mapped(m_coords, static_cast<size_t>(counted) * 9)) {
    filter_log(FILTER_ERR,
               "ERROR: Allocating memory for the coordinates array size in function stl_ascii_read_geom %lld\n",
               static_cast<long long>(counted) * 36);
    return fail_ascii(file, 0);
  }
  m_nfacets = counted;
  if (!file.rewind()) {
    filter_log(FILTER_ERR, "ERROR: can not rewind the STL ASCII input file %s.\n", filename.c_str());
    return fail_ascii(file, 0);
  }
  filter_log(FILTER_LOG, "Preliminary facet Count :%i   .\n", m_nfacets);
  if (m_nfacets == 0) {
    filter_log(FILTER_ERR, "ERROR: the STL ASCII input file %s holds no facets (no 'facet normal' line).\n",
               filename.c_str());
    if (looks_binary(filename)) {
      filter_log(FILTER_ERR, "ERROR: %s has the size of a binary STL file; name it with the stl_bin_file key.\n",
                 filename.c_str());
    }
    return fail_ascii(file, 0);
  }

  // Reading pass. Every solid is read; "endsolid" only ends its solid.
  int nread = 0;
  while (file.next(line)) {
    std::string_view s = skip_blanks(line);
    switch (stl_keyword(s)) {
      case STL_FACET_NORMAL:
        // The file may have grown since it was counted. Without this test the next facet would be
        // stored past the end of m_coords.
        if (nread == m_nfacets) {
          filter_log(FILTER_ERR,
                     "ERROR: the STL ASCII input file %s changed while it was read (more than %d facets).\n",
                     filename.c_str(), m_nfacets);
          return fail_ascii(file, 9L * nread);
        }
        // Facet 2 (0-based) starts at float 18. The call takes every line up to "endfacet", so
        // this loop sees only lines outside facets. On failure only the coordinates of complete
        // facets are reported.
        if (stl_ascii_read_facet(file, m_coords.data() + 9L * nread) != 0) return fail_ascii(file, 9L * nread);
        ++nread;
        break;
      case STL_NONE:
        // Stricter than inside a facet: here an unknown line ends the read.
        if (s.empty() || s[0] == '#') break;
        filter_log(FILTER_LOG, " Bad STL command in facet  %.*s.\n", static_cast<int>(line.size()), line.data());
        filter_log(FILTER_ERR, "ERROR: line %ld of the STL ASCII input file %s is not an STL line: \"%.*s\".\n",
                   file.line_number(), filename.c_str(), static_cast<int>(std::min<size_t>(line.size(), kQuote)),
                   line.data());
        return fail_ascii(file, 9L * nread);
      default:
        break;  // "endsolid" ends its solid; other keywords outside a facet are ignored
    }
  }
  // Comes before the count comparison, so that a read error is not reported as a changed file.
  if (report_stop(file)) return fail_ascii(file, 9L * nread);
  // Both passes use the same keyword test, and a "facet normal" inside a facet has already been
  // refused, so fewer facets here means that the content changed between the passes.
  if (nread != m_nfacets) {
    filter_log(FILTER_ERR,
               "ERROR: the STL ASCII input file %s changed while it was read (%d facets counted, %d read).\n",
               filename.c_str(), m_nfacets, nread);
    return fail_ascii(file, 9L * nread);
  }
  filter_log(FILTER_LOG, "Extracted %i facets %i .\n", nread, m_nfacets);
  file.close();
  return 0;
}
