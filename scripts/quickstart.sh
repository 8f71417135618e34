#!/usr/bin/env bash
# quickstart.sh - the README's first command: installs what is missing, builds, and inverts a
# sample image with the example program
#   scripts/quickstart.sh      (writes out/sample-inverted.pgm)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$root/build" -G Ninja -DTAV_BUILD_TESTS=OFF
cmake --build "$root/build"
mkdir -p "$root/out"
"$root/build/examples/invert_pnm" --demo "$root/out/sample-inverted.pgm"
echo "wrote out/sample-inverted.pgm"
