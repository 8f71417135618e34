"""Arrays in and out: the kinds taken and refused, parameters, library statuses as exceptions, and
out= working on the caller's memory."""

import numpy as np
import pytest

import reference as ref
import tavenh
from images import assert_same, copy, make
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24

GREY = np.arange(48, dtype=np.uint8).reshape(6, 8)
PALETTE = np.zeros((256, 3), np.uint8)


@pytest.mark.parametrize(
    "img",
    [
        np.zeros((4, 5), np.int32),
        np.zeros((4, 5), np.float16),
        np.zeros((4, 5, 5), np.uint8),
        np.zeros(5, np.uint8),
        np.zeros((4, 5, 3), np.bool_),
        np.zeros((2, 4, 5, 6), np.uint16),
        np.zeros((2, 4, 5), np.float32),
        [[1, 2], [3, 4]],
    ],
    ids=lambda a: f"{np.asarray(a).dtype}{np.asarray(a).shape}",
)
def test_unsupported_arrays_name_dtype_and_shape(img):
    a = np.asarray(img)
    with pytest.raises(TypeError) as caught:
        tavenh.invert(img)
    assert f"{a.dtype} array of shape {a.shape}" in str(caught.value)


@pytest.mark.parametrize(
    "img, message",
    [
        ((GREY, np.zeros((257, 3), np.uint8)), r"palette must be a uint8 array of 1 to 256 entries x 3"),
        ((GREY.astype(np.uint16), PALETTE), r"indices must be a uint8 array"),
        ((GREY, PALETTE, PALETTE), r"pair \(indices, palette\)"),
    ],
)
def test_bad_palette_images(img, message):
    with pytest.raises(TypeError, match=message):
        tavenh.invert(img)


def test_gray12_takes_uint16_only_and_refuses_samples_above_4095():
    with pytest.raises(TypeError, match="gray12"):
        tavenh.invert(GREY, gray12=True)
    with pytest.raises(ValueError, match="4096"):
        tavenh.invert(np.array([[4095, 4096]], np.uint16), gray12=True)
    with pytest.raises(ValueError, match="source"):
        tavenh.merge(np.zeros((2, 2), np.uint16), np.full((2, 2), 5000, np.uint16), "or", gray12=True)


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (1, 65536)])
def test_sizes_outside_the_library(shape):
    with pytest.raises(ValueError, match="65535"):
        tavenh.invert(np.zeros(shape, np.uint8))


# Values the library would read in 16 bits (65,541 as 5, 65,536 as 0) are refused here.
@pytest.mark.parametrize(
    "call",
    [
        lambda: tavenh.invert(GREY, "x"),
        lambda: tavenh.invert(GREY, ""),
        lambda: tavenh.posterize(GREY, 0),
        lambda: tavenh.posterize(GREY, 17),
        lambda: tavenh.sharpen(GREY, 11),
        lambda: tavenh.blur(GREY, -1),
        lambda: tavenh.sharpen(GREY, 65541),
        lambda: tavenh.despeckle(GREY, 4),
        lambda: tavenh.despeckle(GREY, 3, float("nan")),
        lambda: tavenh.despeckle(GREY, 3, -1),
        lambda: tavenh.pixelize(GREY, 0),
        lambda: tavenh.pixelize(GREY, (9, 1)),
        lambda: tavenh.pixelize(GREY, (2, 3), roi=(0, 0, 4, 2)),
        lambda: tavenh.filter(GREY, "blur"),
        lambda: tavenh.equalize(GREY, "linear"),
        lambda: tavenh.merge(GREY, GREY, "xor"),
        lambda: tavenh.invert(GREY, roi=(4, 0, 5, 6)),
        lambda: tavenh.invert(GREY, roi=(0, 0, 0, 6)),
        lambda: tavenh.invert(GREY, roi=(-1, 0, 2, 2)),
        lambda: tavenh.merge(GREY, GREY, "or", source_roi=(0, 5, 8, 2)),
        lambda: tavenh.sharpen(GREY, float_range=(0, 1)),
        lambda: tavenh.sharpen(GREY.astype(np.float32), float_range=(1, 1)),
        lambda: tavenh.sharpen(GREY.astype(np.float32), float_range=(0, float("inf"))),
    ],
)
def test_bad_parameters(call):
    with pytest.raises(tavenh.BadParameter) as caught:
        call()
    assert isinstance(caught.value, ValueError)
    assert caught.value.status == -985 and caught.value.name == "TAV_ERR_BAD_PARAM"


@pytest.mark.parametrize(
    "call",
    [
        lambda: tavenh.posterize(GREY, "2"),
        lambda: tavenh.sharpen(GREY, 2.5),
        lambda: tavenh.filter(GREY, 7),
        lambda: tavenh.invert(GREY, roi=(0, 0, 2)),
        lambda: tavenh.invert(GREY, progress=5),
        lambda: tavenh.pixelize(GREY, (1, 2, 3)),
    ],
)
def test_parameters_of_the_wrong_type(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: tavenh.sharpen(np.zeros((2, 9), np.uint8)), tavenh.TooSmall, "smaller than 3 pixels"),
        (lambda: tavenh.blur(GREY, roi=(0, 0, 1, 6)), tavenh.TooSmall, "TAV_ERR_TOO_SMALL"),
        (lambda: tavenh.sharpen(GREY > 9), tavenh.BadType, "sharpen does not take bilevel"),
        (lambda: tavenh.filter((GREY, PALETTE), "sobel"), tavenh.BadType, "palette"),
        (lambda: tavenh.despeckle((GREY, PALETTE)), tavenh.BadType, "despeckle"),
        (lambda: tavenh.equalize(GREY > 9), tavenh.BadType, "equalize"),
        (lambda: tavenh.merge(GREY, GREY > 9, "or"), tavenh.BadType, "one kind"),
        (lambda: tavenh.merge(GREY.astype(np.float32), GREY.astype(np.float32), "and"), tavenh.BadType, "copied"),
    ],
)
def test_library_refusals_as_exceptions(call, error, text):
    with pytest.raises(error, match=text) as caught:
        call()
    assert isinstance(caught.value, tavenh.Error)


def test_error_kinds():
    assert issubclass(tavenh.BadType, TypeError) and issubclass(tavenh.TooSmall, ValueError)
    error = tavenh.Error(-998)
    assert (error.status, error.name, str(error)) == (
        -998,
        "TAV_ERR_ROW_ACCESS",
        "an image row could not be accessed (TAV_ERR_ROW_ACCESS)",
    )


def address(a):
    return a.__array_interface__["data"][0]


def test_in_place_on_a_contiguous_array_changes_the_callers_memory_as_it_goes():
    img = make(GRAY8, 6, 8)
    expected = ref.invert(img, GRAY8)
    start = address(img)
    seen = []

    def progress(done, total):
        # After each row the caller's array already holds it: the library works on its memory.
        seen.append(np.array_equal(img[:done], expected[:done]) and np.array_equal(img[done:], 255 - expected[done:]))

    assert tavenh.invert(img, out=img, progress=progress) is img
    assert seen == [True] * 6 and address(img) == start
    assert_same(img, expected)


def test_in_place_on_a_view_with_wide_rows_changes_only_the_view():
    big = make(GRAY16, 20, 30)
    before = big.copy()
    view = big[2:18:2, 3:-4]  # rows 4 rows apart, columns cut on both sides
    rows_seen = []
    tavenh.sharpen(view, out=view, progress=lambda done, total: rows_seen.append(view[1 : done + 1].copy()))
    expected = before.copy()
    expected[2:18:2, 3:-4] = ref.neighbourhood(before[2:18:2, 3:-4], GRAY16, ref.SHARPEN, 5)
    assert_same(big, expected)
    # At each step the rows filtered so far are already in the caller's array.
    final = expected[2:18:2, 3:-4]
    assert all(np.array_equal(rows, final[1 : len(rows) + 1]) for rows in rows_seen)


@pytest.mark.parametrize(
    "make_out",
    [
        lambda a: a[::-1].copy()[::-1],  # rows running backwards
        lambda a: np.asfortranarray(a),
        lambda a: a.astype(a.dtype.newbyteorder(">")),
    ],
    ids=["negative-stride", "fortran-order", "big-endian"],
)
@pytest.mark.parametrize("kind", [GRAY8, RGB24, GRAY16, FLOAT])
def test_out_that_cannot_be_wrapped_still_gets_the_result(kind, make_out):
    img = make(kind, 9, 11)
    out = make_out(img.copy())
    assert tavenh.blur(out, out=out) is out
    assert_same(np.asarray(out, dtype=img.dtype), tavenh.blur(img))


def test_out_of_another_array_leaves_the_input_alone():
    img, out = make(RGB24, 7, 9), np.zeros((7, 9, 3), np.uint8)
    before = img.copy()
    assert tavenh.pixelize(img, 2, out=out) is out
    assert_same(out, ref.pixelize(before, RGB24, 2, 2))
    assert_same(img, before)


@pytest.mark.parametrize(
    "out, error",
    [
        (np.zeros((6, 9), np.uint8), TypeError),
        (np.zeros((6, 8), np.uint16), TypeError),
        (np.zeros((6, 8), np.uint8)[:, :].view(), None),
    ],
)
def test_out_of_another_kind_or_shape_is_refused(out, error):
    if error is None:
        out.flags.writeable = False
        error = ValueError
    with pytest.raises(error):
        tavenh.invert(GREY, out=out)


def test_bilevel_in_place_packs_and_unpacks():
    img = make(BILEVEL, 5, 13)
    expected = ref.invert(img, BILEVEL, (3, 1, 9, 3))
    assert tavenh.invert(img, roi=(3, 1, 9, 3), out=img) is img
    assert_same(img, expected)


def test_palette_in_place_changes_the_callers_palette():
    indices, palette = make(PAL8, 4, 4)
    expected = ref.invert((indices, palette), PAL8)
    pair = (indices, palette)
    assert tavenh.invert(pair, out=pair) is pair
    assert_same((indices, palette), expected)


def test_merge_reads_the_source_as_it_was_when_it_overlaps_the_destination():
    img = make(GRAY8, 10, 10)
    expected = ref.merge(img, img[1:].copy(), GRAY8, "or")
    tavenh.merge(img, img[1:], "or", out=img)
    assert_same(img, expected)


def test_merge_into_its_own_source():
    dest, source = make(GRAY8, 6, 6, seed=7), make(GRAY8, 6, 6, seed=8)
    expected = ref.merge(dest, source, GRAY8, "nand")
    assert tavenh.merge(dest, source, "nand", out=source) is source
    assert_same(source, expected)


def test_read_only_inputs_and_sources():
    img = make(GRAY8, 5, 5)
    img.flags.writeable = False
    assert_same(tavenh.invert(img), ref.invert(img, GRAY8))
    dest = np.zeros((5, 5), np.uint8)
    assert tavenh.merge(dest, img, "copy", out=dest) is dest
    assert_same(dest, img.copy())


def test_one_row_images():
    for kind in (BILEVEL, GRAY8, RGB24, GRAY12, GRAY16, FLOAT):
        img = make(kind, 1, 9)
        expected = ref.invert_full(img, kind) if kind in (GRAY12, GRAY16, FLOAT) else ref.invert(img, kind)
        assert_same(tavenh.invert(img, gray12=kind == GRAY12), expected)


@pytest.mark.parametrize("kind", [GRAY8, GRAY12, GRAY16, FLOAT, RGB24, BILEVEL, PAL8])
def test_invert_twice(kind):
    """Inverting twice gives back 8-bit, colour, bilevel and palette images; the wide samples
    keep their 8-bit level."""
    img = make(kind)
    g12 = kind == GRAY12
    twice = tavenh.invert(tavenh.invert(img, gray12=g12), gray12=g12)
    if kind in (GRAY8, RGB24, BILEVEL, PAL8):
        assert_same(twice, copy(img))
    else:
        assert_same(ref.level8(twice, kind), ref.level8(img, kind))
