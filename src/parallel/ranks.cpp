#include "parallel/ranks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef MOXI_HAVE_MPI
#include <mpi.h>
#endif

namespace {

bool g_active = false;
int g_rank = 0;
int g_size = 1;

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

bool ranks_available() {
#ifdef MOXI_HAVE_MPI
  return true;
#else
  return false;
#endif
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
  if (g_active) MPI_Barrier(MPI_COMM_WORLD);
#endif
}

void ranks_bcast(void* data, size_t bytes, int root) {
#ifdef MOXI_HAVE_MPI
  if (!g_active || g_size < 2) return;
  // In pieces that an int count can carry.
  constexpr size_t kPiece = size_t(1) << 30;
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const size_t n = bytes < kPiece ? bytes : kPiece;
    MPI_Bcast(p, static_cast<int>(n), MPI_BYTE, root, MPI_COMM_WORLD);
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
  if (!g_active || g_size < 2) return v;
  long long total = 0;
  MPI_Allreduce(&v, &total, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  return total;
#else
  return v;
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
  MPI_Finalize();
  g_active = false;
#endif
}
