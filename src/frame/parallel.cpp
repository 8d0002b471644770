/*
 * Splits a range of items into chunks and runs a function on them in threads. A caller asks
 * parallel_chunks for a count that suits the range and passes it to parallel_for_chunks, which
 * returns when all chunks are done. Two environment variables can override the worker count and
 * the smallest chunk; both are read once and kept for the process.
 */
#include "frame/parallel.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/filter_log.h"

int64_t number_from_environment(const char* name, int64_t lo, int64_t hi) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  int64_t n = 0;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, n);
  // The whole text must be a number in range: "8x", " 8" and "+8" all give 0, the same as an unset
  // variable, so `lo` should be above 0.
  return r.ec == std::errc() && r.ptr == end && n >= lo && n <= hi ? n : 0;
}

namespace {
constexpr unsigned kMaxWorkers = 8;

unsigned workers_from_environment() {
  if (const int64_t n = number_from_environment("MOXI_THREADS", 1, 64)) return static_cast<unsigned>(n);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) return 1;
  return hw < kMaxWorkers ? hw : kMaxWorkers;
}
}  // namespace

unsigned parallel_workers() {
  static const unsigned workers = workers_from_environment();
  return workers;
}

unsigned parallel_chunks(int64_t n, int64_t min_chunk) {
  static const int64_t forced_min = number_from_environment("MOXI_MIN_CHUNK", 1, INT64_MAX);
  if (forced_min > 0) min_chunk = forced_min;
  if (min_chunk < 1) min_chunk = 1;
  // With n = 1000, min_chunk = 300 and 8 workers this gives 3 chunks; with n = 200 it gives 0,
  // raised to 1 below.
  const int64_t by_size = n / min_chunk;
  const int64_t k = by_size < static_cast<int64_t>(parallel_workers()) ? by_size : parallel_workers();
  return k < 1 ? 1u : static_cast<unsigned>(k);
}

void parallel_for_chunks(int64_t n, unsigned k, const std::function<void(int64_t, int64_t, unsigned)>& body) {
  if (k <= 1) {
    const bool was = filter_log_mute_thread(true);
    body(0, n, 0);
    filter_log_mute_thread(was);
    return;
  }
  std::vector<std::thread> threads;
  std::vector<unsigned> inline_chunks;
  threads.reserve(k - 1);
  for (unsigned c = 1; c < k; ++c) {
    const int64_t b = chunk_begin(n, k, c), e = chunk_begin(n, k, c + 1);
    try {
      threads.emplace_back([&body, b, e, c] {
        filter_log_mute_thread(true);
        body(b, e, c);
        filter_log_mute_thread(false);
      });
    } catch (const std::exception&) {
      // No thread could be started, so the calling thread runs this chunk itself further down.
      inline_chunks.push_back(c);
    }
  }
  // The caller's earlier mute state is put back afterwards, so a call from an already muted thread
  // leaves it muted.
  const bool was = filter_log_mute_thread(true);
  body(chunk_begin(n, k, 0), chunk_begin(n, k, 1), 0);
  for (unsigned c : inline_chunks) body(chunk_begin(n, k, c), chunk_begin(n, k, c + 1), c);
  filter_log_mute_thread(was);
  for (std::thread& t : threads) t.join();
}
