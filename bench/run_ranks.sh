#!/usr/bin/env bash
# Benchmark of runs divided among processes under mpirun: 2M hexahedra in
# UCD binary (ucdbin_126) and a binary STL surface of 2M facets
# (stl_1000), both read in slices by volume division, and the 2M
# hexahedra in UCD ASCII (ucdascii_126) and in legacy VTK binary
# (vtkhex_126), read by process 0 and handed out in slices (and, named in
# SETS, the same grid as a legacy VTK structured grid, vtkgrid_126, handed
# out in slabs), and an AVS
# field grid of 2M cells with binary coordinate and value files
# (field_126) and a binary PLOT3D set of two blocks of 1M cells each
# (plot3d_126, output type 0), read in slabs, at 1, 2, 4 and 8 processes
# of one thread each
# (MOXI_THREADS=1), by volume division (file_type 2, the set's steps), by
# step division (file_type 0, the UCD set stretched to 16 steps) and by
# both (the 16 steps, volume groups x step groups, each step group reading
# the mesh in slices).
# Prints per run the wall time, the speed-up over one process without
# mpirun, the seconds of process 0's stages (reading, sub-volumes, steps:
# the run without the launcher's start and end), and the largest and
# smallest peak resident set of a process.
#
#   bash bench/run_ranks.sh
#
# Environment: MOXI_BUILD (build folder, default build), MOXI_BENCH_DATA,
# NPS (process counts, default "1 2 4 8"), DIVS (volume x step groups,
# default "2x2 4x2"), PARTS (default "volume step both": which of the three
# kinds of division to run), SETS (the sets of the volume division, default
# all six), N_LAYER (default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXI_BUILD:-$root/build}
filter=$build/moxi_filter
nps=${NPS:-"1 2 4 8"}
divs=${DIVS:-"2x2 4x2"}
parts=${PARTS:-"volume step both"}
nl=${N_LAYER:-3}
sets=${SETS:-"ucdbin_126 ucdascii_126 stl_1000 vtkhex_126 field_126 plot3d_126"}
source "$root/bench/bench_lib.sh"
run=$data/run_ranks
# Unbound: OpenMPI binds runs of one or two processes to cores, which on a
# machine shared with other work slows them down by half.
# MPI_BTL: the transports (default self,tcp, as between hosts; self,vader,tcp
# lets processes on one machine share memory).
mpirun_args=(--oversubscribe --bind-to none --mca btl "${MPI_BTL:-self,tcp}" --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo
  -x MOXI_THREADS=1)
if [ "$(id -u)" -eq 0 ]; then export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; fi
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

# The UCD set with 16 steps: steps 4 to 16 repeat the values of steps 2 and 3.
for set in ucdbin_126 $sets; do make_named_set "$set"; done
steps16=$data/ucdbin_126_16
if [ ! -f "$steps16/.complete" ]; then
  rm -rf "$steps16" && mkdir -p "$steps16"
  for s in $(seq 1 16); do
    src=$(( s <= 3 ? s : 2 + s % 2 ))
    ln -s "$data/ucdbin_126/$(printf 'case%05d.inp' $src)" "$steps16/$(printf 'case%05d.inp' "$s")"
  done
  touch "$steps16/.complete"
fi

# one LABEL NP IN_DIR FILE_TYPE PARAMS DIVISION: one timed run (NP 0: one
# process without mpirun).
one() {
  local label=$1 np=$2 in=$3 ft=$4 params=$5 div=$6
  rm -rf "$run" && mkdir -p "$run/out"
  printf 'in_dir=%s\nout_dir=%s/out\nout_prefix=bench\nn_layer=%s\nfile_type=%s\n%s\n' "$in" "$run" "$nl" "$ft" \
    "$params" >"$run/param.txt"
  local t0 t1
  t0=$(now)
  if [ "$np" -eq 0 ]; then
    (cd "$run" && MOXI_THREADS=1 /usr/bin/time -f 'peak_kb %M' -o peak.0 "$filter" -q --summary-json s.json \
      param.txt >/dev/null)
  else
    printf '%s\n' "$div" >>"$run/param.txt"
    # Each process's peak goes to a file of its own.
    (cd "$run" && mpirun "${mpirun_args[@]}" -np "$np" sh -c \
      'exec /usr/bin/time -f "peak_kb %M" -o "peak.$OMPI_COMM_WORLD_RANK" "$0" -q --summary-json s.json param.txt' \
      "$filter" >/dev/null)
  fi
  t1=$(now)
  local t max min inside
  t=$(secs "$t0" "$t1")
  inside=$(python3 -c 'import json, sys; print("%.2f" % sum(json.load(open(sys.argv[1]))["stages"].values()))' \
    "$run/s.json" 2>/dev/null || echo "?")
  max=$(awk '/^peak_kb/ { if ($2 > m) m = $2 } END { printf "%.0f", m / 1024 }' "$run"/peak.*)
  min=$(awk '/^peak_kb/ { if (m == "" || $2 < m) m = $2 } END { printf "%.0f", m / 1024 }' "$run"/peak.*)
  if [ "$np" -eq 0 ]; then base_time=$t; base_peak=$max; fi
  printf '%-44s %3s  %6s s  speed-up %5.2f  stages %5s s  peak per process %5s MB (smallest %5s MB, goal %5.0f MB)\n' "$label" \
    "$([ "$np" -eq 0 ] && echo 1 || echo "$np")" "$t" "$(awk -v a="$base_time" -v b="$t" 'BEGIN { print a / b }')" \
    "$inside" "$max" "$min" "$(awk -v p="$base_peak" -v n="$([ "$np" -eq 0 ] && echo 1 || echo "$np")" 'BEGIN { print 1.2 * p / n + 60 }')"
}

has() { [[ " $parts " == *" $1 "* ]]; }

for set in $sets; do
  has volume || break
  # PLOT3D sets of several blocks are written as file_type 0 only.
  ft=2
  case $set in plot3d*) ft=0 ;; esac
  one "$set volume division (file_type $ft)" 0 "$data/$set" $ft "$(params_of "$set")" ""
  for np in $nps; do
    one "$set volume division (file_type $ft)" "$np" "$data/$set" $ft "$(params_of "$set")" "mpi_volume_div=$np"
  done
done
p16=$(printf 'in_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=16\n')
if has step || has both; then one "ucdbin_126 16 steps, step division (type 0)" 0 "$steps16" 0 "$p16" ""; fi
for np in $nps; do
  has step || break
  one "ucdbin_126 16 steps, step division (type 0)" "$np" "$steps16" 0 "$p16" "mpi_volume_div=1
mpi_step_div=$np"
done
# Each step group divides the mesh among its volume groups.
for d in $divs; do
  has both || break
  v=${d%x*} s=${d#*x}
  one "ucdbin_126 16 steps, $d volume x step (type 0)" $((v * s)) "$steps16" 0 "$p16" "mpi_volume_div=$v
mpi_step_div=$s"
done
rm -rf "$run"
