#!/usr/bin/env bash
# Bounded fuzz stage of the test run: builds the harnesses with clang into
# build-fuzz, then runs each one on its committed corpus plus a fixed,
# deterministic number of new inputs. Any crash, leak, hang or allocation
# beyond the limits fails the stage; the input that caused it is left in
# build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${MOXI_FUZZ_RUNS:-3000}"
jobs="${MOXI_FUZZ_BUILD_JOBS:-$(nproc)}"

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOXI_FUZZ=ON -DMOXI_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$jobs"

mkdir -p build-fuzz/artifacts
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
for harness in build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$harness")"
  mkdir -p "$scratch/$name"
  # VTK's libraries have no frame pointers: the leak suppressions for them
  # need the slow, exact unwinder to see the library's frames.
  unwind=""
  if [ "$name" = vtk_fuzz ]; then unwind="fast_unwind_on_malloc=0"; fi
  # New inputs go to the scratch folder; the committed corpus is only read.
  if MOXI_FUZZ_WORKDIR="$scratch/work" ASAN_OPTIONS="${unwind}${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$harness" -runs="$runs" -seed=1 -max_len=4096 -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
      -artifact_prefix="build-fuzz/artifacts/$name-" "$scratch/$name" "fuzz/corpus/$name" \
      >"$scratch/$name.out" 2>&1; then
    echo "$name: $(grep -E '^#[0-9]+.*DONE' "$scratch/$name.out" | tail -1)"
  else
    echo "$name: FAILED"
    tail -60 "$scratch/$name.out"
    failed=1
  fi
done
exit "$failed"
