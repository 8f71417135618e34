"""The Dask benchmark keeps running: a tiny run on local threads, every result compared with the
single call."""

import importlib.util
from pathlib import Path

import pytest

pytest.importorskip("dask.array")

BENCH = Path(__file__).resolve().parents[2] / "bench" / "bench_dask.py"


def test_a_tiny_run(capsys):
    spec = importlib.util.spec_from_file_location("bench_dask", BENCH)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    options = ["--grey", "96", "--colour", "64", "--chunk", "40", "--workers", "1", "2", "--repeat", "1"]
    assert bench.main([*options, "--scheduler", "threads", "--check"]) == 0
    table = capsys.readouterr().out
    assert "| despeckle 7 | colour |" in table
