#!/usr/bin/env bash
# build-windows.sh - cross-builds the 32-bit Windows DLLs with mingw-w64 and checks their export
# and import tables
#   scripts/build-windows.sh [-B BUILD_DIR] [CMAKE_OPTION...]      (default: build-win32)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-win32
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi
"$root/scripts/install-deps.sh" build windows

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_EXAMPLES=OFF -DTAV_WERROR=ON "$@"
cmake --build "$build"
python3 "$root/scripts/check-dll-exports.py" "$build"
