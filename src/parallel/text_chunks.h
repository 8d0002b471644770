// Text cut into chunks for the text readers' threads.
//
// Every threaded text reader works the same way: a span of text (a block
// in memory, or a whole file) is cut into chunks at unit starts, the
// chunks' units are counted on several threads, the counts give every
// chunk the number of its first unit, and the chunks are then parsed on
// several threads into the places those numbers give. A unit is a line
// (it starts at the first byte and behind every line feed) or a token (it
// starts behind any blank, tab, carriage return, line feed, vertical tab or
// form feed). Chunk c holds the units that start in [cut[c], cut[c + 1]):
// cut[c] is the first unit start at or after the even cut chunk_begin(n, k,
// c), and never before cut[c - 1]. So no unit is split between chunks, the
// cut depends only on the text and k, and a chunk may be empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class TextUnit { kLines, kTokens };

// Whether byte `c` ends a unit (the byte after it starts one).
inline bool ends_text_unit(char c, TextUnit unit) {
  if (unit == TextUnit::kLines) return c == '\n';
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Cuts the text [base, base + n) into k >= 1 chunks as above; cut receives
// k + 1 offsets, cut[0] == 0 and cut[k] == n.
void cut_text(const char* base, size_t n, unsigned k, TextUnit unit, std::vector<size_t>& cut);

// The same cut of the first `n` bytes of the file `fd`, read with
// positioned reads near every cut. False after a read error.
bool cut_text_file(int fd, int64_t n, unsigned k, TextUnit unit, std::vector<int64_t>& cut);

// Length of the whole units at the front of [base, base + n): up to and
// with its last byte that ends a unit, or n when `at_end` (the text ends
// the file). 0 when no unit ends in it.
size_t whole_text_units(const char* base, size_t n, bool at_end, TextUnit unit);

// The two passes of a threaded text read over k chunks: count(c) runs for
// every chunk on several threads and returns how many items chunk c holds;
// first[c] then receives the number of items before chunk c (first[k]: all
// of them) and, when ready(first) returns true, parse(c, first[c]) runs for
// every chunk on several threads. Returns whether the parse ran. (Each
// chunk's results go to slots of its own, combined in chunk order by the
// caller, so that they do not depend on the threads.)
bool count_then_parse(unsigned k, std::vector<int64_t>& first, const std::function<int64_t(unsigned)>& count,
                      const std::function<bool(const std::vector<int64_t>&)>& ready,
                      const std::function<void(unsigned, int64_t)>& parse);
