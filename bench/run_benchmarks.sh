#!/usr/bin/env bash
# Whole-program benchmark of moxi_filter against the floor of moving the
# same bytes.
#
#   bash bench/run_benchmarks.sh [cases|scaling|all]     (default: all)
#
# Builds the program if needed, generates the data sets once (about 2 GB in
# $MOXI_BENCH_DATA, default build/benchdata; delete the folder afterwards)
# and prints, per case and output type:
#   time   median wall time of the conversion
#   floor  median of `cat` of the input to /dev/null plus `cp -r` of the
#          produced output folder to a new folder
#   ratio  time / floor
#   peak   maximum resident set size of the conversion (/usr/bin/time -v)
# then the scaling runs of the UCD binary case (n_layer 1 to 5; 250k, 500k,
# 1M and 2M cells) with their growth factors.
#
# Environment: MOXI_BUILD (build folder, default build), MOXI_BENCH_DATA,
# REPEAT (runs per figure, default 3), SETS (the sets of the cases table,
# default all five), BENCH_RUN_DIR (work folder, default $MOXI_BENCH_DATA/run;
# one per concurrent run).
set -euo pipefail

what=${1:-all}
case $what in cases|scaling|all) ;; *) echo "usage: $0 [cases|scaling|all]" >&2; exit 2;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXI_BUILD:-$root/build}
repeat=${REPEAT:-3}
filter=$build/moxi_filter

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target moxi_filter >/dev/null
source "$root/bench/bench_lib.sh"
rundir=${BENCH_RUN_DIR:-$data/run}
mkdir -p "$rundir"

now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure SET FILE_TYPE N_LAYER: sets time, floor, ratio, peak_mb, out_mb,
# files and status.
measure() {
  local set=$1 ft=$2 nl=$3 run=$rundir
  local in=$data/$set out=$run/out copy=$run/out_copy
  set_params "$set" "$out" "$nl" "$ft" > "$run/param.txt"
  local ts=() fs=() peaks=() t0 t1 t2 t3 i
  status=ok
  for ((i = 0; i < repeat; i++)); do
    rm -rf "$out" "$copy" && mkdir -p "$out"
    rm -f "$run"/moxi_filter.log.* "$run"/moxi_filter.err.*
    t0=$(now)
    if ! (cd "$run" && /usr/bin/time -v -o "$run/time.txt" "$filter" param.txt >/dev/null 2>&1); then
      status="refused: $(head -c 70 "$run"/moxi_filter.err.* 2>/dev/null | head -n 1 | sed 's/^ //')"
      return
    fi
    t1=$(now)
    cat "$in"/* >/dev/null
    t2=$(now)
    cp -r "$out" "$copy"
    t3=$(now)
    ts+=("$(secs "$t0" "$t1")")
    fs+=("$(awk -v a="$(secs "$t1" "$t2")" -v b="$(secs "$t2" "$t3")" 'BEGIN { printf "%.3f", a + b }')")
    peaks+=("$(awk '/Maximum resident set size/ { printf "%d", $NF / 1024 }' "$run/time.txt")")
  done
  time=$(median "${ts[@]}")
  floor=$(median "${fs[@]}")
  peak_mb=$(median "${peaks[@]}")
  ratio=$(awk -v a="$time" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
  out_mb=$(du -sm "$out" | cut -f1)
  files=$(find "$out" -type f | wc -l)
  rm -rf "$out" "$copy"
}

row_head() {
  printf '%-16s %4s %3s %8s %8s %6s %8s %8s %8s %8s\n' case type nl "time(s)" "floor(s)" ratio "peak(MB)" "in(MB)" "out(MB)" files
}
row() {  # row LABEL SET FILE_TYPE N_LAYER
  measure "$2" "$3" "$4"
  local in_mb
  in_mb=$(du -sm --exclude=.complete "$data/$2" | cut -f1)
  if [ "$status" = ok ]; then
    printf '%-16s %4s %3s %8s %8s %6s %8s %8s %8s %8s\n' "$1" "$3" "$4" "$time" "$floor" "$ratio" "$peak_mb" "$in_mb" "$out_mb" "$files"
  else
    printf '%-16s %4s %3s  %s\n' "$1" "$3" "$4" "$status"
  fi
}

echo "moxi_filter benchmark, $(date -u '+%F %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $repeat runs per figure (medians)"

if [ "$what" != scaling ]; then
  make_set ucdbin_126 ucdbin 126
  make_set ucdascii_126 ucdascii 126
  make_set field_126 field 126
  make_set stl_1000 stl 1000
  make_set plot3d_126 plot3d 126
  echo
  echo "== cases: 2M cells (STL: 2M facets), n_layer 3"
  row_head
  for set in ${SETS:-$bench_sets}; do
    for ft in 0 1 2; do row "${set%_*}" "$set" "$ft" 3; done
  done
fi

if [ "$what" != cases ]; then
  make_set ucdbin_63 ucdbin 63
  make_set ucdbin_79 ucdbin 79
  make_set ucdbin_100 ucdbin 100
  make_set ucdbin_126 ucdbin 126
  echo
  echo "== scaling in sub-volumes: UCD binary, 2M cells, file_type 0 and 2"
  row_head
  for ft in 0 2; do
    prev=
    for nl in 1 2 3 4 5; do
      row ucdbin "ucdbin_126" "$ft" "$nl"
      [ -n "$prev" ] && printf '%40s time x%s from n_layer %s\n' "" "$(awk -v a="$time" -v b="$prev" 'BEGIN { printf "%.2f", a / b }')" $((nl - 1))
      prev=$time
    done
  done
  echo
  echo "== scaling in cells: UCD binary, n_layer 3, file_type 0"
  row_head
  prev= prev_cells=
  for n in 63 79 100 126; do
    row "ucdbin ${n}^3" "ucdbin_$n" 0 3
    cells=$((n * n * n))
    if [ -n "$prev" ]; then
      printf '%40s cells x%s, time x%s\n' "" "$(awk -v a=$cells -v b="$prev_cells" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$time" -v b="$prev" 'BEGIN { printf "%.2f", a / b }')"
    fi
    printf '%40s %s s per million cells\n' "" "$(awk -v a="$time" -v c=$cells 'BEGIN { printf "%.3f", a / c * 1e6 }')"
    prev=$time prev_cells=$cells
  done
fi
