#!/usr/bin/env python3
"""check-dll-exports.py - checks the export and import tables of the Windows DLLs

Usage: check-dll-exports.py [--table FILE] [--include DIR] BUILD_DIR

For TAVENH32.dll, TAVIMG32.dll and TAVCNV32.dll of BUILD_DIR/bin (or, without that folder, found
under BUILD_DIR), 32-bit or 64-bit, against the table of tests/abi/dll-exports.txt (DLL, name,
ordinal) and the public headers include/<dll>.h:
  - every export is a name of the table, at the table's ordinal (no unnamed exports);
  - every function the DLL's header declares with TAV_API is exported at its ordinal;
  - 32-bit: every export is __stdcall: the DLL's symbol table (or its import library's) has
    _Name@N, and the by-name import library lib<DLL>.dll.a gives callers _Name@N;
    64-bit, where calls have no decoration: the DLL's symbol table has Name itself, and the
    import library gives callers Name;
  - the by-name import library asks the DLL for Name;
  - a DLL of the family imports the others by ordinal only, and only ordinals of the table;
  - a DLL imports nothing but KERNEL32.dll, msvcrt.dll and the family: in particular not the
    compiler's runtime DLLs (libgcc, libstdc++, winpthread);
  - the three DLLs are of one machine.
The independent image library of the comparison tests, BUILD_DIR/independent-image/TAVIMG32.dll
when it is there, is checked as a stand-in for ours: every name of the table it exports is at the
table's ordinal, it exports every ordinal TAVENH32.dll imports from TAVIMG32.dll, and it imports
only what the family's DLLs may.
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
SYSTEM_DLLS = {"KERNEL32.DLL", "MSVCRT.DLL"}
STAND_IN_FOLDER = "independent-image"


class Machine:
    """What differs between the 32-bit and the 64-bit DLLs."""

    def __init__(self, name, prefix, group, decorated, thunk_bytes):
        self.name = name
        self.prefix = prefix
        self.group = group  # of scripts/install-deps.sh
        self.decorated = decorated  # __stdcall names carry _ and @N
        self.thunk_bytes = thunk_bytes  # an import table entry; its top bit says "by ordinal"

    def tool(self, name):
        path = shutil.which(self.prefix + name)
        if path is None:
            sys.exit(f"check-dll-exports: {self.prefix}{name} not found "
                     f"(scripts/install-deps.sh {self.group})")
        return path

    def ordinal_flag(self):
        return 1 << (8 * self.thunk_bytes - 1)


MACHINES = {
    0x014C: Machine("32-bit x86", "i686-w64-mingw32-", "windows", True, 4),
    0x8664: Machine("64-bit x86-64", "x86_64-w64-mingw32-", "windows64", False, 8),
}


def machine_of(path):
    """The Machine of a PE file, from its COFF header, or None."""
    with open(path, "rb") as f:
        header = f.read(4096)
    if header[:2] != b"MZ" or len(header) < 0x40:
        return None
    pe = int.from_bytes(header[0x3C:0x40], "little")
    if header[pe:pe + 4] != b"PE\0\0":
        return None
    return MACHINES.get(int.from_bytes(header[pe + 4:pe + 6], "little"))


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


def parse_objdump(text, machine):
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
            # entry, hint or ordinal (hexadecimal in 64-bit files), name
            m = re.match(r"\s*([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+(\S+)", line)
            if m:
                entry = int(m.group(1), 16)
                by_ordinal = entry & machine.ordinal_flag() != 0
                imports[current_dll].append(
                    (entry & 0xFFFF if by_ordinal else None, None if by_ordinal else m.group(3))
                )
    unnamed = ordinals - set(names.values())
    return names, unnamed, imports


def callable_symbols(nm, path, machine):
    """{name: how callers reach it} from the symbol table of an object, DLL or archive: for
    32-bit files the argument size N of each _name@N, for 64-bit files "plain" for each name
    without decoration. None without symbols."""
    result = subprocess.run([nm, path], capture_output=True, text=True)
    if result.returncode != 0 or "no symbols" in result.stderr:
        return None
    pattern = (r"^[0-9a-fA-F]*\s+[TI]\s+(?:__imp_)?_([A-Za-z_][A-Za-z0-9_]*)@(\d+)$" if machine.decorated
               else r"^[0-9a-fA-F]*\s+[TI]\s+(?:__imp_)?([A-Za-z_][A-Za-z0-9_]*)()$")
    found = {}
    for m in re.finditer(pattern, result.stdout, re.M):
        found[m.group(1)] = int(m.group(2)) if machine.decorated else "plain"
    return found


def import_names(objdump, nm, implib, machine):
    """{name: what the import library's member for the function asks the DLL for}: the name of
    its hint/name entry (.idata$6), or "ordinal N" for a member that imports by ordinal."""
    function_of = {}  # archive member -> function
    symbol = r"_([A-Za-z_][A-Za-z0-9_]*)@\d+" if machine.decorated else r"([A-Za-z_][A-Za-z0-9_]*)"
    for m in re.finditer(r"^.*?:([^:\s]+\.o):[0-9a-fA-F]*\s+T\s+" + symbol + "$",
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
        thunk = int.from_bytes(contents.get((member, ".idata$5"), b"")[:machine.thunk_bytes], "little")
        if hint_name:
            asked[function] = hint_name[2:].split(b"\0", 1)[0].decode()
        elif thunk & machine.ordinal_flag():
            asked[function] = f"ordinal {thunk & 0xFFFF}"
    return asked


def find_file(root, filename):
    """A file of the build, not of the stand-in's folder; the DLLs from bin/ where it exists."""
    if filename.lower().endswith(".dll") and os.path.isfile(os.path.join(root, "bin", filename)):
        return os.path.join(root, "bin", filename)
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d not in ("CMakeFiles", STAND_IN_FOLDER))
        if filename in files:
            return os.path.join(directory, filename)
    return None


def check_imports(dll, imports, family, table, problems):
    """The DLLs a DLL imports from, and the ordinals it takes from the family."""
    for imported, entries in sorted(imports.items()):
        sibling = family.get(imported.upper())
        if sibling is None:
            if imported.lower().startswith("lib"):
                problems.append(f"{dll}.dll depends on {imported}: the compiler's runtime must be "
                                "linked in statically")
            elif imported.upper() not in SYSTEM_DLLS:
                problems.append(f"{dll}.dll depends on {imported}: only "
                                f"{', '.join(sorted(SYSTEM_DLLS))} and the family's DLLs may be imported")
            continue
        if sibling == dll:
            continue
        sibling_ordinals = set(table[sibling].values())
        for ordinal, name in entries:
            if ordinal is None:
                problems.append(f"{dll}.dll imports {name} from {imported} by name, not by ordinal")
            elif ordinal not in sibling_ordinals:
                problems.append(f"{dll}.dll imports ordinal {ordinal} from {imported}, "
                                "which the table does not list")


def check_stand_in(path, machine, table, family, needed, problems):
    """The independent image library in the place of TAVIMG32.dll."""
    what = os.path.relpath(path)
    if machine_of(path) is not machine:
        problems.append(f"{what} is not a {machine.name} DLL")
        return
    exports, unnamed, imports = parse_objdump(run(machine.tool("objdump"), "-p", path), machine)
    expected = table["TAVIMG32"]
    for name, ordinal in sorted(exports.items(), key=lambda e: e[1]):
        if name in expected and expected[name] != ordinal:
            problems.append(f"{what} exports {name} at ordinal {ordinal}; the table says {expected[name]}")
        elif name not in expected and ordinal in expected.values():
            problems.append(f"{what} exports {name} at ordinal {ordinal}, which the table gives another name")
    given = set(exports.values()) | unnamed
    for ordinal in sorted(needed - given):
        problems.append(f"{what} does not export ordinal {ordinal}, which TAVENH32.dll imports")
    check_imports("TAVIMG32", imports, family, table, problems)
    print(f"{what}: {len(exports)} exports, every ordinal TAVENH32.dll imports from TAVIMG32.dll among them"
          if needed <= given else f"{what}: {len(exports)} exports")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--table", default=os.path.join(ROOT, "tests", "abi", "dll-exports.txt"))
    parser.add_argument("--include", default=os.path.join(ROOT, "include"))
    args = parser.parse_args()

    table, problems = read_table(args.table)
    family = {f"{dll}.DLL": dll for dll in table}
    machines = set()
    needed_from_image_library = set()
    for dll in sorted(table):
        expected = table[dll]
        dll_path = find_file(args.build_dir, f"{dll}.dll")
        if dll_path is None:
            problems.append(f"{dll}.dll: not found under {args.build_dir}")
            continue
        machine = machine_of(dll_path)
        if machine is None:
            problems.append(f"{dll}.dll: not a DLL of a machine this check knows")
            continue
        machines.add(machine)
        objdump, nm = machine.tool("objdump"), machine.tool("nm")
        header = os.path.join(args.include, f"{dll.lower()}.h")
        declared = declared_functions(header)
        exports, unnamed, imports = parse_objdump(run(objdump, "-p", dll_path), machine)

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
        implib_symbols = callable_symbols(nm, implib, machine) if implib else None
        dll_symbols = callable_symbols(nm, dll_path, machine)
        symbols = dll_symbols if dll_symbols is not None else implib_symbols
        if symbols is None:
            problems.append(f"{dll}.dll: no symbol table and no import library lib{dll}.dll.a "
                            "to tell how its exports are called")
            symbols = {}
        for name in sorted(exports):
            if name not in symbols:
                problems.append(f"{dll}.dll exports {name}, which is not __stdcall (no _{name}@N symbol)"
                                if machine.decorated else
                                f"{dll}.dll exports {name}, which is no function {name} of its own "
                                "(a decorated or renamed symbol)")
            elif implib_symbols is not None and implib_symbols.get(name) != symbols[name]:
                problems.append(f"lib{dll}.dll.a does not give callers _{name}@{symbols[name]}"
                                if machine.decorated else f"lib{dll}.dll.a does not give callers {name}")
        if implib:
            asked = import_names(objdump, nm, implib, machine)
            for name in sorted(exports):
                if name in asked and asked[name] != name:
                    problems.append(f"lib{dll}.dll.a imports {name} from {dll}.dll as "
                                    f"'{asked[name]}', not by its exported name {name}")

        check_imports(dll, imports, family, table, problems)
        if dll == "TAVENH32":
            needed_from_image_library = {o for o, _ in imports.get("TAVIMG32.dll", []) if o is not None}
        by_ordinal = sum(len(v) for k, v in imports.items() if k.upper() in family)
        system = ", ".join(sorted(k for k in imports if k.upper() not in family))
        print(f"{dll}.dll ({machine.name}): {len(exports)} exports ({len(declared)} declared in "
              f"{os.path.basename(header)}), {by_ordinal} imports from the family, imports from {system}")

    if len(machines) > 1:
        problems.append("the DLLs are not all of one machine: " + ", ".join(sorted(m.name for m in machines)))
    stand_in = os.path.join(args.build_dir, STAND_IN_FOLDER, "TAVIMG32.dll")
    if len(machines) == 1 and os.path.isfile(stand_in):
        check_stand_in(stand_in, next(iter(machines)), table, family, needed_from_image_library, problems)

    if problems:
        for problem in problems:
            print(f"FAIL: {problem}")
        print(f"DLL export check: {len(problems)} problem(s)")
        return 1
    print("DLL export check: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
