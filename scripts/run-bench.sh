#!/usr/bin/env bash
# run-bench.sh - builds the benchmarks (release build, with OpenCV), runs them and prints the
# comparison table; the JSON goes to out/bench.json. Then the PNG codec comparison (png_codecs).
#   scripts/run-bench.sh [-B BUILD_DIR] [GOOGLE_BENCHMARK_OPTION...]      (default: build-bench)
#   e.g. --benchmark_filter=Invert
# TAV_BENCH_SIZE=N runs N x N pictures instead of 4096 x 4096 (png_codecs: 5000 x 5000);
# TAV_NOSIMD=1 the scalar loops.
# BUILD_DIR is configured as the benchmark build (release, without the tests, the examples and
# the command-line tool), as the other scripts configure theirs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
if [[ ${1:-} == -B ]]; then
    build=$2
    shift 2
fi
"$root/scripts/install-deps.sh" build bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BUILD_BENCH=ON -DTAV_BUILD_TESTS=OFF \
    -DTAV_BUILD_EXAMPLES=OFF -DTAV_BUILD_TOOL=OFF -DTAV_BUILD_PYTHON=OFF -DTAV_WERROR=ON >/dev/null
cmake --build "$build" --target tav_bench png_codecs
mkdir -p "$root/out"
"$build/bench/tav_bench" --benchmark_out="$root/out/bench.json" --benchmark_out_format=json "$@"
python3 "$root/bench/report.py" "$root/out/bench.json"
echo
"$build/bench/png_codecs" --side "${TAV_BENCH_SIZE:-5000}"
