#!/usr/bin/env bash
# build-windows.sh - cross-builds the Windows DLLs with mingw-w64 and checks their export and
# import tables: the 32-bit DLLs, or with --arch x64 the 64-bit ones
#   scripts/build-windows.sh [-B BUILD_DIR] [--arch x86|x64] [CMAKE_OPTION...]
#   (default: --arch x86, in build-win32; --arch x64 builds in build-win64)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=
arch=x86
while (($# > 0)); do
    case $1 in
    -B) build=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    *) break ;;
    esac
done
case $arch in
x86) toolchain=i686-w64-mingw32 group=windows bits=32 ;;
x64) toolchain=x86_64-w64-mingw32 group=windows64 bits=64 ;;
*)
    echo "build-windows: unknown --arch '$arch' (x86 or x64)" >&2
    exit 2
    ;;
esac
build=${build:-$root/build-win$bits}
"$root/scripts/install-deps.sh" build "$group"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$toolchain.cmake" \
    -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_EXAMPLES=OFF -DTAV_WERROR=ON "$@"
cmake --build "$build"
python3 "$root/scripts/check-dll-exports.py" "$build"
