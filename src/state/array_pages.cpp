#include "state/array_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "frame/parallel.h"

void prepare_pages(void* at, size_t bytes) {
  constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
  const uintptr_t end = begin + bytes;
  const uintptr_t large_first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t large_end = end & ~(kLargePage - 1);
  if (large_end > large_first) madvise(reinterpret_cast<void*>(large_first), large_end - large_first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  // Cut at 2 MB boundaries so that no large page is shared by two threads.
  const uintptr_t first = begin & ~(kPage - 1);
  const uintptr_t last = (end + kPage - 1) & ~(kPage - 1);
  const uintptr_t base = first & ~(kLargePage - 1);
  const int64_t pieces = static_cast<int64_t>((last - base + kLargePage - 1) / kLargePage);
  parallel_for_chunks(pieces, parallel_chunks(pieces, 4), [&](int64_t p0, int64_t p1, unsigned) {
    uintptr_t from = base + static_cast<uintptr_t>(p0) * kLargePage;
    uintptr_t to = base + static_cast<uintptr_t>(p1) * kLargePage;
    if (from < first) from = first;
    if (to > last) to = last;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#endif
}
