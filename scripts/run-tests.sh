#!/usr/bin/env bash
# run-tests.sh - builds the libraries and the test suite and runs it
#   scripts/run-tests.sh [-B BUILD_DIR] [CMAKE_OPTION...]      (default: build)
# Fails when configuring, building or any test fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi
"$root/scripts/install-deps.sh" build test

cmake -S "$root" -B "$build" -G Ninja -DTAV_WERROR=ON "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
