/*
 * Prints a readable digest of an output set, drawn from the information file and, when there is
 * one, the kinds file; geometry and value files are not opened. The path is split into names
 * first, because the kinds file is found through them, then read_mxv fills and validates the
 * MxvInfo that the rest prints from. A failure of either step ends with 1, while a bad kinds file
 * costs no more than the names.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "inspect/inspect_commands.h"
#include "inspect/output_set.h"
#include "inspect/set_kinds.h"
#include "output/zorml_writer.h"

namespace {

// Sorts a copy so that min, median and max can be picked by position. The list must not be empty,
// which holds here because read_mxv refuses a set with fewer than one sub-volume.
void print_counts(FILE* out, const char* what, const std::vector<int32_t>& counts) {
  std::vector<int32_t> sorted(counts);
  std::sort(sorted.begin(), sorted.end());
  long long total = 0;
  int empty = 0;
  for (int32_t c : counts) {
    total += c;
    if (c == 0) ++empty;
  }
  size_t n = sorted.size();
  // An even number of counts has two middle ones, averaged as doubles: 4, 0, 10, 6 sort to 0, 4,
  // 6, 10 and give 5.
  double median = n % 2 ? sorted[n / 2] : (double(sorted[n / 2 - 1]) + sorted[n / 2]) / 2.0;
  std::fprintf(out, "%-9s per sub-volume: min %d, median %g, max %d, total %lld, empty %d\n", what, sorted.front(),
               median, sorted.back(), total, empty);
}

}  // namespace

int inspect_summary(const std::string& mxv_path, FILE* out) {
  MxvInfo info;
  SetNames names;
  SetKinds kinds;
  std::string error;
  if (!split_mxv_path(mxv_path, names, error) || !read_mxv(mxv_path, info, error)) {
    std::fprintf(stderr, "moxi_inspect: %s\n", error.c_str());
    return 1;
  }
  // After a failure read_set_kinds has reset kinds to the kind_N names with from_file false, so
  // the lines below leave out names and units.
  if (!read_set_kinds(names, info, kinds, error))
    std::fprintf(stderr, "moxi_inspect: %s; the kinds are shown as kind_N\n", error.c_str());
  static const char* kOutput[] = {"0 (files per sub-volume and step, with descriptors)", "1 (group files)",
                                  "2 (one file per kind and step)"};
  std::fprintf(out, "information file : %s\n", mxv_path.c_str());
  std::fprintf(out, "nodes            : %d\n", info.nnodes);
  std::fprintf(out, "elements         : %d\n", info.nelements);
  std::fprintf(out, "element type     : %d (%s, %d nodes)\n", info.element_type, zorml_cell_type(info.element_type),
               ucd_nodes_per_element(info.element_type));
  // The index stays inside kOutput because read_mxv accepts output types 0 to 2 and no others.
  std::fprintf(out, "output type      : %s\n", kOutput[info.output_type]);
  std::fprintf(out, "output files     : %d\n", info.out_num);
  std::fprintf(out, "value kinds      : %d\n", info.nkinds);
  if (kinds.from_file) {
    for (int k = 0; k < info.nkinds; ++k) {
      const SetKind& n = kinds.kinds[k];
      std::fprintf(out, "  kind %d: %s%s%s%s\n", k, n.name.c_str(), n.unit.empty() ? "" : " [", n.unit.c_str(),
                   n.unit.empty() ? "" : "]");
    }
  }
  std::fprintf(out, "steps            : %d to %d (%d)\n", info.start_step, info.end_step, info.nsteps());
  std::fprintf(out, "sub-volumes      : %d\n", info.nvolumes);
  std::fprintf(out, "extent           : (%g, %g, %g) to (%g, %g, %g)\n", info.extent[0], info.extent[1], info.extent[2],
               info.extent[3], info.extent[4], info.extent[5]);
  print_counts(out, "nodes", info.nodes);
  print_counts(out, "elements", info.elems);
  std::vector<int> empties;
  for (int s = 0; s < info.nvolumes; ++s)
    if (info.elems[s] == 0) empties.push_back(s + 1);
  if (!empties.empty()) {
    std::fprintf(out, "sub-volumes without elements:");
    // At most 32 numbers are listed; with 40 empty sub-volumes the line ends in "... (40 in all)".
    size_t shown = std::min<size_t>(empties.size(), 32);
    for (size_t i = 0; i < shown; ++i) std::fprintf(out, " %d", empties[i]);
    if (shown < empties.size()) std::fprintf(out, " ... (%zu in all)", empties.size());
    std::fprintf(out, "\n");
  }
  // Without the value part info.ranges is empty, so range_min and range_max below must not be
  // reached.
  if (!info.has_ranges) {
    std::fprintf(out, "value ranges     : not written (the conversion stopped before the end of its steps)\n");
    return 0;
  }
  std::fprintf(out, "value ranges:\n");
  for (int i = 0; i < info.nsteps(); ++i)
    for (int k = 0; k < info.nkinds; ++k)
      std::fprintf(out, "  step %d kind %d%s%s%s: min %.9g, max %.9g\n", info.start_step + i, k,
                   kinds.from_file ? " (" : "", kinds.from_file ? kinds.kinds[k].name.c_str() : "",
                   kinds.from_file ? ")" : "", info.range_min(i, k), info.range_max(i, k));
  return 0;
}
