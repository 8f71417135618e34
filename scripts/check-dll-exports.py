#!/usr/bin/env python3
"""check-dll-exports.py - checks the export and import tables of the Windows DLLs

Usage: check-dll-exports.py [--table FILE] [--include DIR] BUILD_DIR

For TAVENH32.dll, TAVIMG32.dll and TAVCNV32.dll, found under BUILD_DIR, against the table of
tests/abi/dll-exports.txt (DLL, name, ordinal) and the public headers include/<dll>.h:
  - every export is a name of the table, at the table's ordinal (no unnamed exports);
  - every function the DLL's header declares with TAV_API is exported at its ordinal;
  - every export is __stdcall: the DLL's symbol table (or its import library's) has _Name@N;
  - the by-name import library lib<DLL>.dll.a gives callers _Name@N and asks the DLL for Name;
  - a DLL of the family imports the others by ordinal only, and only ordinals of the table;
  - no DLL depends on the compiler's runtime DLLs (libgcc, libstdc++, winpthread).
Exits 1 naming every problem found.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from header_exports import declared_functions  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL_PREFIX = "i686-w64-mingw32-"


def tool(name):
    path = shutil.which(TOOL_PREFIX + name)
    if path is None:
        sys.exit(f"check-dll-exports: {TOOL_PREFIX}{name} not found (scripts/install-deps.sh windows)")
    return path


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"check-dll-exports: {' '.join(command)} failed:\n{result.stderr}")
    return result.stdout


def read_table(path):
    """{DLL: {name: ordinal}} from the expected-exports table."""
    table = {}
    problems = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 3 or not fields[2].isdigit():
                problems.append(f"{path}:{number}: expected 'DLL name ordinal', got '{line}'")
                continue
            dll, name, ordinal = fields[0].upper(), fields[1], int(fields[2])
            entries = table.setdefault(dll, {})
            if name in entries:
                problems.append(f"{path}:{number}: {dll} {name} listed twice")
            if ordinal in entries.values():
                problems.append(f"{path}:{number}: {dll} ordinal {ordinal} listed twice")
            entries[name] = ordinal
    return table, problems


def parse_objdump(text):
    """(exports {name: ordinal}, unnamed ordinals, imports {dll: [(ordinal or None, name)]})."""
    base = None
    ordinals = set()
    names = {}
    imports = {}
    section = None
    current_dll = None
    for line in text.splitlines():
        m = re.match(r"Export Address Table -- Ordinal Base (\d+)", line)
        if m:
            base = int(m.group(1))
            section = "eat"
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current_dll = m.group(1)
            imports.setdefault(current_dll, [])
            section = "imports"
            continue
        if not line.strip():
            if section in ("names", "imports"):
                section = None
            continue
        if section == "eat":
            m = re.match(r"\s*\[\s*\d+\]\s+\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+)", line)
            if m and int(m.group(2), 16) != 0:
                ordinals.add(int(m.group(1)))
        elif section == "names":
            m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
            if m:
                names[m.group(2)] = base + int(m.group(1))
        elif section == "imports":
            m = re.match(r"\s*([0-9a-fA-F]+)\s+(\d+)\s+(\S+)", line)
            if m:
                entry = int(m.group(1), 16)
                by_ordinal = entry & 0x80000000 != 0
                imports[current_dll].append(
                    (entry & 0xFFFF if by_ordinal else None, None if by_ordinal else m.group(3))
                )
    unnamed = ordinals - set(names.values())
    return names, unnamed, imports


def stdcall_sizes(nm, path):
    """{name: N} for the _name@N symbols of an object, DLL or archive; None without symbols."""
    result = subprocess.run([nm, path], capture_output=True, text=True)
    if result.returncode != 0 or "no symbols" in result.stderr:
        return None
    sizes = {}
    for m in re.finditer(r"^[0-9a-fA-F]*\s+[TI]\s+(?:__imp_)?_([A-Za-z_][A-Za-z0-9_]*)@(\d+)$",
                         result.stdout, re.M):
        sizes[m.group(1)] = int(m.group(2))
    return sizes


def import_names(objdump, nm, implib):
    """{name: what the import library's member for _name@N asks the DLL for}: the name of its
    hint/name entry (.idata$6), or "ordinal N" for a member that imports by ordinal."""
    function_of = {}  # archive member -> function
    for m in re.finditer(r"^.*?:([^:\s]+\.o):[0-9a-fA-F]*\s+T\s+_([A-Za-z_][A-Za-z0-9_]*)@\d+$",
                         run(nm, "-A", implib), re.M):
        function_of[m.group(1)] = m.group(2)
    contents = {}  # (member, section) -> bytes
    member = section = None
    for line in run(objdump, "-s", "-j", ".idata$5", "-j", ".idata$6", implib).splitlines():
        m = re.match(r"^(\S+\.o):\s+file format", line)
        if m:
            member, section = m.group(1), None
            continue
        m = re.match(r"^Contents of section (\S+):", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^ [0-9a-f]+ (.{1,35})", line)  # offset, then four groups of 4 bytes
        if m and member and section:
            key = (member, section)
            contents[key] = contents.get(key, b"") + bytes.fromhex(m.group(1).replace(" ", ""))
    asked = {}
    for member, function in function_of.items():
        hint_name = contents.get((member, ".idata$6"))
        thunk = int.from_bytes(contents.get((member, ".idata$5"), b"")[:4], "little")
        if hint_name:
            asked[function] = hint_name[2:].split(b"\0", 1)[0].decode()
        elif thunk & 0x80000000:
            asked[function] = f"ordinal {thunk & 0xFFFF}"
    return asked


def find_file(root, filename):
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = [d for d in subdirs if d != "CMakeFiles"]
        if filename in files:
            return os.path.join(directory, filename)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--table", default=os.path.join(ROOT, "tests", "abi", "dll-exports.txt"))
    parser.add_argument("--include", default=os.path.join(ROOT, "include"))
    args = parser.parse_args()
    objdump, nm = tool("objdump"), tool("nm")

    table, problems = read_table(args.table)
    family = {f"{dll}.DLL": dll for dll in table}
    for dll in sorted(table):
        expected = table[dll]
        dll_path = find_file(args.build_dir, f"{dll}.dll")
        if dll_path is None:
            problems.append(f"{dll}.dll: not found under {args.build_dir}")
            continue
        header = os.path.join(args.include, f"{dll.lower()}.h")
        declared = declared_functions(header)
        exports, unnamed, imports = parse_objdump(run(objdump, "-p", dll_path))

        for name, ordinal in sorted(exports.items(), key=lambda e: e[1]):
            if name not in expected:
                problems.append(f"{dll}.dll exports {name} at ordinal {ordinal}; the table has no {name}")
            elif expected[name] != ordinal:
                problems.append(
                    f"{dll}.dll exports {name} at ordinal {ordinal}; the table says {expected[name]}")
        for ordinal in sorted(unnamed):
            problems.append(f"{dll}.dll exports ordinal {ordinal} without a name")
        for name in declared:
            if name not in expected:
                problems.append(f"{name} is declared in {os.path.basename(header)} but has no "
                                f"ordinal in {os.path.basename(args.table)}")
            elif exports.get(name) != expected[name]:
                problems.append(f"{name} is declared in {os.path.basename(header)} but {dll}.dll "
                                f"does not export it at ordinal {expected[name]}")

        implib = find_file(args.build_dir, f"lib{dll}.dll.a")
        implib_sizes = stdcall_sizes(nm, implib) if implib else None
        dll_sizes = stdcall_sizes(nm, dll_path)
        sizes = dll_sizes if dll_sizes is not None else implib_sizes
        if sizes is None:
            problems.append(f"{dll}.dll: no symbol table and no import library lib{dll}.dll.a "
                            "to tell __stdcall exports from others")
            sizes = {}
        for name in sorted(exports):
            if name not in sizes:
                problems.append(f"{dll}.dll exports {name}, which is not __stdcall "
                                f"(no _{name}@N symbol)")
            elif implib_sizes is not None and implib_sizes.get(name) != sizes[name]:
                problems.append(f"lib{dll}.dll.a does not give callers _{name}@{sizes[name]}")
        if implib:
            asked = import_names(objdump, nm, implib)
            for name in sorted(exports):
                if name in asked and asked[name] != name:
                    problems.append(f"lib{dll}.dll.a imports _{name}@N from {dll}.dll as "
                                    f"'{asked[name]}', not by its exported name {name}")

        for imported, entries in sorted(imports.items()):
            if imported.lower().startswith("lib"):
                problems.append(f"{dll}.dll depends on {imported}: the compiler's runtime must be "
                                "linked in statically")
            sibling = family.get(imported.upper())
            if sibling is None or sibling == dll:
                continue
            sibling_ordinals = set(table[sibling].values())
            for ordinal, name in entries:
                if ordinal is None:
                    problems.append(f"{dll}.dll imports {name} from {imported} by name, not by ordinal")
                elif ordinal not in sibling_ordinals:
                    problems.append(f"{dll}.dll imports ordinal {ordinal} from {imported}, "
                                    "which the table does not list")
        by_ordinal = sum(len(v) for k, v in imports.items() if k.upper() in family)
        print(f"{dll}.dll: {len(exports)} exports ({len(declared)} declared in "
              f"{os.path.basename(header)}), {by_ordinal} imports from the family")

    if problems:
        for problem in problems:
            print(f"FAIL: {problem}")
        print(f"DLL export check: {len(problems)} problem(s)")
        return 1
    print("DLL export check: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
