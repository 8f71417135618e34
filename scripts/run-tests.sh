#!/usr/bin/env bash
# run-tests.sh - builds the libraries, the Python package and the test suite and runs it (the
# Python package's pytest suite is one of ctest's tests)
#   scripts/run-tests.sh [-B BUILD_DIR] [CMAKE_OPTION...]      (default: build)
# Fails when configuring, building or any test fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi
"$root/scripts/install-deps.sh" build test imaging python

# Tests on whatever an earlier configure (the quick start's) left in the cache; and a run that
# finds no test fails rather than passing.
cmake -S "$root" -B "$build" -G Ninja -DTAV_WERROR=ON -DTAV_BUILD_TESTS=ON -DTAV_BUILD_PYTHON=ON "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
