#include "state/array_pages.h"

#include <unistd.h>

#include <cstdint>

#include "frame/parallel.h"

void prepare_pages(void* at, size_t bytes) {
  // One write per page, the pages of the array dealt out in chunks over
  // the threads: each thread takes the faults of its own pages. (Asking the
  // kernel to map the range, or to back it with 2 MB pages, measured slower
  // here, and 2 MB pages can stall while the kernel compacts memory.)
  const long page_size = sysconf(_SC_PAGESIZE);
  const int64_t page = page_size > 0 ? page_size : 4096;
  const int64_t npages = static_cast<int64_t>(bytes) / page;
  const unsigned k = parallel_chunks(npages, 256);
  if (k <= 1) return;
  volatile unsigned char* base = static_cast<unsigned char*>(at);
  parallel_for_chunks(npages, k, [&](int64_t b, int64_t e, unsigned) {
    for (int64_t i = b; i < e; ++i) base[i * page] = 0;
  });
}
