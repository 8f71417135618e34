#!/usr/bin/env bash
# readme-pictures.sh - the README's before/after pictures: the built tool run on the sample
#   samples/readme-pictures.sh [TOOL]      (default: build/tools/tavenh/tavenh; writes samples/readme/)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-$root/build/tools/tavenh/tavenh}
sample=$root/samples/sample.png
out=$root/samples/readme
mkdir -p "$out"

run() { # NAME OPERATION [OPTIONS]: the operation on the sample, written to NAME.png
    local name=$1
    shift
    "$tool" "$@" --quiet --force "$sample" "$out/$name.png"
}

run invert invert
run invert-roi invert --roi 128,0,128,96
run invert-blue invert --channels b
run posterize posterize --bits 2
run equalize equalize
run sharpen sharpen
run blur blur --strength 10
run sobel filter --kind sobel
run despeckle despeckle
run pixelize pixelize --block 8
# merge reads a SOURCE before the files it changes: the sample's top-left corner, the chequered
# square, copied over its bottom-right corner
"$tool" merge --mode copy --source-roi 0,0,64,64 --roi 192,128,64,64 --quiet --force "$sample" "$sample" \
    "$out/merge.png"
