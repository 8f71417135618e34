#!/usr/bin/env bash
# install-deps.sh - installs the Debian packages of the named groups that are not installed yet
#   scripts/install-deps.sh [GROUP...]      (default: build test)
# Runs apt-get update only when something is missing. Needs root (or sudo) only then. A package
# named NAME:i386 first enables the i386 architecture (dpkg --add-architecture). A group may also
# need a Debian source package (table `sources` below), which is unpacked under /usr/src.
set -euo pipefail

# One line a group.
declare -A groups=(
    [build]="cmake ninja-build g++ pkg-config make libhwy-dev"
    [test]="googletest libgtest-dev libgmock-dev"
    [check]="python3 binutils"
    [format]="clang-format git"
    [windows]="g++-mingw-w64-i686-posix binutils-mingw-w64-i686 python3 libhwy-dev dpkg-dev"
    [windows64]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3 libhwy-dev dpkg-dev"
    [wine]="wine wine32:i386"
    [wine64]="wine wine64"
    [bench]="libbenchmark-dev libopencv-dev python3 python3-opencv python3-numpy python3-pil libvips-tools imagemagick libspng-dev libdeflate-dev"
    [imaging]="libtiff-dev libpng-dev libjpeg-dev libcli11-dev libwebp-dev libgif-dev zlib1g-dev"
    [python]="python3-dev python3-pybind11 python3-numpy python3-pytest python3-pil python3-venv python3-setuptools python3-wheel python3-dask python3-distributed python3-zarr"
    [fuzz]="clang libclang-rt-14-dev"
    [docs]="scdoc"
    [package]="debhelper dh-python dpkg-dev fakeroot lintian scdoc man-db bash-completion zsh"
)

# Debian source packages a group needs, as SOURCE=BINARY: the sources of the version that the
# binary package BINARY was built from, unpacked into /usr/src/SOURCE, as Debian's googletest
# package keeps its sources in /usr/src/googletest. The Windows builds compile Highway's run-time
# dispatch (its processor detection) for their target from the sources of libhwy-dev's headers.
# They come with apt-get source; where the machine's apt has no deb-src entries, they are made
# from its Debian deb entries (in /etc/apt/sources.list.d/tav-deb-src.*).
declare -A sources=(
    [windows]="highway=libhwy-dev"
    [windows64]="highway=libhwy-dev"
)

if (($# == 0)); then
    set -- build test
fi

missing=()
for group in "$@"; do
    if [[ -z ${groups[$group]+set} ]]; then
        echo "install-deps: unknown group '$group' (known: ${!groups[*]})" >&2
        exit 2
    fi
    for package in ${groups[$group]}; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
        fi
    done
done

# Root, or sudo, only once something is to be installed or unpacked.
sudo=()
need_root() {
    if ((EUID != 0)) && ((${#sudo[@]} == 0)); then
        if ! command -v sudo >/dev/null; then
            echo "install-deps: need root to install: $*" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
}
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]} > 0)); then
    need_root "${missing[*]}"
    echo "install-deps: installing ${missing[*]}"
    if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# deb-src entries beside the Debian deb entries, when apt has none.
ensure_deb_src() {
    if grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    local made=0 file
    if [[ -f /etc/apt/sources.list ]] && grep -qE '^deb .*debian' /etc/apt/sources.list; then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list |
            "${sudo[@]}" tee /etc/apt/sources.list.d/tav-deb-src.list >/dev/null
        made=1
    fi
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file && $file != */tav-deb-src.sources ]] && grep -q '^URIs:.*debian' "$file" || continue
        sed 's/^Types: deb$/Types: deb-src/' "$file"
        echo
        made=1
    done | "${sudo[@]}" tee /etc/apt/sources.list.d/tav-deb-src.sources >/dev/null
    [[ -s /etc/apt/sources.list.d/tav-deb-src.sources ]] || "${sudo[@]}" rm -f /etc/apt/sources.list.d/tav-deb-src.sources
    "${sudo[@]}" apt-get update -qq
}

# Unpacks the sources of SOURCE that BINARY (installed) was built from into /usr/src/SOURCE,
# unless they are there already; the version is kept in /usr/src/SOURCE/.debian-version.
fetch_source() {
    local name=$1 binary=$2 version target=/usr/src/$1
    version=$(dpkg-query -W -f='${source:Version}' "$binary")
    if [[ -f $target/.debian-version && $(<"$target/.debian-version") == "$version" ]]; then
        return
    fi
    need_root "the sources of $name"
    ensure_deb_src
    echo "install-deps: unpacking the sources of $name $version into $target"
    local work
    work=$(mktemp -d)
    chmod 755 "$work"
    (cd "$work" && "${sudo[@]}" apt-get source -qq -o APT::Sandbox::User=root "$name=$version" >/dev/null)
    local unpacked=("$work/$name-"*/)
    "${sudo[@]}" rm -rf "$target"
    "${sudo[@]}" mv "${unpacked[0]}" "$target"
    echo "$version" | "${sudo[@]}" tee "$target/.debian-version" >/dev/null
    "${sudo[@]}" rm -rf "$work"
}

for group in "$@"; do
    for entry in ${sources[$group]:-}; do
        fetch_source "${entry%%=*}" "${entry#*=}"
    done
done
