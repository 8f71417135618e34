#!/usr/bin/env bash
# check-linux-exports.sh - the dynamic symbols of the Linux shared libraries are exactly the
# functions their public headers declare with TAV_API, and each library carries the interface
# version in its SONAME (libtavenh32.so.1).
#   scripts/check-linux-exports.sh [BUILD_DIR]      (default: build)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/install-deps.sh" build check

soversion=$(sed -n 's/^set(TAV_SOVERSION \([0-9][0-9]*\))$/\1/p' "$root/CMakeLists.txt")
if [[ -z $soversion ]]; then
    echo "check-linux-exports: no set(TAV_SOVERSION N) in CMakeLists.txt" >&2
    exit 1
fi

# library and its public header(s)
libraries=(
    "tavenh32 include/tavenh32.h"
    "tavimg32 include/tavimg32.h"
    "tavcnv32 include/tavcnv32.h"
)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for entry in "${libraries[@]}"; do
    read -r name headers <<<"$entry"
    link=$(find "$build" -name "lib$name.so" -not -path '*/CMakeFiles/*' | head -n 1)
    if [[ -z $link ]]; then
        fail "lib$name.so not found under $build"
        continue
    fi
    library=$(readlink -f "$link")

    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    if [[ $soname != "lib$name.so.$soversion" ]]; then
        fail "lib$name: SONAME is '${soname:-none}', expected lib$name.so.$soversion"
    elif [[ ! -e $(dirname "$link")/$soname ]]; then
        fail "lib$name: no $soname beside $link"
    fi

    header_paths=()
    for h in $headers; do header_paths+=("$root/$h"); done
    expected=$(python3 "$root/scripts/header_exports.py" "${header_paths[@]}")
    actual=$(nm -D --defined-only --format=posix "$library" | awk '{print $1}' | sort -u)
    not_functions=$(nm -D --defined-only --format=posix "$library" | awk '$2 != "T" {print $1}')

    while read -r symbol; do
        [[ -n $symbol ]] && fail "lib$name exports $symbol, which $headers does not declare"
    done < <(comm -13 <(echo "$expected") <(echo "$actual"))
    while read -r symbol; do
        [[ -n $symbol ]] && fail "lib$name does not export $symbol, declared in $headers"
    done < <(comm -23 <(echo "$expected") <(echo "$actual"))
    for symbol in $not_functions; do
        fail "lib$name exports $symbol, which is not a function"
    done
    echo "lib$name: $(echo "$actual" | grep -c .) exports, SONAME ${soname:-none}"
done

if ((failures > 0)); then
    echo "Linux export check: $failures problem(s)"
    exit 1
fi
echo "Linux export check: passed"
