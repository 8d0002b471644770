#!/usr/bin/env bash
# Installs what is missing, builds, and converts the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh
rm -rf examples_out && mkdir -p examples_out
rm -f moxi_filter.log.0000 moxi_filter.err.0000
status=0
./build/moxi_filter examples/ucd_ascii/example.param || status=$?
echo "---- log (moxi_filter.log.0000) ----"
cat moxi_filter.log.0000 2>/dev/null || true
if [ -s moxi_filter.err.0000 ]; then
  echo "---- error file (moxi_filter.err.0000) ----"
  cat moxi_filter.err.0000
fi
echo "---- exit status: $status; output files in examples_out/ ----"
ls -l examples_out
exit $status
