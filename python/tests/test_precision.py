"""12-bit, 16-bit and float arrays at their full width, legacy_precision=True giving exactly the
library's 8-bit calls, and float64 arrays taken where float32 rounds nothing, refused otherwise."""

import math

import numpy as np
import pytest

import reference as ref
import tavenh
import tavenh.dask as td
from images import assert_same, make
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24
from tavenh import _tavenh

KIND_TYPES = {GRAY12: 4, FLOAT: 5, GRAY16: 6}


def _grey12(kind):
    return {"gray12": True} if kind == GRAY12 else {}


# --- despeckle's largest threshold -----------------------------------------------------------------


# math.inf replaces nothing on any kind, at full width; the 8-bit form, which writes the rows it
# filters back from 8-bit levels, brings back only bilevel, 8-bit grey and colour whole.
LARGEST = [(kind, False) for kind in (BILEVEL, GRAY8, RGB24, GRAY12, GRAY16, FLOAT)] + [
    (kind, True) for kind in (BILEVEL, GRAY8, RGB24)
]


@pytest.mark.parametrize("kind, legacy", LARGEST, ids=[f"{k}{'-legacy' if l else ''}" for k, l in LARGEST])
@pytest.mark.parametrize("window", [3, 5, 7])
def test_despeckle_at_the_largest_threshold_changes_nothing(kind, legacy, window):
    img = make(kind, seed=7)
    result = tavenh.despeckle(img, window, math.inf, legacy_precision=legacy, **_grey12(kind))
    assert_same(result, img)
    if kind in (GRAY12, GRAY16):
        assert_same(tavenh.despeckle(img, window, 65535, **_grey12(kind)), img)


# --- float images in [0, 1] -------------------------------------------------------------------------


def _unit_image():
    img = np.random.default_rng(3).random((23, 37)).astype(np.float32)
    img[0, 0], img[0, 1] = 0.0, 1.0
    return img


@pytest.mark.parametrize(
    "call, definition",
    [
        (lambda i: tavenh.invert(i), lambda i: (1.0 - i.astype(np.float64)).astype(np.float32)),
        (lambda i: tavenh.posterize(i, 1), lambda i: np.where(i < 0.5, 0.0, 1.0).astype(np.float32)),
        (lambda i: tavenh.posterize(i, 3), lambda i: ref.posterize_full(i, FLOAT, 3)),
        (lambda i: tavenh.pixelize(i, (4, 3)), lambda i: ref.pixelize_full_float(i, 4, 3)),
        (lambda i: tavenh.filter(i, "sobel"), lambda i: ref.neighbourhood(i, FLOAT, "sobel", full_width=True)),
        (lambda i: tavenh.filter(i, "lines"), lambda i: ref.neighbourhood(i, FLOAT, "lines", full_width=True)),
        (lambda i: tavenh.despeckle(i, 5, 0.3), lambda i: ref.despeckle_full(i, 5, 0.3)),
        (lambda i: tavenh.despeckle(i), lambda i: ref.despeckle_full(i, 3, 1 / 8)),
    ],
    ids=["invert", "posterize-1", "posterize-3", "pixelize", "sobel", "lines", "despeckle", "despeckle-default"],
)
def test_float_in_zero_to_one_stays_there_where_the_definitions_put_it(call, definition):
    img = _unit_image()
    result = call(img)
    assert result.min() >= 0 and result.max() <= 1
    assert_same(result, definition(img))


# --- legacy_precision: the library's 8-bit calls ----------------------------------------------------


def _direct(img, kind, call):
    """The array after `call(image)` on a library image over a copy of it: the 8-bit call itself."""
    pixels = np.ascontiguousarray(img).copy()
    image = _tavenh.Image(pixels, KIND_TYPES[kind], pixels.shape[1])
    assert call(image) == 0
    return pixels


LEGACY = [
    ("invert", lambda i, k: tavenh.invert(i, legacy_precision=True, **k), lambda im: _tavenh.invert(im, 1, 1, 1, None)),
    (
        "posterize",
        lambda i, k: tavenh.posterize(i, 3, legacy_precision=True, **k),
        lambda im: _tavenh.posterize(im, 1, 1, 1, 3, None),
    ),
    (
        "despeckle",
        lambda i, k: tavenh.despeckle(i, 5, 20, legacy_precision=True, **k),
        lambda im: _tavenh.despeckle(im, 5, 20, None),
    ),
    (
        "despeckle-default",
        lambda i, k: tavenh.despeckle(i, legacy_precision=True, **k),
        lambda im: _tavenh.despeckle(im, 3, 32, None),
    ),
    (
        "pixelize",
        lambda i, k: tavenh.pixelize(i, (3, 4), legacy_precision=True, **k),
        lambda im: _tavenh.pixelize(im, 1, 1, 1, 3, 4, None),
    ),
    ("sobel", lambda i, k: tavenh.filter(i, "sobel", legacy_precision=True, **k), lambda im: _tavenh.filter(im, 7, None)),
    ("direction", lambda i, k: tavenh.filter(i, "direction", legacy_precision=True, **k), lambda im: _tavenh.filter(im, 13, None)),
]


@pytest.mark.parametrize("kind", [GRAY12, GRAY16, FLOAT])
@pytest.mark.parametrize("name, call, ten", LEGACY, ids=[c[0] for c in LEGACY])
def test_legacy_precision_gives_the_eight_bit_calls_result(kind, name, call, ten):
    img = make(kind, seed=11)
    assert_same(call(img, _grey12(kind)), _direct(img, kind, ten))


@pytest.mark.parametrize("kind", [GRAY16, FLOAT])
def test_legacy_precision_in_dask_as_on_the_whole_array(kind):
    img = make(kind, seed=12)
    chunked = td.invert(np.asarray(img), legacy_precision=True)
    assert_same(np.asarray(chunked.rechunk((7, 9)).compute()), tavenh.invert(img, legacy_precision=True))
    import dask.array as da

    result = td.posterize(da.from_array(img, chunks=(7, 9)), 2, legacy_precision=True)
    assert_same(result.compute(), tavenh.posterize(img, 2, legacy_precision=True))


# --- float64 ----------------------------------------------------------------------------------------


def _float64_image():
    """float64 samples that are all float32 values, their inverses over their range too."""
    return np.random.default_rng(5).integers(-512, 512, (17, 23)).astype(np.float64) / 4


def test_float64_despeckle_is_computed_as_float32_and_comes_back_float64():
    img = _float64_image()
    result = tavenh.despeckle(img, 5, 20.5)
    assert result.dtype == np.float64
    assert_same(result, ref.despeckle_full(img, 5, 20.5))
    assert_same(img, _float64_image())


def test_float64_invert_where_every_inverse_is_a_float32_value():
    img = _float64_image()
    low, high = img.min(), img.max()
    assert_same(tavenh.invert(img), (low + high) - img)
    out = np.zeros_like(img)
    assert tavenh.invert(img, out=out, roi=(2, 3, 10, 9)) is out
    assert_same(out, ref.invert_full(img, FLOAT, (2, 3, 10, 9)))
    # The 8-bit form gives whole numbers, which float32 holds.
    assert_same(tavenh.invert(img, legacy_precision=True), ref.invert(img.astype(np.float32), FLOAT).astype(np.float64))


def test_float64_merge_copy_gives_the_sources_samples():
    dest, source = _float64_image(), _float64_image()[::-1].copy()
    result = tavenh.merge(dest, source, "copy", roi=(1, 2, 10, 5))
    expected = dest.copy()
    expected[2:7, 1:11] = source[:5, :10]
    assert result.dtype == np.float64
    assert_same(result, expected)


def test_float64_samples_float32_cannot_hold_are_refused_and_named():
    img = _float64_image()
    img[4, 6] = 0.1
    with pytest.raises(ValueError, match=r"0\.1 at \(4, 6\) is no float32 value"):
        tavenh.despeckle(img, 3, 1.0)
    with pytest.raises(ValueError, match=r"dest's sample 0\.1 at \(4, 6\)"):
        tavenh.merge(img, _float64_image(), "copy")


def test_float64_invert_refused_where_an_inverse_would_be_rounded():
    # 2^-30 is a float32 value, 1 - 2^-30 is not.
    img = np.array([[0.0, 1.0, 2.0**-30]])
    with pytest.raises(ValueError, match=r"at \(0, 2\) is no float32 value"):
        tavenh.invert(img)
    # The 8-bit form's whole numbers are float32 values.
    assert_same(tavenh.invert(img, legacy_precision=True), np.array([[255.0, 254.0, 255.0]]))


@pytest.mark.parametrize(
    "call",
    [
        lambda i: tavenh.posterize(i, 2),
        lambda i: tavenh.pixelize(i, 2),
        lambda i: tavenh.sharpen(i),
        lambda i: tavenh.blur(i),
        lambda i: tavenh.filter(i, "sobel"),
        lambda i: tavenh.equalize(i),
    ],
    ids=["posterize", "pixelize", "sharpen", "blur", "filter", "equalize"],
)
def test_float64_refused_where_new_values_are_computed(call):
    with pytest.raises(tavenh.BadType, match="does not take float64 images"):
        call(_float64_image())


def test_gray12_and_palette_and_the_eight_bit_kinds_keep_the_eight_bit_results():
    for kind in (BILEVEL, GRAY8, RGB24):
        img = make(kind, seed=4)
        assert_same(tavenh.invert(img), tavenh.invert(img, legacy_precision=True))
        assert_same(tavenh.posterize(img, 3), tavenh.posterize(img, 3, legacy_precision=True))
    img = make(PAL8, seed=4)
    assert_same(tavenh.invert(img), tavenh.invert(img, legacy_precision=True))
