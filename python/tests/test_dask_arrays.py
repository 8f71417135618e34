"""tavenh.dask against tavenh: every operation on every kind of image it takes, on Dask arrays
with awkward chunkings, bit for bit the call on the whole numpy array; refusals alike; chunks the
region leaves alone passed through."""

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
import dask  # noqa: E402

import tavenh  # noqa: E402
import tavenh.dask as td  # noqa: E402
from tavenh import _operations as ops  # noqa: E402
from images import assert_same, copy, make  # noqa: E402
from layouts import LAYOUTS, Layout  # noqa: E402
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24  # noqa: E402

HEIGHT, WIDTH = 23, 37
INNER = (3, 2, 29, 17)  # inside the image, not on a byte boundary
EDGE = (0, 15, 37, 8)  # along the bottom edge, the image's full width
SPECK = (36, 0, 1, 23)  # the last column

# Row and column chunks: one-pixel chunks at the edges; chunks of 2, smaller than a 5 or 7
# window, with a ragged last one; ragged chunks; one chunk.
CHUNKINGS = {
    "edge-pixels": ((1, 21, 1), (1, 35, 1)),
    "smaller-than-window": ((2,) * 11 + (1,), (2,) * 18 + (1,)),
    "ragged": ((5, 5, 5, 5, 3), (8, 8, 8, 8, 5)),
    "one-chunk": ((HEIGHT,), (WIDTH,)),
}


def on_dask(img, chunks):
    """The image as Dask arrays in `chunks` (a palette's palette stays one chunk)."""
    if isinstance(img, tuple):
        return da.from_array(img[0], chunks=chunks), da.from_array(img[1])
    return da.from_array(img, chunks=chunks + tuple((n,) for n in img.shape[2:]))


def computed(result):
    if isinstance(result, tuple):
        return tuple(np.asarray(part) for part in dask.compute(*result, scheduler="sync"))
    return np.asarray(result.compute(scheduler="sync"))


def assert_bits(actual, expected):
    """The same values, float samples compared by their bits (NaN and the sign of zero too)."""
    if isinstance(expected, tuple):
        for a, e in zip(actual, expected):
            assert_bits(a, e)
        return
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    if expected.dtype == np.float32:
        actual, expected = actual.view(np.uint32), expected.view(np.uint32)
    np.testing.assert_array_equal(actual, expected)


def case(kind, name, *args, **keywords):
    if kind == GRAY12:
        keywords["gray12"] = True
    label = "-".join([name, kind, *(str(a) for a in args), *(f"{k}{v}" for k, v in keywords.items() if k != "gray12")])
    return pytest.param(kind, name, args, keywords, id=label.replace(" ", ""))


FILTER_KINDS = (GRAY8, RGB24, GRAY12, FLOAT, GRAY16)
CASES = [
    *(case(k, "invert", roi=INNER) for k in (BILEVEL, GRAY8, PAL8, FLOAT, GRAY16, GRAY12)),
    case(RGB24, "invert", "rb", roi=EDGE),
    *(case(k, "posterize", 3) for k in (BILEVEL, GRAY8, PAL8, GRAY12, FLOAT)),
    case(RGB24, "posterize", 2, "g", roi=INNER),
    case(GRAY16, "posterize", 5, roi=SPECK),
    *(case(k, "equalize") for k in (GRAY8, PAL8, RGB24, GRAY12, FLOAT, GRAY16)),
    case(GRAY8, "equalize", "auto", roi=INNER),
    case(RGB24, "equalize", "s-curve", roi=EDGE),
    case(GRAY16, "equalize", "log", roi=INNER),
    case(FLOAT, "equalize", "exp", float_range=(-50.0, 400.0)),
    case(FLOAT, "equalize", "auto", roi=INNER),
    *(case(k, "sharpen", 7) for k in FILTER_KINDS),
    case(RGB24, "sharpen", 10, roi=INNER),
    case(GRAY8, "sharpen", 5, roi=EDGE),
    case(FLOAT, "sharpen", 3, roi=INNER),
    *(case(k, "blur", 3, roi=INNER) for k in FILTER_KINDS),
    case(GRAY16, "blur", 10),
    case(FLOAT, "blur", 10, float_range=(0.0, 100.0)),
    case(GRAY8, "blur", 0, roi=(35, 0, 2, 23)),  # only column 35 is inside the image's edge
    *(case(k, "filter", "sobel") for k in FILTER_KINDS),
    *(case(GRAY8, "filter", name) for name in ops.FILTER_KINDS if name != "sobel"),
    case(GRAY12, "filter", "compass-n", roi=INNER),
    case(FLOAT, "filter", "diff-w", roi=EDGE),
    case(RGB24, "filter", "lines", roi=INNER),
    case(GRAY16, "filter", "direction"),
    *(case(k, "despeckle", 3, 20, roi=INNER) for k in (BILEVEL, GRAY8, RGB24, GRAY12, FLOAT, GRAY16)),
    *(case(k, "despeckle", 5, 10) for k in (BILEVEL, GRAY8, RGB24, GRAY16)),
    *(case(k, "despeckle", 7, 0, roi=EDGE) for k in (GRAY8, GRAY12, FLOAT)),
    case(GRAY8, "despeckle", 7, 40),
    case(GRAY16, "despeckle", 5, 255, roi=INNER),
    case(GRAY8, "despeckle", 5, 0, roi=(4, 3, 4, 12)),  # narrower than the window
    *(case(k, "pixelize", (4, 3), roi=INNER) for k in (BILEVEL, GRAY8, PAL8, RGB24, GRAY12, FLOAT, GRAY16)),
    case(GRAY8, "pixelize", 5),
    case(RGB24, "pixelize", 6, "rg"),
    case(PAL8, "pixelize", (2, 7), roi=EDGE),
    case(FLOAT, "pixelize", (37, 1)),
    case(GRAY16, "pixelize", (1, 23), roi=(0, 0, 37, 23)),
]


@pytest.mark.parametrize("chunking", CHUNKINGS)
@pytest.mark.parametrize("kind, name, args, keywords", CASES)
def test_operation_as_on_the_whole_array(kind, name, args, keywords, chunking):
    img = make(kind, HEIGHT, WIDTH, seed=5)
    before = copy(img)
    expected = getattr(tavenh, name)(img, *args, **keywords)
    result = getattr(td, name)(on_dask(img, CHUNKINGS[chunking]), *args, **keywords)
    assert_bits(computed(result), expected)
    assert_same(img, before)


MERGES = [(BILEVEL, "and"), (GRAY8, "or"), (PAL8, "and"), (RGB24, "nand"), (GRAY12, "nor"), (FLOAT, "copy"), (GRAY16, "nand")]


@pytest.mark.parametrize("chunking", ["edge-pixels", "smaller-than-window", "ragged"])
@pytest.mark.parametrize("kind, mode", MERGES, ids=[f"merge-{k}-{m}" for k, m in MERGES])
def test_merge_as_on_the_whole_arrays(kind, mode, chunking):
    dest, source = make(kind, HEIGHT, WIDTH, seed=2), make(kind, 19, 41, seed=3)
    keywords = {"roi": INNER, "source_roi": (5, 1, 30, 15), "gray12": kind == GRAY12}
    expected = tavenh.merge(dest, source, mode, **keywords)
    # The source in chunks of its own, which do not match the destination's.
    result = td.merge(on_dask(dest, CHUNKINGS[chunking]), on_dask(source, ((7, 12), (20, 21))), mode, **keywords)
    assert_bits(computed(result), expected)


def special_floats(name):
    """Float images whose range is found by rules beyond min and max: one value, no value but
    NaN, zeros of both signs at the low end, infinities."""
    rng = np.random.default_rng(9)
    img = rng.uniform(0.0, 100.0, (HEIGHT, WIDTH)).astype(np.float32)
    if name == "constant":
        img[:] = 3.5
    elif name == "all-nan":
        img[:] = np.nan
    elif name == "signed-zeros":
        # The lowest value is zero; the first zero in row order is -0.0, which sharpen's
        # results below the range become.
        img[7, 30], img[2, 3], img[20, 1] = 0.0, -0.0, 0.0
        img[2, 30] = -0.0
    elif name == "infinities":
        img[3, 4], img[15, 20], img[1, 1] = np.inf, -np.inf, np.nan
    return img


@pytest.mark.parametrize("chunking", ["edge-pixels", "ragged"])
@pytest.mark.parametrize("name", ["constant", "all-nan", "signed-zeros", "infinities"])
@pytest.mark.parametrize(
    "function, args", [("sharpen", ()), ("blur", (8,)), ("equalize", ()), ("equalize", ("auto",)), ("filter", ("laplace",))]
)
def test_float_range_of_the_whole_array(function, args, name, chunking):
    img = special_floats(name)
    expected = getattr(tavenh, function)(img, *args)
    result = getattr(td, function)(on_dask(img, CHUNKINGS[chunking]), *args)
    assert_bits(computed(result), expected)


def test_larger_image_with_threads():
    img = make(RGB24, 300, 410, seed=11)
    x = da.from_array(img, chunks=(64, 100, 3))
    result = td.sharpen(td.despeckle(x, 5, 16), 4, roi=(7, 9, 390, 280))
    expected = tavenh.sharpen(tavenh.despeckle(img, 5, 16), 4, roi=(7, 9, 390, 280))
    np.testing.assert_array_equal(result.compute(scheduler="threads"), expected)


# --- equalize: the table from the whole histogram ---------------------------------------------


def histograms():
    rng = np.random.default_rng(3)
    yield "empty", np.zeros(256, np.int64)
    yield "one-level", np.bincount([77], minlength=256) * 500
    yield "two-levels", np.bincount([10, 20], minlength=256) * 100
    yield "every-level-once", np.ones(256, np.int64)
    yield "ends", np.bincount([0, 255], minlength=256) * np.array([1] + [0] * 254 + [9999])
    for k in range(8):
        counts = rng.integers(0, 50, 256) * (rng.random(256) < rng.uniform(0.02, 1.0))
        counts[rng.integers(0, 256)] += rng.integers(0, 5000)
        yield f"random-{k}", counts
    yield "large", (rng.random(256) < 0.3) * rng.integers(0, 80000, 256)  # over 8,421,504 pixels


@pytest.mark.parametrize("mode", list(ops.EQUALIZE_MODES))
@pytest.mark.parametrize("name, counts", list(histograms()), ids=[n for n, _ in histograms()])
def test_equalization_table_as_from_the_histogram_itself(name, counts, mode):
    # An image with these counts (its pixels sorted, the last row filled up at level 255), its
    # table made by the library from the image itself and from the histogram alone.
    pixels = np.repeat(np.arange(256, dtype=np.uint8), counts)
    width = 200
    height = max(1, -(-len(pixels) // width))
    pixels = np.concatenate([pixels, np.full(width * height - len(pixels), 255, np.uint8)]).reshape(height, width)
    image = tavenh._tavenh.Image(pixels, ops.PIX_GRAY8, width)
    assert tavenh._tavenh.hist_eq(image, ops.EQUALIZE_MODES[mode]) == 0
    brightness, contrast, differences = image.lookup_table()
    table = ops.equalization_table(ops.histogram(pixels), width, height, mode)
    assert (table[0], table[1]) == (brightness, contrast)
    np.testing.assert_array_equal(table[2], differences)


def test_equalize_of_an_array_larger_than_one_call_takes():
    # 70,000 columns: no single call takes them, the chunks do; the table comes from the whole
    # histogram, counted exactly.
    row = np.tile(np.arange(256, dtype=np.uint8), 275)[:70000].reshape(1, -1)
    img = np.repeat(row, 2, axis=0)
    img[1, :5000] = 3
    x = da.from_array(img, chunks=(2, 30000))
    counts = np.bincount(img.ravel(), minlength=256)
    result = td.equalize(x).compute(scheduler="sync")
    table = ops.equalization_table(counts, img.shape[1], img.shape[0])
    np.testing.assert_array_equal(result[:, :30000], ops.apply_table(img[:, :30000], table))
    np.testing.assert_array_equal(td.histogram(x).compute(), counts)


# --- refusals and pass-through ----------------------------------------------------------------

GREY = np.arange(48, dtype=np.uint8).reshape(6, 8)
PALETTE = np.zeros((256, 3), np.uint8)


@pytest.mark.parametrize(
    "name, args, keywords",
    [
        ("invert", (GREY, "x"), {}),
        ("posterize", (GREY, 17), {}),
        ("sharpen", (GREY, 11), {}),
        ("sharpen", (GREY, 2.5), {}),
        ("despeckle", (GREY, 4), {}),
        ("pixelize", (GREY, (2, 3)), {"roi": (0, 0, 4, 2)}),
        ("filter", (GREY, "blur"), {}),
        ("equalize", (GREY, "linear"), {}),
        ("merge", (GREY, GREY, "xor"), {}),
        ("invert", (GREY,), {"roi": (4, 0, 5, 6)}),
        ("merge", (GREY, GREY, "or"), {"source_roi": (0, 5, 8, 2)}),
        ("sharpen", (GREY.astype(np.float32),), {"float_range": (1, 1)}),
        ("sharpen", (GREY,), {"float_range": (0, 1)}),
        ("sharpen", (np.zeros((2, 9), np.uint8),), {}),
        ("blur", (GREY,), {"roi": (0, 0, 1, 6)}),
        ("sharpen", (GREY > 9,), {}),
        ("filter", ((GREY, PALETTE), "sobel"), {}),
        ("despeckle", ((GREY, PALETTE),), {}),
        ("equalize", (GREY > 9,), {}),
        ("merge", (GREY, GREY > 9, "or"), {}),
        ("merge", (GREY.astype(np.float32), GREY.astype(np.float32), "and"), {}),
        ("invert", (np.zeros((4, 5), np.int32),), {}),
        ("invert", (GREY,), {"gray12": True}),
        ("invert", ((GREY, np.zeros((257, 3), np.uint8)),), {}),
    ],
)
def test_refused_as_tavenh_refuses(name, args, keywords):
    with pytest.raises(Exception) as expected:
        getattr(tavenh, name)(*args, **keywords)
    dask_args = tuple(
        (da.from_array(a[0], chunks=3), a[1]) if isinstance(a, tuple) else da.from_array(a, chunks=3)
        if isinstance(a, np.ndarray) else a
        for a in args
    )
    with pytest.raises(type(expected.value)) as caught:
        getattr(td, name)(*dask_args, **keywords)
    assert str(caught.value) == str(expected.value)


def test_gray12_samples_above_4095_refused_when_computed():
    x = da.from_array(np.array([[4095, 4096]], np.uint16), chunks=1)
    with pytest.raises(ValueError, match="4096"):
        td.invert(x, gray12=True).compute(scheduler="sync")


def test_no_out_and_no_progress():
    x = da.from_array(GREY, chunks=3)
    with pytest.raises(TypeError):
        td.invert(x, out=x)
    with pytest.raises(TypeError):
        td.sharpen(x, progress=print)


@pytest.mark.parametrize(
    "name, args, keywords",
    [
        ("invert", (), {"roi": (10, 12, 5, 4)}),
        ("sharpen", (), {"roi": (10, 12, 5, 4)}),
        ("despeckle", (7,), {"roi": (10, 12, 5, 8)}),
        ("pixelize", (3,), {"roi": (10, 12, 5, 4)}),
        ("equalize", (), {"roi": (10, 12, 5, 4)}),
    ],
)
def test_chunks_outside_the_region_pass_through(name, args, keywords):
    img = make(GRAY8, 40, 40, seed=6)
    x = da.from_array(img, chunks=10)
    result = getattr(td, name)(x, *args, **keywords)
    assert result.chunks == x.chunks
    graph = dict(result.__dask_graph__())
    # The region (10..14, 12..15; despeckle's processed rows 15..16) lies in chunk (1, 1): every
    # other chunk is the input's own.
    for index in np.ndindex(*x.numblocks):
        task = graph[(result.name, *index)]
        assert (task == (x.name, *index)) == (index != (1, 1)), index
    np.testing.assert_array_equal(result.compute(scheduler="sync"), getattr(tavenh, name)(img, *args, **keywords))


def test_numpy_arrays_are_taken_too():
    np.testing.assert_array_equal(td.blur(GREY, 2).compute(), tavenh.blur(GREY, 2))


def test_keys_name_the_operation():
    # Dask's progress bars and dashboard group tasks by the key's prefix.
    result = td.despeckle(da.from_array(GREY, chunks=3))
    assert result.name.startswith("tavenh-despeckle-")


def test_the_readme_example(tmp_path, monkeypatch):
    zarr = pytest.importorskip("zarr")
    import re
    from pathlib import Path

    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme[readme.index("### On Dask") :]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    scan = make(GRAY8, 1100, 1500, seed=12)
    zarr.save_array(str(tmp_path / "scan.zarr"), scan, chunks=(512, 512))
    monkeypatch.chdir(tmp_path)
    exec(compile(example, "README example", "exec"), {})
    written = zarr.open_array(str(tmp_path / "sharp.zarr"), mode="r")
    assert written.chunks == (512, 512)
    np.testing.assert_array_equal(written[:], tavenh.sharpen(tavenh.despeckle(scan, 5, 24), 3))


def test_two_regions_of_one_array_in_one_graph():
    img = make(GRAY8, 30, 30, seed=8)
    x = da.from_array(img, chunks=10)
    first, second = td.invert(x, roi=(0, 0, 15, 15)), td.invert(x, roi=(5, 5, 20, 20))
    assert first.name != second.name
    a, b = dask.compute(first, second, scheduler="sync")
    np.testing.assert_array_equal(a, tavenh.invert(img, roi=(0, 0, 15, 15)))
    np.testing.assert_array_equal(b, tavenh.invert(img, roi=(5, 5, 20, 20)))


# --- images held in parts, stacks, short palettes ---------------------------------------------


def short_palette(entries=6, seed=21, shape=(HEIGHT, WIDTH)):
    rng = np.random.default_rng(seed)
    return rng.integers(0, entries, shape, dtype=np.uint8), rng.integers(0, 256, (entries, 3), dtype=np.uint8)


def float_colour_with_signed_zeros():
    # The lowest colour sample is zero, first as -0.0 in the order of samples (row, column,
    # component), in a chunk after those of the +0.0 zeros; alpha holds lower values, not counted.
    img = LAYOUTS["rgba-float"].make(HEIGHT, WIDTH, seed=22)
    img[..., :3] = np.abs(img[..., :3]) + 1.0
    img[9, 30, 2], img[2, 3, 1], img[20, 1, 0], img[2, 3, 2] = 0.0, -0.0, 0.0, 0.0
    img[..., 3] = -5.0
    return img


LAYOUT_CASES = [
    ("sharpen-rgba8", lambda: LAYOUTS["rgba8"].make(HEIGHT, WIDTH), "sharpen", (6,), {}),
    ("equalize-rgba8", lambda: LAYOUTS["rgba8"].make(HEIGHT, WIDTH), "equalize", ("s-curve",), {"roi": INNER}),
    ("despeckle-grey16-alpha", lambda: LAYOUTS["grey16-alpha"].make(HEIGHT, WIDTH), "despeckle", (5, 10), {}),
    ("filter-rgb16", lambda: LAYOUTS["rgb16"].make(HEIGHT, WIDTH), "filter", ("sobel",), {"roi": INNER}),
    ("pixelize-rgb12", lambda: LAYOUTS["rgb12"].make(HEIGHT, WIDTH), "pixelize", ((4, 3), "gb"), {"gray12": True}),
    ("blur-float-colour", lambda: LAYOUTS["rgb-float"].make(HEIGHT, WIDTH), "blur", (10,), {}),
    ("filter-float-colour-signed-zeros", float_colour_with_signed_zeros, "filter", ("compass-nw",), {}),
    ("sharpen-float-alpha", lambda: LAYOUTS["float-alpha"].make(HEIGHT, WIDTH), "sharpen", (4,), {"roi": EDGE}),
    ("invert-grey8-x1", lambda: LAYOUTS["grey8-x1"].make(HEIGHT, WIDTH), "invert", (), {"roi": (slice(2, -3), slice(None, 20))}),
    ("invert-short-palette", short_palette, "invert", ("r",), {}),
    ("equalize-short-palette", short_palette, "equalize", (), {}),
    ("pixelize-short-palette", short_palette, "pixelize", (5,), {"roi": INNER}),
    ("sharpen-stack", lambda: Layout(GRAY8, 1, False, last_axis=False).make(HEIGHT, WIDTH, count=3), "sharpen", (), {"stack": True}),
    ("equalize-stack", lambda: Layout(GRAY8, 1, False, last_axis=False).make(HEIGHT, WIDTH, count=2), "equalize", (), {"stack": True}),
    ("despeckle-stack-rgba16", lambda: LAYOUTS["rgba16"].make(HEIGHT, WIDTH, count=2), "despeckle", (3, 0), {}),
]


@pytest.mark.parametrize("chunking", ["edge-pixels", "ragged"])
@pytest.mark.parametrize("image, name, args, keywords", [c[1:] for c in LAYOUT_CASES], ids=[c[0] for c in LAYOUT_CASES])
def test_layouts_as_on_the_whole_array(image, name, args, keywords, chunking):
    img = image()
    expected = getattr(tavenh, name)(img, *args, **keywords)
    chunks = CHUNKINGS[chunking]
    if keywords.get("stack") or (not isinstance(img, tuple) and img.ndim == 4):
        x = da.from_array(img, chunks=((1,) * len(img),) + chunks + tuple((n,) for n in img.shape[3:]))
    else:
        x = on_dask(img, chunks)
    assert_bits(computed(getattr(td, name)(x, *args, **keywords)), expected)


MERGE_LAYOUTS = [
    ("rgba8-rgb-source", LAYOUTS["rgba8"].make(HEIGHT, WIDTH, seed=23), LAYOUTS["rgba8"].make(19, 41, seed=24)[..., :3], {}),
    ("rgba16-alpha", LAYOUTS["rgba16"].make(HEIGHT, WIDTH, seed=23), LAYOUTS["rgba16"].make(19, 41, seed=24), {"alpha": "merge"}),
    ("short-palettes", short_palette(), short_palette(8, seed=25, shape=(19, 41)), {}),
]


@pytest.mark.parametrize("dest, source, keywords", [m[1:] for m in MERGE_LAYOUTS], ids=[m[0] for m in MERGE_LAYOUTS])
def test_merge_of_layouts_as_on_the_whole_arrays(dest, source, keywords):
    keywords = {"roi": INNER, "source_roi": (5, 1, 30, 15), **keywords}
    expected = tavenh.merge(dest, source, "and", **keywords)
    result = td.merge(on_dask(dest, CHUNKINGS["ragged"]), on_dask(source, ((7, 12), (20, 21))), "and", **keywords)
    assert_bits(computed(result), expected)


def test_merge_of_stacks():
    dests = Layout(GRAY8, 1, False, last_axis=False).make(HEIGHT, WIDTH, count=3, seed=26)
    source = make(GRAY8, HEIGHT, WIDTH, seed=27)
    x = da.from_array(dests, chunks=(2, 10, 10))
    for given in (source, np.stack([source, dests[0], source])):
        expected = tavenh.merge(dests, given, "nor", roi=INNER, stack=True)
        assert_bits(computed(td.merge(x, da.from_array(given, chunks=9), "nor", roi=INNER, stack=True)), expected)


@pytest.mark.parametrize(
    "name, args, keywords",
    [
        ("equalize", (LAYOUTS["rgb16"].make(6, 8),), {}),
        ("histogram", (LAYOUTS["rgba-float"].make(6, 8),), {}),
        ("merge", (LAYOUTS["rgba8"].make(6, 8), LAYOUTS["rgb16"].make(6, 8), "or"), {}),
        ("merge", (LAYOUTS["rgba8"].make(6, 8), LAYOUTS["rgba8"].make(6, 8)[..., :3], "or"), {"alpha": "merge"}),
        ("invert", (GREY,), {"stack": True}),
        ("invert", (GREY,), {"roi": (slice(0, 4, 2), slice(None))}),
    ],
)
def test_layouts_refused_as_tavenh_refuses(name, args, keywords):
    numpy_function = ops.histogram if name == "histogram" else getattr(tavenh, name)
    with pytest.raises(Exception) as expected:
        numpy_function(*args, **keywords)
    with pytest.raises(type(expected.value)) as caught:
        getattr(td, name)(*(da.from_array(a, chunks=3) if isinstance(a, np.ndarray) else a for a in args), **keywords)
    assert str(caught.value) == str(expected.value)


def test_indices_past_a_short_palette_refused_when_computed():
    indices, palette = short_palette(4)
    indices[3, 5] = 9
    with pytest.raises(ValueError, match="index 9 is past the palette's 4 entries"):
        computed(td.invert((da.from_array(indices, chunks=5), palette), roi=INNER))
