#include "parallel/ranks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef MOXI_HAVE_MPI
#include <mpi.h>
#endif

namespace {

bool g_active = false;
// This process's number and the process count of the whole run.
int g_rank = 0;
int g_size = 1;

// The processes the collective calls span: the whole run, or this
// process's group while a RanksInGroup lives.
struct SPAN {
  int rank = 0;
  int size = 1;
#ifdef MOXI_HAVE_MPI
  MPI_Comm comm = MPI_COMM_WORLD;
#endif
};
SPAN g_span;
// This process's group, once ranks_make_group has made one.
SPAN g_group;
bool g_have_group = false;
// How many RanksInGroup live (they may nest).
int g_group_depth = 0;

// The whole run as a span.
SPAN run_span() {
  SPAN s;
  s.rank = g_rank;
  s.size = g_size;
  return s;
}

// The variables launchers set for their processes.
const char* const kSizeVars[] = {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_SIZE", "MPI_LOCALNRANKS"};
const char* const kRankVars[] = {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"};

}  // namespace

bool ranks_launched() {
  for (const char* v : kSizeVars)
    if (std::getenv(v) != nullptr) return true;
  for (const char* v : kRankVars)
    if (std::getenv(v) != nullptr) return true;
  return false;
}

int ranks_launched_size() {
  for (const char* v : kSizeVars)
    if (const char* s = std::getenv(v)) return std::atoi(s);
  return 0;
}

int ranks_start(int* argc, char*** argv) {
  if (!ranks_launched()) return 0;
#ifdef MOXI_HAVE_MPI
  // Only the main thread calls MPI; the conversion's other threads never do.
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    std::fprintf(stderr, "moxi_filter: MPI could not be initialised.\n");
    return 255;
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &g_size);
  g_span = run_span();
  g_active = true;
  return 0;
#else
  (void)argc;
  (void)argv;
  if (ranks_launched_size() > 1) {
    std::fprintf(stderr, "moxi_filter: started by an MPI launcher, but built without MPI.\n");
    return 255;
  }
  return 0;
#endif
}

bool ranks_active() { return g_active; }
int ranks_rank() { return g_rank; }
int ranks_size() { return g_size; }

void ranks_barrier() {
#ifdef MOXI_HAVE_MPI
  if (g_active) MPI_Barrier(g_span.comm);
#endif
}

void ranks_bcast(void* data, size_t bytes, int root) {
#ifdef MOXI_HAVE_MPI
  if (!g_active || g_span.size < 2) return;
  // In pieces that an int count can carry.
  constexpr size_t kPiece = size_t(1) << 30;
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const size_t n = bytes < kPiece ? bytes : kPiece;
    MPI_Bcast(p, static_cast<int>(n), MPI_BYTE, root, g_span.comm);
    p += n;
    bytes -= n;
  }
#else
  (void)data;
  (void)bytes;
  (void)root;
#endif
}

long long ranks_sum(long long v) {
#ifdef MOXI_HAVE_MPI
  if (!g_active || g_span.size < 2) return v;
  long long total = 0;
  MPI_Allreduce(&v, &total, 1, MPI_LONG_LONG, MPI_SUM, g_span.comm);
  return total;
#else
  return v;
#endif
}

void ranks_allgather(const void* mine, size_t bytes, void* all) {
#ifdef MOXI_HAVE_MPI
  if (g_active && g_span.size > 1) {
    MPI_Allgather(mine, static_cast<int>(bytes), MPI_BYTE, all, static_cast<int>(bytes), MPI_BYTE, g_span.comm);
    return;
  }
#endif
  std::memcpy(all, mine, bytes);
}

void ranks_sum_in_place(int* v, size_t n) {
#ifdef MOXI_HAVE_MPI
  if (g_active && g_span.size > 1 && n > 0)
    MPI_Allreduce(MPI_IN_PLACE, v, static_cast<int>(n), MPI_INT, MPI_SUM, g_span.comm);
#else
  (void)v;
  (void)n;
#endif
}

namespace {

// The exchange of ranks_exchange_flat, receiving into `in` or, when `dst`
// is given, into the `cap` bytes at dst.
bool exchange_flat(std::vector<char>& out, const std::vector<size_t>& at, std::vector<char>* in, void* dst, size_t cap,
                   std::vector<size_t>& from) {
  const size_t P = static_cast<size_t>(g_span.size);
  from.assign(P + 1, 0);
  if (in) in->clear();
  if (at.size() != P + 1 || at[P] > out.size() || at[P] > static_cast<size_t>(INT32_MAX)) return false;
#ifdef MOXI_HAVE_MPI
  if (g_active && g_span.size > 1) {
    std::vector<int> scount(P), rcount(P), sdispl(P), rdispl(P);
    for (size_t p = 0; p < P; ++p) {
      scount[p] = static_cast<int>(at[p + 1] - at[p]);
      sdispl[p] = static_cast<int>(at[p]);
    }
    MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, g_span.comm);
    for (size_t p = 0; p < P; ++p) from[p + 1] = from[p] + static_cast<size_t>(rcount[p]);
    const bool fits = from[P] <= static_cast<size_t>(INT32_MAX) && (in || from[P] <= cap);
    int ok = fits ? 1 : 0, all = 0;
    MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, g_span.comm);
    if (!all) return false;
    char* to = static_cast<char*>(dst);
    if (in) {
      try {
        in->resize(from[P]);
      } catch (...) {
        // Every other process then waits in the exchange below; this one
        // ends the run.
        return false;
      }
      to = in->data();
    }
    for (size_t p = 0; p < P; ++p) rdispl[p] = static_cast<int>(from[p]);
    MPI_Alltoallv(out.data(), scount.data(), sdispl.data(), MPI_BYTE, to, rcount.data(), rdispl.data(), MPI_BYTE,
                  g_span.comm);
    std::vector<char>().swap(out);
    return true;
  }
#endif
  from[P] = at[P];
  if (in) {
    in->swap(out);
    in->resize(at[P]);
    return true;
  }
  if (at[P] > cap) return false;
  if (at[P] > 0) std::memcpy(dst, out.data(), at[P]);
  std::vector<char>().swap(out);
  return true;
}

}  // namespace

bool ranks_exchange_flat(std::vector<char>& out, const std::vector<size_t>& at, std::vector<char>& in,
                         std::vector<size_t>& from) {
  return exchange_flat(out, at, &in, nullptr, 0, from);
}

bool ranks_exchange_into(std::vector<char>& out, const std::vector<size_t>& at, void* dst, size_t cap,
                         std::vector<size_t>& from) {
  return exchange_flat(out, at, nullptr, dst, cap, from);
}

bool ranks_gather(const std::vector<char>& mine, std::vector<std::vector<char>>& all, int root) {
  all.clear();
#ifdef MOXI_HAVE_MPI
  if (g_active && g_span.size > 1) {
    try {
      // Every process learns every size first, so that all of them give up
      // alike when the whole would not fit a count.
      const size_t P = static_cast<size_t>(g_span.size);
      const long long own = static_cast<long long>(mine.size());
      std::vector<long long> sizes(P);
      MPI_Allgather(&own, 1, MPI_LONG_LONG, sizes.data(), 1, MPI_LONG_LONG, g_span.comm);
      long long total = 0;
      for (const long long n : sizes) total += n;
      if (total > INT32_MAX) return false;
      std::vector<int> counts(P), displs(P);
      for (size_t p = 0, at = 0; p < P; at += static_cast<size_t>(sizes[p]), ++p) {
        counts[p] = static_cast<int>(sizes[p]);
        displs[p] = static_cast<int>(at);
      }
      std::vector<char> in(g_span.rank == root ? static_cast<size_t>(total) : 0);
      MPI_Gatherv(mine.data(), counts[static_cast<size_t>(g_span.rank)], MPI_BYTE, in.data(), counts.data(),
                  displs.data(), MPI_BYTE, root, g_span.comm);
      if (g_span.rank == root) {
        all.resize(P);
        for (size_t p = 0; p < P; ++p) all[p].assign(in.begin() + displs[p], in.begin() + displs[p] + counts[p]);
      }
      return true;
    } catch (const std::bad_alloc&) {
      // The caller ends the run, and with it the processes still waiting.
      all.clear();
      return false;
    }
  }
#endif
  (void)root;
  try {
    all.assign(1, mine);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ranks_make_group(int color) {
#ifdef MOXI_HAVE_MPI
  if (!g_active || g_have_group) return;
  // Ordered by the run's numbers, so that a group's numbers follow them.
  MPI_Comm comm = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, color, g_rank, &comm);
  g_group.comm = comm;
  MPI_Comm_rank(comm, &g_group.rank);
  MPI_Comm_size(comm, &g_group.size);
  g_have_group = true;
#else
  (void)color;
#endif
}

RanksInGroup::RanksInGroup() {
  if (g_group_depth++ == 0 && g_have_group) g_span = g_group;
}

RanksInGroup::~RanksInGroup() {
  if (--g_group_depth == 0) g_span = run_span();
}

void ranks_scatter(const void* all, const std::vector<size_t>& at, void* mine, int root) {
  const size_t r = static_cast<size_t>(g_span.rank);
  const size_t own = at[r + 1] - at[r];
  if (g_span.rank == root && own > 0) std::memmove(mine, static_cast<const char*>(all) + at[r], own);
#ifdef MOXI_HAVE_MPI
  if (!g_active || g_span.size < 2) return;
  // Point to point in pieces that an int count can carry: the offsets of a
  // large whole would not fit the displacements of one collective call.
  constexpr size_t kPiece = size_t(1) << 30;
  if (g_span.rank == root) {
    for (int q = 0; q < g_span.size; ++q) {
      if (q == root) continue;
      const char* p = static_cast<const char*>(all) + at[static_cast<size_t>(q)];
      for (size_t left = at[static_cast<size_t>(q) + 1] - at[static_cast<size_t>(q)]; left > 0;) {
        const size_t n = left < kPiece ? left : kPiece;
        MPI_Send(p, static_cast<int>(n), MPI_BYTE, q, 0, g_span.comm);
        p += n;
        left -= n;
      }
    }
    return;
  }
  char* p = static_cast<char*>(mine);
  for (size_t left = own; left > 0;) {
    const size_t n = left < kPiece ? left : kPiece;
    MPI_Recv(p, static_cast<int>(n), MPI_BYTE, root, 0, g_span.comm, MPI_STATUS_IGNORE);
    p += n;
    left -= n;
  }
#endif
}

void ranks_abort(int status) {
  std::fflush(nullptr);
#ifdef MOXI_HAVE_MPI
  if (g_active) MPI_Abort(MPI_COMM_WORLD, status);
#endif
  std::exit(status);
}

void ranks_finish() {
#ifdef MOXI_HAVE_MPI
  if (!g_active) return;
  MPI_Barrier(MPI_COMM_WORLD);
  g_span = run_span();
  if (g_have_group) MPI_Comm_free(&g_group.comm);
  g_have_group = false;
  MPI_Finalize();
  g_active = false;
#endif
}
