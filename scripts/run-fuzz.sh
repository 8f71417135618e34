#!/usr/bin/env bash
# run-fuzz.sh - builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, side by side
#   scripts/run-fuzz.sh [-B BUILD_DIR] [SECONDS [TARGET...]]   (default: build-fuzz, 60 s, both)
# Targets: operations (fuzz/operations_fuzzer.cpp), readers (fuzz/readers_fuzzer.cpp). Each run
# starts from the committed seeds (fuzz/seeds/TARGET) and the corpus earlier runs grew in
# BUILD_DIR/corpus/TARGET; a failing input is written to BUILD_DIR/artifacts/ and fails the run.
# A long run, for example an hour each: scripts/run-fuzz.sh 3600
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(operations readers)

"$root/scripts/install-deps.sh" build imaging fuzz
# The SIMD loops for AVX2 and the portable baseline only: the fuzzers run AVX2 where the processor
# has it, and the instrumented unrolled loops of every further target would take most of the
# build's time (the test suite, under the sanitizers too, covers all of them). Line tables are the
# debugging information a finding's stack trace needs (file and line); full debugging information
# took some two fifths of the build's time.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTAV_WERROR=ON -DTAV_BUILD_FUZZ=ON \
    -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_EXAMPLES=OFF -DTAV_BUILD_TOOL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    "-DTAV_SIMD_DISABLED_TARGETS=HWY_SSSE3|HWY_SSE4|HWY_AVX3|HWY_AVX3_DL" >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzzer}"

# The operations fuzzer's images are small; a few bytes of a file given to the readers can declare an
# image of gigabytes, which the readers must refuse by their memory budget (1 GiB in the fuzzer)
# before they allocate it: there, any single allocation above 4 GiB, or a process above 6 GiB, is a
# finding, not a clean "no memory".
asan_common=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
declare -A asan_options=(
    [operations]=${ASAN_OPTIONS:-$asan_common:max_allocation_size_mb=1024}
    [readers]=${ASAN_OPTIONS:-$asan_common}
)
declare -A limits=(
    [operations]="-rss_limit_mb=3072 -malloc_limit_mb=2048"
    [readers]="-rss_limit_mb=6144 -malloc_limit_mb=4096"
)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
    echo "run-fuzz: ${target}_fuzzer for ${seconds} s, log in $build/$target.log"
    # shellcheck disable=SC2086 # the limits are separate words
    ASAN_OPTIONS=${asan_options[$target]} "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=60 \
        ${limits[$target]} -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$corpus" "$root/fuzz/seeds/$target" >"$build/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        grep -E '^stat::number_of_executed_units|^Done' "$build/${targets[$i]}.log" | sed "s/^/${targets[$i]}: /"
    else
        failed=1
        echo "run-fuzz: ${targets[$i]}_fuzzer found a failure:" >&2
        tail -n 60 "$build/${targets[$i]}.log" >&2
    fi
done
exit "$failed"
