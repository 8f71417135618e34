"""The end-to-end benchmark keeps running: a tiny run of every configuration of the tool and of
the peers that are installed, each file written, invert and median compared with their
definition."""

import importlib.util
import json
import os
from pathlib import Path

import pytest

pytest.importorskip("numpy")
pytest.importorskip("PIL.Image")

ROOT = Path(__file__).resolve().parents[2]
BENCH = ROOT / "bench" / "bench_tool.py"


def test_a_tiny_run(tmp_path, capsys):
    tool = os.environ.get("TAVENH_TOOL") or ROOT / "build" / "tools" / "tavenh" / "tavenh"
    if not Path(tool).is_file():
        pytest.skip("the command-line tool is not built (TAVENH_TOOL names it)")
    spec = importlib.util.spec_from_file_location("bench_tool", BENCH)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    results = tmp_path / "bench_tool.json"
    # A non-zero answer: a run failed, or an output differs from the operation's definition.
    assert bench.main(["--tiny", "--tool", str(tool), "--json", str(results), "--workdir", str(tmp_path / "w")]) == 0
    document = json.loads(results.read_text())
    ran = {(r["kind"], r["format"], r["operation"]) for r in document["results"] if r["config"].startswith("tavenh")}
    assert ran == {(k, f, o) for k in bench.KINDS for f in bench.FORMATS for o in bench.OPERATIONS}
    assert "| 120x120 colour | png | chain |" in capsys.readouterr().out
    assert not any(Path(tmp_path / "w").glob("out-*")), "an output file was left behind"
