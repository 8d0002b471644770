#!/usr/bin/env bash
# Installs what is missing, builds, and converts the bundled example: a
# two-step AVS UCD ASCII data set of 336 hexahedra (examples/ucd_ascii/,
# made by scripts/make_example_ucd.py) cut into 8 sub-volumes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh
rm -rf examples_out && mkdir -p examples_out
rm -f moxi_filter.log.0000 moxi_filter.err.0000
status=0
./build/moxi_filter examples/ucd_ascii/example.param || status=$?
if [ -s moxi_filter.err.0000 ]; then
  echo "---- error file (moxi_filter.err.0000) ----"
  cat moxi_filter.err.0000
fi
if [ "$status" -ne 0 ]; then
  echo "The conversion failed (exit status $status); the reason is above and the log is moxi_filter.log.0000."
  exit "$status"
fi
count() { find examples_out -maxdepth 1 -name "$1" | wc -l; }
echo "Converted examples/ucd_ascii/example.inp (504 nodes, 336 hexahedra, steps 1 and 2;"
echo "node data temperature and velocity, cell data pressure averaged onto the nodes)."
echo
echo "Output in examples_out/ (progress log: moxi_filter.log.0000):"
echo "  example.mxv                          information file: mesh sizes, step range, every"
echo "                                       sub-volume's node and element counts and box,"
echo "                                       and the value range of each step and value kind"
echo "  example_NNNNNNN_0000008_coord.dat    $(count '*_coord.dat') files: x, y, z floats of the sub-volume's nodes"
echo "  example_NNNNNNN_0000008_connect.dat  $(count '*_connect.dat') files: 8 local node indices (0-based) per hexahedron"
echo "  example_SSSSS_NNNNNNN_0000008_value.dat  $(count '*_value.dat') files: per step and sub-volume, 5 floats per"
echo "                                       node (temperature, velocity x y z, pressure), kind by kind"
echo "  example_SSSSS_NNNNNNN_0000008.zorml  $(count '*.zorml') XML descriptors naming those files"
echo "(NNNNNNN: sub-volume 1 to 8, SSSSS: step; all binary files are little-endian.)"
