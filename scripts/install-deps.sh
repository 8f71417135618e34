#!/usr/bin/env bash
# install-deps.sh - installs the Debian packages of the named groups that are not installed yet
#   scripts/install-deps.sh [GROUP...]      (default: build test)
# Runs apt-get update only when something is missing. Needs root (or sudo) only then. A package
# named NAME:i386 first enables the i386 architecture (dpkg --add-architecture).
set -euo pipefail

# One line a group.
declare -A groups=(
    [build]="cmake ninja-build g++ pkg-config make libhwy-dev"
    [test]="googletest libgtest-dev libgmock-dev"
    [check]="python3 binutils"
    [format]="clang-format git"
    [windows]="g++-mingw-w64-i686-posix binutils-mingw-w64-i686 python3"
    [windows64]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3"
    [wine]="wine wine32:i386"
    [wine64]="wine wine64"
    [bench]="libbenchmark-dev libopencv-dev python3 python3-opencv python3-numpy python3-pil libvips-tools imagemagick libspng-dev libdeflate-dev"
    [imaging]="libtiff-dev libpng-dev libjpeg-dev libcli11-dev libwebp-dev libgif-dev zlib1g-dev"
    [python]="python3-dev python3-pybind11 python3-numpy python3-pytest python3-pil python3-venv python3-setuptools python3-wheel python3-dask python3-distributed python3-zarr"
    [fuzz]="clang libclang-rt-14-dev"
    [docs]="scdoc"
    [package]="debhelper dh-python dpkg-dev fakeroot lintian scdoc man-db bash-completion zsh"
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

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: need root to install: ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
