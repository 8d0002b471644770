#include "state/array_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame/parallel.h"

namespace {

// Pages are faulted in whole stretches of this many bytes per piece of work.
constexpr uintptr_t kLargePage = uintptr_t{1} << 21;

}  // namespace

void prepare_pages(void* at, size_t bytes) {
  const PageRange range{at, bytes};
  prepare_pages_together(&range, 1);
}

void prepare_pages_together(const PageRange* ranges, size_t count) {
  // One write per page, in pieces of whole 2 MB stretches (of one range)
  // dealt out over the threads: each thread takes the faults of its own
  // pages, and no large page is faulted by two threads.
  std::vector<int64_t> first_piece(count + 1, 0);
  for (size_t r = 0; r < count; ++r) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(ranges[r].at);
    const uintptr_t base = begin & ~(kLargePage - 1);
    const int64_t pieces =
        ranges[r].bytes == 0 ? 0 : static_cast<int64_t>((begin + ranges[r].bytes - base + kLargePage - 1) / kLargePage);
    first_piece[r + 1] = first_piece[r] + pieces;
  }
  const int64_t pieces = first_piece[count];
  const unsigned k = parallel_chunks(pieces, 1);
  if (k <= 1) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  const uintptr_t page = page_size > 0 ? static_cast<uintptr_t>(page_size) : 4096;
  parallel_for_chunks(pieces, k, [&](int64_t b, int64_t e, unsigned) {
    size_t r =
        static_cast<size_t>(std::upper_bound(first_piece.begin(), first_piece.end(), b) - first_piece.begin()) - 1;
    for (int64_t piece = b; piece < e; ++piece) {
      while (piece >= first_piece[r + 1]) ++r;
      const uintptr_t begin = reinterpret_cast<uintptr_t>(ranges[r].at);
      const uintptr_t end = begin + ranges[r].bytes;
      const uintptr_t base = begin & ~(kLargePage - 1);
      uintptr_t from = base + static_cast<uintptr_t>(piece - first_piece[r]) * kLargePage;
      uintptr_t to = from + kLargePage;
      if (from < begin) from = begin;
      if (to > end) to = end;
      volatile unsigned char* bytes_at = static_cast<unsigned char*>(ranges[r].at);
      for (uintptr_t a = from; a < to; a += page) bytes_at[a - begin] = 0;
    }
  });
}
