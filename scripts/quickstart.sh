#!/usr/bin/env bash
# quickstart.sh - the README's first command: installs what is missing, builds the libraries and
# the command-line tool, and runs the tool on the bundled sample image
#   scripts/quickstart.sh      (writes out/sample-inverted.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" build imaging

cmake -S "$root" -B "$root/build" -G Ninja -DTAV_BUILD_TESTS=OFF
cmake --build "$root/build"
mkdir -p "$root/out"
"$root/build/tools/tavenh/tavenh" invert --force "$root/samples/sample.png" "$root/out/sample-inverted.png"
echo "wrote out/sample-inverted.png"
