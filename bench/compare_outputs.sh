#!/usr/bin/env bash
# Checks that two builds of moxi_filter write the same bytes: every output
# file, the log file and the error file, for file_type 0, 1 and 2, on the
# data sets of run_benchmarks.sh and five more that reach the other readers
# (binary legacy VTK with two cell types and with hexahedra only, ASCII
# STL, a UCD ASCII mesh of two element types converted type by type,
# PLOT3D of 64 blocks). Missing sets
# are generated (into $MOXI_BENCH_DATA, default build/benchdata).
#
#   bash bench/compare_outputs.sh REFERENCE_BINARY CANDIDATE_BINARY [N_LAYER]
#
# Prints one line per conversion and exits 1 when anything differs.
# Standard output is compared too; standard error (warnings and the outcome
# line meant for the person at the terminal) is kept beside, not compared.
# Environment: SETS (the sets to convert), EXTRA (parameter lines added to
# every conversion, for instance EXTRA='component=1'), EXCLUDE (file name
# patterns left out of the comparison, for a file only one build writes:
# EXCLUDE='*.kinds.json').
# COMPARE_DIR (work folder, default $data/compare; one per
# concurrent comparison).
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 REFERENCE_BINARY CANDIDATE_BINARY [N_LAYER]" >&2; exit 2; }
ref=$(realpath "$1") new=$(realpath "$2") nl=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
run=${COMPARE_DIR:-$data/compare}
sets=${SETS:-$compare_sets}

# convert BINARY TAG: one conversion in $run/work (param.txt is there), its
# results moved to $run/TAG.
convert() {
  rm -rf "$run/$2"
  local rc=0
  (cd "$run/work" && "$1" param.txt >stdout.txt 2>../stderr_$2.txt) || rc=$?
  echo "$rc" >"$run/work/status.txt"
  mv "$run/work" "$run/$2"
}

failed=0
mkdir -p "$run"
for set in $sets; do
  make_named_set "$set"
  for ft in 0 1 2; do
    param=$(set_params "$set" "$run/work/out" "$nl" "$ft" && printf '%s\n' "${EXTRA:-}")
    for tag in a b; do
      rm -rf "$run/work" && mkdir -p "$run/work/out" && printf '%s' "$param" >"$run/work/param.txt"
      if [ $tag = a ]; then convert "$ref" a; else convert "$new" b; fi
    done
    excl=()
    for pat in ${EXCLUDE:-}; do excl+=(-x "$pat"); done
    if diff -r "${excl[@]}" "$run/a" "$run/b" >/dev/null; then
      echo "$set file_type $ft: identical ($(find "$run/a/out" -type f | wc -l) files, status $(cat "$run/a/status.txt"))"
    else
      echo "$set file_type $ft: DIFFERENT"
      diff -rq "${excl[@]}" "$run/a" "$run/b" | head -5 || true
      failed=1
    fi
  done
done
rm -rf "$run"
exit $failed
