"""The Dask benchmark keeps running: a tiny run on local threads, every result compared with the
single call."""

import pytest

pytest.importorskip("dask.array")



def test_a_tiny_run(capsys, bench_script):
    bench = bench_script("bench_dask")
    options = ["--grey", "96", "--colour", "64", "--chunk", "40", "--workers", "1", "2", "--repeat", "1"]
    assert bench.main([*options, "--scheduler", "threads", "--check"]) == 0
    table = capsys.readouterr().out
    assert "| despeckle 7 | colour |" in table
