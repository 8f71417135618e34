#!/usr/bin/env bash
# run-windows-tests.sh - cross-builds the 32-bit Windows DLLs with the test suite and the C client
# program, checks the DLLs' export tables, and runs the suite and the client under Wine
#   scripts/run-windows-tests.sh [-B BUILD_DIR] [CMAKE_OPTION...]      (default: build-win32-tests)
# Headless: no display is used, and Wine's prefix lives in BUILD_DIR/wineprefix.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-win32-tests
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi
"$root/scripts/install-deps.sh" build test windows wine
mkdir -p "$build"
build=$(cd "$build" && pwd)

# The same environment as the emulator command the build gives ctest (cmake/TavWindowsTests.cmake).
export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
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
    wineboot --init
    wineserver --wait
fi
if wineserver --persistent </dev/null >/dev/null 2>&1; then
    trap 'wineserver --kill || true' EXIT
fi
wineboot </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
