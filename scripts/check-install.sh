#!/usr/bin/env bash
# check-install.sh - installs a build into a temporary prefix and builds and runs the program of
# tests/consumer against it twice: through the CMake package (find_package(tavenh)) and through
# pkg-config on a plain cc command line.
#   scripts/check-install.sh [BUILD_DIR]      (default: build, already built)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/install-deps.sh" build

work=$(mktemp -d "${TMPDIR:-/tmp}/tavenh-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "== cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

missing=0
for file in include/tavtypes.h include/tavimg32.h include/tavcnv32.h include/tavenh32.h; do
    [[ -f $prefix/$file ]] || { echo "FAIL: $file not installed"; missing=1; }
done
for name in tavenh32 tavimg32 tavcnv32; do
    [[ -n $(find "$prefix" -name "lib$name.so.*" -type f) ]] || { echo "FAIL: lib$name not installed"; missing=1; }
    [[ -n $(find "$prefix" -name "$name.pc") ]] || { echo "FAIL: $name.pc not installed"; missing=1; }
done
for file in tavenhConfig.cmake tavenhConfigVersion.cmake tavenhTargets.cmake; do
    [[ -n $(find "$prefix" -name "$file") ]] || { echo "FAIL: $file not installed"; missing=1; }
done
((missing == 0)) || exit 1
pkgconfig_dir=$(dirname "$(find "$prefix" -name tavenh32.pc)")
libdir=$(dirname "$(find "$prefix" -name 'libtavenh32.so.*' -type f)")

if grep -q '^TAV_BUILD_TOOL:BOOL=ON$' "$build/CMakeCache.txt"; then
    echo "== the installed tool finds the installed libraries"
    [[ -x $prefix/bin/tavenh ]] || { echo "FAIL: bin/tavenh not installed"; exit 1; }
    "$prefix/bin/tavenh" --version
    for file in share/bash-completion/completions/tavenh share/zsh/site-functions/_tavenh; do
        [[ -f $prefix/$file ]] || { echo "FAIL: $file not installed"; exit 1; }
    done
fi
if [[ -f $build/man/tavenh32.3 ]]; then
    echo "== the manual pages"
    for page in share/man/man3/tavenh32.3 share/man/man1/tavenh.1; do
        [[ -f $prefix/$page ]] || { echo "FAIL: $page not installed"; exit 1; }
        MANPATH=$prefix/share/man man -w "$(basename "${page%.*}")" || { echo "FAIL: man finds no $page"; exit 1; }
    done
fi

echo "== find_package(tavenh CONFIG REQUIRED), CMAKE_PREFIX_PATH=$prefix"
cmake -S "$root/tests/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-consumer"
"$work/cmake-consumer/consumer"

echo "== find_package(tavenh 2.0) refused (same major version only)"
if cmake -S "$root/tests/consumer" -B "$work/cmake-consumer-2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DTAV_CONSUMER_VERSION=2.0 >"$work/configure-2.log" 2>&1; then
    echo "FAIL: find_package(tavenh 2.0) accepted this version"
    exit 1
elif ! grep -q 'requested version "2.0"' "$work/configure-2.log"; then
    cat "$work/configure-2.log"
    echo "FAIL: find_package(tavenh 2.0) failed for another reason than the version"
    exit 1
fi

echo "== pkg-config, PKG_CONFIG_PATH=$pkgconfig_dir"
export PKG_CONFIG_PATH=$pkgconfig_dir
echo "tavenh32 $(pkg-config --modversion tavenh32): $(pkg-config --cflags --libs tavenh32)"
# shellcheck disable=SC2046 # pkg-config's words are meant to be split
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/pc-consumer" "$root/tests/consumer/consumer.c" \
    $(pkg-config --cflags --libs tavenh32)
LD_LIBRARY_PATH=$libdir "$work/pc-consumer"

echo "Install check: passed"
