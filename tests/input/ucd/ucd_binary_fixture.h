// Builds small UCD binary step files in memory for the reader and writer
// tests, with or without record markers, in every node block layout and
// data section datatype.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "state/mesh_state.h"
#include "test_support.h"

namespace ucdfix {

struct Comp {
  std::string name, unit;
  int veclen = 1;
  int nullflag = 0;
  float nulldata = 0.0f;
};

// One data section. Dense datatypes (1, 2) take `dense`: one row of K
// floats per entity. Sparse datatypes (3, 4) take `sparse`: per component
// the listed entity ids with veclen floats each.
struct Section {
  int datatype = 1;
  std::vector<Comp> comps;
  std::vector<std::vector<float>> dense;
  std::vector<std::vector<std::pair<int, std::vector<float>>>> sparse;
};

struct File {
  bool markers = false;
  int desctype = 1;
  bool geometry = true;  // records 6 to 13 present
  std::string title = "two hexahedra";
  int stepno = 1;
  float time = 0.5f;
  std::vector<int> ids;
  std::vector<std::array<float, 3>> xyz;
  std::vector<int> elemids, materials;
  std::vector<uint8_t> types;
  std::vector<int> conns;
  Section node, elem;
};

class Writer {
 public:
  explicit Writer(bool markers) : markers_(markers) {}
  // One record whose payload `fill` appends.
  template <class F>
  void rec(F&& fill) {
    moxi_test::Bytes payload;
    fill(payload);
    if (markers_) b_.i32(int32_t(payload.size()));
    b_.str(payload.data());
    if (markers_) b_.i32(int32_t(payload.size()));
  }
  void i32(int32_t v) {
    rec([&](moxi_test::Bytes& p) { p.i32(v); });
  }
  void f32(float v) {
    rec([&](moxi_test::Bytes& p) { p.f32(v); });
  }
  const std::string& data() const { return b_.data(); }

 private:
  bool markers_;
  moxi_test::Bytes b_;
};

inline int kinds_of(const Section& s) {
  int k = 0;
  for (const Comp& c : s.comps) k += c.veclen;
  return k;
}

inline void write_section(Writer& w, const Section& s) {
  w.i32(int32_t(s.comps.size()));
  if (s.comps.empty()) return;
  w.i32(s.datatype);
  for (const Comp& c : s.comps)
    w.rec([&](moxi_test::Bytes& p) {
      p.text(c.name, 16).text(c.unit, 16).i32(c.veclen);
      if (s.datatype != 3 && s.datatype != 4) p.i32(c.nullflag).f32(c.nulldata);
    });
  const int K = kinds_of(s);
  if (s.datatype != 2 && s.datatype != 3 && s.datatype != 4) {
    // Datatype 1, and the dense form for refused datatypes.
    for (const auto& row : s.dense) w.rec([&](moxi_test::Bytes& p) { p.f32s(row); });
  } else if (s.datatype == 2) {
    for (int l = 0; l < K; ++l)
      w.rec([&](moxi_test::Bytes& p) {
        for (const auto& row : s.dense) p.f32(row[size_t(l)]);
      });
  } else {
    for (size_t c = 0; c < s.comps.size(); ++c) {
      static const std::vector<std::pair<int, std::vector<float>>> none;
      const auto& list = c < s.sparse.size() ? s.sparse[c] : none;
      w.i32(int32_t(list.size()));
      if (s.datatype == 3) {
        for (const auto& e : list) w.rec([&](moxi_test::Bytes& p) { p.i32(e.first).f32s(e.second); });
      } else {
        w.rec([&](moxi_test::Bytes& p) {
          for (const auto& e : list) p.i32(e.first);
        });
        for (int l = 0; l < s.comps[c].veclen; ++l)
          w.rec([&](moxi_test::Bytes& p) {
            for (const auto& e : list) p.f32(e.second[size_t(l)]);
          });
      }
    }
  }
}

inline std::string build(const File& f) {
  Writer w(f.markers);
  w.rec([](moxi_test::Bytes& p) { p.str("AVS UCD"); });
  w.f32(1.0f);
  w.rec([&](moxi_test::Bytes& p) { p.text(f.title, 70, '\0'); });
  w.i32(f.stepno);
  w.f32(f.time);
  if (f.geometry) {
    w.i32(int32_t(f.ids.size()));
    w.i32(f.desctype);
    if (f.desctype == 1) {
      for (size_t j = 0; j < f.ids.size(); ++j)
        w.rec([&](moxi_test::Bytes& p) { p.i32(f.ids[j]).f32(f.xyz[j][0]).f32(f.xyz[j][1]).f32(f.xyz[j][2]); });
    } else {
      w.rec([&](moxi_test::Bytes& p) { p.i32s(f.ids); });
      for (int a = 0; a < 3; ++a)
        w.rec([&](moxi_test::Bytes& p) {
          for (const auto& c : f.xyz) p.f32(c[size_t(a)]);
        });
    }
    w.i32(int32_t(f.elemids.size()));
    w.rec([&](moxi_test::Bytes& p) { p.i32s(f.elemids); });
    w.rec([&](moxi_test::Bytes& p) { p.i32s(f.materials); });
    w.rec([&](moxi_test::Bytes& p) {
      for (uint8_t t : f.types) p.u8(t);
    });
    w.rec([&](moxi_test::Bytes& p) { p.i32s(f.conns); });
  }
  write_section(w, f.node);
  write_section(w, f.elem);
  return w.data();
}

// Two unit hexahedra side by side along x: 12 nodes (ids 1..12, node j at
// x = j % 3, y = (j / 3) % 2, z = j / 6), elements 1 and 2 sharing the
// face x = 1 (nodes 2, 5, 8, 11).
inline File two_hexahedra() {
  File f;
  for (int j = 0; j < 12; ++j) {
    f.ids.push_back(j + 1);
    f.xyz.push_back({float(j % 3), float((j / 3) % 2), float(j / 6)});
  }
  f.elemids = {1, 2};
  f.materials = {5, 6};
  f.types = {7, 7};
  f.conns = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11};
  return f;
}

// A process-wide state reset and log files in a temporary directory for one
// in-process reader or writer call; the step files live in the same
// directory, named "<prefix><step 5 digits>.inp".
class Scene {
 public:
  Scene() {
    moxi_test::fresh_state();
    Fparam.in_dir = dir.path();
    Fparam.out_dir = dir.path();
    Fparam.in_prefix = "step";
    Fparam.in_suffix = ".inp";
    Fparam.start_step = 1;
    Fparam.end_step = 1;
    logbase_ = dir.file("log");
    errbase_ = dir.file("err");
    moxi_test::capture_logs(dir);
  }
  ~Scene() {
    moxi_test::release_logs();
    release_state();
    init_state();
  }
  std::string step_file(int step) const {
    char name[64];
    std::snprintf(name, sizeof name, "step%05d.inp", step);
    return dir.file(name);
  }
  void put(int step, const File& f) const { moxi_test::write_file(step_file(step), build(f)); }
  void put_bytes(int step, const std::string& bytes) const { moxi_test::write_file(step_file(step), bytes); }
  std::string log() const { return moxi_test::captured_log(dir); }
  std::string err() const { return moxi_test::captured_err(dir); }
  // Sends the log to /dev/null, for tests that read only the error file.
  void quiet_log() const {
    filter_log_close();
    std::remove((logbase_ + ".0000").c_str());
    if (symlink("/dev/null", (logbase_ + ".0000").c_str()) != 0) std::abort();
  }
  // The size of the error file; every record is on disk once written.
  size_t err_size() const {
    struct stat st {};
    return stat((errbase_ + ".0000").c_str(), &st) == 0 ? size_t(st.st_size) : size_t(0);
  }
  // The error text written since the error file had `from` bytes.
  std::string err_since(size_t from) const {
    const std::string all = moxi_test::read_file(errbase_ + ".0000");
    return from < all.size() ? all.substr(from) : std::string();
  }
  // The value arrays the driver sets up before the step loop, and the
  // node-to-element lists of the partitioning, built from m_connections.
  void prepare_steps() const {
    m_nsteps = Fparam.end_step - Fparam.start_step + 1;
    m_values.assign(size_t(m_nnodes) * size_t(m_nkinds), 0.0f);
    m_value_min.assign(size_t(m_nsteps) * size_t(m_nkinds), 0.0f);
    m_value_max.assign(size_t(m_nsteps) * size_t(m_nkinds), 0.0f);
    mt_nullflag.assign(size_t(m_nsteps) * size_t(m_nkinds), 0);
    mt_nulldata.assign(size_t(m_nsteps) * size_t(m_nkinds), 0.0f);
    std::vector<std::vector<int>> lists(static_cast<size_t>(m_nnodes));
    size_t off = 0;
    for (int e = 0; e < m_nelements; ++e) {
      const int n = ucd_type_nnodes[int(m_elemtypes[size_t(e)])];
      for (int i = 0; i < n; ++i) lists[size_t(m_connections[off + size_t(i)] - 1)].push_back(e + 1);
      off += size_t(n);
    }
    m_elem_in_node_num.assign(size_t(m_nnodes), 0);
    m_elem_in_node_addr.assign(size_t(m_nnodes), 0);
    m_elem_in_node.clear();
    for (int j = 0; j < m_nnodes; ++j) {
      m_elem_in_node_addr[size_t(j)] = int(m_elem_in_node.size());
      m_elem_in_node_num[size_t(j)] = int(lists[size_t(j)].size());
      m_elem_in_node.insert(m_elem_in_node.end(), lists[size_t(j)].begin(), lists[size_t(j)].end());
    }
  }

  moxi_test::TempDir dir;

 private:
  std::string logbase_, errbase_;
};

}  // namespace ucdfix
