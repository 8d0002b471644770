#!/usr/bin/env bash
# Checks that a run divided among processes under mpirun writes the same
# output files as one process: for every set, file_type 0, 1 and 2 and
# every division of DIVS, the output folders are compared byte for byte
# (the logs are per process and are not compared).
#
#   bash bench/compare_ranks.sh BINARY [N_LAYER]
#
# Environment: SETS (as in compare_outputs.sh), DIVS (space-separated
# VOLUMExSTEP divisions, default "2x1 3x1 1x2 2x2 7x1"), COMPARE_DIR.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 BINARY [N_LAYER]" >&2; exit 2; }
bin=$(realpath "$1") nl=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
run=${COMPARE_DIR:-$data/compare_ranks}
sets=${SETS:-$compare_sets}
divs=${DIVS:-"2x1 3x1 1x2 2x2 7x1"}
mpirun_args=(--oversubscribe --mca btl self,tcp --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo)
if [ "$(id -u)" -eq 0 ]; then export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; fi

# convert TAG NP PARAMS: one conversion in $run/TAG (NP 0: without mpirun).
convert() {
  rm -rf "$run/$1" && mkdir -p "$run/$1/out"
  printf '%s' "$3" | sed "s|@OUT@|$run/$1/out|" >"$run/$1/param.txt"
  local rc=0
  if [ "$2" -eq 0 ]; then
    (cd "$run/$1" && "$bin" -q param.txt >stdout.txt 2>stderr.txt) || rc=$?
  else
    (cd "$run/$1" && mpirun "${mpirun_args[@]}" -np "$2" "$bin" -q param.txt >stdout.txt 2>stderr.txt) || rc=$?
  fi
  echo "$rc" >"$run/$1/status.txt"
}

failed=0
mkdir -p "$run"
for set in $sets; do
  make_named_set "$set"
  for ft in 0 1 2; do
    param=$(printf 'in_dir=%s\nout_dir=@OUT@\nout_prefix=bench\nn_layer=%s\nfile_type=%s\nfile_number=3\n%s\n%s\n' \
      "$data/$set" "$nl" "$ft" "$(params_of "$set")" "${EXTRA:-}")
    convert one 0 "$param"
    for d in $divs; do
      v=${d%x*} s=${d#*x}
      convert many $((v * s)) "$(printf '%s\nmpi_volume_div=%s\nmpi_step_div=%s\n' "$param" "$v" "$s")"
      if [ "$(cat "$run/one/status.txt")" = "$(cat "$run/many/status.txt")" ] && diff -r "$run/one/out" "$run/many/out" >/dev/null; then
        echo "$set file_type $ft ${v}x${s}: identical ($(find "$run/one/out" -type f | wc -l) files, status $(cat "$run/one/status.txt"))"
      else
        echo "$set file_type $ft ${v}x${s}: DIFFERENT (status $(cat "$run/one/status.txt") / $(cat "$run/many/status.txt"))"
        diff -rq "$run/one/out" "$run/many/out" | head -5 || true
        failed=1
      fi
    done
  done
done
rm -rf "$run"
exit $failed
