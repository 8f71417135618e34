#!/usr/bin/env bash
# run-sanitizers.sh - the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, leaks included
#   scripts/run-sanitizers.sh [-B BUILD_DIR] [CMAKE_OPTION...]      (default: build-asan)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-asan
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -O1 with line tables only: what the sanitizers need for exact reports with file and line, at a
# third of the compile time -O2 -g takes on the heavily instrumented test programs.
exec "$root/scripts/run-tests.sh" -B "$build" -DTAV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" "$@"
