/*
 * Reads an output set back from disk: the information file into an MxvInfo, its path into the
 * names of the other files, and single sub-volumes through SetReader. The counts in MxvInfo drive
 * the rest, since SetReader adds them up to find where a sub-volume's blocks start in a shared
 * file. SetReader::open must therefore run before geometry and values, which rely on its offsets
 * and on the nodes per element and values per node it sets. Failures come back as false with a
 * message naming the file.
 */
#include "inspect/output_set.h"

#include <sys/stat.h>

#include <cstring>

#include "output/output_names.h"
#include "state/mesh_state.h"

// A failed stat gives -1, which can not equal an expected size, so callers can compare sizes
// without a separate test for a missing file.
int64_t file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Replaces the contents of bytes. After a read error false is returned as well, and bytes may then
// hold the part read so far.
bool slurp(const std::string& path, std::string& bytes) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  bytes.clear();
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.append(buf, n);
  // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before the stream is closed.
  bool ok = !std::ferror(fp);
  std::fclose(fp);
  return ok;
}

// The layout is nine int32 (36 bytes), six floats of extent (24 bytes), then node counts, element
// counts and boxes as three arrays over the sub-volumes, then optionally a (min, max) pair per
// step and kind. Numbers are copied as they lie in the file, in the machine's own byte order.
bool read_mxv(const std::string& path, MxvInfo& info, std::string& error) {
  std::string b;
  if (!slurp(path, b)) {
    error = path + ": can not be read";
    return false;
  }
  if (b.size() < 60) {
    error = path + ": " + std::to_string(b.size()) + " bytes, shorter than the 60-byte head of an information file";
    return false;
  }
  int32_t head[9];
  std::memcpy(head, b.data(), sizeof head);
  info.nnodes = head[0];
  info.nelements = head[1];
  info.element_type = head[2];
  info.output_type = head[3];
  info.out_num = head[4];
  info.nkinds = head[5];
  info.start_step = head[6];
  info.end_step = head[7];
  info.nvolumes = head[8];
  std::memcpy(info.extent, b.data() + 36, 24);
  // These limits have to hold before the sizes below are computed: they keep the size terms from
  // going negative and bound the number of sub-volumes.
  if (info.nnodes < 0 || info.nelements < 0 || info.nkinds < 0 || info.nvolumes < 1 || info.nvolumes > 16777216 ||
      info.end_step < info.start_step || info.output_type < 0 || info.output_type > 2) {
    error = path + ": the head holds impossible values (nodes " + std::to_string(info.nnodes) + ", elements " +
            std::to_string(info.nelements) + ", kinds " + std::to_string(info.nkinds) + ", sub-volumes " +
            std::to_string(info.nvolumes) + ", steps " + std::to_string(info.start_step) + " to " +
            std::to_string(info.end_step) + ", output type " + std::to_string(info.output_type) + ")";
    return false;
  }
  const int64_t V = info.nvolumes;
  // A sub-volume takes 4 + 4 + 24 = 32 bytes. With 8 sub-volumes, 3 kinds and 10 steps, geom is 60
  // + 256 = 316 and full is 316 + 8 * 3 * 10 = 556.
  const int64_t geom = 60 + 32 * V;
  const int64_t full = geom + 8 * int64_t(info.nkinds) * (int64_t(info.end_step) - info.start_step + 1);
  const int64_t size = static_cast<int64_t>(b.size());
  // The length must match one of the two sizes exactly; this also guarantees that the copies below
  // stay inside b and that the arrays are not sized from a count the file does not back up.
  if (size != geom && size != full) {
    error = path + ": " + std::to_string(size) + " bytes; an information file of " + std::to_string(V) +
            " sub-volumes is " + std::to_string(geom) + " bytes without value ranges or " + std::to_string(full) +
            " bytes with them";
    return false;
  }
  info.nodes.resize(V);
  info.elems.resize(V);
  info.boxes.resize(V);
  std::memcpy(info.nodes.data(), b.data() + 60, 4 * V);
  std::memcpy(info.elems.data(), b.data() + 60 + 4 * V, 4 * V);
  std::memcpy(info.boxes.data(), b.data() + 60 + 8 * V, 24 * V);
  // With no kinds both sizes are equal, so has_ranges is true while ranges stays empty.
  info.has_ranges = (size == full);
  info.ranges.clear();
  if (info.has_ranges && full > geom) {
    info.ranges.resize(static_cast<size_t>((full - geom) / 4));
    std::memcpy(info.ranges.data(), b.data() + geom, static_cast<size_t>(full - geom));
  }
  // The offsets in SetReader::open are running sums of these counts, so a negative one would move
  // later blocks backwards.
  for (int64_t s = 0; s < V; ++s) {
    if (info.nodes[s] < 0 || info.elems[s] < 0) {
      error = path + ": sub-volume " + std::to_string(s + 1) + " has negative counts";
      return false;
    }
  }
  return true;
}

// The table is looked up for types 0 to 14; the 0 for other types makes SetReader::geometry skip
// its check of the index count for separate files.
int ucd_nodes_per_element(int type) { return type >= 0 && type < 15 ? ucd_type_nnodes[type] : 0; }

// "out/run.mxv" gives dir "out" and prefix "run"; a bare "run.mxv" gives dir "." so that stem()
// still forms a valid path. For "/run.mxv" dir is empty and stem() puts the slash back. A name of
// just ".mxv" is too short and is refused.
bool split_mxv_path(const std::string& path, SetNames& names, std::string& error) {
  if (path.size() < 5 || path.compare(path.size() - 4, 4, ".mxv") != 0) {
    error = path + ": not an information file name (expected DIR/PREFIX.mxv)";
    return false;
  }
  std::string stem = path.substr(0, path.size() - 4);
  size_t slash = stem.rfind('/');
  names.dir = slash == std::string::npos ? "." : stem.substr(0, slash);
  names.prefix = slash == std::string::npos ? stem : stem.substr(slash + 1);
  return true;
}

// Built from the prefix alone, unlike the names below, which go through names() and so carry the
// directory.
std::string SetNames::geom_stem0(int number, int nvolumes) const {
  return OutputNames{prefix}.geom_stem(number, nvolumes);
}
std::string SetNames::value_stem0(int step, int number, int nvolumes) const {
  return OutputNames{prefix}.value_stem(step, number, nvolumes);
}
std::string SetNames::coord0(int number, int nvolumes) const { return names().coord(number, nvolumes); }
std::string SetNames::connect0(int number, int nvolumes) const { return names().connect(number, nvolumes); }
std::string SetNames::value0(int step, int number, int nvolumes) const { return names().value(step, number, nvolumes); }
std::string SetNames::zorml0(int step, int number, int nvolumes) const { return names().zorml(step, number, nvolumes); }
std::string SetNames::group1(int group, int out_num) const { return names().group(group, out_num); }
std::string SetNames::value2(int step) const { return names().value2(step); }

SetReader::~SetReader() {
  if (cached_fp_) std::fclose(cached_fp_);
}

// Keeps one file open, so reading many sub-volumes from the same group or step file does not
// reopen it. The reader owns the returned handle, and it is valid until a call with another name
// closes it. After a failed open cached_fp_ is null, so the next call tries again.
FILE* SetReader::cached(const std::string& name, std::string& error) {
  if (cached_fp_ && cached_name_ == name) return cached_fp_;
  if (cached_fp_) std::fclose(cached_fp_);
  cached_fp_ = std::fopen(name.c_str(), "rb");
  cached_name_ = name;
  if (!cached_fp_) error = name + ": missing";
  return cached_fp_;
}

bool SetReader::read_at(FILE* fp, const std::string& name, int64_t offset, void* dst, size_t bytes,
                        std::string& error) {
  // A sub-volume without nodes or elements has empty blocks; they succeed here without touching
  // the file or dst, which may be null for an empty vector.
  if (bytes == 0) return true;
  if (fseeko(fp, offset, SEEK_SET) != 0 || std::fread(dst, 1, bytes, fp) != bytes) {
    error = name + ": ends before byte " + std::to_string(offset + int64_t(bytes));
    return false;
  }
  return true;
}

// Computes by output type where the blocks of a sub-volume start. On false the offsets may be
// incomplete; the reasons are in problems.
bool SetReader::open(std::vector<std::string>& problems) {
  npe_ = ucd_nodes_per_element(info_.element_type);
  const int V = info_.nvolumes;
  const int K = info_.nkinds;
  const int S = info_.nsteps();
  // Separate files need no offsets. values() takes the number of values from the file's size here,
  // so vpn_ is the count the information file gives.
  if (info_.output_type == 0) {
    vpn_ = K;
    return true;
  }
  geom_offset_.assign(V, 0);
  coord_offset_.assign(V, 0);
  value_offset_.assign(V, 0);
  // For type 2 the sub-volumes follow each other without headers, so an offset is the sum of the
  // blocks before it. With 10 and 6 nodes, the coordinates of the second sub-volume start at byte
  // 12 * 10 = 120 and the file must be 192 bytes long.
  if (info_.output_type == 2) {
    int64_t g = 0, c = 0, v = 0;
    for (int s = 0; s < V; ++s) {
      geom_offset_[s] = g;
      coord_offset_[s] = c;
      value_offset_[s] = v;
      g += 4 * int64_t(info_.elems[s]) * npe_;
      c += 12 * int64_t(info_.nodes[s]);
      v += 4 * int64_t(info_.nodes[s]) * K;
    }
    vpn_ = K;
    bool ok = true;
    if (file_size(names_.coord2()) != c) {
      problems.push_back(names_.coord2() + ": " + std::to_string(file_size(names_.coord2())) + " bytes, expected " +
                         std::to_string(c));
      ok = false;
    }
    if (file_size(names_.connect2()) != g) {
      problems.push_back(names_.connect2() + ": " + std::to_string(file_size(names_.connect2())) + " bytes, expected " +
                         std::to_string(g));
      ok = false;
    }
    return ok;
  }
  // Type 1: group files with a header, geometry blocks, then value blocks.
  const int G = info_.out_num;
  if (G < 1) {
    problems.push_back("information file: output type 1 with " + std::to_string(G) + " group files");
    return false;
  }
  group_of_.assign(V, -1);
  group_value_base_.assign(G, 0);
  group_step_bytes_.assign(G, 0);
  // Groups must cover the sub-volumes in order without gaps or overlaps, so the header of the next
  // group has to start at this number.
  int expected_start = 0;
  int vpn = -1;
  bool ok = true;
  for (int g = 0; g < G; ++g) {
    std::string name = names_.group1(g + 1, G);
    int64_t size = file_size(name);
    if (size < 8) {
      problems.push_back(name + (size < 0 ? ": missing" : ": shorter than its 8-byte header"));
      ok = false;
      continue;
    }
    std::string err;
    FILE* fp = cached(name, err);
    int32_t header[2];
    if (!fp || !read_at(fp, name, 0, header, 8, err)) {
      problems.push_back(err);
      ok = false;
      continue;
    }
    // The last number may be one below the first, which describes a group without sub-volumes. The
    // upper bound keeps the loop below inside the per-sub-volume arrays.
    if (header[0] != expected_start || header[1] < header[0] - 1 || header[1] >= V) {
      problems.push_back(name + ": header holds sub-volumes " + std::to_string(header[0]) + " to " +
                         std::to_string(header[1]) + ", expected a range starting at " +
                         std::to_string(expected_start));
      ok = false;
      continue;
    }
    // Blocks start after the 8-byte header; a sub-volume's connections come directly before its
    // coordinates, and the values follow the geometry of the whole group.
    int64_t off = 8, nodes = 0;
    for (int s = header[0]; s <= header[1]; ++s) {
      group_of_[s] = g;
      geom_offset_[s] = off;
      off += 4 * int64_t(info_.elems[s]) * npe_;
      coord_offset_[s] = off;
      off += 12 * int64_t(info_.nodes[s]);
      value_offset_[s] = 4 * nodes;  // in units of values per node, scaled below
      nodes += info_.nodes[s];
    }
    group_value_base_[g] = off;
    int64_t rest = size - off;
    if (rest < 0) {
      problems.push_back(name + ": " + std::to_string(size) + " bytes, shorter than its geometry (" +
                         std::to_string(off) + " bytes)");
      ok = false;
    } else if (nodes > 0) {
      // The number of values per node is not in the header and is worked out from what is left
      // after the geometry: 100 nodes and 5 steps make per = 2000, so 6000 remaining bytes mean 3
      // values per node.
      int64_t per = 4 * nodes * S;
      if (rest % per != 0) {
        problems.push_back(name + ": " + std::to_string(rest) + " bytes of values are not a whole number of " +
                           "values per node for " + std::to_string(nodes) + " nodes and " + std::to_string(S) +
                           " steps");
        ok = false;
      } else {
        int this_vpn = static_cast<int>(rest / per);
        // One vpn_ serves the whole set, so groups that have nodes must agree on it.
        if (vpn >= 0 && this_vpn != vpn) {
          problems.push_back(name + ": " + std::to_string(this_vpn) + " values per node, other groups hold " +
                             std::to_string(vpn));
          ok = false;
        }
        vpn = this_vpn;
      }
    } else if (rest != 0) {
      problems.push_back(name + ": " + std::to_string(rest) + " bytes after the header of a group without nodes");
      ok = false;
    }
    expected_start = header[1] + 1;
  }
  // Checked when no earlier problem was found, as a skipped group would leave expected_start
  // behind and add a misleading message.
  if (ok && expected_start != V) {
    problems.push_back("group files cover sub-volumes 0 to " + std::to_string(expected_start - 1) + " of " +
                       std::to_string(V));
    ok = false;
  }
  // If no group has nodes, nothing could be measured and the kind count of the information file
  // stands in. The scaling in the next line has to wait until vpn_ is settled.
  vpn_ = vpn < 0 ? K : vpn;
  for (int s = 0; s < V; ++s) value_offset_[s] *= vpn_;
  // The bytes one step takes in a group, which values() multiplies by the step index.
  for (int g = 0; g < G; ++g) {
    int64_t nodes = 0;
    for (int s = 0; s < V; ++s)
      if (group_of_[s] == g) nodes += info_.nodes[s];
    group_step_bytes_[g] = 4 * nodes * vpn_;
  }
  return ok;
}

// Returns three floats per node and the connection indices as stored. Both vectors are resized
// before the reads, so their contents count for something only when true is returned.
bool SetReader::geometry(int s, std::vector<float>& coords, std::vector<int32_t>& connect, std::string& error) {
  const int64_t n = info_.nodes[s];
  coords.assign(3 * n, 0.f);
  if (info_.output_type == 0) {
    std::string cname = names_.coord0(s + 1, info_.nvolumes), kname = names_.connect0(s + 1, info_.nvolumes);
    std::string cb, kb;
    // The comma expression stores the message and makes the return value false; the same form is
    // used for the other refusals.
    if (!slurp(cname, cb)) return error = cname + ": missing", false;
    if (!slurp(kname, kb)) return error = kname + ": missing", false;
    if (int64_t(cb.size()) != 12 * n)
      return error = cname + ": " + std::to_string(cb.size()) + " bytes, expected " + std::to_string(12 * n), false;
    if (kb.size() % 4 != 0)
      return error = kname + ": " + std::to_string(kb.size()) + " bytes, not a whole number of indices", false;
    if (!cb.empty()) std::memcpy(coords.data(), cb.data(), cb.size());
    connect.resize(kb.size() / 4);
    if (!kb.empty()) std::memcpy(connect.data(), kb.data(), kb.size());
    // The index count is compared when the element type is known; for an unknown one npe_ is 0 and
    // the indices are returned in whatever number the file holds.
    int64_t expected = int64_t(info_.elems[s]) * npe_;
    if (npe_ > 0 && int64_t(connect.size()) != expected)
      return error = kname + ": " + std::to_string(connect.size()) + " indices, expected " + std::to_string(expected) +
                     " (" + std::to_string(info_.elems[s]) + " elements of " + std::to_string(npe_) + " nodes)",
             false;
    return true;
  }
  connect.assign(int64_t(info_.elems[s]) * npe_, 0);
  std::string name = info_.output_type == 1 ? names_.group1(group_of_[s] + 1, info_.out_num) : names_.coord2();
  if (info_.output_type == 1 && group_of_[s] < 0)
    return error = "sub-volume " + std::to_string(s + 1) + " is in no group file", false;
  if (info_.output_type == 1) {
    FILE* fp = cached(name, error);
    if (!fp) return false;
    return read_at(fp, name, geom_offset_[s], connect.data(), 4 * connect.size(), error) &&
           read_at(fp, name, coord_offset_[s], coords.data(), 4 * coords.size(), error);
  }
  // The cache holds one file, so the connection block must be read completely before the
  // coordinate file is asked for, which closes this one.
  FILE* fp = cached(names_.connect2(), error);
  if (!fp || !read_at(fp, names_.connect2(), geom_offset_[s], connect.data(), 4 * connect.size(), error)) return false;
  fp = cached(names_.coord2(), error);
  return fp && read_at(fp, names_.coord2(), coord_offset_[s], coords.data(), 4 * coords.size(), error);
}

// step is the absolute step number, from start_step to end_step; it is not checked here. s is
// 0-based.
bool SetReader::values(int step, int s, std::vector<float>& vals, std::string& error) {
  const int64_t n = info_.nodes[s];
  const int step_index = step - info_.start_step;
  if (info_.output_type == 0) {
    std::string name = names_.value0(step, s + 1, info_.nvolumes);
    std::string b;
    if (!slurp(name, b)) return error = name + ": missing", false;
    // Handled apart because the remainder test below would divide by zero.
    if (n == 0) {
      vals.clear();
      if (!b.empty())
        return error = name + ": " + std::to_string(b.size()) + " bytes for a sub-volume without nodes", false;
      return true;
    }
    if (b.size() % (4 * n) != 0)
      return error = name + ": " + std::to_string(b.size()) + " bytes, not a whole number of values for " +
                     std::to_string(n) + " nodes",
             false;
    vals.resize(b.size() / 4);
    if (!b.empty()) std::memcpy(vals.data(), b.data(), b.size());
    return true;
  }
  vals.assign(n * vpn_, 0.f);
  if (info_.output_type == 1) {
    int g = group_of_[s];
    if (g < 0) return error = "sub-volume " + std::to_string(s + 1) + " is in no group file", false;
    std::string name = names_.group1(g + 1, info_.out_num);
    FILE* fp = cached(name, error);
    // Steps follow each other within the group. With sub-volumes of 10 and 6 nodes and 3 values
    // per node, a step takes 4 * 16 * 3 = 192 bytes and the second sub-volume starts 120 bytes
    // into it, so step index 2 is read at the value base + 384 + 120.
    int64_t off = group_value_base_[g] + int64_t(step_index) * group_step_bytes_[g] + value_offset_[s];
    return fp && read_at(fp, name, off, vals.data(), 4 * vals.size(), error);
  }
  // Type 2 has a file per step, so the sub-volume's offset alone locates the block.
  std::string name = names_.value2(step);
  FILE* fp = cached(name, error);
  return fp && read_at(fp, name, value_offset_[s], vals.data(), 4 * vals.size(), error);
}
