#!/usr/bin/env bash
# check-packages.sh - builds the Debian packages from the tree (debian/), checks them with
# lintian, installs them with dpkg on this machine and runs the installed tool, a C program built
# against the installed development files (CMake package and pkg-config), the installed Python
# package and the bash completion; then removes them again, also when a check fails.
#   scripts/check-packages.sh [-B DIR]      (default: build-deb; the packages are left in DIR)
# Needs root for dpkg. Refuses to start while any of the four packages is installed already, so
# that it never removes an installation it did not make.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-deb
if [[ ${1:-} == -B ]]; then
    out=$(realpath -m "$2")
    shift 2
fi
"$root/scripts/install-deps.sh" build imaging python docs package

packages=(python3-tavenh tavenh libtavenh32-dev libtavenh32-1)
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "check-packages: $package is installed already; remove it first (dpkg --purge ${packages[*]})" >&2
        exit 1
    fi
done

version=$(sed -n 's/^project(tavenh VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
changelog_version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [[ $version != "$changelog_version" ]]; then
    echo "check-packages: debian/changelog is at $changelog_version, the project at $version" >&2
    exit 1
fi

# dpkg-buildpackage builds in the source tree and writes the packages beside it: it gets a copy
# of its own, under DIR, of the files git keeps or would keep (not the build trees).
rm -rf "$out/tavenh-$version"
rm -f "$out"/*.deb "$out"/tavenh_*.changes "$out"/tavenh_*.buildinfo "$out/build.log"
mkdir -p "$out/tavenh-$version"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
        if [[ -e $file || -L $file ]]; then printf '%s\0' "$file"; fi
    done | xargs -0 cp --no-dereference --parents -t "$out/tavenh-$version")
# Without debugging symbol packages (noautodbgsym) the debugging information is stripped from the
# packages' files and thrown away: it is not compiled (-g0 after Debian's -g), which halves the
# build's time. dh_dwz then notes files without a .debug_info section.
echo "== dpkg-buildpackage in $out/tavenh-$version"
(cd "$out/tavenh-$version" &&
    DEB_CFLAGS_APPEND=-g0 DEB_CXXFLAGS_APPEND=-g0 DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$(nproc)" \
        dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) ||
    { tail -n 60 "$out/build.log"; echo "check-packages: dpkg-buildpackage failed ($out/build.log)"; exit 1; }
# A symbol the libraries export beyond debian/libtavenh32-1.symbols is a warning, with the lines
# to add; one listed there and missing has failed the build.
grep -E '^dpkg-gensymbols: warning' -A 20 "$out/build.log" || true
changes=$(echo "$out"/tavenh_*.changes)
ls -l "$out"/*.deb

echo "== lintian"
lintian --fail-on error "$changes"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavenh-packages.XXXXXX")
installed=0
cleanup() {
    if ((installed)); then
        echo "== dpkg --purge ${packages[*]}"
        dpkg --purge "${packages[@]}" >/dev/null || echo "check-packages: could not remove ${packages[*]}" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== dpkg -i"
installed=1
dpkg -i "$out"/*.deb >"$work/dpkg.log" || { cat "$work/dpkg.log"; exit 1; }

# Nothing of the build trees may be found from here on: the installed files only.
unset LD_LIBRARY_PATH PYTHONPATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH TAVENH_TOOL
cd "$work"

echo "== the installed tool"
tool=$(command -v tavenh)
[[ $tool == /usr/bin/tavenh ]] || { echo "FAIL: tavenh found at '$tool'"; exit 1; }
# Each of the three libraries as the loader finds it, through the /lib link of a merged /usr.
while read -r name _ path _; do
    real=$(readlink -f "$path")
    echo "$name => $real"
    [[ $real == /usr/lib/* ]] || { echo "FAIL: the tool loads $name from $path"; exit 1; }
done < <(ldd /usr/bin/tavenh | grep -E '^\s*libtav(enh|img|cnv)32\.so')
tavenh --version
tavenh invert "$root/samples/sample.png" inverted.png
tavenh info inverted.png
for page in "1 tavenh" "3 tavenh32" "3 TavInvert"; do
    read -r section name <<<"$page"
    path=$(man -w "$section" "$name") || { echo "FAIL: man finds no $name($section)"; exit 1; }
    echo "man $section $name: $path"
done

echo "== the installed bash completion"
bash -c 'source /usr/share/bash-completion/completions/tavenh
COMP_WORDS=(tavenh fil); COMP_CWORD=1; _tavenh tavenh fil tavenh
[[ ${COMPREPLY[*]} == filter ]] || { echo "FAIL: tavenh fil<TAB> gave: ${COMPREPLY[*]}"; exit 1; }
echo "tavenh fil<TAB>: ${COMPREPLY[*]}"'

echo "== the installed zsh completion, on zsh's own path"
zsh -n /usr/share/zsh/vendor-completions/_tavenh
zsh_function=$(zsh -f -c 'autoload -Uz compinit && compinit -u -D && print -r -- ${_comps[tavenh]}')
[[ $zsh_function == _tavenh ]] || { echo "FAIL: zsh completes tavenh with '$zsh_function'"; exit 1; }
echo "zsh completes tavenh with $zsh_function"

echo "== a C program through the installed CMake package"
cmake -S "$root/tests/consumer" -B cmake-consumer -G Ninja >configure.log || { cat configure.log; exit 1; }
grep -q '/usr/lib/.*/cmake/tavenh' cmake-consumer/CMakeCache.txt ||
    { echo "FAIL: the consumer did not find the installed CMake package"; exit 1; }
cmake --build cmake-consumer >/dev/null
./cmake-consumer/consumer

echo "== a C program through the installed pkg-config files"
echo "tavenh32 $(pkg-config --modversion tavenh32): $(pkg-config --cflags --libs tavenh32)"
# shellcheck disable=SC2046 # pkg-config's words are meant to be split
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o pc-consumer "$root/tests/consumer/consumer.c" \
    $(pkg-config --cflags --libs tavenh32)
./pc-consumer

echo "== the installed Python package, with Debian's python3"
/usr/bin/python3 -c '
import numpy, tavenh
assert tavenh.__file__.startswith("/usr/lib/python3/dist-packages/"), tavenh.__file__
pixels = numpy.array([[0, 100, 255]], dtype=numpy.uint8)
inverted = tavenh.invert(pixels)
assert inverted.tolist() == [[255, 155, 0]], inverted.tolist()
print("tavenh from", tavenh.__file__, "inverts", pixels.tolist()[0], "to", inverted.tolist()[0])'

echo "Package check: passed"
