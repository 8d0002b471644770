#!/usr/bin/env bash
# The same mesh of 2,000,376 hexahedra converted from binary legacy VTK
# (vtk_file=), from VTK XML with raw appended data and from VTK XML with
# zlib-compressed appended data (dataset_file=): median wall time of REPEAT
# runs (default 3) and the ratio to the legacy file.
#
#   MOXI_BENCH_DATA=folder bash bench/vtu_vs_legacy.sh [N_LAYER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXI_BUILD:-$root/build-bench}
data=${MOXI_BENCH_DATA:-$build/benchdata}/vtu
repeat=${REPEAT:-3}
nl=${1:-3}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXI_BUILD_BENCH=ON -DMOXI_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target moxi_filter vtu_data >/dev/null
mkdir -p "$data"
[ -f "$data/hex_zlib.vtu" ] || "$build/bench/vtu_data" "$data"
run=$data/run
now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() {  # KEY FILE -> seconds
  local ts=() i t0 t1
  for ((i = 0; i < repeat; i++)); do
    rm -rf "$run" && mkdir -p "$run/out"
    printf 'in_dir=%s\n%s=%s\nout_dir=%s/out\nout_prefix=b\nn_layer=%s\n' "$data" "$1" "$2" "$run" "$nl" > "$run/p.txt"
    t0=$(now)
    (cd "$run" && "$build/moxi_filter" p.txt >/dev/null 2>&1) || { echo "failed: $1=$2" >&2; exit 1; }
    t1=$(now)
    ts+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')")
  done
  median "${ts[@]}"
}
legacy=$(measure vtk_file hex.vtk)
printf '%-28s %8s %8s %6s\n' input MB seconds ratio
for f in hex.vtk:vtk_file hex_raw.vtu:dataset_file hex_zlib.vtu:dataset_file; do
  name=${f%%:*} key=${f#*:}
  t=$([ "$name" = hex.vtk ] && echo "$legacy" || measure "$key" "$name")
  mb=$(du -m "$data/$name" | cut -f1)
  printf '%-28s %8s %8s %6s\n' "$name" "$mb" "$t" "$(awk -v a="$t" -v b="$legacy" 'BEGIN { printf "%.2f", a / b }')"
done
rm -rf "$run"
