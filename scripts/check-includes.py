#!/usr/bin/env python3
"""check-includes.py - every #include "..." of the project's C and C++ files names a bare file

Usage: check-includes.py [ROOT]      (default: the repository this script is in)

A module, a sibling library or the tool sees another part's headers only when the build puts
that part's folder on its include path (a module's own folder is private to it). A quoted
include with a path in it ("../filter/kernel_catalogue.h") would reach past that, so none is
allowed. Exits 1 naming each one found.
"""
import os
import re
import sys

_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"', re.M)
_FOLDERS = ["bench", "examples", "fuzz", "include", "internal", "python", "siblings", "src", "tests", "tools"]


def sources(root):
    for folder in _FOLDERS:
        for directory, subdirs, files in os.walk(os.path.join(root, folder)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith((".c", ".cpp", ".h")):
                    yield os.path.relpath(os.path.join(directory, name), root)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = list(sources(root))
    problems = []
    for name in files:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = f.read()
        for m in _INCLUDE.finditer(text):
            if "/" in m.group(1) or "\\" in m.group(1):
                line = text.count("\n", 0, m.start()) + 1
                problems.append(f"{name}:{line}: #include \"{m.group(1)}\" names a path")
    for problem in problems:
        print(f"FAIL: {problem}")
    print(f"Include check: {len(files)} files, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
