#!/usr/bin/env python3
"""Puts the figures of the DLL benchmark client side by side.

    report.py LINUX.txt WINDOWS.txt

Each file holds dll_bench's lines: "path<TAB>instruction set" and
"row<TAB>operation<TAB>pixel type<TAB>milliseconds". The last column is the DLL's time over the
Linux library's (1.00: as fast; above 1: the DLL is slower)."""
import sys


def read(path):
    rows, order, target = {}, [], "?"
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\r\n").split("\t")
            if fields[0] == "path" and len(fields) > 1:
                target = fields[1]
            elif fields[0] == "row" and len(fields) == 4:
                key = (fields[1], fields[2])
                rows[key] = float(fields[3])
                order.append(key)
    return target, rows, order


def main(linux_path, windows_path):
    linux_target, linux, order = read(linux_path)
    windows_target, windows, _ = read(windows_path)
    print(f"Linux library: {linux_target}; DLL: {windows_target}")
    print()
    print("| operation | pixel type | Linux ms | DLL ms | DLL / Linux |")
    print("|---|---|---:|---:|---:|")
    for key in order:
        ours, dll = linux[key], windows.get(key)
        ratio = f"{dll / ours:.2f}" if dll is not None and ours > 0 else "—"
        dll_text = f"{dll:.2f}" if dll is not None else "—"
        print(f"| {key[0]} | {key[1]} | {ours:.2f} | {dll_text} | {ratio} |")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
