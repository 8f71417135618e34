"""Test images of every kind, from a seeded generator."""

import numpy as np

from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24

KINDS = (BILEVEL, GRAY8, PAL8, RGB24, GRAY12, FLOAT, GRAY16)


def make(kind, height=23, width=37, seed=1):
    rng = np.random.default_rng(seed)
    shape = (height, width)
    if kind == BILEVEL:
        return rng.random(shape) < 0.5
    if kind == GRAY8:
        return rng.integers(0, 256, shape, dtype=np.uint8)
    if kind == RGB24:
        return rng.integers(0, 256, shape + (3,), dtype=np.uint8)
    if kind == GRAY12:
        return rng.integers(0, 4096, shape, dtype=np.uint16)
    if kind == GRAY16:
        return rng.integers(0, 65536, shape, dtype=np.uint16)
    if kind == FLOAT:
        return rng.uniform(-20.0, 300.0, shape).astype(np.float32)
    return rng.integers(0, 256, shape, dtype=np.uint8), rng.integers(0, 256, (256, 3), dtype=np.uint8)


def copy(img):
    return tuple(part.copy() for part in img) if isinstance(img, tuple) else img.copy()


def assert_same(actual, expected, close=False):
    if isinstance(expected, tuple):
        assert isinstance(actual, tuple) and len(actual) == len(expected)
        for a, e in zip(actual, expected):
            assert_same(a, e, close)
        return
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    if close:
        np.testing.assert_allclose(actual, expected, rtol=1e-6, atol=1e-4)
    else:
        np.testing.assert_array_equal(actual, expected)
