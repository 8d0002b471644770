#include "input/ucd/ucd_ascii.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/ucd/ucd_control.h"
#include "parallel/loop_pool.h"
#include "parallel/value_ranges.h"
#include "state/mesh_state.h"
#include "state/mesh_summary.h"
#include "state/node_id_map.h"

namespace {

// "FILE: line N: what" in the error file.
void line_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line_error(const char* fmt, ...) {
  char what[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  filter_log(FILTER_ERR, "%s: line %ld: %s\n", filename.c_str(), m_inp_file.line_no(), what);
}

// The end of the file came before a line the block needs (or a line too
// long to take, which the control file has reported already).
void eof_error(const char* expected) {
  if (m_inp_file.too_long()) return;
  const std::string& label = ucd_missing_step_label();
  if (!label.empty())
    filter_log(FILTER_ERR, "%s: step label \"%s\" not found; expected %s\n", filename.c_str(), label.c_str(), expected);
  else
    filter_log(FILTER_ERR, "%s: end of file after line %ld; expected %s\n", filename.c_str(), m_inp_file.line_no(),
               expected);
}

bool next_line(std::string_view& line, const char* expected) {
  if (m_inp_file.next_significant(line)) return true;
  eof_error(expected);
  return false;
}

// Reads a count field; refuses values outside the int range and below 0.
bool count_field(std::string_view f, const char* what, int& v) {
  if (!ucd_int(f, v) || v < 0) {
    line_error("%s \"%.*s\" is not a count", what, static_cast<int>(f.size()), f.data());
    return false;
  }
  return true;
}

// Text of a label field, trimmed of blanks, cut to 16 bytes and padded.
std::string label_text(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  std::string out(s.substr(b, e - b).substr(0, 16));
  out.resize(16, ' ');
  return out;
}

// A run of `lines` significant lines of at least `fields` fields needs at
// least 2 * fields - 1 bytes per line. Counts that would make a large
// allocation are checked against the bytes left in the file first; small
// ones are left to the line checks, which name the line at fault.
bool lines_fit(int64_t lines, int64_t fields, const char* what) {
  if (lines * fields * 4 < (int64_t{1} << 26)) return true;
  int64_t need = lines * (2 * fields - 1);
  if (need > m_inp_file.remaining()) {
    line_error("%lld %s declared, but only %lld bytes remain in the file", static_cast<long long>(lines), what,
               static_cast<long long>(m_inp_file.remaining()));
    return false;
  }
  return true;
}

struct Section {
  int ncomponents = 0;
  std::vector<int> veclens;
  std::vector<std::string> names, units;
};

// Component line and label lines of a node or cell data section.
bool read_section_head(int nkinds, const char* which, Section& sec) {
  std::string_view line;
  std::string expected = std::string("the ") + which + " component line";
  if (!next_line(line, expected.c_str())) return false;
  std::string_view f0[1];
  if (ucd_split(line, f0, 1) < 1) {
    line_error("expected the %s component count", which);
    return false;
  }
  int nc = 0;
  if (!count_field(f0[0], "component count", nc)) return false;
  if (nc < 1 || nc > nkinds) {
    line_error("%d %s components cannot hold %d values", nc, which, nkinds);
    return false;
  }
  std::vector<std::string_view> f(static_cast<size_t>(nc) + 1);
  int got = ucd_split(line, f.data(), nc + 1);
  if (got < nc + 1) {
    line_error("expected %d vector lengths after the %s component count, found %d", nc, which, got - 1);
    return false;
  }
  sec.ncomponents = nc;
  sec.veclens.assign(nc, 0);
  long long sum = 0;
  for (int c = 0; c < nc; ++c) {
    int v = 0;
    if (!ucd_int(f[c + 1], v) || v < 1) {
      line_error("vector length \"%.*s\" of %s component %d is not a positive number",
                 static_cast<int>(f[c + 1].size()), f[c + 1].data(), which, c + 1);
      return false;
    }
    sec.veclens[c] = v;
    sum += v;
  }
  if (sum != nkinds) {
    line_error("the %s vector lengths add up to %lld, the kinds line declares %d %s values", which, sum, nkinds, which);
    return false;
  }
  sec.names.assign(nc, std::string());
  sec.units.assign(nc, std::string());
  for (int c = 0; c < nc; ++c) {
    std::string what = std::string("the label line of ") + which + " component " + std::to_string(c + 1);
    if (!next_line(line, what.c_str())) return false;
    size_t comma = line.find(',');
    std::string_view name = line.substr(0, comma);
    std::string_view unit;
    if (comma != std::string_view::npos) {
      unit = line.substr(comma + 1);
      unit = unit.substr(0, unit.find(','));
    }
    sec.names[c] = label_text(name);
    sec.units[c] = label_text(unit);
  }
  return true;
}

// Splits a value line into an id and `nkinds` reals. 0, or 1 when there
// are fewer fields than that (got: how many), 2 when field `got` is only
// partly a number. The reals go to row (nullptr: counted but not kept).
inline int value_line(std::string_view line, std::string_view* f, int nkinds, float* row, int& got) {
  got = ucd_split(line, f, nkinds + 1);
  if (got < nkinds + 1) return 1;
  double v = 0.0;
  if (row) {
    for (int k = 0; k < nkinds; ++k) {
      if (!ucd_real(f[k + 1], v)) {
        got = k + 1;
        return 2;
      }
      row[k] = static_cast<float>(v);
    }
  }
  return 0;
}

// Calls line(view, j) for the `count` significant lines among the whole
// lines in [p, e), j counting from `first`; stops at the first false.
template <class Line>
bool each_significant(const char* p, const char* e, int64_t first, int64_t count, Line&& line) {
  int64_t j = first;
  const int64_t last = first + count;
  while (p < e && j < last) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    const char* le = nl ? nl : e;
    if (le > p && *p != '#') {
      if (!line(std::string_view(p, static_cast<size_t>(le - p)), j)) return false;
      ++j;
    }
    p = nl ? nl + 1 : e;
  }
  return true;
}

// value_line in one pass over the line, for the chunks read on several
// threads: the same values, false on every line value_line refuses.
inline bool value_line_fast(std::string_view line, int nkinds, float* row) {
  const char* p = line.data();
  const char* const e = p + line.size();
  std::string_view id;
  if (!ucd_next_field(p, e, id)) return false;
  double v = 0.0;
  for (int k = 0; k < nkinds; ++k) {
    if (row) {
      if (!ucd_next_real(p, e, v)) return false;
      row[k] = static_cast<float>(v);
    } else if (!ucd_next_field(p, e, id)) {
      return false;
    }
  }
  return true;
}

// Reads `nlines` value lines of an id and `nkinds` reals into rows of
// `stride` floats at dst (nullptr: checked but not kept).
bool read_value_lines(int nlines, int nkinds, const char* which, float* dst, size_t stride) {
  // Blocks of lines on several threads first; the line-by-line loop below
  // carries on where they stop (a refused line, the end of the file).
  const int64_t done = ucd_parallel_lines(
      m_inp_file, nlines,
      [&](unsigned, const char* b, const char* e, int64_t first, int64_t count) {
        return each_significant(b, e, first, count, [&](std::string_view line, int64_t j) {
          return value_line_fast(line, nkinds, dst ? dst + static_cast<size_t>(j) * stride : nullptr);
        });
      },
      nullptr);
  std::vector<std::string_view> f(static_cast<size_t>(nkinds) + 1);
  std::string_view line;
  for (int j = static_cast<int>(done); j < nlines; ++j) {
    if (!m_inp_file.next_significant(line)) {
      std::string what = std::to_string(nlines) + " " + which + " value lines, found " + std::to_string(j);
      eof_error(what.c_str());
      return false;
    }
    int got = 0;
    const int fault = value_line(line, f.data(), nkinds, dst ? dst + static_cast<size_t>(j) * stride : nullptr, got);
    if (fault == 1) {
      line_error("a %s value line needs an id and %d values, found %d fields", which, nkinds, got);
      return false;
    }
    if (fault == 2) {
      const std::string_view bad = f[static_cast<size_t>(got)];
      line_error("%s value \"%.*s\" is not a number", which, static_cast<int>(bad.size()), bad.data());
      return false;
    }
  }
  return true;
}

// Fields of a node line into m_ids[j] and node j's coordinates. 0, or 1
// when the line has fewer than four fields (got: how many), 2 when the id
// is not an int, 3 when field `got` is only partly a number.
inline int node_line(std::string_view line, int64_t j, std::string_view* f, int& got) {
  got = ucd_split(line, f, 4);
  if (got < 4) return 1;
  if (!ucd_int(f[0], m_ids[j])) return 2;
  float* c = &m_coords[static_cast<size_t>(j) * 3];
  for (int a = 0; a < 3; ++a) {
    double v = 0.0;
    if (!ucd_real(f[a + 1], v)) {
      got = a + 1;
      return 3;
    }
    c[a] = static_cast<float>(v);
  }
  return 0;
}

// node_line in one pass over the line, for the chunks read on several
// threads: the same values, false on every line node_line refuses.
inline bool node_line_fast(std::string_view line, int64_t j) {
  const char* p = line.data();
  const char* const e = p + line.size();
  std::string_view id;
  if (!ucd_next_field(p, e, id) || !ucd_int(id, m_ids[j])) return false;
  double x = 0.0, y = 0.0, z = 0.0;
  if (!ucd_next_real(p, e, x) || !ucd_next_real(p, e, y) || !ucd_next_real(p, e, z)) return false;
  float* c = &m_coords[static_cast<size_t>(j) * 3];
  c[0] = static_cast<float>(x);
  c[1] = static_cast<float>(y);
  c[2] = static_cast<float>(z);
  return true;
}

// What a cell line holds: fields (up to 23), the element code and node
// count of its type word, and the node ids in ids[0..nn).
struct CellLine {
  std::string_view f[23];
  int got = 0, code = 0, nn = 1, bad = 0;
  int ids[20];
  std::string_view last_word;  // type word of the cell line before (cell_line_fast)
};

enum { CELL_OK, CELL_FEW_FIELDS, CELL_BAD_ID, CELL_FEW_NODES, CELL_BAD_NODE };

// Fields of a cell line into m_elemids[j], m_materials[j] and c. Node ids
// must name nodes: 1..nnodes, or an id of idmap when nodesearch is set
// (c.bad: the first that does not).
inline int cell_line(std::string_view line, int64_t j, int nnodes, bool nodesearch, const NodeIdMap& idmap,
                     CellLine& c) {
  c.got = ucd_split(line, c.f, 23);
  if (c.got < 3) return CELL_FEW_FIELDS;
  if (!ucd_int(c.f[0], m_elemids[j]) || !ucd_int(c.f[1], m_materials[j])) return CELL_BAD_ID;
  ucd_type_of_word(c.f[2].data(), static_cast<int>(c.f[2].size()), c.code, c.nn);
  if (c.got < 3 + c.nn) return CELL_FEW_NODES;
  for (int k = 0; k < c.nn; ++k) {
    double d = 0.0;
    bool ok = ucd_real(c.f[3 + k], d) && std::isfinite(d) && d > -2147483649.0 && d < 2147483648.0;
    int id = ok ? static_cast<int>(d) : 0;
    if (ok) ok = nodesearch ? idmap.find(id) >= 0 : (id >= 1 && id <= nnodes);
    if (!ok) {
      c.bad = k;
      return CELL_BAD_NODE;
    }
    c.ids[k] = id;
  }
  return CELL_OK;
}

// cell_line in one pass over the line, for the chunks read on several
// threads: the same values into c.code, c.nn and c.ids, false on every line
// cell_line refuses.
inline bool cell_line_fast(std::string_view line, int64_t j, int nnodes, bool nodesearch, const NodeIdMap& idmap,
                           CellLine& c) {
  const char* p = line.data();
  const char* const e = p + line.size();
  std::string_view id, material, word;
  if (!ucd_next_field(p, e, id) || !ucd_next_field(p, e, material) || !ucd_next_field(p, e, word)) return false;
  if (!ucd_int(id, m_elemids[j]) || !ucd_int(material, m_materials[j])) return false;
  // Cells of one kind follow each other: a word like the line before's
  // keeps its code and node count.
  if (word != c.last_word) {
    ucd_type_of_word(word.data(), static_cast<int>(word.size()), c.code, c.nn);
    c.last_word = word;
  }
  for (int k = 0; k < c.nn; ++k) {
    double d = 0.0;
    if (!ucd_next_real(p, e, d)) return false;
    bool ok = std::isfinite(d) && d > -2147483649.0 && d < 2147483648.0;
    int node = ok ? static_cast<int>(d) : 0;
    if (ok) ok = nodesearch ? idmap.find(node) >= 0 : (node >= 1 && node <= nnodes);
    if (!ok) return false;
    c.ids[k] = node;
  }
  return true;
}

// Cells of one chunk: their connections and what the chunk adds to the
// type counts, in the order of its lines.
struct CellChunk {
  std::vector<int> connections;
  int types[15] = {};
  int first_code = -1, last_code = 0, last_nn = 0;
  bool mixed = false;
};

}  // namespace

void ucd_type_of_word(const char* word, int len, int& code, int& nnodes) {
  struct Kind {
    std::string_view sub;
    int code;
  };
  static const Kind kinds[] = {{"hex2", 14}, {"prism2", 13}, {"pyr2", 12}, {"tet2", 11}, {"quad2", 10},
                               {"tri2", 9},  {"line2", 8},   {"hex", 7},   {"prism", 6}, {"pyr", 5},
                               {"tet", 4},   {"quad", 3},    {"tri", 2},   {"line", 1}};
  std::string_view w(word, static_cast<size_t>(len));
  for (const Kind& k : kinds)
    if (w.find(k.sub) != std::string_view::npos) {
      code = k.code;
      nnodes = ucd_type_nnodes[k.code];
      return;
    }
  code = 0;
  nnodes = 1;
}

int read_ucd_ascii_geom() {
  filename = input_path(Fparam.ucd_inp);
  if (!m_inp_file.is_open()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  const int64_t block_from = m_inp_file.offset();
  const long block_from_line = m_inp_file.line_no();
  std::string_view line;
  if (!next_line(line, "the geometry count line (node count, cell count)")) return 255;
  std::string_view f[24];
  if (ucd_split(line, f, 2) < 2) {
    line_error("expected the node count and the cell count");
    return 255;
  }
  int nnodes = 0, nelems = 0;
  if (!count_field(f[0], "node count", nnodes) || !count_field(f[1], "cell count", nelems)) return 255;
  if (!lines_fit(static_cast<int64_t>(nnodes) + nelems, 4, "node and cell lines")) return 255;
  m_nnodes = nnodes;
  m_nelements = nelems;

  if (!alloc_array(m_ids, nnodes, "m_ids")) return 255;
  if (!alloc_array(m_coords, static_cast<size_t>(nnodes) * 3, "m_coords")) return 255;
  if (!alloc_array(m_elemids, nelems, "m_elemids") || !alloc_array(m_materials, nelems, "m_materials") ||
      !alloc_array(m_elemtypes, nelems, "m_elemtypes"))
    return 255;
  m_connections.clear();
  try {
    m_connections.reserve(static_cast<size_t>(nelems) * 8);
  } catch (...) {
    filter_log(FILTER_ERR, "can not allocate memory(m_connections).\n");
    return 255;
  }

  const int64_t nodes_done = ucd_parallel_lines(
      m_inp_file, nnodes,
      [](unsigned, const char* b, const char* e, int64_t first, int64_t count) {
        return each_significant(b, e, first, count,
                                [&](std::string_view l, int64_t j) { return node_line_fast(l, j); });
      },
      nullptr);
  for (int j = static_cast<int>(nodes_done); j < nnodes; ++j) {
    if (!m_inp_file.next_significant(line)) {
      std::string what = std::to_string(nnodes) + " node lines, found " + std::to_string(j);
      eof_error(what.c_str());
      return 255;
    }
    int got = 0;
    const int fault = node_line(line, j, f, got);
    if (fault == 1) {
      line_error("a node line needs an id and three coordinates, found %d fields", got);
      return 255;
    }
    if (fault == 2) {
      line_error("node id \"%.*s\" is not a number of the int range", static_cast<int>(f[0].size()), f[0].data());
      return 255;
    }
    if (fault == 3) {
      line_error("coordinate \"%.*s\" is not a number", static_cast<int>(f[got].size()), f[got].data());
      return 255;
    }
  }

  Fparam.nodesearch = 0;
  for (int j = 0; j < nnodes; ++j)
    if (m_ids[j] != j + 1) {
      Fparam.nodesearch = 1;
      filter_log(FILTER_LOG, "     mids[%10d]        : %d\n", j, m_ids[j]);
      filter_log(FILTER_LOG, "     Fparam.nodesearch : %d\n", 1);
      break;
    }

  coords_bounding_box(static_cast<size_t>(nnodes));
  log_bounding_box("|||| ");

  // Node ids in cells must name nodes: 1..n directly, or through the ids.
  NodeIdMap idmap;
  if (Fparam.nodesearch && !idmap.build(m_ids.data(), nnodes)) {
    filter_log(FILTER_ERR, "can not allocate memory(m_ids).\n");
    return 255;
  }

  bool mixed = false;
  int first_code = -1;
  const bool nodesearch = Fparam.nodesearch != 0;
  // Blocks of cell lines on several threads: each chunk keeps its cells'
  // connections and counts, appended in chunk order once the whole block
  // is accepted (while the next block is parsed).
  std::vector<CellChunk> chunks(ucd_parallel_chunk_limit());
  const int64_t cells_done = ucd_parallel_lines(
      m_inp_file, nelems,
      [&](unsigned ci, const char* b, const char* e, int64_t first, int64_t count) {
        CellChunk& ch = chunks[ci];
        ch.connections.clear();
        std::fill(std::begin(ch.types), std::end(ch.types), 0);
        ch.first_code = -1;
        ch.mixed = false;
        CellLine c;
        try {
          return each_significant(b, e, first, count, [&](std::string_view l, int64_t j) {
            if (!cell_line_fast(l, j, nnodes, nodesearch, idmap, c)) return false;
            ch.connections.insert(ch.connections.end(), c.ids, c.ids + c.nn);
            m_elemtypes[j] = static_cast<char>(c.code);
            ch.types[c.code] += 1;
            if (ch.first_code < 0) ch.first_code = c.code;
            if (c.code != ch.first_code) ch.mixed = true;
            ch.last_code = c.code;
            ch.last_nn = c.nn;
            return true;
          });
        } catch (...) {
          return false;  // no memory for the connections: the loop below reports it
        }
      },
      [&](unsigned slot0, unsigned used) {
        // Room for the whole block first (reserved for 8 nodes a cell, bigger
        // cells may need more), so that nothing is appended when it fails
        // and the loop below reads the block again and reports it.
        size_t total = m_connections.size();
        for (unsigned ci = slot0; ci < slot0 + used; ++ci) total += chunks[ci].connections.size();
        if (total > m_connections.capacity()) {
          try {
            m_connections.reserve(total > 2 * m_connections.capacity() ? total : 2 * m_connections.capacity());
          } catch (...) {
            return false;
          }
        }
        for (unsigned ci = slot0; ci < slot0 + used; ++ci) {
          CellChunk& ch = chunks[ci];
          if (ch.first_code < 0) continue;
          m_connections.insert(m_connections.end(), ch.connections.begin(), ch.connections.end());
          for (int t = 0; t < 15; ++t) m_types[t] += ch.types[t];
          if (first_code < 0) first_code = ch.first_code;
          if (ch.mixed || ch.first_code != first_code) mixed = true;
          m_element_type = static_cast<char>(ch.last_code);
          m_elemcoms = ch.last_nn;
        }
        return true;
      });
  CellLine c;
  for (int j = static_cast<int>(cells_done); j < nelems; ++j) {
    if (!m_inp_file.next_significant(line)) {
      std::string what = std::to_string(nelems) + " cell lines, found " + std::to_string(j);
      eof_error(what.c_str());
      return 255;
    }
    const int fault = cell_line(line, j, nnodes, nodesearch, idmap, c);
    if (fault == CELL_FEW_FIELDS) {
      line_error("a cell line needs an id, a material, a type and node ids, found %d fields", c.got);
      return 255;
    }
    if (fault == CELL_BAD_ID) {
      line_error("cell id or material is not a number of the int range");
      return 255;
    }
    if (fault == CELL_FEW_NODES) {
      line_error("a \"%.*s\" cell needs %d node ids, found %d", static_cast<int>(c.f[2].size()), c.f[2].data(), c.nn,
                 c.got - 3);
      return 255;
    }
    if (fault == CELL_BAD_NODE) {
      line_error("node id \"%.*s\" of cell %d is not a node", static_cast<int>(c.f[3 + c.bad].size()),
                 c.f[3 + c.bad].data(), j + 1);
      return 255;
    }
    for (int k = 0; k < c.nn; ++k) {
      try {
        m_connections.push_back(c.ids[k]);
      } catch (...) {
        filter_log(FILTER_ERR, "can not allocate memory(m_connections).\n");
        return 255;
      }
    }
    const int code = c.code, nn = c.nn;
    m_elemtypes[j] = static_cast<char>(code);
    m_element_type = static_cast<char>(code);
    m_elemcoms = nn;
    m_types[code] += 1;
    if (first_code < 0) first_code = code;
    if (code != first_code) mixed = true;
  }
  m_connectsize = static_cast<int>(m_connections.size());
  try {
    m_connections.shrink_to_fit();  // only a request; the array stays usable if it fails
  } catch (...) {
  }
  Fparam.mult_element_type = mixed ? 1 : 0;
  // A block without lines is not recorded: passing over it reads on to the
  // end of the file.
  if (static_cast<int64_t>(nnodes) + nelems > 0)
    ucd_note_geometry_block(block_from, block_from_line, m_inp_file.offset(), m_inp_file.line_no());

  log_element_counts();
  return 0;
}

namespace {

// The data block of a mesh of nnodes nodes and nelements cells: its counts,
// sections and value lines, and the component description. For a step of
// 0 or more the node values go into node_rows (`room` floats, which must be
// nnodes rows of all kinds, the node kinds first) and the cell values into
// `cells` (nelements rows of the cell kinds); `cells_room`: whether the
// first step's layout has room for cell values. `range_at`: where the
// step's value ranges go. 0, or 255 after the message.
int read_data_block(int step, int nnodes, int nelements, size_t room, bool cells_room, float* node_rows,
                    std::vector<float>& cell_values, size_t& range_at) {
  filename = input_path(Fparam.ucd_inp);
  if (!m_inp_file.is_open()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  std::string_view line;
  if (!next_line(line, "the data kinds line (node values, cell values)")) return 255;
  std::string_view f[2];
  if (ucd_split(line, f, 2) < 2) {
    line_error("expected the number of node values and the number of cell values");
    return 255;
  }
  int nk = 0, ek = 0;
  if (!count_field(f[0], "node value count", nk) || !count_field(f[1], "cell value count", ek)) return 255;
  const int nkinds = nk + ek;
  const bool fill = step >= 0;
  range_at = 0;
  if (fill) {
    // The arrays were sized from the first step's description; a step that
    // declares another layout cannot be stored in them.
    long long r = static_cast<long long>(step - Fparam.start_step) * nkinds;
    if (room != static_cast<size_t>(nnodes) * static_cast<size_t>(nkinds) || r < 0 ||
        static_cast<size_t>(r + nkinds) > m_value_min.size() || m_value_max.size() != m_value_min.size()) {
      line_error("step %d declares %d node and %d cell values, the first step %d node and %d cell values", step, nk, ek,
                 m_nnodekinds, m_nelemkinds);
      return 255;
    }
    if (ek > 0 && !cells_room) {
      line_error("step %d has cell values, the first step has none", step);
      return 255;
    }
    range_at = static_cast<size_t>(r);
  }

  Section node_sec, cell_sec;
  if (nk != 0) {
    if (!read_section_head(nk, "node", node_sec)) return 255;
    if (!lines_fit(nnodes, 1 + static_cast<int64_t>(nk), "node value lines")) return 255;
    if (!read_value_lines(nnodes, nk, "node", fill ? node_rows : nullptr, static_cast<size_t>(nkinds))) return 255;
  }
  cell_values.clear();
  if (ek != 0) {
    if (!read_section_head(ek, "cell", cell_sec)) return 255;
    if (!lines_fit(nelements, 1 + static_cast<int64_t>(ek), "cell value lines")) return 255;
    if (fill && !alloc_array(cell_values, static_cast<size_t>(nelements) * ek, "fvalues")) return 255;
    if (!read_value_lines(nelements, ek, "cell", fill ? cell_values.data() : nullptr, static_cast<size_t>(ek)))
      return 255;
  }

  m_nnodekinds = nk;
  m_nelemkinds = ek;
  m_nnodecomponents = node_sec.ncomponents;
  m_nelemcomponents = cell_sec.ncomponents;
  m_nkinds = nkinds;
  m_ncomponents = m_nnodecomponents + m_nelemcomponents;
  m_names.clear();
  m_units.clear();
  m_veclens.clear();
  m_nullflags.clear();
  m_nulldatas.clear();
  if (m_ncomponents > 0) {
    for (const Section* s : {&node_sec, &cell_sec}) {
      m_names.insert(m_names.end(), s->names.begin(), s->names.end());
      m_units.insert(m_units.end(), s->units.begin(), s->units.end());
      m_veclens.insert(m_veclens.end(), s->veclens.begin(), s->veclens.end());
    }
    m_nullflags.assign(nkinds, 0);
    m_nulldatas.assign(nkinds, 0.0f);
  }
  return 0;
}

}  // namespace

int read_ucd_ascii_data(int step) {
  std::vector<float> cell_values;
  size_t range_at = 0;
  const bool cells_room = m_elem_in_node_num.size() == static_cast<size_t>(m_nnodes) &&
                          m_elem_in_node_addr.size() == static_cast<size_t>(m_nnodes);
  const int rc =
      read_data_block(step, m_nnodes, m_nelements, m_values.size(), cells_room, m_values.data(), cell_values, range_at);
  if (rc != 0 || step < 0) return rc;
  const int nk = m_nnodekinds, ek = m_nelemkinds, nkinds = m_nkinds;

  // Cell values onto the nodes: the mean over the cells that use the node,
  // the kind's null value where no cell does. Every node is summed in the
  // same order whatever the chunks.
  if (ek > 0) {
    const unsigned k = parallel_chunks(m_nnodes, 1 << 15);
    std::vector<float> chunk_sums;
    if (!alloc_array(chunk_sums, static_cast<size_t>(k) * ek, "fvalues")) return 255;
    parallel_for_chunks(m_nnodes, k, [&](int64_t b, int64_t e, unsigned c) {
      const std::span<float> sums(&chunk_sums[static_cast<size_t>(c) * ek], static_cast<size_t>(ek));
      for (int64_t j = b; j < e; ++j) {
        const int cnt = m_elem_in_node_num[j];
        const size_t at = static_cast<size_t>(m_elem_in_node_addr[j]);
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int i = 0; i < cnt; ++i) {
          const float* cv = &cell_values[static_cast<size_t>(m_elem_in_node[at + i] - 1) * ek];
          for (int k = 0; k < ek; ++k) sums[k] += cv[k];
        }
        float* row = &m_values[static_cast<size_t>(j) * nkinds + nk];
        for (int k = 0; k < ek; ++k) row[k] = cnt > 0 ? sums[k] / static_cast<float>(cnt) : m_nulldatas[nk + k];
      }
    });
  }

  // Value ranges: from the first node's values, each later value that is
  // smaller (larger) replaces the minimum (maximum).
  if (m_nnodes > 0 && nkinds > 0 &&
      !value_ranges_in_chunks(m_values.data(), m_nnodes, nkinds, parallel_chunks(m_nnodes, 1 << 15),
                              &m_value_min[range_at], &m_value_max[range_at])) {
    filter_log(FILTER_ERR, "can not allocate memory(m_value_min).\n");
    return 255;
  }
  return 0;
}

int read_ucd_ascii_values(int step, int nnodes, int nelements, size_t room, bool cells_room, float* node_rows,
                          std::vector<float>& cell_values) {
  size_t range_at = 0;
  return read_data_block(step, nnodes, nelements, room, cells_room, node_rows, cell_values, range_at);
}
