#!/usr/bin/env bash
# readme-pictures.sh - the README's before/after pictures: the built tool run on the sample
#   samples/readme-pictures.sh [TOOL]      (default: build/tools/tavenh/tavenh; writes samples/readme/)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-$root/build/tools/tavenh/tavenh}
sample=$root/samples/sample.png
out=$root/samples/readme
mkdir -p "$out"

"$tool" invert --force "$sample" "$out/invert.png"
"$tool" invert --force --roi 128,0,128,96 "$sample" "$out/invert-roi.png"
"$tool" invert --force --channels b "$sample" "$out/invert-blue.png"
