#!/usr/bin/env python3
"""header_exports.py - the functions a public header declares with TAV_API(type) Name(...)

Usage: header_exports.py HEADER...   prints one name a line, sorted.
Imported by check-dll-exports.py; check-linux-exports.sh runs it.
"""
import re
import sys

_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
_DIRECTIVE = re.compile(r"^[ \t]*#.*?(?<!\\)$", re.M | re.S)
_DECLARATION = re.compile(r"\bTAV_API\s*\([^()]*\)\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(")


def declared_functions(path):
    """Names of the TAV_API functions declared in one header, in order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = _COMMENT.sub(" ", text)
    text = _DIRECTIVE.sub(" ", text)  # the macro's own #define is not a declaration
    return _DECLARATION.findall(text)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    names = set()
    for path in argv[1:]:
        found = declared_functions(path)
        if not found:
            print(f"{path}: no TAV_API declarations", file=sys.stderr)
            return 1
        names.update(found)
    for name in sorted(names):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
