#include "state/array_pages.h"

#include <unistd.h>

#include <cstdint>

#include "frame/parallel.h"

namespace {

// Pages are faulted in whole stretches of this many bytes per piece of work.
constexpr uintptr_t kStretch = uintptr_t{1} << 21;

}  // namespace

void prepare_pages(void* at, size_t bytes) {
  // One write per page, in pieces of whole 2 MB stretches dealt out over
  // the threads: each thread takes the faults of its own pages.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
  const uintptr_t end = begin + bytes;
  const uintptr_t base = begin & ~(kStretch - 1);
  const int64_t pieces = bytes == 0 ? 0 : static_cast<int64_t>((end - base + kStretch - 1) / kStretch);
  const unsigned k = parallel_chunks(pieces, 1);
  if (k <= 1) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  const uintptr_t page = page_size > 0 ? static_cast<uintptr_t>(page_size) : 4096;
  parallel_for_chunks(pieces, k, [&](int64_t b, int64_t e, unsigned) {
    volatile unsigned char* bytes_at = static_cast<unsigned char*>(at);
    for (int64_t piece = b; piece < e; ++piece) {
      uintptr_t from = base + static_cast<uintptr_t>(piece) * kStretch;
      uintptr_t to = from + kStretch;
      if (from < begin) from = begin;
      if (to > end) to = end;
      for (uintptr_t a = from; a < to; a += page) bytes_at[a - begin] = 0;
    }
  });
}
