"""Every test leaves the image library as it found it: no image, working image or allocator
block outlives the calls that made it, whatever ended them. The benchmark scripts of bench/ are
importable by name for the tests that give them a tiny run."""

import gc
import importlib
from pathlib import Path

import pytest

from tavenh import _tavenh


@pytest.fixture(autouse=True)
def nothing_left_behind():
    before = _tavenh.live_counts()
    yield
    if _tavenh.live_counts() != before:
        gc.collect()  # an exception's traceback may still hold the last call's frame
    assert _tavenh.live_counts() == before


@pytest.fixture
def bench_script(monkeypatch):
    """The script bench/NAME.py as a module."""
    monkeypatch.syspath_prepend(str(Path(__file__).resolve().parents[2] / "bench"))
    return importlib.import_module
