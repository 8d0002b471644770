#!/usr/bin/env bash
# Installs what is missing, checks the formatting of every source file,
# builds (warnings are errors), and runs every test: the normal build runs
# the whole suite, then the unit and end-to-end tests again on eight threads
# cutting every parallel loop into chunks of three items (so that the chunk
# edges of the threaded code meet the small test inputs); the same unit and
# end-to-end tests then run built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with ThreadSanitizer (eight threads, tiny
# chunks); last, bounded runs of the fuzz harnesses. The long suites (real
# files, data set formats, faults, processes) run once, in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
long='realdata|formats|faults|mpi'
bash scripts/install_deps.sh
echo "==== formatting (clang-format-14) ===="
# The style file is named, so that every file is checked against it and a
# style file that can not be read is an error, not a silent fall-back.
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --style="file:$PWD/.clang-format" --dry-run -Werror
bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$jobs"
echo "==== the same suite on eight threads with chunks of three items ===="
MOXI_THREADS=8 MOXI_MIN_CHUNK=3 ctest --test-dir build --output-on-failure --parallel "$jobs" -LE "$long"

echo "==== sanitizer build (address, undefined) ===="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXI_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" -LE "$long"

echo "==== thread sanitizer build (eight threads, chunks of three items) ===="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread -DMOXI_FORMATS_TESTS=OFF >/dev/null
cmake --build build-tsan --parallel "$jobs"
# The refused-VTK-files test is left out here: it bounds the address space
# while VTK parses a damaged file, and the race detector's own memory map
# does not fit under such a bound.
MOXI_THREADS=8 MOXI_MIN_CHUNK=3 \
  TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" -LE "$long" -E 'VtkConvert.RefusedInputEndsWithStatusOne'

if [ -f fuzz/run_bounded.sh ]; then
  echo "==== bounded fuzz runs ===="
  bash fuzz/run_bounded.sh
fi
