/*
 * Cuts text at unit starts so that threads can work on separate chunks, and runs the count and
 * parse passes over them. cut_units holds the cutting rule once, while the in-memory and file
 * versions supply only the search for the next unit start, so both place their cuts alike.
 * count_then_parse turns per-chunk counts into starting numbers between its two passes.
 */
#include "parallel/text_chunks.h"

#include <cstring>
#include <functional>

#include "parallel/loop_pool.h"
#include "parallel/positioned_read.h"

namespace {

// The cut of n bytes into k chunks, given `unit_start_from(p)`: the first
// unit start at or after p (p > 0), n when there is none. Each search
// starts at or behind the previous cut, so the text is searched once.
template <class Offset, class Find>
bool cut_units(Offset n, unsigned k, std::vector<Offset>& cut, const Find& unit_start_from) {
  if (k < 1) k = 1;
  cut.assign(k + 1, n);
  cut[0] = 0;
  for (unsigned c = 1; c < k; ++c) {
    const Offset even = static_cast<Offset>(chunk_begin(static_cast<int64_t>(n), k, c));
    // A unit reaching past several even cuts leaves empty chunks: with even cuts at 2 and 5 and
    // the first line feed at byte 7, cut[1] and cut[2] are both 8. Skipping here also guarantees
    // that a search gets p > 0, so p - 1 is valid.
    if (even <= cut[c - 1]) {
      cut[c] = cut[c - 1];
      continue;
    }
    Offset p = 0;
    if (!unit_start_from(even, p)) return false;
    cut[c] = p;
  }
  return true;
}

}  // namespace

void cut_text(const char* base, size_t n, unsigned k, TextUnit unit, std::vector<size_t>& cut) {
  cut_units<size_t>(n, k, cut, [&](size_t p, size_t& start) {
    if (unit == TextUnit::kLines) {
      // The search begins one byte early because p itself starts a unit when byte p - 1 ends one.
      const void* nl = std::memchr(base + p - 1, '\n', n - (p - 1));
      start = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - base) + 1 : n;
    } else {
      size_t q = p - 1;
      while (q < n && !ends_text_unit(base[q], unit)) ++q;
      start = q < n ? q + 1 : n;
    }
    return true;
  });
}

bool cut_text_file(int fd, int64_t n, unsigned k, TextUnit unit, std::vector<int64_t>& cut) {
  constexpr size_t kLook = size_t{1} << 16;
  std::vector<char> look(kLook);
  return cut_units<int64_t>(n, k, cut, [&](int64_t p, int64_t& start) {
    for (int64_t at = p - 1; at < n;) {
      const size_t want = n - at < static_cast<int64_t>(kLook) ? static_cast<size_t>(n - at) : kLook;
      bool error = false;
      const size_t got = read_fully_at(fd, look.data(), want, at, 0, &error);
      if (error) return false;
      for (size_t i = 0; i < got; ++i)
        if (ends_text_unit(look[i], unit)) {
          start = at + static_cast<int64_t>(i) + 1;
          return true;
        }
      // Without this break a read of 0 bytes would repeat at the same offset forever.
      if (got < want) break;  // the file is shorter than n
      at += static_cast<int64_t>(got);
    }
    start = n;
    return true;
  });
}

size_t whole_text_units(const char* base, size_t n, bool at_end, TextUnit unit) {
  if (at_end) return n;
  if (unit == TextUnit::kLines) {
    const void* nl = n > 0 ? memrchr(base, '\n', n) : nullptr;
    return nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - base) + 1 : 0;
  }
  size_t end = n;
  while (end > 0 && !ends_text_unit(base[end - 1], unit)) --end;
  return end;
}

bool count_then_parse(unsigned k, std::vector<int64_t>& first, const std::function<int64_t(unsigned)>& count,
                      const std::function<bool(const std::vector<int64_t>&)>& ready,
                      const std::function<void(unsigned, int64_t)>& parse) {
  first.assign(k + 1, 0);
  // Each chunk writes only first[c + 1], so the threads need no lock; counts 3, 0, 2 give 0, 3, 0,
  // 2 here and 0, 3, 3, 5 after the running sum.
  parallel_for_chunks(k, k, [&](int64_t c0, int64_t c1, unsigned) {
    for (int64_t c = c0; c < c1; ++c) first[c + 1] = count(static_cast<unsigned>(c));
  });
  for (unsigned c = 0; c < k; ++c) first[c + 1] += first[c];
  if (ready && !ready(first)) return false;
  parallel_for_chunks(k, k, [&](int64_t c0, int64_t c1, unsigned) {
    for (int64_t c = c0; c < c1; ++c) parse(static_cast<unsigned>(c), first[c]);
  });
  return true;
}
