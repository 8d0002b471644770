/*
 * Turns one plain UCD file into the text of a one-step control file, so that the ordinary
 * control-file conversion can read it. The input is loaded whole into memory, and its first byte
 * selects the ASCII or the binary route. Both routes produce the same sequence: step count, mode,
 * label line, geometry counts, nodes and cells, kinds line, data. The conversion step writes that
 * text to the output directory on one process, lets the processes agree on the outcome, then
 * points the shared parameters at the new file and runs the caller's conversion. The parameters
 * stay changed afterwards.
 */
#include "input/ucd/ucd_single_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_control.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"

namespace {

// Succeeds only when as many bytes are read as the seek to the end reported. An empty file
// succeeds with empty bytes.
bool read_whole(const std::string& path, std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  }
  // The close stands first in the expression so that the handle is released even when an earlier
  // step failed.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// A '#' marks a comment only as the first byte: "# x" is passed over, " # x" counts as content.
// Lines of blanks, tabs or a carriage return do not count.
bool significant(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  return i < line.size() && line[0] != '#';
}

// ASCII: everything after the count line stays as it stands; the count line
// becomes the geometry line and, after the nodes and cells, the kinds line.
bool wrap_ascii(const std::string& path, const std::string& text, const std::string& label, std::string& control) {
  size_t at = 0, line_no = 0;
  // The line is a view into the text, without its line feed. At a last line with no feed the
  // cursor stops at the text's size, so the next call returns false.
  auto next_line = [&](std::string_view& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = std::string_view(text).substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    ++line_no;
    return true;
  };
  std::string_view line;
  long long counts[5] = {0, 0, 0, 0, 0};
  for (;;) {
    if (!next_line(line)) {
      filter_log(FILTER_ERR, "%s: no count line (nnodes ncells nnodedata ncelldata nmodeldata).\n", path.c_str());
      return false;
    }
    if (!significant(line)) continue;
    const std::string s(line);
    // The sixth conversion catches anything behind the five counts: "8 1 1 0 0 x" converts six
    // items and is refused. The blank before %c also takes a trailing carriage return, so such a
    // line still gives five.
    char extra = 0;
    if (std::sscanf(s.c_str(), "%lld %lld %lld %lld %lld %c", &counts[0], &counts[1], &counts[2], &counts[3],
                    &counts[4], &extra) != 5 ||
        counts[0] < 0 || counts[1] < 0 || counts[2] < 0 || counts[3] < 0 || counts[4] < 0) {
      filter_log(FILTER_ERR,
                 "%s, line %zu: \"%.80s\" is not the count line (nnodes ncells nnodedata ncelldata nmodeldata).\n",
                 path.c_str(), line_no, s.c_str());
      return false;
    }
    break;
  }
  const size_t geom_begin = at;
  // Comment and blank lines are not counted, yet they lie between the two offsets and are copied
  // with the block.
  for (long long n = 0; n < counts[0] + counts[1];) {
    if (!next_line(line)) {
      filter_log(FILTER_ERR, "%s: ends after %lld of its %lld node and cell lines.\n", path.c_str(), n,
                 counts[0] + counts[1]);
      return false;
    }
    if (significant(line)) ++n;
  }
  const size_t data_begin = at;
  // For "8 1 1 0 0" and label "step1" the text starts with 1, data_geom, step1 and "8 1"; nine
  // node and cell lines follow, then "1 0" and the rest. The fifth count is not carried over.
  control = "1\ndata_geom\n" + label + "\n" + std::to_string(counts[0]) + " " + std::to_string(counts[1]) + "\n";
  control.append(text, geom_begin, data_begin - geom_begin);
  // The last cell line may end the file without a line feed; the kinds line would then be joined
  // to it.
  if (!control.empty() && control.back() != '\n') control += '\n';
  control += std::to_string(counts[2]) + " " + std::to_string(counts[3]) + "\n";
  control.append(text, data_begin, std::string::npos);
  return true;
}

// Reader of the binary form in one byte order.
struct Binary {
  // A reference, so the string must outlive the reader.
  const std::string& b;
  bool swap;
  size_t at = 0;
  // The first test keeps the unsigned subtraction from wrapping when the cursor is past the end.
  bool fits(size_t n) const { return at <= b.size() && b.size() - at >= n; }
  // Does not check bounds: the range must have passed fits() or binary_fits() before. The copy
  // through memcpy is needed because values behind the leading type byte are not aligned.
  uint32_t u32() {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    at += 4;
    return swap ? __builtin_bswap32(v) : v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  // The bytes are swapped as an integer and only then viewed as a float.
  float f32() {
    const uint32_t u = u32();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
};

// Counts in file order. They are meaningful only after binary_fits returned true; a failed attempt
// may leave values read in the wrong byte order.
struct BinaryLayout {
  int32_t nnodes = 0, ncells = 0, nnodedata = 0, ncelldata = 0, nmodeldata = 0, nlist = 0;
};

// Walks the sections of the binary form; true when the counts account for
// every byte of the file.
bool binary_fits(const std::string& b, bool swap, BinaryLayout& l) {
  Binary r{b, swap, 1};
  if (!r.fits(24)) return false;
  l.nnodes = r.i32();
  l.ncells = r.i32();
  l.nnodedata = r.i32();
  l.ncelldata = r.i32();
  l.nmodeldata = r.i32();
  l.nlist = r.i32();
  if (l.nnodes < 0 || l.ncells < 0 || l.nnodedata < 0 || l.ncelldata < 0 || l.nlist < 0) return false;
  // Four int32 per cell, one per list entry and three floats per node. With 8 nodes, one cell and
  // 8 list entries that is 16 + 32 + 96 = 144 bytes, so the data sections begin at offset 169.
  const long long fixed = 16LL * l.ncells + 4LL * l.nlist + 12LL * l.nnodes;
  if (!r.fits(static_cast<size_t>(fixed))) return false;
  r.at += static_cast<size_t>(fixed);
  for (int section = 0; section < 2; ++section) {
    const long long kinds = section == 0 ? l.nnodedata : l.ncelldata;
    const long long items = section == 0 ? l.nnodes : l.ncells;
    if (kinds == 0) continue;
    // Two 1024-byte buffers, labels and units, then the component count.
    if (!r.fits(2048 + 4)) return false;
    r.at += 2048;
    const long long ncomp = r.i32();
    // Every component has at least one value and their sizes must add up to kinds, so there can
    // not be more components than kinds.
    if (ncomp <= 0 || ncomp > kinds || !r.fits(static_cast<size_t>(4 * ncomp))) return false;
    long long total = 0;
    for (long long c = 0; c < ncomp; ++c) {
      const int32_t s = r.i32();
      if (s <= 0) return false;
      total += s;
    }
    if (total != kinds) return false;
    // Minima and maxima, values, then active flags. For 8 items and components of 1 and 3 values:
    // 16 + 128 + 8 = 152 bytes.
    const long long rest = 8 * ncomp + 4 * items * total + 4 * ncomp;
    if (!r.fits(static_cast<size_t>(rest))) return false;
    r.at += static_cast<size_t>(rest);
  }
  // Bytes left over fail the attempt too; this exact match is what decides between the byte
  // orders.
  return r.at == b.size();
}

// Indexed by the type number in the file; wrap_binary checks the range 0 to 7 before using it.
const char* const kCellWords[] = {"pt", "line", "tri", "quad", "tet", "pyr", "prism", "hex"};

std::string number(float v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.9g", static_cast<double>(v));
  return t;
}

// Names of a '.'-separated label buffer of 1024 bytes.
std::vector<std::string> names_of(const std::string& b, size_t at) {
  // The length is capped because a full buffer need not hold a zero byte. The caller ensures that
  // 1024 bytes are there.
  std::string text(b.data() + at, strnlen(b.data() + at, 1024));
  std::vector<std::string> names;
  size_t from = 0;
  // The "<=" keeps an empty last name: "temp." gives "temp" and "", and an empty buffer gives one
  // empty name.
  while (from <= text.size()) {
    size_t dot = text.find('.', from);
    if (dot == std::string::npos) dot = text.size();
    names.push_back(text.substr(from, dot - from));
    from = dot + 1;
  }
  return names;
}

// Binary: the same data written in the ASCII form, every float with nine
// digits so that it reads back to the same value.
bool wrap_binary(const std::string& path, const std::string& b, const std::string& label, std::string& control) {
  BinaryLayout l;
  bool swap = false;
  // The machine's own order is tried first and wins if both would fit. The second attempt fills
  // the counts anew.
  if (!binary_fits(b, false, l)) {
    swap = true;
    if (!binary_fits(b, true, l)) {
      filter_log(FILTER_ERR, "%s: a binary UCD file whose counts fit its size of %zu bytes in neither byte order.\n",
                 path.c_str(), b.size());
      return false;
    }
  }
  // Behind the type byte and six int32 counts. The reads of the fixed arrays and data sections
  // below rely on the sizes binary_fits has checked.
  Binary r{b, swap, 25};
  std::string out = "1\ndata_geom\n" + label + "\n" + std::to_string(l.nnodes) + " " + std::to_string(l.ncells) + "\n";
  std::vector<int32_t> cells(4 * static_cast<size_t>(l.ncells));
  for (int32_t& v : cells) v = r.i32();
  std::vector<int32_t> list(static_cast<size_t>(l.nlist));
  for (int32_t& v : list) v = r.i32();
  std::vector<float> xyz(3 * static_cast<size_t>(l.nnodes));
  for (float& v : xyz) v = r.f32();
  // Coordinates are stored as all x, then all y, then all z: with 8 nodes, the first node takes
  // entries 0, 8 and 16. Nodes are numbered from 1 by position.
  for (int32_t n = 0; n < l.nnodes; ++n)
    out += std::to_string(n + 1) + " " + number(xyz[n]) + " " + number(xyz[l.nnodes + n]) + " " +
           number(xyz[2LL * l.nnodes + n]) + "\n";
  size_t used = 0;
  for (int32_t c = 0; c < l.ncells; ++c) {
    const int32_t id = cells[4 * c], mat = cells[4 * c + 1], n = cells[4 * c + 2], type = cells[4 * c + 3];
    // binary_fits does not compare the cells' node counts with the list length, so each cell is
    // checked here before the list is indexed. With 12 entries, a hex of 8 and a quad of 4 move
    // the start from 0 to 8 to 12.
    if (type < 0 || type > 7 || n < 0 || used + static_cast<size_t>(n) > list.size()) {
      filter_log(FILTER_ERR, "%s: cell %d has type %d and %d nodes, which the file can not hold.\n", path.c_str(),
                 c + 1, type, n);
      return false;
    }
    out += std::to_string(id) + " " + std::to_string(mat) + " " + kCellWords[type];
    for (int32_t k = 0; k < n; ++k) out += " " + std::to_string(list[used + k]);
    used += static_cast<size_t>(n);
    out += "\n";
  }
  out += std::to_string(l.nnodedata) + " " + std::to_string(l.ncelldata) + "\n";
  for (int section = 0; section < 2; ++section) {
    const int32_t kinds = section == 0 ? l.nnodedata : l.ncelldata;
    const int32_t items = section == 0 ? l.nnodes : l.ncells;
    // A section without kinds takes no bytes at all, not even label buffers; binary_fits passes
    // over it the same way, and the two walks must stay in step.
    if (kinds == 0) continue;
    const std::vector<std::string> labels = names_of(b, r.at), units = names_of(b, r.at + 1024);
    r.at += 2048;
    const int32_t ncomp = r.i32();
    std::vector<int32_t> sizes(static_cast<size_t>(ncomp));
    for (int32_t& s : sizes) s = r.i32();
    r.at += 8 * static_cast<size_t>(ncomp);  // minima and maxima
    out += std::to_string(ncomp);
    for (int32_t s : sizes) out += " " + std::to_string(s);
    out += "\n";
    for (int32_t c = 0; c < ncomp; ++c) {
      // A missing or empty label gets a numbered name: "temp." with two components gives "temp"
      // and "data2". A missing unit leaves nothing behind the comma.
      const std::string name =
          c < static_cast<int32_t>(labels.size()) && !labels[c].empty() ? labels[c] : "data" + std::to_string(c + 1);
      const std::string unit = c < static_cast<int32_t>(units.size()) ? units[c] : "";
      out += name + ", " + unit + "\n";
    }
    // Each component holds its values for every item in turn.
    std::vector<float> values(static_cast<size_t>(items) * kinds);
    // First column of the current component in an item's row. With sizes 1 and 3, the last value
    // of the second item goes to 1 * 4 + 1 + 2 = 7, which turns component order into one row per
    // item.
    int32_t offset = 0;
    for (int32_t c = 0; c < ncomp; ++c) {
      for (int32_t i = 0; i < items; ++i)
        for (int32_t k = 0; k < sizes[c]; ++k) values[static_cast<size_t>(i) * kinds + offset + k] = r.f32();
      offset += sizes[c];
    }
    // Passing over the flags puts the cursor at the start of the cell section.
    r.at += 4 * static_cast<size_t>(ncomp);  // active flags
    for (int32_t i = 0; i < items; ++i) {
      out += std::to_string(i + 1);
      for (int32_t k = 0; k < kinds; ++k) out += " " + number(values[static_cast<size_t>(i) * kinds + k]);
      out += "\n";
    }
  }
  control = std::move(out);
  return true;
}

// Writes `bytes` as a new file `path`: whatever held the name before (a
// file of an earlier run, a symbolic link) is removed first, and the file
// is created exclusively, never through a link.
bool write_fresh(const std::string& path, const std::string& bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // A write may take only part of the bytes, so the loop goes on from what was taken; an
  // interrupted call is repeated, and a result of zero counts as failure.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The descriptor is closed even after a failed write, and an error on closing fails the whole. A
  // partial file may remain, which the caller removes.
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool ucd_single_file_wrap(const std::string& path, const std::string& label, std::string& control) {
  std::string bytes;
  if (!read_whole(path, bytes)) {
    filter_log(FILTER_ERR, "can not read %s.\n", path.c_str());
    return false;
  }
  // An empty file has no first byte to test; it takes the ASCII route and fails there for want of
  // a count line.
  if (!bytes.empty() && bytes[0] == 7) return wrap_binary(path, bytes, label, control);
  return wrap_ascii(path, bytes, label, control);
}

int ucd_file_convert(int (*convert_as_ucd)(), int (*agree)(int)) {
  PARAM& p = Fparam;
  const std::string path = input_path(p.ucd_file);
  if (p.end_step_given && p.end_step != p.start_step) {
    filter_log(FILTER_ERR, "%s: a UCD file is one step; end_step %d differs from start_step %d.\n", path.c_str(),
               p.end_step, p.start_step);
    return 255;
  }
  // An end step that was not given follows the start step.
  p.end_step = p.start_step;
  p.nstep = 1;
  // The control path takes the geometry from the block labelled step1 and
  // each step's data from the block labelled with its number: the one block
  // carries both labels.
  std::string label = "step" + std::to_string(p.start_step);
  // "step3" becomes "step3 step1", while "step12" already contains "step1" and stays as it is.
  if (label.find("step1") == std::string::npos) label += " step1";
  const std::string name = p.out_prefix + ".ucd_file_step.inp";
  const std::string wrapped = p.out_dir + "/" + name;
  // Process 0 alone writes the control file, which every process then
  // reads; the others wait for its outcome.
  const bool writer = ranks_rank() == 0;
  int rc = 0;
  if (writer) {
    std::string control;
    rc = ucd_single_file_wrap(path, label, control) ? 0 : 255;
    if (rc == 0 && !write_fresh(wrapped, control)) {
      filter_log(FILTER_ERR, "can not write %s, the one-step control file of %s.\n", wrapped.c_str(), path.c_str());
      std::remove(wrapped.c_str());
      rc = 255;
    }
  }
  // Reached with a failed status too, since every process must take part; an early return in the
  // writer would leave the others without its outcome.
  if (agree(rc) != 0) return 255;
  filter_log(FILTER_LOG, "ucd_file %s is read as the one-step control file %s (step %d)\n", path.c_str(),
             wrapped.c_str(), p.start_step);
  // Changed only after the agreement, because the conversion opens its control file from these two
  // names.
  p.in_dir = p.out_dir;
  p.ucd_inp = name;
  rc = convert_as_ucd();
  // Removed once every process has read it; a process that failed ends
  // the others instead, and the next run replaces the file.
  if (rc == 0 && ranks_size() > 1) ranks_barrier();
  if (rc == 0 && writer && p.temp_delete) std::remove(wrapped.c_str());
  return rc;
}
