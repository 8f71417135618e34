"""Each operation on each kind of image it takes, against the numbers it is defined by."""

import numpy as np
import pytest

import reference as ref
import tavenh
from images import assert_same, copy, make
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24

ROI = (3, 2, 29, 17)  # inside the 37 x 23 test images, not on a byte boundary
G12 = {"gray12": True}
L = {"legacy_precision": True}  # the 8-bit forms


def case(name, kind, call, expect, close=False):
    return pytest.param(kind, call, expect, close, id=name)


CASES = [
    # invert
    case("invert-bilevel", BILEVEL, lambda i: tavenh.invert(i, roi=ROI), lambda i: ref.invert(i, BILEVEL, ROI)),
    case("invert-gray8", GRAY8, lambda i: tavenh.invert(i), lambda i: ref.invert(i, GRAY8)),
    case("invert-palette", PAL8, lambda i: tavenh.invert(i, "g"), lambda i: ref.invert(i, PAL8, channels=(0, 1, 0))),
    case(
        "invert-rgb24",
        RGB24,
        lambda i: tavenh.invert(i, "r,b", roi=ROI),
        lambda i: ref.invert(i, RGB24, ROI, (1, 0, 1)),
    ),
    case("invert-gray12-legacy", GRAY12, lambda i: tavenh.invert(i, **G12, **L), lambda i: ref.invert(i, GRAY12)),
    case("invert-float-legacy", FLOAT, lambda i: tavenh.invert(i, roi=ROI, **L), lambda i: ref.invert(i, FLOAT, ROI)),
    case("invert-gray16-legacy", GRAY16, lambda i: tavenh.invert(i, **L), lambda i: ref.invert(i, GRAY16)),
    case("invert-gray12", GRAY12, lambda i: tavenh.invert(i, **G12), lambda i: ref.invert_full(i, GRAY12)),
    case("invert-float", FLOAT, lambda i: tavenh.invert(i, roi=ROI), lambda i: ref.invert_full(i, FLOAT, ROI)),
    case(
        "invert-float-given-range",
        FLOAT,
        lambda i: tavenh.invert(i, float_range=(-1.5, 1000.0)),
        lambda i: ref.invert_full(i, FLOAT, float_range=(-1.5, 1000.0)),
    ),
    case("invert-gray16", GRAY16, lambda i: tavenh.invert(i, roi=ROI), lambda i: ref.invert_full(i, GRAY16, ROI)),
    # posterize
    case("posterize-bilevel", BILEVEL, lambda i: tavenh.posterize(i, 1), lambda i: ref.posterize(i, BILEVEL, 1)),
    case("posterize-gray8", GRAY8, lambda i: tavenh.posterize(i, 3, roi=ROI), lambda i: ref.posterize(i, GRAY8, 3, ROI)),
    case(
        "posterize-palette",
        PAL8,
        lambda i: tavenh.posterize(i, 1, [2]),
        lambda i: ref.posterize(i, PAL8, 1, channels=(0, 0, 1)),
    ),
    case(
        "posterize-rgb24",
        RGB24,
        lambda i: tavenh.posterize(i, 2, "gb"),
        lambda i: ref.posterize(i, RGB24, 2, channels=(0, 1, 1)),
    ),
    case(
        "posterize-gray12-legacy",
        GRAY12,
        lambda i: tavenh.posterize(i, 4, **G12, **L),
        lambda i: ref.posterize(i, GRAY12, 4),
    ),
    case("posterize-float-legacy", FLOAT, lambda i: tavenh.posterize(i, 2, **L), lambda i: ref.posterize(i, FLOAT, 2)),
    case(
        "posterize-gray16-legacy",
        GRAY16,
        lambda i: tavenh.posterize(i, 5, roi=ROI, **L),
        lambda i: ref.posterize(i, GRAY16, 5, ROI),
    ),
    case("posterize-gray12", GRAY12, lambda i: tavenh.posterize(i, 5, **G12), lambda i: ref.posterize_full(i, GRAY12, 5)),
    case("posterize-float", FLOAT, lambda i: tavenh.posterize(i, 3), lambda i: ref.posterize_full(i, FLOAT, 3)),
    case(
        "posterize-gray16",
        GRAY16,
        lambda i: tavenh.posterize(i, 11, roi=ROI),
        lambda i: ref.posterize_full(i, GRAY16, 11, ROI),
    ),
    case("posterize-gray16-bits-16", GRAY16, lambda i: tavenh.posterize(i, 16), lambda i: i.copy()),
    case("posterize-gray12-bits-16", GRAY12, lambda i: tavenh.posterize(i, 16, **G12), lambda i: i.copy()),
    # equalize
    case("equalize-gray8", GRAY8, lambda i: tavenh.equalize(i, roi=ROI), lambda i: ref.equalize(i, GRAY8, "uniform", ROI)),
    case("equalize-palette", PAL8, lambda i: tavenh.equalize(i), lambda i: ref.equalize(i, PAL8, "uniform")),
    case("equalize-rgb24", RGB24, lambda i: tavenh.equalize(i, "log"), lambda i: ref.equalize(i, RGB24, "log")),
    case("equalize-gray12", GRAY12, lambda i: tavenh.equalize(i, **G12), lambda i: ref.equalize(i, GRAY12, "uniform")),
    case(
        "equalize-float",
        FLOAT,
        lambda i: tavenh.equalize(i, "exp", float_range=(-50.0, 400.0)),
        lambda i: ref.equalize(i, FLOAT, "exp", float_range=(-50.0, 400.0)),
        close=True,
    ),
    case("equalize-gray16", GRAY16, lambda i: tavenh.equalize(i, "s-curve"), lambda i: ref.equalize(i, GRAY16, "s-curve")),
    case("equalize-auto-gray8", GRAY8, lambda i: tavenh.equalize(i // 2 + 40, "auto"), lambda i: ref.equalize(i // 2 + 40, GRAY8, "auto")),
    # sharpen and blur
    case("sharpen-gray8", GRAY8, lambda i: tavenh.sharpen(i), lambda i: ref.neighbourhood(i, GRAY8, ref.SHARPEN, 5)),
    case(
        "sharpen-rgb24",
        RGB24,
        lambda i: tavenh.sharpen(i, 10, roi=ROI),
        lambda i: ref.neighbourhood(i, RGB24, ref.SHARPEN, 10, ROI),
    ),
    case("sharpen-gray12", GRAY12, lambda i: tavenh.sharpen(i, 0, **G12), lambda i: ref.neighbourhood(i, GRAY12, ref.SHARPEN, 0)),
    case("sharpen-float", FLOAT, lambda i: tavenh.sharpen(i, 3), lambda i: ref.neighbourhood(i, FLOAT, ref.SHARPEN, 3)),
    case("sharpen-gray16", GRAY16, lambda i: tavenh.sharpen(i, 7), lambda i: ref.neighbourhood(i, GRAY16, ref.SHARPEN, 7)),
    case("blur-gray8", GRAY8, lambda i: tavenh.blur(i, 10, roi=ROI), lambda i: ref.neighbourhood(i, GRAY8, ref.BLUR, 10, ROI)),
    case("blur-rgb24", RGB24, lambda i: tavenh.blur(i), lambda i: ref.neighbourhood(i, RGB24, ref.BLUR, 5)),
    case("blur-gray12", GRAY12, lambda i: tavenh.blur(i, 3, **G12), lambda i: ref.neighbourhood(i, GRAY12, ref.BLUR, 3)),
    case(
        "blur-float",
        FLOAT,
        lambda i: tavenh.blur(i, 10, float_range=(0.0, 100.0)),
        lambda i: ref.neighbourhood(i, FLOAT, ref.BLUR, 10, float_range=(0.0, 100.0)),
    ),
    case("blur-gray16", GRAY16, lambda i: tavenh.blur(i, 0), lambda i: ref.neighbourhood(i, GRAY16, ref.BLUR, 0)),
    # the fixed filters, one or two per kind of image (every filter name on 8-bit grey below)
    case("filter-rgb24-sobel", RGB24, lambda i: tavenh.filter(i, "sobel"), lambda i: ref.neighbourhood(i, RGB24, "sobel")),
    case(
        "filter-gray12-compass-n",
        GRAY12,
        lambda i: tavenh.filter(i, "compass-n", roi=ROI, **G12),
        lambda i: ref.neighbourhood(i, GRAY12, "compass-n", roi=ROI),
    ),
    case("filter-gray16-lines", GRAY16, lambda i: tavenh.filter(i, "lines"), lambda i: ref.neighbourhood(i, GRAY16, "lines")),
    case("filter-float-diff-w", FLOAT, lambda i: tavenh.filter(i, "diff_w"), lambda i: ref.neighbourhood(i, FLOAT, "diff-w")),
    case(
        "filter-float-sobel-legacy",
        FLOAT,
        lambda i: tavenh.filter(i, "sobel", **L),
        lambda i: ref.neighbourhood(i, FLOAT, "sobel"),
    ),
    case(
        "filter-float-sobel",
        FLOAT,
        lambda i: tavenh.filter(i, "sobel"),
        lambda i: ref.neighbourhood(i, FLOAT, "sobel", full_width=True),
    ),
    case(
        "filter-float-lines",
        FLOAT,
        lambda i: tavenh.filter(i / 40, "lines", roi=ROI),
        lambda i: ref.neighbourhood(i / 40, FLOAT, "lines", roi=ROI, full_width=True),
    ),
    # despeckle
    case(
        "despeckle-bilevel",
        BILEVEL,
        lambda i: tavenh.despeckle(i, 3, 0, roi=ROI),
        lambda i: ref.despeckle(i, BILEVEL, 3, 0, ROI),
    ),
    case("despeckle-gray8", GRAY8, lambda i: tavenh.despeckle(i, 5), lambda i: ref.despeckle(i, GRAY8, 5, 32)),
    case("despeckle-rgb24", RGB24, lambda i: tavenh.despeckle(i, 3, 20), lambda i: ref.despeckle(i, RGB24, 3, 20)),
    case(
        "despeckle-gray12-legacy",
        GRAY12,
        lambda i: tavenh.despeckle(i, 3, 10, roi=ROI, **G12, **L),
        lambda i: ref.despeckle(i, GRAY12, 3, 10, ROI),
    ),
    case("despeckle-float-legacy", FLOAT, lambda i: tavenh.despeckle(i, 3, 16, **L), lambda i: ref.despeckle(i, FLOAT, 3, 16)),
    case(
        "despeckle-gray16-legacy",
        GRAY16,
        lambda i: tavenh.despeckle(i, 7, 40, **L),
        lambda i: ref.despeckle(i, GRAY16, 7, 40),
    ),
    case("despeckle-gray12-full", GRAY12, lambda i: tavenh.despeckle(i, 3, 700.5, roi=ROI, **G12), lambda i: ref.despeckle_full(i, 3, 700.5, ROI)),
    case("despeckle-float-full", FLOAT, lambda i: tavenh.despeckle(i, 5, 60.25), lambda i: ref.despeckle_full(i, 5, 60.25)),
    case(
        "despeckle-float-default-threshold",
        FLOAT,
        lambda i: tavenh.despeckle(i, 3),
        lambda i: ref.despeckle_full(i, 3, (float(i.max()) - float(i.min())) / 8),
    ),
    case("despeckle-gray16-full", GRAY16, lambda i: tavenh.despeckle(i, 7, 9000), lambda i: ref.despeckle_full(i, 7, 9000)),
    case("despeckle-gray16-default-threshold", GRAY16, lambda i: tavenh.despeckle(i, 3), lambda i: ref.despeckle_full(i, 3, 8192)),
    # pixelize
    case(
        "pixelize-bilevel",
        BILEVEL,
        lambda i: tavenh.pixelize(i, (3, 2), roi=ROI),
        lambda i: ref.pixelize(i, BILEVEL, 3, 2, ROI),
    ),
    case("pixelize-gray8", GRAY8, lambda i: tavenh.pixelize(i, (4, 3)), lambda i: ref.pixelize(i, GRAY8, 4, 3)),
    case("pixelize-palette", PAL8, lambda i: tavenh.pixelize(i, 4), lambda i: ref.pixelize(i, PAL8, 4, 4)),
    case(
        "pixelize-rgb24",
        RGB24,
        lambda i: tavenh.pixelize(i, 5, "rg", roi=ROI),
        lambda i: ref.pixelize(i, RGB24, 5, 5, ROI, (1, 1, 0)),
    ),
    case("pixelize-gray12", GRAY12, lambda i: tavenh.pixelize(i, 3, **G12), lambda i: ref.pixelize(i, GRAY12, 3, 3)),
    case("pixelize-float-legacy", FLOAT, lambda i: tavenh.pixelize(i, (3, 3), **L), lambda i: ref.pixelize(i, FLOAT, 3, 3)),
    case("pixelize-float", FLOAT, lambda i: tavenh.pixelize(i, (3, 4), roi=ROI), lambda i: ref.pixelize_full_float(i, 3, 4, ROI)),
    case("pixelize-gray16", GRAY16, lambda i: tavenh.pixelize(i, (2, 5)), lambda i: ref.pixelize(i, GRAY16, 2, 5)),
]

MERGES = [
    (BILEVEL, "and"),
    (GRAY8, "or"),
    (PAL8, "and"),
    (RGB24, "nand"),
    (GRAY12, "nor"),
    (FLOAT, "copy"),
    (GRAY16, "nand"),
]


@pytest.mark.parametrize("kind, call, expect, close", CASES)
def test_operation_against_its_definition(kind, call, expect, close):
    img = make(kind)
    before = copy(img)
    assert_same(call(img), expect(before), close)
    assert_same(img, before)  # the input is left alone


@pytest.mark.parametrize("kind, mode", MERGES, ids=[f"merge-{k}-{m}" for k, m in MERGES])
def test_merge_against_its_definition(kind, mode):
    dest, source = make(kind, seed=2), make(kind, 19, 41, seed=3)
    gray12 = kind == GRAY12
    result = tavenh.merge(dest, source, mode, roi=ROI, source_roi=(5, 1, 30, 15), gray12=gray12)
    assert_same(result, ref.merge(dest, source, kind, mode, ROI, (5, 1, 30, 15)))


@pytest.mark.parametrize("name", [*ref.KERNELS, "sobel", "lines"])
def test_every_filter_name_on_gray8(name):
    img = make(GRAY8, seed=4)
    assert_same(tavenh.filter(img, name), ref.neighbourhood(img, GRAY8, name))


# The direction code grows counter-clockwise from +Gx (left column minus right column, row above
# minus row below): 0 at 0 degrees, 63 at 90, 127 at 180, 191 at 270.
@pytest.mark.parametrize(
    "ramp, code",
    [
        (np.arange(8)[None, :], 127),  # brighter to the right: Gx < 0
        (np.arange(8)[::-1][None, :], 0),  # brighter to the left: Gx > 0
        (np.arange(8)[:, None], 191),  # brighter downwards: Gy < 0
        (np.arange(8)[::-1][:, None], 63),  # brighter upwards: Gy > 0
    ],
)
def test_direction_filter_on_ramps(ramp, code):
    img = np.broadcast_to(ramp * 20, (8, 8)).astype(np.uint8)
    assert (tavenh.filter(img, "direction")[1:-1, 1:-1] == code).all()
