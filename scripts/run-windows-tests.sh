#!/usr/bin/env bash
# run-windows-tests.sh - cross-builds the Windows DLLs with the test suite, the C client program
# and the comparison with an independent image library, checks the DLLs' export tables, and runs
# everything under Wine: the 32-bit build, or with --arch x64 the 64-bit one under 64-bit Wine
#   scripts/run-windows-tests.sh [-B BUILD_DIR] [--arch x86|x64] [CMAKE_OPTION...]
#   (default: --arch x86, in build-win32-tests; --arch x64 builds in build-win64-tests)
# Headless: no display is used, and Wine's prefix lives in BUILD_DIR/wineprefix.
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
x86)
    toolchain=i686-w64-mingw32 bits=32
    "$root/scripts/install-deps.sh" build test windows wine
    wine=wine
    ;;
x64)
    toolchain=x86_64-w64-mingw32 bits=64
    "$root/scripts/install-deps.sh" build test windows64 wine64
    # Debian's wine command starts 32-bit programs; the 64-bit loader is not on the PATH.
    wine=/usr/lib/wine/wine64
    ;;
*)
    echo "run-windows-tests: unknown --arch '$arch' (x86 or x64)" >&2
    exit 2
    ;;
esac
build=${build:-$root/build-win$bits-tests}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# The same environment as the emulator command the build gives ctest (cmake/TavWindowsTests.cmake).
export WINEPREFIX=$build/wineprefix WINEARCH=win$bits WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$toolchain.cmake" \
    -DTAV_BUILD_TESTS=ON -DTAV_BUILD_EXAMPLES=OFF -DTAV_WERROR=ON -DTAV_WINEPREFIX="$WINEPREFIX" "$@"
cmake --build "$build"
python3 "$root/scripts/check-dll-exports.py" "$build"

# A fresh prefix is made once. Then one Wine server, and Wine's own background processes with
# it, are kept for all the test programs instead of being started and stopped for each test;
# they are started here, away from ctest's output pipes (which a background process started by
# a test would hold open), and ended on every way out of this script. When a server of this
# prefix is already running, it serves the tests as it is.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "run-windows-tests: making the Wine prefix $WINEPREFIX"
    "$wine" wineboot --init
    wineserver --wait
fi
if wineserver --persistent </dev/null >/dev/null 2>&1; then
    trap 'wineserver --kill || true' EXIT
fi
"$wine" wineboot </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
