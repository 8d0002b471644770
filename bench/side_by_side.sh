#!/usr/bin/env bash
# Times two builds of moxi_filter on the same conversions, their runs
# alternating (reference, candidate, reference, ...) so that the machine's
# drift falls on both alike, and prints per case the median wall times and
# their ratio.
#
#   bash bench/side_by_side.sh REFERENCE_BINARY CANDIDATE_BINARY [N_LAYER]
#
# Environment: SETS (default the five sets of run_benchmarks.sh), TYPES
# (output types, default "0 1 2"), REPEAT (runs of each build per case,
# default 5), MOXI_BENCH_DATA, BENCH_RUN_DIR (work folder, default
# $data/side_by_side).
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 REFERENCE_BINARY CANDIDATE_BINARY [N_LAYER]" >&2; exit 2; }
ref=$(realpath "$1") new=$(realpath "$2") nl=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
run=${BENCH_RUN_DIR:-$data/side_by_side}
sets=${SETS:-$bench_sets}
types=${TYPES:-"0 1 2"}
repeat=${REPEAT:-5}

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# once BINARY: one conversion in $run (param.txt is there); prints seconds,
# or "failed".
once() {
  rm -rf "$run/out" && mkdir -p "$run/out"
  rm -f "$run"/moxi_filter.log.* "$run"/moxi_filter.err.*
  local t0 t1
  t0=$(now)
  if ! (cd "$run" && "$1" param.txt >/dev/null 2>&1); then
    echo failed
    return
  fi
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}

echo "side by side, $(date -u '+%F %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $repeat alternating runs of each build per case, n_layer $nl"
printf '%-14s %4s %10s %10s %7s\n' set type "ref(s)" "new(s)" "new/ref"
mkdir -p "$run"
for set in $sets; do
  make_named_set "$set"
  for ft in $types; do
    set_params "$set" "$run/out" "$nl" "$ft" >"$run/param.txt"
    a=() b=() failed=
    for ((i = 0; i < repeat; i++)); do
      x=$(once "$ref") y=$(once "$new")
      [ "$x" = failed ] || [ "$y" = failed ] && failed=1 && break
      a+=("$x") b+=("$y")
    done
    if [ -n "$failed" ]; then
      printf '%-14s %4s  refused by one of the builds\n' "$set" "$ft"
      continue
    fi
    ma=$(median "${a[@]}") mb=$(median "${b[@]}")
    printf '%-14s %4s %10s %10s %7s\n' "$set" "$ft" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", b / a }')"
  done
done
rm -rf "$run"
