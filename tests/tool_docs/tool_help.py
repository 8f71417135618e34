"""What the built tool's --help says: its commands, each command's options, and the values an
option's description lists. The tests hold the manual page and the completion to it."""

import functools
import os
import re
import subprocess
from pathlib import Path

TOOL = os.environ.get("TAVENH_TOOL", "tavenh")
SOURCE_DIR = Path(os.environ.get("TAVENH_SOURCE_DIR", Path(__file__).resolve().parents[2]))


@functools.cache
def help_text(*command):
    result = subprocess.run([TOOL, *command, "--help"], capture_output=True, text=True, check=True)
    return result.stdout


def _section(text, title):
    """The indented lines under a heading such as 'Options:', up to the next blank line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    section = []
    for line in lines[start:]:
        if not line.strip():
            break
        section.append(line)
    return section


def _entries(text, title):
    """(names, description) of each entry of a section: '  -q,--quiet   no progress bar'."""
    entries = []
    for line in _section(text, title):
        match = re.match(r"  (\S+)(.*)$", line)
        if match:
            entries.append((match.group(1).split(","), match.group(2).strip()))
        elif entries:  # a long entry's description continues on the next line
            names, description = entries[-1]
            entries[-1] = (names, f"{description} {line.strip()}")
    return entries


@functools.cache
def commands():
    """The operations and the other commands (chain, info), as the top-level help lists them."""
    text = help_text()
    return [names[0] for title in ("Operations:", "Other commands:") for names, _ in _entries(text, title)]


def options(*command):
    """Every option name (short and long) the help of `tavenh COMMAND` lists."""
    return [name for names, _ in _entries(help_text(*command), "Options:") for name in names]


def option_description(command, option):
    for names, description in _entries(help_text(command), "Options:"):
        if option in names:
            return description
    raise KeyError(f"tavenh {command} --help lists no {option}")


def listed_values(command, option):
    """The fixed set of values an option takes, as its help says it: the type name ('3|5|7') or
    the longest list in its description ('auto, uniform, s-curve, log or exp')."""
    description = option_description(command, option)
    type_name = description.split()[0]
    if "|" in type_name:
        return type_name.split("|")
    word = r"[a-z0-9][a-z0-9-]*"
    lists = re.findall(rf"(?<![\w-]){word}(?:, {word})+(?:,? or {word})?", description)
    longest = max(lists, key=lambda found: found.count(","), default="")
    return re.split(r",? or |, ", longest)
