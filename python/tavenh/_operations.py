"""The operations of the library on numpy arrays: one function each."""

import math
import operator

import numpy as np

from . import _tavenh
from ._arrays import (
    KIND_NAMES,
    MAX_SIDE,
    PIX_FLOAT,
    PIX_GRAY8,
    PIX_PAL8,
    Target,
    check_gray12_values,
    classify,
    pixels_of,
    region,
    source_image,
)
from ._errors import ERR_BAD_TYPE, BadParameter, BadType, check

EQUALIZE_MODES = {"auto": 0, "uniform": 1, "s-curve": 2, "log": 3, "exp": 4}
FILTER_KINDS = {
    "laplace": 6,
    "sobel": 7,
    "edge-horz": 8,
    "edge-vert": 9,
    "compass-n": 10,
    "compass-w": 11,
    "compass-nw": 12,
    "direction": 13,
    "diff-n": 14,
    "diff-w": 15,
    "diff-nw": 16,
    "lines-horz": 17,
    "lines-vert": 18,
    "lines": 19,
}
MERGE_MODES = {"copy": 0, "and": 1, "or": 2, "nand": 3, "nor": 4}
_CHANNELS = {"r": 0, "g": 1, "b": 2, "0": 0, "1": 1, "2": 2}


def _whole(value, name, low, high):
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None
    if not low <= number <= high:
        raise BadParameter(f"{name} {number} is outside {low}..{high}")
    return number


def _choice(value, table, name):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a name ({', '.join(table)}), not {value!r}")
    key = value.replace("_", "-")
    if key not in table:
        raise BadParameter(f"{name} {value!r} is none of {', '.join(table)}")
    return table[key]


def _channel_flags(channels):
    """(first, second, third) flags from a subset of r, g, b or 0, 1, 2: a string ("rb", "r,b")
    or an iterable of names or numbers; None is all three."""
    if channels is None:
        return 1, 1, 1
    items = channels.replace(",", "") if isinstance(channels, str) else channels
    try:
        keys = [str(operator.index(item)) if not isinstance(item, str) else item for item in items]
    except TypeError:
        raise TypeError(f"channels must be a subset of r, g, b or 0, 1, 2, not {channels!r}") from None
    if not keys or any(key not in _CHANNELS for key in keys):
        raise BadParameter(f"channels {channels!r} is not a non-empty subset of r, g, b or 0, 1, 2")
    flags = [0, 0, 0]
    for key in keys:
        flags[_CHANNELS[key]] = 1
    return tuple(flags)


class WholeImageRange(tuple):
    """(minimum, maximum) of a whole image's float samples as the image library computes them when
    no range is set: taken as it is, also where the two are equal or not finite, which a range
    given by the caller may not be. tavenh.dask hands its chunks the whole array's range this way,
    so that each chunk works as the call on the whole array would."""


def _float_range(float_range, form):
    if float_range is None:
        return None
    if form.pixel_type != PIX_FLOAT:
        raise BadParameter(f"float_range is for float32 images, not {KIND_NAMES[form.pixel_type]} ones")
    if isinstance(float_range, WholeImageRange):
        return float(float_range[0]), float(float_range[1])
    try:
        low, high = (float(v) for v in float_range)
    except (TypeError, ValueError):
        raise TypeError(f"float_range is (minimum, maximum), not {float_range!r}") from None
    if not (math.isfinite(low) and math.isfinite(high) and low < high):
        raise BadParameter(f"float_range {float_range!r} needs finite minimum < maximum")
    return low, high


def _check_progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be a callable (done, total) -> bool, or None, not {progress!r}")


def _refusal(operation, form):
    return BadType(f"{operation} does not take {KIND_NAMES[form.pixel_type]} images")


def _run(operation, img, call, *, roi, out, progress, gray12, float_range=None):
    """Runs `call(target, (width, height))` on the image of `img` (Target) and delivers the
    result."""
    _check_progress(progress)
    form = classify(img, gray12)
    check_gray12_values(form)
    left, top, width, height = region(roi, form)
    limits = _float_range(float_range, form)
    target = Target(form, img, out)
    target.image.set_roi(left, top, width, height)
    if limits:
        target.image.set_float_range(*limits)
    try:
        status = call(target, (width, height))
    finally:
        target.write_back()
    if status == ERR_BAD_TYPE:
        raise _refusal(operation, form)
    check(status)
    return target.result()


def invert(img, channels=None, *, roi=None, out=None, progress=None, gray12=False):
    """Replaces every sample of the region by its complement at 8-bit precision.

    Grey and colour bytes b become 255 - b and bilevel pixels flip; 12-bit and 16-bit samples keep
    only their 8 most significant bits, inverted; a float sample becomes 255 - (its integer part
    mod 256). A palette image keeps its indices and gets its palette inverted.

    img: the image (see the package's documentation for the kinds of array).
    channels: colour components to invert, a subset of "rgb" or of 0, 1, 2 (default: all); for
        colour and palette images only.
    roi: (left, top, width, height) of the region to change (default: the whole image).
    out: the array to write the result to; out=img works in place.
    progress: callable(done, total) called after each row; a true result stops the call.
    gray12: read a uint16 array as 12-bit samples (0..4095).
    """
    flags = _channel_flags(channels)
    return _run(
        "invert",
        img,
        lambda target, size: _tavenh.invert(target.image, *flags, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
    )


def posterize(img, bits, channels=None, *, roi=None, out=None, progress=None, gray12=False):
    """Reduces every sample of the region to 2**bits evenly spaced levels from 0 to 255.

    A sample keeps its `bits` most significant bits, repeated down the byte (bits=2 gives 0, 85,
    170, 255). 12-bit and 16-bit samples are posterised in their 8 most significant bits, the low
    bits becoming 0; a float sample becomes the level of its integer part mod 256. A palette
    image gets its palette posterised; bits=8 and bilevel images change nothing.

    bits: bits kept per sample, 1..8.
    channels, roi, out, progress, gray12: as for invert().
    """
    bits = _whole(bits, "bits", 1, 8)
    flags = _channel_flags(channels)
    return _run(
        "posterize",
        img,
        lambda target, size: _tavenh.posterize(target.image, *flags, bits, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
    )


def equalize(img, mode="uniform", *, roi=None, out=None, progress=None, gray12=False, float_range=None):
    """Spreads the levels of the image over the whole range by its histogram.

    The histogram counts every pixel of the whole image at 8-bit precision; the mapping made from
    it is applied to the pixels of the region (to the palette, for palette images).

    mode: "uniform" (every output level about equally often), "s-curve" (more contrast in the
        middle), "log" (dark levels opened up), "exp" (light levels opened up) or "auto"
        (brightness and contrast stretch the occupied levels, less 1 % at each end).
    float_range: (minimum, maximum) that float samples are placed by (default: the minimum and
        maximum of the image's samples, NaN left out).
    roi, out, gray12: as for invert().
    progress: callable(done, total) called after each row, only for regions of more than
        200,000 bytes; a true result stops the call.
    """
    number = _choice(mode, EQUALIZE_MODES, "mode")
    return _run(
        "equalize",
        img,
        lambda target, size: _tavenh.equalize(target.image, number, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        float_range=float_range,
    )


def histogram(img, *, gray12=False, float_range=None):
    """The image library's histogram of the whole image: 256 counts (uint32) of its pixels at
    8-bit precision, the histogram equalize() makes its table from.

    Levels: 8-bit grey the value; 12-bit grey bits 4..11; 16-bit grey the high byte; float the
    place of the sample in the float range, (v - minimum) / (maximum - minimum) x 255 rounded,
    NaN not counted; colour and palette the mean of the three components; bilevel 0 and 255.
    float_range: as for equalize().
    """
    form = classify(img, gray12)
    check_gray12_values(form)
    limits = _float_range(float_range, form)
    image = source_image(form)
    if form.pixel_type == PIX_PAL8:
        image.set_palette(np.ascontiguousarray(form.palette))
    if limits:
        image.set_float_range(*limits)
    return image.histogram()


def _table_image(counts, width, height, mode):
    """A small 8-bit grey image whose equalization table in `mode` is the one an image of
    width x height pixels with the histogram `counts` (any size, exact counts) gets.

    The table of automatic levels (mode 0) depends on the histogram only through its clipped
    ends: the smallest level at and below which more than (width x height) div 100 pixels lie,
    and the largest level at and above which more do (0 and 255 where there is none, the upper
    never below the lower). In the other modes a level is placed at the first target level g for
    which its running count C (the pixels at and below it) is at most g x S div 256, S being
    all pixels counted, that is at the first g >= ceil(256 C / S): the table depends only on
    the occupied levels and those ceilings. 100 x 100 pixels keep the ends; 256 x 257 pixels,
    with running counts chosen in the same ceilings, keep the placements."""
    counts = [int(c) for c in counts]
    levels = [level for level, count in enumerate(counts) if count]
    if mode == 0:
        clip = width * height // 100
        low = next((k for k in range(256) if sum(counts[: k + 1]) > clip), 0)
        high = next((k for k in range(255, -1, -1) if sum(counts[k:]) > clip), 255)
        high = max(high, low)
        return np.array([low, high] * 5000, np.uint8).reshape(100, 100)
    if len(levels) <= 1:
        # Nothing is placed: every level but 255 goes to 0, for any histogram of one level.
        return np.full((1, 1), levels[0] if levels else 0, np.uint8)
    total = sum(counts)
    running = np.cumsum([counts[level] for level in levels]).tolist()
    ceilings = [-(-256 * c // total) for c in running]  # ceil(256 C / S) in whole numbers
    # Running counts in ((q - 1) m, q m] for each ceiling q, m = 257 > 256 levels, ending at
    # S' = 256 m: each ceiling stays, and the counts keep rising.
    m = 257
    small = []
    for i, q in enumerate(ceilings):
        later_alike = sum(1 for other in ceilings[i + 1 :] if other == q)
        small.append(q * m - later_alike)
    sizes = np.diff([0] + small)
    pixels = np.repeat(np.array(levels, np.uint8), sizes)
    return pixels.reshape(m, 256)


def equalization_table(counts, width, height, mode="uniform"):
    """The table equalize() makes for an image of width x height pixels whose histogram() is
    `counts` (256 counts, any size): (brightness, contrast, 256 differences), the image
    library's lookup-table record, made by the library itself."""
    number = _choice(mode, EQUALIZE_MODES, "mode")
    if len(counts) != 256:
        raise ValueError(f"a histogram has 256 counts, not {len(counts)}")
    pixels = _table_image(counts, width, height, number)
    image = _tavenh.Image(pixels, PIX_GRAY8, pixels.shape[1])
    check(_tavenh.hist_eq(image, number))
    return image.lookup_table()


def apply_table(img, table, *, roi=None, out=None, progress=None, gray12=False, float_range=None):
    """Passes the region through a table of equalization_table(), as equalize() passes it through
    the table of its own histogram (palette images: the palette).

    table: (brightness, contrast, differences).
    roi, out, progress, gray12, float_range: as for equalize().
    """
    brightness, contrast, differences = table
    differences = np.ascontiguousarray(differences, np.int16)

    def call(target, size):
        target.image.set_lookup_table(int(brightness), int(contrast), differences)
        return _tavenh.lut_apply(target.image, progress)

    return _run(
        "equalize", img, call, roi=roi, out=out, progress=progress, gray12=gray12, float_range=float_range
    )


def sharpen(img, strength=5, *, roi=None, out=None, progress=None, gray12=False, float_range=None):
    """Sharpens the region with a 3 x 3 kernel.

    Each sample v becomes ((19 - strength) v - its eight neighbours) / (11 - strength),
    truncated and limited to the pixel range; colour pixels are sharpened by their intensity.
    The image's outermost rows and columns are read as neighbours but never changed.

    strength: 0..10.
    float_range: (minimum, maximum) that float results are limited to (default: the minimum and
        maximum of the image's samples).
    progress: callable(done, total) called before each row; a true result stops the call.
    roi, out, gray12: as for invert().
    Raises TooSmall when the region widened by one pixel is narrower or lower than 3 pixels.
    """
    strength = _whole(strength, "strength", 0, 10)
    return _run(
        "sharpen",
        img,
        lambda target, size: _tavenh.sharpen(target.image, strength, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        float_range=float_range,
    )


def blur(img, strength=5, *, roi=None, out=None, progress=None, gray12=False, float_range=None):
    """Blurs the region with a 3 x 3 kernel.

    Each sample becomes ((10 - strength) x value + its eight neighbours) / (18 - strength),
    truncated: strength 10 gives the mean of the neighbours. Colour pixels are blurred by their
    intensity.

    strength: 0..10.
    float_range, progress, roi, out, gray12: as for sharpen().
    """
    strength = _whole(strength, "strength", 0, 10)
    return _run(
        "blur",
        img,
        lambda target, size: _tavenh.blur(target.image, strength, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        float_range=float_range,
    )


def filter(img, kind, *, roi=None, out=None, progress=None, gray12=False, float_range=None):
    """Applies one of the fixed 3 x 3 filters to the region.

    kind: "laplace", "sobel", "edge-horz", "edge-vert", "compass-n", "compass-w", "compass-nw",
        "direction", "diff-n", "diff-w", "diff-nw", "lines-horz", "lines-vert" or "lines"
        (underscores may stand for the dashes). Colour images are filtered channel by channel.
    float_range: (minimum, maximum) the weighted-sum filters work within on float images
        (default: the minimum and maximum of the image's samples).
    progress, roi, out, gray12: as for sharpen().
    """
    number = _choice(kind, FILTER_KINDS, "kind")
    return _run(
        "filter",
        img,
        lambda target, size: _tavenh.filter(target.image, number, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        float_range=float_range,
    )


def despeckle(img, window=3, threshold=32, *, roi=None, out=None, progress=None, gray12=False):
    """Removes isolated specks with a thresholded median filter.

    A pixel that differs from the median of the window x window square around it by more than
    the threshold takes that median. The filter works at 8-bit precision: the rows it filters
    come back with 12-bit and 16-bit samples reduced to their 8 most significant bits and float
    samples as whole numbers 0..255. The first and last window // 2 rows and columns of the
    region are never filtered.

    window: 3, 5 or 7.
    threshold: 0..65535; 255 or more replaces nothing, 0 gives a plain median filter.
    progress: callable(done, total) called before each filtered row; a true result stops it.
    roi, out, gray12: as for invert().
    """
    window = _whole(window, "window", 3, 7)
    if window not in (3, 5, 7):
        raise BadParameter(f"window {window} is not 3, 5 or 7")
    threshold = _whole(threshold, "threshold", 0, 65535)
    return _run(
        "despeckle",
        img,
        lambda target, size: _tavenh.despeckle(target.image, window, threshold, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
    )


def pixelize(img, block, channels=None, *, roi=None, out=None, progress=None, gray12=False):
    """Divides the region into blocks from its top-left pixel and gives every block one value.

    Grey and colour blocks take their mean (truncated), float blocks the mean of their integer
    parts, bilevel blocks the majority (a tie is clear), palette blocks the palette entry
    nearest to their mean colour. Blocks along the right and bottom edges may be partial.

    block: block size, an int for square blocks or (width, height), each from 1 up to the
        region's size.
    channels: colour components written, a subset of "rgb" or 0, 1, 2 (colour images only).
    progress: callable(done, total) called after each row; a true result stops the call.
    roi, out, gray12: as for invert().
    """
    try:
        block_width, block_height = (block, block) if not isinstance(block, (tuple, list)) else block
    except ValueError:
        raise TypeError(f"block is an int or (width, height), not {block!r}") from None
    block_width = _whole(block_width, "block width", 1, MAX_SIDE)
    block_height = _whole(block_height, "block height", 1, MAX_SIDE)
    flags = _channel_flags(channels)

    def call(target, size):
        if block_width > size[0] or block_height > size[1]:
            raise BadParameter(
                f"block {block_width} x {block_height} is larger than the {size[0]} x {size[1]} region"
            )
        return _tavenh.pixelize(target.image, *flags, block_width, block_height, progress)

    return _run("pixelize", img, call, roi=roi, out=out, progress=progress, gray12=gray12)


def merge(dest, source, mode, *, roi=None, source_roi=None, out=None, progress=None, gray12=False):
    """Combines the region of `source` into the region of `dest`, bit by bit.

    The regions are laid on each other at their top-left pixels and their common part is
    combined; the stored bits of each destination sample become the source's ("copy"),
    dest AND source, dest OR source, NOT (dest AND source) ("nand") or NOT (dest OR source)
    ("nor"). 12-bit samples stay within 0..4095. Both images must be of the same kind; float
    images can only be copied. A palette image's indices are combined and its palette kept.

    mode: "copy", "and", "or", "nand" or "nor".
    roi: dest's region; source_roi: source's region (defaults: the whole images).
    out: the array to write the result to; out=dest works in place.
    progress: callable(done, total) called before each row; a true result stops the call.
    gray12: read uint16 arrays as 12-bit samples (0..4095).
    """
    number = _choice(mode, MERGE_MODES, "mode")
    form = classify(dest, gray12, "dest")
    source_form = classify(source, gray12, "source")
    if form.pixel_type != source_form.pixel_type:
        raise BadType(
            f"merge takes two images of one kind, not {KIND_NAMES[form.pixel_type]} and "
            f"{KIND_NAMES[source_form.pixel_type]}"
        )
    if form.pixel_type == PIX_FLOAT and number != MERGE_MODES["copy"]:
        raise BadType("float images can only be copied (mode 'copy')")
    check_gray12_values(source_form, "source")
    source_region = region(source_roi, source_form, "source_roi")
    # The source is read as it was before the call, also where it shares memory with `out`,
    # which gets dest's pixels first.
    if out is not None and np.may_share_memory(source_form.pixels, np.asarray(pixels_of(out))):
        source_form.pixels = source_form.pixels.copy()

    def call(target, size):
        source_image_ = source_image(source_form)
        source_image_.set_roi(*source_region)
        return _tavenh.merge(target.image, source_image_, number, progress)

    return _run("merge", dest, call, roi=roi, out=out, progress=progress, gray12=gray12)
