#!/usr/bin/env bash
# run-dll-bench.sh - times every operation through the 32-bit DLL under Wine and through the Linux
# library on the same machine, with the same client (bench/dll/dll_bench.c) on the same pixels,
# and prints the two side by side; the figures go to out/dll-bench-linux.txt and
# out/dll-bench-win32.txt (or -win64.txt)
#   scripts/run-dll-bench.sh [--arch x86|x64] [SIDE [CALLS]]      (default: x86, 4096 x 4096, 7 calls)
# The Windows build is build-win32 (build-win64 for x64), the Linux one build-bench, configured
# as scripts/build-windows.sh and scripts/run-bench.sh configure them. Pin it to a quiet core
# with taskset (taskset -c 3 scripts/run-dll-bench.sh): Wine runs under it too.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch=x86
if [[ ${1:-} == --arch ]]; then
    arch=$2
    shift 2
fi
case $arch in
x86) bits=32 wine=wine group=wine ;;
x64) bits=64 wine=/usr/lib/wine/wine64 group=wine64 ;;
*)
    echo "run-dll-bench: unknown --arch '$arch' (x86 or x64)" >&2
    exit 2
    ;;
esac
windows=$root/build-win$bits
linux=$root/build-bench

"$root/scripts/build-windows.sh" -B "$windows" --arch "$arch" >/dev/null
"$root/scripts/install-deps.sh" build bench "$group"
cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BUILD_BENCH=ON -DTAV_BUILD_TESTS=OFF \
    -DTAV_BUILD_EXAMPLES=OFF -DTAV_BUILD_TOOL=OFF -DTAV_BUILD_PYTHON=OFF -DTAV_WERROR=ON >/dev/null
cmake --build "$linux" --target tav_dll_bench >/dev/null

# Headless and quiet, in a prefix of the build's own, as the Windows tests run.
export WINEPREFIX=$windows/wineprefix WINEARCH=win$bits WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$wine" wineboot --init
    wineserver --wait
fi

mkdir -p "$root/out"
echo "run-dll-bench: the Linux library" >&2
"$linux/bench/dll/tav_dll_bench" "$@" >"$root/out/dll-bench-linux.txt"
echo "run-dll-bench: TAVENH32.dll ($bits-bit) under Wine" >&2
(cd "$windows/bin" && "$wine" tav_dll_bench.exe "$@" </dev/null) >"$root/out/dll-bench-win$bits.txt"
python3 "$root/bench/dll/report.py" "$root/out/dll-bench-linux.txt" "$root/out/dll-bench-win$bits.txt"
