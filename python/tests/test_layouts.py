"""Images held in parts: alpha kept beside the pixels the operations see, 16-bit and float colour
component by component, H x W x 1; stacks image by image; palettes of fewer than 256 entries;
regions as pairs of slices. Each against the operations' definitions on the parts."""

import numpy as np
import pytest

import reference as ref
import tavenh
from images import assert_same, make
from layouts import LAYOUTS, Layout, expected, part
from reference import BILEVEL, FLOAT, GRAY8, GRAY12, GRAY16, PAL8, RGB24

ROI = (3, 2, 15, 11)  # inside the 23 x 17 test images
WIDE = (GRAY12, GRAY16, FLOAT)  # the full-width forms run on these

# name: (the call, with the layout's keywords; the definition on one part, as
# reference(part, kind, channel flags, float range)); channels "rb" choose the components
# of colour, which grey ignores.
OPERATIONS = {
    "invert": (
        lambda img, kw: tavenh.invert(img, "rb", roi=ROI, **kw),
        lambda p, kind, flags, fr: ref.invert_full(p, kind, ROI, fr) if kind in WIDE else ref.invert(p, kind, ROI, flags),
    ),
    "posterize": (
        lambda img, kw: tavenh.posterize(img, 3, **kw),
        lambda p, kind, flags, fr: ref.posterize_full(p, kind, 3, float_range=fr)
        if kind in WIDE
        else ref.posterize(p, kind, 3),
    ),
    "equalize": (
        lambda img, kw: tavenh.equalize(img, "log", roi=ROI, **kw),
        lambda p, kind, flags, fr: ref.equalize(p, kind, "log", ROI),
    ),
    "sharpen": (
        lambda img, kw: tavenh.sharpen(img, 7, **kw),
        lambda p, kind, flags, fr: ref.neighbourhood(p, kind, ref.SHARPEN, 7, float_range=fr),
    ),
    "blur": (
        lambda img, kw: tavenh.blur(img, 10, roi=ROI, **kw),
        lambda p, kind, flags, fr: ref.neighbourhood(p, kind, ref.BLUR, 10, ROI, fr),
    ),
    "filter": (
        lambda img, kw: tavenh.filter(img, "compass-n", **kw),
        lambda p, kind, flags, fr: ref.neighbourhood(p, kind, "compass-n", float_range=fr),
    ),
    "despeckle": (
        lambda img, kw: tavenh.despeckle(img, 3, 20, roi=ROI, **kw),
        lambda p, kind, flags, fr: ref.despeckle_full(p, 3, 20, ROI) if kind in WIDE else ref.despeckle(p, kind, 3, 20, ROI),
    ),
    "pixelize": (
        lambda img, kw: tavenh.pixelize(img, (4, 3), "rb", **kw),
        lambda p, kind, flags, fr: ref.pixelize_full_float(p, 4, 3)
        if kind == FLOAT
        else ref.pixelize(p, kind, 4, 3, channels=flags),
    ),
}
CHANNELS = {"invert": (1, 0, 1), "pixelize": (1, 0, 1)}
REFUSED = {"equalize": lambda layout: layout.planes}  # tested below with the refusals
NOT_BILEVEL = {"equalize", "sharpen", "blur", "filter"}  # the library refuses bilevel images

CASES = [
    pytest.param(layout, name, id=f"{name}-{layout}")
    for layout in LAYOUTS
    for name in OPERATIONS
    if not (name in REFUSED and REFUSED[name](LAYOUTS[layout]))
    and not (name in NOT_BILEVEL and LAYOUTS[layout].kind == BILEVEL)
]


@pytest.mark.parametrize("layout_name, name", CASES)
def test_operation_on_the_parts_alpha_kept(layout_name, name):
    layout = LAYOUTS[layout_name]
    img = layout.make()
    before = img.copy()
    call, reference = OPERATIONS[name]
    result = call(img, layout.gray12)
    assert_same(result, expected(before, layout, reference, CHANNELS.get(name, (1, 1, 1))))
    assert_same(img, before)


@pytest.mark.parametrize("layout_name", LAYOUTS)
def test_merge_on_the_parts_dest_alpha_kept(layout_name):
    layout = LAYOUTS[layout_name]
    dest, source = layout.make(seed=2), layout.make(19, 21, seed=3)
    mode = "copy" if layout.kind == FLOAT else "nand" if layout.kind != BILEVEL else "or"
    result = tavenh.merge(dest, source, mode, roi=ROI, source_roi=(4, 1, 16, 15), **layout.gray12)
    want = dest.copy()
    for index, kind in layout.parts(dest):
        want[..., index] = ref.merge(part(dest, index), part(source, index), kind, mode, ROI, (4, 1, 16, 15))
    assert_same(result, want)


def test_merge_source_alpha_is_not_used_and_may_be_absent():
    dest, source = LAYOUTS["rgba8"].make(seed=4), LAYOUTS["rgba8"].make(seed=5)
    colour = ref.merge(dest[..., :3], source[..., :3], RGB24, "or")
    other_alpha = source.copy()
    other_alpha[..., 3] = 255 - other_alpha[..., 3]
    for given in (source, other_alpha, np.ascontiguousarray(source[..., :3])):
        result = tavenh.merge(dest, given, "or")
        assert_same(result[..., :3], colour)
        assert_same(result[..., 3], dest[..., 3])
    # Colour without alpha takes a source with alpha, whose alpha is not used.
    assert_same(tavenh.merge(np.ascontiguousarray(dest[..., :3]), source, "or"), colour)


@pytest.mark.parametrize("layout_name, mode", [("rgba8", "and"), ("grey16-alpha", "nor"), ("rgba-float", "copy")])
def test_merge_of_alpha_too(layout_name, mode):
    layout = LAYOUTS[layout_name]
    dest, source = layout.make(seed=6), layout.make(seed=7)
    result = tavenh.merge(dest, source, mode, roi=ROI, alpha="merge")
    alpha_kind = GRAY8 if layout.kind == RGB24 else layout.kind
    assert_same(result[..., -1], ref.merge(dest[..., -1], source[..., -1], alpha_kind, mode, ROI))
    assert_same(result[..., :-1], tavenh.merge(dest, source, mode, roi=ROI)[..., :-1])


def test_float_colour_works_within_one_range_for_its_components():
    # Green holds the lowest and the highest sample, red a NaN: the offset of compass-n (the
    # middle of the range) is that of the whole colour, not of each component; a range given by
    # the caller is every component's.
    img = LAYOUTS["rgb-float"].make()
    img[..., 1] = np.linspace(-500.0, 900.0, img[..., 1].size, dtype=np.float32).reshape(img.shape[:2])
    img[5, 6, 0] = np.nan
    filtered = tavenh.filter(img, "compass-n")
    sharpened = tavenh.sharpen(img, 9, float_range=(0.0, 100.0))
    for k in range(3):
        plane = np.ascontiguousarray(img[..., k])
        assert_same(filtered[..., k], ref.neighbourhood(plane, FLOAT, "compass-n", float_range=(-500.0, 900.0)))
        assert_same(sharpened[..., k], ref.neighbourhood(plane, FLOAT, ref.SHARPEN, 9, float_range=(0.0, 100.0)))


def test_in_place_with_alpha_and_planes():
    for layout_name in ("rgba8", "rgba16", "grey8-x1"):
        layout = LAYOUTS[layout_name]
        img = layout.make(seed=8)
        want = tavenh.invert(img)
        assert tavenh.invert(img, out=img) is img
        assert_same(img, want)


# --- stacks ---------------------------------------------------------------------------------

GREY_STACK = Layout(GRAY8, 1, False, last_axis=False)

STACKS = [
    ("grey8-N-H-W", GREY_STACK, {"stack": True}, lambda s, kw: tavenh.equalize(s, roi=ROI, **kw)),
    (
        "bilevel-N-H-W",
        Layout(BILEVEL, 1, False, last_axis=False),
        {"stack": True},
        lambda s, kw: tavenh.despeckle(s, 3, 0, **kw),
    ),
    ("rgb24-N-H-W-3", Layout(RGB24, 3, False), {}, lambda s, kw: tavenh.sharpen(s, 8, **kw)),
    ("rgba16-N-H-W-4", LAYOUTS["rgba16"], {}, lambda s, kw: tavenh.posterize(s, 2, "g", roi=ROI, **kw)),
    ("float-N-H-W-1", Layout(FLOAT, 1, False), {"stack": True}, lambda s, kw: tavenh.blur(s, 3, **kw)),
    ("rgba8-N-H-W-4", LAYOUTS["rgba8"], {}, lambda s, kw: tavenh.pixelize(s, 5, roi=ROI, **kw)),
]


@pytest.mark.parametrize("layout, keywords, call", [s[1:] for s in STACKS], ids=[s[0] for s in STACKS])
def test_a_stack_is_its_images_one_by_one(layout, keywords, call):
    stack = layout.make(count=3, seed=9)
    before = stack.copy()
    one_by_one = np.stack([call(image, {}) for image in stack])
    assert_same(call(stack, keywords), one_by_one)
    assert_same(stack, before)
    out = stack.copy()
    assert call(out, {**keywords, "out": out}) is out
    assert_same(out, one_by_one)


def test_three_axes_are_one_image_unless_stack_is_given():
    a = make(RGB24, 17, 23, seed=10)  # 17 x 23 pixels of 3 components, or 17 images of 23 x 3
    assert_same(tavenh.sharpen(a), ref.neighbourhood(a, RGB24, ref.SHARPEN, 5))
    images = np.stack([ref.neighbourhood(image, GRAY8, ref.SHARPEN, 5) for image in a])
    assert_same(tavenh.sharpen(a, stack=True), images)


def test_merge_of_stacks_image_by_image_or_one_source_into_each():
    dests, sources = GREY_STACK.make(count=3, seed=11), GREY_STACK.make(count=3, seed=12)
    pairs = tavenh.merge(dests, sources, "and", roi=ROI, stack=True)
    assert_same(pairs, np.stack([ref.merge(d, s, GRAY8, "and", ROI) for d, s in zip(dests, sources)]))
    into_each = tavenh.merge(dests, sources[1], "and", roi=ROI, stack=True)
    assert_same(into_each, np.stack([ref.merge(d, sources[1], GRAY8, "and", ROI) for d in dests]))


# --- progress and stopping over many library calls -------------------------------------------


def test_progress_counts_the_rows_of_all_images_and_components():
    stack = LAYOUTS["rgb16"].make(9, 12, count=2)  # 2 images of 3 components, 9 rows each
    calls = []
    tavenh.invert(stack, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(r, 54) for r in range(1, 55)]
    calls.clear()
    tavenh.sharpen(stack[0], 5, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(r, 21) for r in range(21)]  # 7 filtered rows before each, 3 components
    calls.clear()
    tavenh.invert(stack, "g", progress=lambda done, total: calls.append((done, total)))
    assert calls == [(r, 18) for r in range(1, 19)]  # the channels choose the components


def test_a_stop_in_a_stack_leaves_the_images_after_it_untouched():
    stack = GREY_STACK.make(6, 8, count=3, seed=13)
    before = stack.copy()
    with pytest.raises(tavenh.Cancelled) as caught:
        # Stopped after row 9 of 18: the first image and 3 rows of the second are inverted.
        tavenh.invert(stack, out=stack, stack=True, progress=lambda done, total: done == 9)
    assert caught.value.image == 1 and caught.value.status == -1000
    assert "image 1 of the stack's 3" in str(caught.value)
    assert_same(stack[0], 255 - before[0])
    assert_same(stack[1, :3], 255 - before[1, :3])
    assert_same(stack[1, 3:], before[1, 3:])
    assert_same(stack[2], before[2])


def test_a_stop_in_a_component_leaves_the_components_after_it_untouched():
    img = LAYOUTS["rgba16"].make(6, 8, seed=14)
    before = img.copy()
    with pytest.raises(tavenh.Cancelled) as caught:
        tavenh.invert(img, out=img, progress=lambda done, total: done == 8)
    assert caught.value.image is None and "component 1 of the image" in str(caught.value)
    assert_same(img[..., 0], ref.invert_full(before[..., 0], GRAY16))
    assert_same(img[:2, :, 1], ref.invert_full(before[:2, :, 1], GRAY16))
    assert_same(img[2:, :, 1], before[2:, :, 1])
    assert_same(img[..., 2:], before[..., 2:])  # the last component and alpha


# --- palettes of fewer than 256 entries -------------------------------------------------------


def short_palette_image(entries, seed=15):
    rng = np.random.default_rng(seed)
    return rng.integers(0, entries, (17, 23), dtype=np.uint8), rng.integers(0, 256, (entries, 3), dtype=np.uint8)


@pytest.mark.parametrize(
    "call, reference",
    [
        (lambda i: tavenh.invert(i, "g"), lambda i: ref.invert(i, PAL8, channels=(0, 1, 0))),
        (lambda i: tavenh.posterize(i, 2), lambda i: ref.posterize(i, PAL8, 2)),
        (lambda i: tavenh.equalize(i, "s-curve"), lambda i: ref.equalize(i, PAL8, "s-curve")),
        (lambda i: tavenh.pixelize(i, (3, 4), roi=ROI), lambda i: ref.pixelize(i, PAL8, 3, 4, ROI)),
        (lambda i: tavenh.merge(i, (i[0][::-1].copy(), i[1]), "and"), lambda i: ref.merge(i, (i[0][::-1], i[1]), PAL8, "and")),
    ],
    ids=["invert", "posterize", "equalize", "pixelize", "merge"],
)
@pytest.mark.parametrize("entries", [1, 5, 255])
def test_short_palette_comes_back_in_its_length(entries, call, reference):
    img = short_palette_image(entries)
    assert_same(call(img), reference(img))


def test_pixelize_never_picks_an_entry_past_a_short_palette():
    # A block of red, green and blue pixels has the mean colour 85, 85, 85: of the palette's
    # entries grey is the nearest, but black, an entry the palette does not have, is nearer.
    palette = np.array([[200, 200, 200], [255, 0, 0], [0, 255, 0], [0, 0, 255]], np.uint8)
    indices = np.tile(np.array([[1, 2, 3]], np.uint8), (3, 3))
    result, result_palette = tavenh.pixelize((indices, palette), 3)
    assert_same(result, np.zeros_like(indices))
    assert_same(result_palette, palette)


def test_short_palette_in_place():
    indices, palette = short_palette_image(7)
    pair = (indices, palette)
    want = ref.invert(pair, PAL8)
    assert tavenh.invert(pair, out=pair) is pair
    assert_same(pair, want)


def test_merge_giving_indices_past_a_short_palette_is_refused_before_anything_changes():
    dest = short_palette_image(5, seed=16)
    source = short_palette_image(5, seed=17)
    before = dest[0].copy()
    with pytest.raises(tavenh.BadParameter, match="past dest's palette of 5 entries"):
        tavenh.merge(dest, source, "nand", out=dest)
    assert_same(dest[0], before)
    with pytest.raises(tavenh.BadParameter, match="palette index 7"):
        tavenh.merge((np.array([[3]], np.uint8), dest[1]), (np.array([[4]], np.uint8), dest[1]), "or")


# --- regions as slices ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, cols",
    [
        (slice(2, 13), slice(3, 18)),
        (slice(None, -4), slice(5, None)),
        (slice(-6, None), slice(None)),
        (slice(10, 1000), slice(-1000, 4, 1)),  # ends past the image are cut, as numpy cuts them
    ],
)
def test_roi_slices_are_the_pixels_numpy_selects(rows, cols):
    img = make(GRAY8, 17, 23, seed=18)
    changed = np.zeros(img.shape, bool)
    changed[rows, cols] = True
    # Inverting changes every byte it touches (255 - b is never b).
    assert_same(tavenh.invert(img, roi=(rows, cols)) != img, changed)
    stack = np.stack([img, img[::-1]])
    inverted = tavenh.invert(stack, roi=(rows, cols), stack=True)
    assert_same(inverted != stack, np.stack([changed, changed]))
    source = make(GRAY8, 17, 23, seed=19)
    left, top = int(np.argmax(changed.any(axis=0))), int(np.argmax(changed.any(axis=1)))
    width, height = int(changed.any(axis=0).sum()), int(changed.any(axis=1).sum())
    assert_same(
        tavenh.merge(img, source, "copy", roi=ROI, source_roi=(rows, cols)),
        ref.merge(img, source, GRAY8, "copy", ROI, (left, top, width, height)),
    )


@pytest.mark.parametrize(
    "roi, error, text",
    [
        ((slice(0, 10, 2), slice(None)), tavenh.BadParameter, "step 2"),
        ((slice(None), slice(None, None, -1)), tavenh.BadParameter, "step -1"),
        ((slice(5, 5), slice(None)), tavenh.BadParameter, "holds none of the image's 17 rows"),
        ((slice(None), slice(30, None)), tavenh.BadParameter, "holds none of the image's 23 columns"),
        ((slice(-3, 2), slice(None)), tavenh.BadParameter, "holds none"),
        ((slice(0, 3), 4), TypeError, "pair of slices"),
        ((slice(0.5, 3), slice(None)), TypeError, "whole numbers"),
    ],
)
def test_roi_slices_refused(roi, error, text):
    with pytest.raises(error, match=text):
        tavenh.invert(make(GRAY8, 17, 23), roi=roi)


# --- refusals ---------------------------------------------------------------------------------

RGB16 = LAYOUTS["rgb16"].make(6, 7)
RGBA8 = LAYOUTS["rgba8"].make(6, 7)
GREY = make(GRAY8, 6, 7)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (
            lambda: tavenh.equalize(RGB16),
            tavenh.BadType,
            "equalize works on colour by its intensity, which 16-bit colour",
        ),
        (lambda: tavenh.equalize(LAYOUTS["rgba-float"].make(6, 7)), tavenh.BadType, "float colour with alpha"),
        (lambda: tavenh.equalize(RGB16[None]), tavenh.BadType, "component by component"),
        (lambda: tavenh.merge(RGBA8, RGB16, "or"), tavenh.BadType, "one kind, not 24-bit colour with alpha"),
        (lambda: tavenh.merge(RGB16, RGB16[..., :1], "or"), tavenh.BadType, "one kind"),
        (lambda: tavenh.merge(RGBA8, RGBA8[..., :3], "or", alpha="merge"), tavenh.BadType, "needs alpha in both"),
        (lambda: tavenh.merge(RGBA8, RGBA8, "or", alpha="add"), tavenh.BadParameter, "alpha 'add'"),
        (lambda: tavenh.merge(GREY, np.stack([GREY, GREY])[..., None], "or"), tavenh.BadType, "one kind, not 8-bit grey"),
        (
            lambda: tavenh.merge(np.stack([GREY] * 3), np.stack([GREY] * 2), "or", stack=True),
            tavenh.BadParameter,
            "stack of 2 images and dest of 3",
        ),
        (lambda: tavenh.invert(GREY, stack=True), TypeError, "stack=True takes N x H x W"),
        (lambda: tavenh.invert((GREY, GREY[:5, :3]), stack=True), TypeError, "palette image is one image"),
        (lambda: tavenh.invert(np.zeros((4, 5, 2), bool)), TypeError, "bool array of shape"),
        (lambda: tavenh.invert(np.zeros((4, 5, 3), np.int16)), TypeError, "int16 array of shape"),
        (lambda: tavenh.invert(np.zeros((2, 2, 4, 5, 3), np.uint8)), TypeError, "stack of them"),
        (lambda: tavenh.invert(np.zeros((0, 4, 5), np.uint8), stack=True), ValueError, "at least one image"),
        (
            lambda: tavenh.invert((np.array([[0, 5]], np.uint8), GREY[:5, :3])),
            ValueError,
            "index 5 is past the palette's 5 entries",
        ),
        (lambda: tavenh.invert(np.full((2, 2, 3), 4096, np.uint16), gray12=True), ValueError, "4096"),
        (
            lambda: tavenh.invert(RGBA8, out=np.zeros((6, 7, 3), np.uint8)),
            TypeError,
            "out must be an image of the input's kind",
        ),
        (lambda: tavenh.invert(RGB16, out=np.zeros((6, 7, 3), np.float32)), TypeError, "16-bit colour"),
    ],
)
def test_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_gray12_alpha_is_only_checked_where_it_is_worked_on():
    img = np.zeros((3, 4, 4), np.uint16)
    img[..., 3] = 65535  # an opaque 16-bit alpha beside 12-bit colour
    assert_same(tavenh.invert(img, gray12=True)[..., 3], img[..., 3])
    with pytest.raises(ValueError, match="65535"):
        tavenh.merge(img, img, "or", gray12=True, alpha="merge")
