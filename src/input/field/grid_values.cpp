// Node values of structured grids, step by step: per-step value files or
// the value files of the field file's step table, with each step's value
// ranges.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "input/field/struct_grid.h"
#include "input/field/struct_grid_engine.h"
#include "parallel/loop_pool.h"
#include "state/mesh_state.h"

using namespace grid_engine;

int read_variables_per_step(int step) {
  if (!Fparam.in_prefix.empty()) return read_step_value_file(step);
  return read_stepf_values(step - Fparam.start_step);
}

namespace {

// m_values and the range arrays must hold step index `s`.
int check_value_arrays(int s) {
  size_t kinds = static_cast<size_t>(std::max(m_nkinds, 0));
  if (s < 0 || m_values.size() < static_cast<size_t>(m_nnodes) * kinds ||
      m_value_min.size() < (static_cast<size_t>(s) + 1) * kinds ||
      m_value_max.size() < (static_cast<size_t>(s) + 1) * kinds) {
    filter_log(FILTER_ERR, "value arrays are not set up for step index %d.\n", s);
    return 255;
  }
  return 0;
}

// Range of n values at v[0], v[stride], ... into entry `at` of the range
// arrays; chunks on several threads, merged in chunk order.
void value_range(const float* v, size_t n, size_t stride, size_t at) {
  if (n == 0) return;
  const unsigned k = parallel_chunks(static_cast<int64_t>(n), kMinChunkValues);
  std::vector<ValueRange> ranges(k);
  parallel_for_chunks(static_cast<int64_t>(n), k, [&](int64_t b, int64_t e, unsigned c) {
    const size_t from = static_cast<size_t>(b), to = static_cast<size_t>(e);
    ranges[c].start(c == 0, v[0]);
    const size_t first = c == 0 ? 1 : from;
    ranges[c].add(v + first * stride, to - first, stride);
  });
  ValueRange r = ranges[0];
  for (unsigned c = 1; c < k; ++c) r.merge(ranges[c]);
  m_value_min[at] = r.lo;
  m_value_max[at] = r.hi;
}

// The range found while reading, else one pass over the values.
void store_range(const ValueRange& found, const float* v, size_t n, size_t stride, size_t at) {
  if (!found.set) {
    value_range(v, n, stride, at);
    return;
  }
  m_value_min[at] = found.lo;
  m_value_max[at] = found.hi;
}

}  // namespace

int read_step_value_file(int step) {
  const PARAM& p = Fparam;
  m_step_str = format_step(step);
  Slot slot;
  if (!open_slot(slot, step_file_name(step))) return 255;
  const int s = step - p.start_step;
  if (m_nkinds != 1) {
    filter_log(FILTER_ERR, "%s holds one value component, but the grid has %d.\n", slot.path.c_str(), m_nkinds);
    return 255;
  }
  if (check_value_arrays(s) != 0) return 255;
  const size_t nodes = static_cast<size_t>(m_nnodes);

  // Two 80-byte texts, an int, another 80-byte text, then the values.
  unsigned char head[244];
  size_t got = 0;
  ValueRange found;
  if (std::fread(head, 1, sizeof head, slot.f.get()) == sizeof head)
    got = read_contiguous(slot.f.get(), DType::FLOAT, nodes, m_values.data(), 1, &found);
  if (got != nodes) {
    filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), m_nnodes);
    filter_log(FILTER_ERR, "(value file %s ends early)\n", slot.path.c_str());
    return 255;
  }
  store_range(found, m_values.data(), nodes, 1, static_cast<size_t>(s));
  return close_slot(slot) ? 0 : 255;
}

namespace {

// The step index each value slot's file stands at (the next to be read).
std::vector<int> g_value_next;

// The values of kind t of entry s of the step table into dst[0],
// dst[stride], ...; with `range`, their range into the range arrays.
// Returns 0 or 255.
int read_kind_values(int s, size_t t, float* dst, size_t stride, bool range) {
  const PARAM& p = Fparam;
  const STEP_FILE& e = p.stepf[static_cast<size_t>(s)].value[t];
  const size_t nodes = static_cast<size_t>(m_nnodes);
  Slot& slot = g_value_slots[t];
  if (!slot.f) {
    std::string path = input_path(p.in_dir, e.fname);
    if (e.fname.empty()) {
      filter_log(FILTER_ERR, "can not open %s.\n", path.c_str());
      filter_log(FILTER_ERR, "(the field file names no file for value %zu of step index %d)\n", t + 1, s);
      return 255;
    }
    if (!open_slot(slot, path)) return 255;
  }
  ValueRange found;
  if (contains(e.ftype, "ascii")) {
    size_t got = 0;
    if (scan_text(slot, nodes, e.skip, e.offset, e.stride, dst, stride, got) != 0) return 255;
    if (got < nodes) {
      // A text file that ends early: the missing values are 0.
      for (size_t n = got; n < nodes; ++n) dst[n * stride] = 0.f;
      filter_log(FILTER_LOG, "value file %s ends after %zu of %zu values; the rest are 0.\n", slot.path.c_str(), got,
                 nodes);
    }
  } else {
    DType t_data = value_dtype(p.data);
    size_t got = 0;
    if (t_data != DType::NONE && fseeko(slot.f.get(), static_cast<off_t>(e.skip), SEEK_CUR) == 0)
      got = read_contiguous(slot.f.get(), t_data, nodes, dst, stride, &found);
    if (got != nodes) {
      filter_log(FILTER_ERR, "read error %d != %d .\n", static_cast<int>(got), m_nnodes);
      if (t_data == DType::NONE)
        filter_log(FILTER_ERR, "(value file %s: data type \"%s\" is not one of byte, short, integer, float, double)\n",
                   slot.path.c_str(), p.data.c_str());
      else
        filter_log(FILTER_ERR, "(value file %s ends early)\n", slot.path.c_str());
      close_slot(slot);
      return 255;
    }
  }
  const size_t kinds = static_cast<size_t>(std::max(m_nkinds, 0));
  if (range) store_range(found, dst, nodes, stride, static_cast<size_t>(s) * kinds + t);
  if (e.close == 1 && !close_slot(slot)) return 255;
  return 0;
}

// Puts the file of kind t where one process reading every step from the
// first has it before step s: a file kept open from step to step is read
// on through the steps before s that this process did not read (when the
// steps are divided among processes). Returns 0 or 255.
int catch_up(int s, size_t t) {
  if (g_value_next[t] == s) return 0;
  close_slot(g_value_slots[t]);
  int q = s;
  while (q > 0 && Fparam.stepf[static_cast<size_t>(q) - 1].value.size() > t &&
         Fparam.stepf[static_cast<size_t>(q) - 1].value[t].close != 1)
    --q;
  if (q == s) return 0;
  std::vector<float> scratch;
  if (!try_alloc(scratch, static_cast<size_t>(m_nnodes))) {
    filter_log(FILTER_ERR, "can not allocate memory(values).\n");
    return 255;
  }
  for (; q < s; ++q)
    if (read_kind_values(q, t, scratch.data(), 1, false) != 0) return 255;
  return 0;
}

}  // namespace

int read_stepf_values(int s) {
  const PARAM& p = Fparam;
  if (s < 0 || static_cast<size_t>(s) >= p.stepf.size()) {
    filter_log(FILTER_ERR, "step index %d has no entry in the field file's step table (%zu entries).\n", s,
               p.stepf.size());
    return 255;
  }
  if (check_value_arrays(s) != 0) return 255;
  const STEPF& sf = p.stepf[static_cast<size_t>(s)];
  const size_t kinds = static_cast<size_t>(std::max(m_nkinds, 0));
  if (sf.value.size() < kinds) {
    filter_log(FILTER_ERR, "step index %d of the field file has %zu value files for %zu components.\n", s,
               sf.value.size(), kinds);
    return 255;
  }
  if (g_value_slots.size() < kinds) g_value_slots.resize(kinds);
  if (g_value_next.size() < kinds) g_value_next.resize(kinds, 0);

  for (size_t t = 0; t < kinds; ++t) {
    if (catch_up(s, t) != 0) return 255;
    if (read_kind_values(s, t, m_values.data() + t, kinds, true) != 0) return 255;
    g_value_next[t] = s + 1;
  }
  return 0;
}

void create_value_file_slots(int n) {
  close_value_file_slots();
  g_value_slots.clear();
  g_value_slots.resize(static_cast<size_t>(std::max(n, 0)));
  g_value_next.assign(static_cast<size_t>(std::max(n, 0)), 0);
}

void close_value_file_slots() {
  for (Slot& slot : g_value_slots) close_slot(slot);
}
