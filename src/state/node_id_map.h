// Map from node id to node index, built once over m_ids: open addressing
// with linear probing, so a lookup costs a few probes whatever the mesh
// size. The first node with a given id wins when ids repeat.
#pragma once

#include <cstdint>
#include <vector>

class NodeIdMap {
 public:
  // Builds the map over ids[0..n). False when the table cannot be allocated.
  bool build(const int* ids, int n) {
    size_t cap = 16;
    while (cap < static_cast<size_t>(n) * 2) cap <<= 1;
    try {
      keys_.assign(cap, 0);
      slots_.assign(cap, -1);
    } catch (...) {
      return false;
    }
    mask_ = cap - 1;
    for (int i = 0; i < n; ++i) {
      size_t h = hash(ids[i]);
      while (slots_[h] >= 0 && keys_[h] != ids[i]) h = (h + 1) & mask_;
      if (slots_[h] < 0) {
        keys_[h] = ids[i];
        slots_[h] = i;
      }
    }
    return true;
  }
  // 0-based index of the first node with this id, or -1.
  int find(int id) const {
    if (slots_.empty()) return -1;
    size_t h = hash(id);
    while (slots_[h] >= 0) {
      if (keys_[h] == id) return slots_[h];
      h = (h + 1) & mask_;
    }
    return -1;
  }

 private:
  size_t hash(int id) const {
    uint64_t x = static_cast<uint32_t>(id) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(x >> 20) & mask_;
  }
  std::vector<int> keys_;
  std::vector<int> slots_;
  size_t mask_ = 0;
};
