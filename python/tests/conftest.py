"""Every test leaves the image library as it found it: no image, working image or allocator
block outlives the calls that made it, whatever ended them."""

import gc

import pytest

from tavenh import _tavenh


@pytest.fixture(autouse=True)
def nothing_left_behind():
    before = _tavenh.live_counts()
    yield
    if _tavenh.live_counts() != before:
        gc.collect()  # an exception's traceback may still hold the last call's frame
    assert _tavenh.live_counts() == before
