#include "state/array_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "parallel/loop_pool.h"

namespace {

constexpr uintptr_t kLargePage = uintptr_t{1} << 21;

// Free blocks of 2 MB the kernel holds right now, from the text of
// /proc/buddyinfo, or 0 when it can not be read.
int64_t large_pages_free_now() {
  const int fd = ::open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text + used, sizeof text - 1 - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == sizeof text - 1) break;
  }
  ::close(fd);
  text[used] = '\0';
  return large_pages_free(text);
}

}  // namespace

int64_t large_pages_free(const char* buddyinfo) {
  // Each line: "Node 0, zone   Normal  n0 n1 ... n10", nK the free blocks
  // of 2^K pages of 4 KB; blocks of order 9 and up hold 2 MB pages.
  int64_t total = 0;
  const char* p = buddyinfo;
  while (*p != '\0') {
    const char* line_end = p;
    while (*line_end != '\0' && *line_end != '\n') ++line_end;
    const char* q = p;
    int field = 0, order = 0;
    while (q < line_end) {
      while (q < line_end && (*q == ' ' || *q == '\t' || *q == ',')) ++q;
      if (q >= line_end) break;
      const char* w = q;
      while (q < line_end && *q != ' ' && *q != '\t' && *q != ',') ++q;
      ++field;
      // Fields 1 to 4 are "Node", its number, "zone" and the zone's name.
      if (field <= 4) continue;
      char* stop = nullptr;
      const long long n = std::strtoll(w, &stop, 10);
      if (stop != q || n < 0) return 0;
      if (order >= 9 && order < 40) total += n << (order - 9);
      ++order;
    }
    p = *line_end == '\n' ? line_end + 1 : line_end;
  }
  return total;
}

void prepare_pages(void* at, size_t bytes) {
  if (bytes == 0) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
  const uintptr_t end = begin + bytes;
  // The 2 MB stretches inside the array are asked for as 2 MB pages, a
  // fault each instead of 512, but only while the kernel has twice as many
  // free 2 MB blocks at hand: when it has to make them by moving memory
  // about, a fault can stall far longer than 512 small ones take.
  const uintptr_t large_first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t large_end = end & ~(kLargePage - 1);
  if (large_end > large_first &&
      large_pages_free_now() >= 2 * static_cast<int64_t>((large_end - large_first) / kLargePage))
    madvise(reinterpret_cast<void*>(large_first), large_end - large_first, MADV_HUGEPAGE);
  // The kernel maps the pages in, writable, without anything being written
  // to them, in pieces of whole 2 MB stretches dealt out over the threads:
  // each thread takes the faults of its own pages, and no large page is
  // faulted by two threads. The pages at either end that the array shares
  // with its neighbours are mapped in as they are, their bytes untouched.
  const long page_size = sysconf(_SC_PAGESIZE);
  const uintptr_t page = page_size > 0 ? static_cast<uintptr_t>(page_size) : 4096;
  const uintptr_t base = begin & ~(kLargePage - 1);
  const int64_t pieces = static_cast<int64_t>((end - base + kLargePage - 1) / kLargePage);
  const unsigned k = parallel_chunks(pieces, 1);
  if (k <= 1) return;
  parallel_for_chunks(pieces, k, [&](int64_t b, int64_t e, unsigned) {
    uintptr_t from = base + static_cast<uintptr_t>(b) * kLargePage;
    uintptr_t to = base + static_cast<uintptr_t>(e) * kLargePage;
    if (from < begin) from = begin & ~(page - 1);
    if (to > end) to = (end + page - 1) & ~(page - 1);
    // A kernel without the request leaves the faults to the first writes.
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
}
