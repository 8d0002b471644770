#!/usr/bin/env bash
# Converts the bundled example, exports it with moxi_inspect and renders the
# sub-volumes headless into docs/example_subvolumes.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
need=()
for p in xvfb xauth python3-vtk9; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
bash scripts/build.sh
out=$(mktemp -d)
sed "s|^out_dir=.*|out_dir=$out|" examples/ucd_ascii/example.param > "$out/example.param"
./build/moxi_filter "$out/example.param"
./build/moxi_inspect check "$out/example.mxv"
./build/moxi_inspect export "$out/example.mxv" "$out/view.vtm" --step 2
mkdir -p docs
xvfb-run -a /usr/bin/python3 scripts/render_example.py "$out/view.vtm" docs/example_subvolumes.png
rm -rf "$out"
echo "picture written to docs/example_subvolumes.png"
