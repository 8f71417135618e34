#!/usr/bin/env bash
# check-format.sh - every tracked C and C++ file is as clang-format (with the repository's
# .clang-format) would write it
#   scripts/check-format.sh          check; lists what differs
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" format
cd "$root"

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
echo "$(clang-format --version): ${#files[@]} files"
if ((${#files[@]} == 0)); then
    exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "Format check: the files above differ from clang-format's layout (clang-format -i FILE)"
    exit 1
fi
echo "Format check: passed"
