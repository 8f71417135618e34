"""The end-to-end benchmark keeps running: a tiny run of every configuration of the tool and of
the peers that are installed, each file written, invert and median compared with their
definition; without the peers, the tool's columns alone."""

import json
import os
from pathlib import Path

import pytest

pytest.importorskip("numpy")
pytest.importorskip("PIL.Image")

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def bench(bench_script):
    return bench_script("bench_tool")


@pytest.fixture
def tool():
    tool = os.environ.get("TAVENH_TOOL") or ROOT / "build" / "tools" / "tavenh" / "tavenh"
    if not Path(tool).is_file():
        pytest.skip("the command-line tool is not built (TAVENH_TOOL names it)")
    return tool


def run(bench, tool, tmp_path, *options):
    results = tmp_path / "bench_tool.json"
    # A non-zero answer: a run failed, or an output differs from the operation's definition.
    status = bench.main(["--tiny", "--tool", str(tool), "--json", str(results), "--workdir", str(tmp_path / "w"),
                         *options])
    assert status == 0
    assert not any(Path(tmp_path / "w").glob("out-*")), "an output file was left behind"
    return json.loads(results.read_text())


def test_a_tiny_run(bench, tool, tmp_path, capsys):
    document = run(bench, tool, tmp_path)
    ran = {(r["kind"], r["format"], r["operation"]) for r in document["results"] if r["key"].startswith("tavenh")}
    assert ran == {(k, f, o) for k in bench.KINDS for f in bench.FORMATS for o in bench.OPERATIONS}
    assert {r["key"] for r in document["results"] if r["key"].startswith("tavenh")} == {
        c for c in bench.CONFIGS if c.startswith("tavenh")}
    assert "| 120x120 colour | png | chain |" in capsys.readouterr().out


def test_peers_not_installed_leave_the_tool_alone(bench, tool, tmp_path, monkeypatch, capsys):
    found = bench.shutil.which
    peers = {"vips", "convert", "convert-im6.q16"}
    monkeypatch.setattr(bench.shutil, "which", lambda name, *a, **k: None if name in peers else found(name, *a, **k))
    document = run(bench, tool, tmp_path, "--operations", "invert")
    assert {r["key"] for r in document["results"]} == {c for c in bench.CONFIGS if c.startswith("tavenh")}
    assert "vips is not installed" in capsys.readouterr().err
