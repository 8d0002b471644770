# Shared by the benchmark scripts: the data folder, the generator and the
# parameter lines of each kind of set. Sourced with $root set to the
# repository.
data=${MOXI_BENCH_DATA:-$root/build/benchdata}
mkdir -p "$data/bin"
gen=$data/bin/generate_data
# The generator is rebuilt, and the sets made again, when its source changes.
sum=$(sha256sum "$root/bench/generate_data.cpp" | cut -d' ' -f1)
if [ ! -x "$gen" ] || [ "$(cat "$gen.sha256" 2>/dev/null)" != "$sum" ]; then
  g++ -O2 -std=c++20 -Wall -Wextra "$root/bench/generate_data.cpp" -o "$gen"
  echo "$sum" > "$gen.sha256"
  rm -f "$data"/*/.complete
fi

# The sets timed by run_benchmarks.sh and side_by_side.sh, and those
# compare_outputs.sh and compare_ranks.sh convert (five more that reach the
# other readers: VTK of two cell types and of one).
bench_sets="ucdbin_126 ucdascii_126 field_126 stl_1000 plot3d_126"
compare_sets="$bench_sets vtk_60 vtkhex_60 vtkgrid_60 stlascii_300 multi_60 plot3dmany_64"

# make_set NAME KIND SIZE: generates the set once into $data/NAME.
make_set() {
  local dir=$data/$1
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    echo "generating $1 ..." >&2
    "$gen" "$2" "$3" "$dir"
    touch "$dir/.complete"
  fi
}

# make_named_set NAME: the set NAME = KIND_SIZE.
make_named_set() { make_set "$1" "${1%_*}" "${1##*_}"; }

# Parameter lines of each kind of set (in_dir, out_dir and depth are added).
params_of() {
  case $1 in
    ucdbin*) printf 'in_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\n' ;;
    ucdascii*) printf 'ucd_inp=bench.inp\nstart_step=1\nend_step=3\n' ;;
    multi*) printf 'ucd_inp=mixed.inp\nstart_step=1\nend_step=3\nmulti_element_type=1\n' ;;
    field*) printf 'field_file=grid.fld\nstart_step=1\nend_step=3\n' ;;
    stlascii*) printf 'stl_ascii_file=surface.stl\nstart_step=0\nend_step=0\n' ;;
    stl*) printf 'stl_bin_file=surface.stl\nstart_step=0\nend_step=0\n' ;;
    plot3d*) printf 'plot3d_config_file=plot3d.cfg\nstart_step=1\nend_step=3\n' ;;
    vtk*) printf 'vtk_file=mesh.vtk\nstart_step=0\nend_step=1\n' ;;
  esac
}

# set_params SET OUT_DIR N_LAYER FILE_TYPE: the parameter lines of one
# conversion of the set SET.
set_params() {
  printf 'in_dir=%s\nout_dir=%s\nout_prefix=bench\nn_layer=%s\nfile_type=%s\n%s\n' \
    "$data/$1" "$2" "$3" "$4" "$(params_of "$1")"
}
