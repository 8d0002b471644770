#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then bounded runs of the fuzz harnesses.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
bash scripts/install_deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "==== sanitizer build (address, undefined) ===="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXI_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

if [ -f fuzz/run_bounded.sh ]; then
  echo "==== bounded fuzz runs ===="
  bash fuzz/run_bounded.sh
fi
