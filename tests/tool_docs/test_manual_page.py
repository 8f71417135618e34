"""tavenh(1) documents every command and every option the tool's help lists."""

import re

import pytest

from tool_help import SOURCE_DIR, commands, help_text, options

PAGE = (SOURCE_DIR / "man" / "tavenh.1.scd").read_text()


def every_command():
    return ["", *commands()]  # "" is tavenh itself


def test_the_help_lists_the_commands():
    # Guards the parsing below: an empty list would make every other test pass.
    assert {"invert", "merge", "chain", "info"} <= set(commands())


@pytest.mark.parametrize("command", commands())
def test_each_command_has_an_entry(command):
    # An entry starts a line with the command's name in bold, alone or among others ("*sharpen*, *blur*").
    entry = rf"^(\*[a-z]+\*, )*\*{re.escape(command)}\*"
    assert re.search(entry, PAGE, re.MULTILINE), f"no entry for {command}"


@pytest.mark.parametrize("command", every_command())
def test_each_option_is_documented(command):
    words = [command] if command else []
    missing = [option for option in options(*words) if f"*{option}*" not in PAGE]
    assert not missing, f"tavenh {command} --help lists options tavenh(1) does not name: {missing}"


def test_the_exit_statuses_are_documented():
    lines = help_text().splitlines()
    start = lines.index("Exit status:")
    statuses = [line.split()[0] for line in lines[start + 1 :] if re.match(r"  \d+ ", line)]
    assert statuses, "the help lists no exit status"
    for status in statuses:
        assert f"*{status}*" in PAGE, f"exit status {status} is not in tavenh(1)"
