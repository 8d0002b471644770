/*
 * Compares a converted output set with its information file and gathers the disagreements in one
 * list, printed at the end; the status is 0 only when that list is empty. Totals are checked
 * first, then the connection indices of each sub-volume, then the value blocks of each step. The
 * order of the values in a block is not known here, so they are fed to two sets of KindStats, one
 * per possible layout, and the ranges pass when either layout fits all kinds. The geometry and
 * value checks run only if the SetReader opened.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inspect/inspect_commands.h"
#include "inspect/output_set.h"
#include "inspect/set_kinds.h"
#include "output/zorml_writer.h"

namespace {

// Per-kind statistics of one step's values under one layout guess. Values
// outside the recorded range are allowed when they all share one value:
// that is the kind's null value (or, in a one-file-per-step set with a
// selected component, the zero of a kind that was not written); the other
// values must then span the recorded range exactly. Without such a value,
// every value must lie inside the recorded range.
struct KindStats {
  long long inside = 0;
  float lo = 0, hi = 0;
  long long outside = 0;
  float outlier = 0;
  bool several_outliers = false;
  bool nan_seen = false;

  void add(float v, float rmin, float rmax) {
    // NaN is set apart first because it fails both comparisons below and would be counted as an
    // outside value, where a repeated one could pass for a null value.
    if (std::isnan(v)) {
      nan_seen = true;
      return;
    }
    if (v >= rmin && v <= rmax) {
      if (inside == 0) {
        lo = hi = v;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      ++inside;
      return;
    }
    // The first outside value becomes the candidate null value and later ones must match it bit
    // for bit, so there is no tolerance, and 0 and -0 count as different values.
    if (outside == 0)
      outlier = v;
    else if (std::memcmp(&v, &outlier, 4) != 0)
      several_outliers = true;
    ++outside;
  }
  // With a recorded range of 1 to 5, the values 1, 3, 5, -999, -999 agree: lo is 1, hi is 5 and
  // -999 is the one outlier. The values 1, 3, -999 do not, since hi stops at 3; without the -999
  // they would.
  bool agrees(float rmin, float rmax) const {
    if (several_outliers || nan_seen) return false;
    if (inside == 0) return true;  // every value is the null value
    // A range wider than the values is a valid record (VTK data sets record
    // the range of the whole input array, also in a set that holds only part
    // of its points); next to a null value the range must be the exact one,
    // so that a single stray value cannot pass for a null value.
    if (outside == 0) return true;
    return lo == rmin && hi == rmax;
  }
};

// Builds the whole descriptor expected for one sub-volume. The caller compares it with the file as
// plain text, so spacing and attribute order count as much as the numbers. Coordinates and
// connections share the geometry stem, which does not depend on the step.
std::string descriptor_text(const SetNames& names, int step, int number, int nvolumes, long nnodes, long ncells,
                            int veclen, int element_type) {
  std::string value_stem = names.value_stem0(step, number, nvolumes);
  std::string geom_stem = names.geom_stem0(number, nvolumes);
  char buf[4096];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" ?>\n"
                "<ZORML>\n"
                "    <Object type=\"UnstructuredVolumeObject\">\n"
                "        <UnstructuredVolumeObject cell_type=\"%s\">\n"
                "            <Node nnodes=\"%ld\">\n"
                "                <Value veclen=\"%d\">\n"
                "                    <DataArray type=\"float\" file=\"%s_value.dat\" format=\"binary\" />\n"
                "                </Value>\n"
                "                <Coord>\n"
                "                    <DataArray type=\"float\" file=\"%s_coord.dat\" format=\"binary\" />\n"
                "                </Coord>\n"
                "            </Node>\n"
                "            <Cell ncells=\"%ld\">\n"
                "                <Connection>\n"
                "                    <DataArray type=\"uint\"  file=\"%s_connect.dat\" format=\"binary\" />\n"
                "                </Connection>\n"
                "            </Cell>\n"
                "        </UnstructuredVolumeObject>\n"
                "    </Object>\n"
                "</ZORML>\n",
                zorml_cell_type(element_type), nnodes, veclen, value_stem.c_str(), geom_stem.c_str(), ncells,
                geom_stem.c_str());
  return buf;
}

// The veclen a descriptor states, or -1.
int descriptor_veclen(const std::string& text) {
  const char* key = "<Value veclen=\"";
  size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + std::strlen(key));
}

}  // namespace

int inspect_check(const std::string& mxv_path, FILE* out) {
  MxvInfo info;
  SetNames names;
  std::string error;
  if (!split_mxv_path(mxv_path, names, error) || !read_mxv(mxv_path, info, error)) {
    std::fprintf(out, "%s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> problems;
  SetReader reader(info, names);
  // When open fails, the totals below are still checked, but the loops over geometry and values
  // are skipped.
  bool readable = reader.open(problems);
  const int V = info.nvolumes, K = info.nkinds, S = info.nsteps();
  long long node_total = 0, elem_total = 0;
  for (int s = 0; s < V; ++s) {
    node_total += info.nodes[s];
    elem_total += info.elems[s];
  }
  if (elem_total != info.nelements)
    problems.push_back(mxv_path + ": sub-volume element counts add up to " + std::to_string(elem_total) +
                       ", the head says " + std::to_string(info.nelements));
  // Connection indices are local to a sub-volume, so a mesh node can be stored in several of them
  // and a larger sum is accepted; only a smaller one is a problem.
  if (node_total < info.nnodes && info.nelements > 0)
    problems.push_back(mxv_path + ": sub-volume node counts add up to " + std::to_string(node_total) +
                       ", fewer than the " + std::to_string(info.nnodes) + " nodes of the mesh");
  if (!info.has_ranges)
    problems.push_back(mxv_path + ": the value ranges are missing (the conversion stopped during its steps)");
  SetKinds kinds;
  if (!read_set_kinds(names, info, kinds, error)) problems.push_back(error);

  // Geometry of every sub-volume: sizes and connection indices.
  std::vector<float> coords;
  std::vector<int32_t> connect;
  if (readable) {
    for (int s = 0; s < V; ++s) {
      if (!reader.geometry(s, coords, connect, error)) {
        problems.push_back(error);
        continue;
      }
      // One bad index is enough to report: the break keeps a damaged file from adding a line for
      // each entry. With 8 nodes the valid entries are 0 to 7.
      for (size_t i = 0; i < connect.size(); ++i) {
        if (connect[i] < 0 || connect[i] >= info.nodes[s]) {
          problems.push_back("sub-volume " + std::to_string(s + 1) + ": connection entry " + std::to_string(i) +
                             " is " + std::to_string(connect[i]) + ", outside 0 to " +
                             std::to_string(info.nodes[s] - 1));
          break;
        }
      }
    }
  }

  // Values of every step against the recorded ranges.
  std::vector<float> vals;
  for (int i = 0; i < S && readable; ++i) {
    const int step = info.start_step + i;
    if (info.output_type == 2) {
      // In output type 2 one file holds the step for all sub-volumes, 4 bytes per float: 10 nodes
      // in total and 3 kinds make 120 bytes. On a wrong size the step is skipped, so its blocks
      // add no further lines.
      int64_t expected = 4 * node_total * K, size = file_size(names.value2(step));
      if (size != expected) {
        problems.push_back(names.value2(step) + ": " +
                           (size < 0 ? std::string("missing")
                                     : std::to_string(size) + " bytes, expected " + std::to_string(expected)));
        continue;
      }
    }
    std::vector<KindStats> planar(K), nodemajor(K);
    int vpn_seen = -1;
    bool step_ok = true;
    for (int s = 0; s < V; ++s) {
      if (!reader.values(step, s, vals, error)) {
        problems.push_back(error);
        // The other sub-volumes are still read so that their problems are listed too, but the
        // ranges are not judged from incomplete data.
        step_ok = false;
        continue;
      }
      const long n = info.nodes[s];
      int vpn = n > 0 ? static_cast<int>(vals.size() / n) : reader.values_per_node();
      if (info.output_type == 0) {
        std::string zname = names.zorml0(step, s + 1, V), text;
        if (!slurp(zname, text)) {
          problems.push_back(zname + ": missing");
        } else {
          int veclen = descriptor_veclen(text);
          if (n > 0 && veclen != vpn)
            problems.push_back(zname + ": veclen " + std::to_string(veclen) + ", the value file holds " +
                               std::to_string(vpn) + " values per node");
          // The veclen found in the file is put back into the expected text, so a wrong veclen is
          // reported once by the test above and does not also fail this comparison.
          if (text != descriptor_text(names, step, s + 1, V, n, info.elems[s], veclen, info.element_type))
            problems.push_back(zname + ": does not describe sub-volume " + std::to_string(s + 1) + " (" +
                               std::to_string(n) + " nodes, " + std::to_string(info.elems[s]) + " cells, cell type " +
                               zorml_cell_type(info.element_type) + ")");
        }
      }
      if (n == 0) continue;
      if (vpn_seen >= 0 && vpn != vpn_seen) {
        problems.push_back("step " + std::to_string(step) + ": sub-volume " + std::to_string(s + 1) + " holds " +
                           std::to_string(vpn) + " values per node, others " + std::to_string(vpn_seen));
        step_ok = false;
      }
      vpn_seen = vpn;
      if (vpn != K || !info.has_ranges) continue;  // a selected component: kinds cannot be told apart
      for (int k = 0; k < K; ++k) {
        const float rmin = info.range_min(i, k), rmax = info.range_max(i, k);
        for (long t = 0; t < n; ++t) {
          // With 4 nodes and 3 kinds, kind 1 of node 2 is entry 1 * 4 + 2 = 6 when stored kind
          // after kind and 2 * 3 + 1 = 7 when stored node after node.
          planar[k].add(vals[size_t(k) * n + t], rmin, rmax);
          nodemajor[k].add(vals[size_t(t) * K + k], rmin, rmax);
        }
      }
    }
    if (!step_ok || vpn_seen != K || !info.has_ranges) continue;
    bool planar_ok = true, nodemajor_ok = true;
    for (int k = 0; k < K; ++k) {
      // One layout has to fit all kinds; a mix, with some kinds fitting only the first and others
      // only the second, fails both.
      planar_ok = planar_ok && planar[k].agrees(info.range_min(i, k), info.range_max(i, k));
      nodemajor_ok = nodemajor_ok && nodemajor[k].agrees(info.range_min(i, k), info.range_max(i, k));
    }
    if (planar_ok || nodemajor_ok) continue;
    for (int k = 0; k < K; ++k) {
      // The report quotes the kind-after-kind guess. At least one kind fails it here, because
      // planar_ok is false.
      const KindStats& st = planar[k];
      if (st.agrees(info.range_min(i, k), info.range_max(i, k))) continue;
      char line[256];
      std::snprintf(line, sizeof line,
                    "step %d kind %d: the information file records %.9g to %.9g, the value files hold %.9g to %.9g%s",
                    step, k, info.range_min(i, k), info.range_max(i, k), st.lo, st.hi,
                    st.several_outliers || st.nan_seen ? " and values outside that range" : "");
      problems.push_back(line);
    }
  }
  for (const std::string& p : problems) std::fprintf(out, "%s\n", p.c_str());
  if (problems.empty()) {
    std::fprintf(out, "%s: %d sub-volumes, %d steps, output type %d: no problems found\n", mxv_path.c_str(), V, S,
                 info.output_type);
    return 0;
  }
  return 1;
}
