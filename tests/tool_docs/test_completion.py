"""The bash completion offers what the tool's help lists (commands, every option of every
command, the values of the options that take a fixed set) and completes files; the zsh
completion names the same options and values."""

import os
import re
import shutil
import subprocess

import pytest

from tool_help import SOURCE_DIR, commands, listed_values, options

BASH_SCRIPT = SOURCE_DIR / "completion" / "tavenh.bash"
ZSH_SCRIPT = SOURCE_DIR / "completion" / "_tavenh"

# Options whose values the tool's help lists, by the command whose help lists them.
VALUE_OPTIONS = [
    ("filter", "--kind"),
    ("equalize", "--mode"),
    ("merge", "--mode"),
    ("despeckle", "--window"),
    ("invert", "--format"),
    ("invert", "--compression"),
]


def complete(line, cwd=None):
    """What bash offers at the end of `line`, as COMP_WORDS and COMP_CWORD give it the words."""
    words = line.split(" ")
    script = (
        f'source "{BASH_SCRIPT}"\n'
        'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
        '_tavenh tavenh "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n'
    )
    result = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", script, "bash", *words],
        capture_output=True, text=True, check=True, cwd=cwd,
    )
    return sorted(word for word in result.stdout.splitlines() if word)


def test_the_script_registers_its_function():
    result = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", f'source "{BASH_SCRIPT}"; complete -p tavenh'],
        capture_output=True, text=True, check=True,
    )
    assert result.stdout.strip() == "complete -F _tavenh tavenh"


def test_the_first_word_is_a_command():
    assert complete("tavenh ") == sorted(commands())


@pytest.mark.parametrize(
    "line, expected",
    [
        ("tavenh fil", ["filter"]),
        ("tavenh p", ["pixelize", "posterize"]),
        ("tavenh --v", ["--version"]),
        ("tavenh filter --kind lines-", ["lines-horz", "lines-vert"]),
        ("tavenh merge --mode n", ["nand", "nor"]),
        ("tavenh equalize --mode s", ["s-curve"]),
        ("tavenh despeckle --window ", ["3", "5", "7"]),
        ("tavenh sharpen --stre", ["--strength"]),
        ("tavenh info --j", ["--json"]),
        # A value of the user's own: nothing to offer, not the options.
        ("tavenh sharpen --strength ", []),
        ("tavenh unknown-command --", []),
    ],
)
def test_prefixes(line, expected):
    assert complete(line) == expected


@pytest.mark.parametrize("command", ["", *commands()])
def test_every_option_of_the_help_is_offered(command):
    line = f"tavenh {command} -" if command else "tavenh -"
    offered = set(complete(line))
    words = [command] if command else []
    missing = [option for option in options(*words) if option not in offered]
    assert not missing, f"'{line}' does not offer {missing}"


@pytest.mark.parametrize("command, option", VALUE_OPTIONS)
def test_the_values_of_the_help_are_offered(command, option):
    values = listed_values(command, option)
    assert len(values) >= 3, f"could not read the values of {option} from tavenh {command} --help"
    assert complete(f"tavenh {command} {option} ") == sorted(values)


def test_files_and_folders(tmp_path):
    (tmp_path / "scan.tif").write_bytes(b"")
    (tmp_path / "photo.png").write_bytes(b"")
    (tmp_path / "out").mkdir()
    assert complete("tavenh invert ", cwd=tmp_path) == ["out", "photo.png", "scan.tif"]
    assert complete("tavenh invert --quiet s", cwd=tmp_path) == ["scan.tif"]
    assert complete("tavenh info p", cwd=tmp_path) == ["photo.png"]
    # The output folder of a batch is a folder.
    assert complete("tavenh invert --output-dir ", cwd=tmp_path) == ["out"]
    # A chain's words are steps or files.
    assert complete("tavenh chain s", cwd=tmp_path) == ["scan.tif", "sharpen"]


def test_zsh_names_every_option_and_value():
    script = ZSH_SCRIPT.read_text()

    def named(word):
        return re.search(rf"(?<![\w-]){re.escape(word)}(?![\w-])", script) is not None

    for command in ["", *commands()]:
        words = [command] if command else []
        missing = [option for option in options(*words) if not named(option)]
        assert not missing, f"_tavenh does not name {missing} of tavenh {command}"
    for command, option in VALUE_OPTIONS:
        missing = [value for value in listed_values(command, option) if not named(value)]
        assert not missing, f"_tavenh does not name {missing} of {option}"


@pytest.mark.skipif(shutil.which("zsh") is None, reason="no zsh (scripts/install-deps.sh package)")
def test_zsh_reads_the_script():
    subprocess.run(["zsh", "-n", str(ZSH_SCRIPT)], check=True, env={**os.environ, "ZDOTDIR": "/nonexistent"})
