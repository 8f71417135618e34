"""The operations of the library on numpy arrays: one function each."""

import math
import operator

import numpy as np

from . import _tavenh
from ._arrays import (
    ALPHA,
    KIND_NAMES,
    MAX_SIDE,
    PALETTE_SIZE,
    PIX_FLOAT,
    PIX_GRAY8,
    PIX_GRAY12,
    PIX_GRAY16,
    Result,
    check_values,
    classify,
    colour_range,
    colour_samples,
    kind_words,
    pixels_of,
    region,
    source_image,
    source_target,
    units,
)
from ._errors import ERR_BAD_TYPE, ERR_CANCELLED, BadParameter, BadType, Cancelled, check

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
        raise BadParameter(f"float_range is for float32 images, not {kind_words(form)} ones")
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


def _check_planes(operation, form):
    """Colour held as planes is worked on component by component, which equalize cannot do: its
    table comes from the intensity of the colour, which separate components do not have. The other
    operations take each plane as an image of grey (sharpen and blur too: channel by channel)."""
    if form.planes and operation == "equalize":
        raise BadType(
            f"equalize works on colour by its intensity, which {kind_words(form)} images (held one "
            "component at a time) do not have; invert, posterize, despeckle, pixelize, merge and filter "
            "work on them component by component, sharpen and blur channel by channel"
        )


def _shared(progress, k, count):
    """The progress callable for the k-th of `count` library calls of equal length: their rows
    counted as one run."""
    if progress is None or count == 1:
        return progress
    return lambda done, total: progress(k * total + done, count * total)


def _stopped(form, unit):
    """Cancelled, saying where a call of many library calls was stopped."""
    component = "the alpha component" if unit.part == ALPHA else f"component {unit.part}"
    image = f"image {unit.index} of the stack's {form.count}" if form.stacked else "the image"
    where = f"{component} of {image}" if form.planes or unit.part == ALPHA else image
    text = (
        f"{_tavenh.status_text(ERR_CANCELLED)} in {where}: what came before it was done, what comes after "
        "it was not begun"
    )
    error = Cancelled(ERR_CANCELLED, text)
    error.image = unit.index if form.stacked else None
    return error


def _run_units(operation, form, result, plan, call, *, box, progress, limits=None, source=None):
    """Runs `call(target, unit, progress)` for every unit of `plan`, each over its part of the
    result with the region `box` (a merge's also over the source's part, as target.source), and
    delivers the result. A float image of colour held as planes works within one range, its
    colour samples' (or the caller's), on every plane."""
    ranges = {}
    for k, unit in enumerate(plan):
        target = result.target(unit)
        target.region = box
        target.image.set_roi(*box)
        if source is not None:
            target.source = source_target(source[0], unit)
            target.source.image.set_roi(*source[1])
        if unit.pixel_type == PIX_FLOAT and unit.part != ALPHA:
            if limits is None and form.planes and unit.index not in ranges:
                image = result.pixels[unit.index] if form.stacked else result.pixels
                ranges = {unit.index: colour_range(colour_samples(image, form))}
            if limits or form.planes:
                target.image.set_float_range(*(limits or ranges[unit.index]))
        try:
            status = call(target, unit, _shared(progress, k, len(plan)))
        finally:
            target.write_back()
            result.keep_palette(target)
        if status == ERR_BAD_TYPE:
            raise _refusal(operation, form)
        if status == ERR_CANCELLED and len(plan) > 1:
            raise _stopped(form, unit)
        check(status)
    return result.result()


def _run(
    operation,
    img,
    call,
    *,
    roi,
    out,
    progress,
    gray12,
    stack,
    float_range=None,
    channels=None,
    legacy_precision=False,
):
    """Runs `call(target, unit, progress)` on each unit of the image (units()) and delivers the
    result; `channels` for operations that take channels, which choose planes. A float64 image
    goes as the package's rule for them says."""
    if _is_float64(img):
        return _run_float64(
            operation,
            img,
            call,
            roi=roi,
            out=out,
            progress=progress,
            stack=stack,
            float_range=float_range,
            channels=channels,
            legacy_precision=legacy_precision,
        )
    _check_progress(progress)
    form = classify(img, gray12, stack=stack)
    _check_planes(operation, form)
    check_values(form)
    box = region(roi, form)
    limits = _float_range(float_range, form)
    result = Result(form, img, out, stack)
    plan = units(form, channels or (1, 1, 1), chosen_planes=channels is not None)
    return _run_units(operation, form, result, plan, call, box=box, progress=progress, limits=limits)


# --- float64 images -------------------------------------------------------------------------------

# float64 images: the rule is the package's documentation's (tavenh/__init__.py); in brief, worked
# on as float32 where no sample and no result is rounded, refused otherwise.

# The operations that take float64 images.
_FLOAT64_OPERATIONS = ("despeckle", "invert", "merge")


def _is_float64(img):
    return isinstance(img, np.ndarray) and img.dtype.kind == "f" and img.dtype.itemsize == 8


def _not_float32(operation, what, values, rounded, index):
    return ValueError(
        f"{operation}: float64 images are worked on as float32 only where that loses nothing; {what} "
        f"{values[index]!r} at {tuple(int(i) for i in index)} is no float32 value (as float32: "
        f"{float(rounded[index])!r}); pass the image as float32 (img.astype(numpy.float32)) to take "
        "the rounding"
    )


def _first_rounded(values):
    """The index of the first value float32 cannot hold exactly (NaN and infinities it can), its
    float32 neighbour array, or (None, that array)."""
    rounded = values.astype(np.float32)
    changed = (rounded.astype(np.float64) != values) & ~np.isnan(values)
    if not changed.any():
        return None, rounded
    return tuple(np.argwhere(changed)[0]), rounded


def as_float32(img, operation, name="image"):
    """A float64 array's samples as float32, where that changes none of them (ValueError else)."""
    a = np.asarray(img)
    index, rounded = _first_rounded(a)
    if index is not None:
        raise _not_float32(operation, f"{name}'s sample", a, rounded, index)
    return rounded


def _check_exact_inverse(a32, roi, stack, float_range):
    """Every full-width inverse (minimum + maximum) - v of the region's colour samples, computed
    in float64, is a float32 value (ValueError else)."""
    form = classify(a32, stack=stack)
    left, top, width, height = region(roi, form)
    limits = _float_range(float_range, form)
    for index in range(form.count):
        image = a32[index] if form.stacked else a32
        colour = colour_samples(image, form)
        low, high = limits or colour_range(colour)
        part = colour[top : top + height, left : left + width].astype(np.float64)
        inverse = (low + high) - part
        at, rounded = _first_rounded(inverse)
        if at is not None:
            offset = (top, left) + (0,) * (inverse.ndim - 2)
            place = tuple(i + o for i, o in zip(at, offset))
            if form.stacked:
                place = (index,) + place
            raise ValueError(
                f"invert: float64 images are worked on as float32 only where that loses nothing; the "
                f"inverse {low!r} + {high!r} - {float(part[at])!r} = {float(inverse[at])!r} of the "
                f"sample at {tuple(int(i) for i in place)} is no float32 value (as float32: "
                f"{float(rounded[at])!r}); pass the image as float32 (img.astype(numpy.float32)) to "
                "take the rounding"
            )


def _float64_result(result32, out, img):
    result = result32.astype(np.float64)
    if out is None:
        return result
    out_array = np.asarray(out)
    if not _is_float64(out_array) or out_array.shape != np.shape(img):
        raise TypeError(
            f"out must be a float64 array of the image's shape {np.shape(img)}, not {out_array.dtype} "
            f"{out_array.shape}"
        )
    np.copyto(out_array, result)
    return out


def _run_float64(operation, img, call, *, roi, out, progress, stack, float_range, channels, legacy_precision):
    """An operation on a float64 image: as float32 where nothing is rounded, refused otherwise."""
    if operation not in _FLOAT64_OPERATIONS:
        raise BadType(
            f"{operation} does not take float64 images: it computes new values, which float32 arithmetic "
            "can round; pass the image as float32 (img.astype(numpy.float32)) to take float32 results "
            "(despeckle, invert and merge take float64 images where nothing is rounded)"
        )
    a32 = as_float32(img, operation)
    if operation == "invert" and not legacy_precision:
        _check_exact_inverse(a32, roi, stack, float_range)
    result = _run(
        operation,
        a32,
        call,
        roi=roi,
        out=None,
        progress=progress,
        gray12=False,
        stack=stack,
        float_range=float_range,
        channels=channels,
        legacy_precision=legacy_precision,
    )
    return _float64_result(result, out, img)


# The full-width form of each operation that has one, by the name of its 8-bit form. The 8-bit
# forms reduce 12-bit, 16-bit and float samples to 8-bit precision; the full-width forms work on
# them at their own width and give the 8-bit forms' results on the other kinds of image.
_FULL_WIDTH = {
    "invert": "invert_full",
    "posterize": "posterize_full",
    "despeckle": "despeckle_full",
    "pixelize": "pixelize_full",
    "filter": "filter_full",
}
_WIDE_TYPES = (PIX_GRAY12, PIX_GRAY16, PIX_FLOAT)


def _full_width(unit, legacy_precision):
    """Whether a unit runs the full-width form: samples wider than 8 bits, unless the caller asks
    for the 8-bit form."""
    return unit.pixel_type in _WIDE_TYPES and not legacy_precision


def _form(name, unit, legacy_precision):
    """The library call of operation `name` for a unit: its full-width form or its 8-bit one."""
    return getattr(_tavenh, _FULL_WIDTH[name] if _full_width(unit, legacy_precision) else name)


def _with_flags(name, legacy_precision):
    """The library call of a unit: function(image, its channel flags, progress)."""
    return lambda target, unit, progress: _form(name, unit, legacy_precision)(target.image, *unit.flags, progress)


def invert(
    img,
    channels=None,
    *,
    roi=None,
    out=None,
    progress=None,
    gray12=False,
    float_range=None,
    stack=False,
    legacy_precision=False,
):
    """Replaces every sample of the region by its complement.

    Grey and colour bytes b become 255 - b and bilevel pixels flip. 12-bit, 16-bit and float
    samples are inverted at their full width: 12-bit v becomes 4095 - v, 16-bit v 65535 - v, a
    float v (minimum + maximum) - v over the float range. With legacy_precision=True the 8-bit form
    runs instead: 12-bit and 16-bit samples keep only their 8 most significant bits, inverted, and
    a float sample becomes 255 - (its integer part mod 256). A palette image keeps its indices and
    gets its palette inverted. Alpha is kept as it was; 16-bit and float colour is inverted
    component by component.

    img: the image or stack of images (see the package's documentation for the kinds of array,
        and for float64 arrays, which invert takes where every result is a float32 value).
    channels: colour components to invert, a subset of "rgb" or of 0, 1, 2 (default: all); for
        colour and palette images only.
    roi: the region to change in each image, (left, top, width, height) or a pair of slices
        (rows, cols) as numpy reads them, step 1 (default: the whole image).
    out: the array to write the result to; out=img works in place.
    progress: callable(done, total) called after each row (of all the images and planes, counted
        as one run); a true result stops the call.
    gray12: read uint16 arrays as 12-bit samples (0..4095).
    float_range: (minimum, maximum) of float images (default: the minimum and maximum of the
        image's samples, NaN left out; of float colour, of all its colour samples).
    stack: read a 3-dimensional array as a stack N x H x W of 2-D images (4-dimensional arrays
        are always stacks N x H x W x C); each image is worked on as if alone.
    legacy_precision: run the 8-bit form on 12-bit, 16-bit and float samples.
    """
    flags = _channel_flags(channels)
    return _run(
        "invert",
        img,
        _with_flags("invert", legacy_precision),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
        channels=flags,
        legacy_precision=legacy_precision,
    )


def _bits_kept(bits, unit, legacy_precision):
    """`bits`, or the bits the unit's samples have where that is fewer: those keep their value."""
    if not _full_width(unit, legacy_precision):
        return min(bits, 8)
    return min(bits, 12) if unit.pixel_type == PIX_GRAY12 else bits


def posterize(
    img,
    bits,
    channels=None,
    *,
    roi=None,
    out=None,
    progress=None,
    gray12=False,
    float_range=None,
    stack=False,
    legacy_precision=False,
):
    """Reduces every sample of the region to 2**bits evenly spaced levels.

    A sample keeps its `bits` most significant bits, repeated down its width (8-bit samples:
    bits=2 gives 0, 85, 170, 255); bits above the sample's own width keep it as it is. 12-bit and
    16-bit samples work at their full width; a float sample takes the nearest of 2**bits levels
    spread evenly over the float range. With legacy_precision=True the 8-bit form runs instead:
    12-bit and 16-bit samples are posterised in their 8 most significant bits, the low bits
    becoming 0, and a float sample becomes the level of its integer part mod 256. A palette image
    gets its palette posterised; bilevel images change nothing.

    bits: bits kept per sample, 1..16.
    channels, roi, out, progress, gray12, float_range, stack, legacy_precision: as for invert().
    """
    bits = _whole(bits, "bits", 1, 16)
    flags = _channel_flags(channels)

    def call(target, unit, progress):
        function = _form("posterize", unit, legacy_precision)
        return function(target.image, *unit.flags, _bits_kept(bits, unit, legacy_precision), progress)

    return _run(
        "posterize",
        img,
        call,
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
        channels=flags,
        legacy_precision=legacy_precision,
    )


def equalize(
    img, mode="uniform", *, roi=None, out=None, progress=None, gray12=False, float_range=None, stack=False
):
    """Spreads the levels of the image over the whole range by its histogram.

    The histogram counts every pixel of the whole image at 8-bit precision (colour by its
    intensity); the mapping made from it is applied to the pixels of the region (to the palette,
    for palette images). Each image of a stack is equalized by its own histogram. 16-bit and
    float colour are refused (BadType): they are held one component at a time, without an
    intensity.

    mode: "uniform" (every output level about equally often), "s-curve" (more contrast in the
        middle), "log" (dark levels opened up), "exp" (light levels opened up) or "auto"
        (brightness and contrast stretch the occupied levels, less 1 % at each end).
    float_range: (minimum, maximum) that float samples are placed by (default: the minimum and
        maximum of the image's samples, NaN left out).
    roi, out, gray12, stack: as for invert().
    progress: callable(done, total) called after each row, only for regions of more than
        200,000 bytes; a true result stops the call.
    """
    number = _choice(mode, EQUALIZE_MODES, "mode")
    return _run(
        "equalize",
        img,
        lambda target, unit, progress: _tavenh.equalize(target.image, number, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
    )


def histogram(img, *, gray12=False, float_range=None):
    """The image library's histogram of the whole image: 256 counts (uint32) of its pixels at
    8-bit precision, the histogram equalize() makes its table from.

    Levels: 8-bit grey the value; 12-bit grey bits 4..11; 16-bit grey the high byte; float the
    place of the sample in the float range, (v - minimum) / (maximum - minimum) x 255 rounded,
    NaN not counted; colour and palette the mean of the three components; bilevel 0 and 255.
    Alpha is not counted.
    float_range: as for equalize().
    """
    form = classify(img, gray12)
    if form.stacked:
        raise TypeError(f"a histogram is of one image, not of {kind_words(form)}")
    _check_planes("equalize", form)
    check_values(form)
    limits = _float_range(float_range, form)
    image = source_image(form)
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


def apply_table(
    img, table, *, roi=None, out=None, progress=None, gray12=False, float_range=None, stack=False
):
    """Passes the region through a table of equalization_table(), as equalize() passes it through
    the table of its own histogram (palette images: the palette).

    table: (brightness, contrast, differences).
    roi, out, progress, gray12, float_range, stack: as for equalize().
    """
    brightness, contrast, differences = table
    differences = np.ascontiguousarray(differences, np.int16)

    def call(target, unit, progress):
        target.image.set_lookup_table(int(brightness), int(contrast), differences)
        return _tavenh.lut_apply(target.image, progress)

    return _run(
        "equalize",
        img,
        call,
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
    )


def sharpen(
    img, strength=5, *, roi=None, out=None, progress=None, gray12=False, float_range=None, stack=False
):
    """Sharpens the region with a 3 x 3 kernel.

    Each sample v becomes ((19 - strength) v - its eight neighbours) / (11 - strength),
    truncated and limited to the pixel range; 24-bit colour pixels are sharpened by their
    intensity, 16-bit and float colour channel by channel. The image's outermost rows and
    columns are read as neighbours but never changed.

    strength: 0..10.
    float_range: (minimum, maximum) that float results are limited to (default: the minimum and
        maximum of the image's samples; of float colour, of all its colour samples).
    progress: callable(done, total) called before each row; a true result stops the call.
    roi, out, gray12, stack: as for invert().
    Raises TooSmall when the region widened by one pixel is narrower or lower than 3 pixels.
    """
    strength = _whole(strength, "strength", 0, 10)
    return _run(
        "sharpen",
        img,
        lambda target, unit, progress: _tavenh.sharpen(target.image, strength, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
    )


def blur(img, strength=5, *, roi=None, out=None, progress=None, gray12=False, float_range=None, stack=False):
    """Blurs the region with a 3 x 3 kernel.

    Each sample becomes ((10 - strength) x value + its eight neighbours) / (18 - strength),
    truncated: strength 10 gives the mean of the neighbours. 24-bit colour pixels are blurred by
    their intensity, 16-bit and float colour channel by channel.

    strength: 0..10.
    float_range, progress, roi, out, gray12, stack: as for sharpen().
    """
    strength = _whole(strength, "strength", 0, 10)
    return _run(
        "blur",
        img,
        lambda target, unit, progress: _tavenh.blur(target.image, strength, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
    )


def filter(
    img,
    kind,
    *,
    roi=None,
    out=None,
    progress=None,
    gray12=False,
    float_range=None,
    stack=False,
    legacy_precision=False,
):
    """Applies one of the fixed 3 x 3 filters to the region.

    On float images every filter works from the float values themselves within the float range:
    "sobel" and "lines" too (inverted within it), and "direction" gives its codes from the
    untruncated gradient. With legacy_precision=True the 8-bit form runs instead: "sobel",
    "direction" and "lines" take float samples as integers, truncated, and "sobel" and "lines"
    give 0..255.

    kind: "laplace", "sobel", "edge-horz", "edge-vert", "compass-n", "compass-w", "compass-nw",
        "direction", "diff-n", "diff-w", "diff-nw", "lines-horz", "lines-vert" or "lines"
        (underscores may stand for the dashes). Colour images are filtered channel by channel.
    float_range: (minimum, maximum) the filters work within on float images (default: the minimum
        and maximum of the image's samples; of float colour, of all its colour samples).
    progress, roi, out, gray12, stack: as for sharpen(); legacy_precision: as for invert().
    """
    number = _choice(kind, FILTER_KINDS, "kind")
    return _run(
        "filter",
        img,
        lambda target, unit, progress: _form("filter", unit, legacy_precision)(target.image, number, progress),
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
        legacy_precision=legacy_precision,
    )


def _threshold(threshold):
    """A threshold of 0 or more (a fraction, or infinity, too); None stays None."""
    if threshold is None:
        return None
    try:
        number = float(threshold)
    except (TypeError, ValueError):
        raise TypeError(f"threshold must be a number, not {threshold!r}") from None
    if not number >= 0:
        raise BadParameter(f"threshold {threshold!r} is not a number of at least 0")
    return number


def _default_threshold(unit, full_width, float_range):
    """An eighth of the samples' scale: 32 of 256 8-bit levels, 512 of 4096 12-bit values, 8192 of
    65536 16-bit values, an eighth of the float range."""
    if not full_width:
        return 32
    if unit.pixel_type == PIX_GRAY12:
        return 512
    if unit.pixel_type == PIX_GRAY16:
        return 8192
    low, high = float_range
    return (high - low) / 8


def despeckle(
    img,
    window=3,
    threshold=None,
    *,
    roi=None,
    out=None,
    progress=None,
    gray12=False,
    float_range=None,
    stack=False,
    legacy_precision=False,
):
    """Removes isolated specks with a thresholded median filter.

    A pixel that differs from the median of the window x window square around it by more than
    the threshold takes that median; every other pixel keeps its exact value. 12-bit, 16-bit and
    float samples are filtered at their full width, the threshold in their own units. With
    legacy_precision=True the 8-bit form runs instead: the filter works on 8-bit levels, and the
    rows it filters come back with 12-bit and 16-bit samples reduced to their 8 most significant
    bits and float samples as whole numbers 0..255. The first and last window // 2 rows and
    columns of the region are never filtered. Colour is filtered component by component.

    window: 3, 5 or 7.
    threshold: 0 or more in the samples' own units (8-bit levels for 8-bit images and for
        legacy_precision=True, where a fraction counts as its whole part); 0 gives a plain median
        filter, math.inf replaces nothing on any image, nor does 65535 or more on integer samples
        (255 or more on 8-bit levels). Default: an eighth of the scale, 32 for 8-bit samples, 512
        for 12-bit, 8192 for 16-bit, (maximum - minimum) / 8 of the float range for float.
    float_range: (minimum, maximum) of float images, for the default threshold (default: the
        minimum and maximum of the image's samples).
    progress: callable(done, total) called before each filtered row; a true result stops it.
    roi, out, gray12, stack, legacy_precision: as for invert().
    """
    window = _whole(window, "window", 3, 7)
    if window not in (3, 5, 7):
        raise BadParameter(f"window {window} is not 3, 5 or 7")
    threshold = _threshold(threshold)

    def call(target, unit, progress):
        full = _full_width(unit, legacy_precision)
        value = threshold
        if value is None:
            value = _default_threshold(unit, full, target.image.float_range() if full else None)
        if full:
            return _tavenh.despeckle_full(target.image, window, value, progress)
        # The 8-bit form compares whole differences of at most 255: a threshold t replaces what
        # its whole part does.
        return _tavenh.despeckle(target.image, window, int(min(value, 65535.0)), progress)

    return _run(
        "despeckle",
        img,
        call,
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        float_range=float_range,
        legacy_precision=legacy_precision,
    )


def pixelize(
    img, block, channels=None, *, roi=None, out=None, progress=None, gray12=False, stack=False, legacy_precision=False
):
    """Divides the region into blocks from its top-left pixel and gives every block one value.

    Grey and colour blocks take their mean (truncated), float blocks the mean of their values,
    bilevel blocks the majority (a tie is clear), palette blocks the palette entry nearest to
    their mean colour (the lowest of the nearest). Blocks along the right and bottom edges may be
    partial. With legacy_precision=True the 8-bit form runs: float blocks take the mean of their
    integer parts, truncated.

    block: block size, an int for square blocks or (width, height), each from 1 up to the
        region's size.
    channels: colour components written, a subset of "rgb" or 0, 1, 2 (colour images only).
    progress: callable(done, total) called after each row; a true result stops the call.
    roi, out, gray12, stack, legacy_precision: as for invert().
    """
    try:
        block_width, block_height = (block, block) if not isinstance(block, (tuple, list)) else block
    except ValueError:
        raise TypeError(f"block is an int or (width, height), not {block!r}") from None
    block_width = _whole(block_width, "block width", 1, MAX_SIDE)
    block_height = _whole(block_height, "block height", 1, MAX_SIDE)
    flags = _channel_flags(channels)

    def call(target, unit, progress):
        _, _, width, height = target.region
        if block_width > width or block_height > height:
            raise BadParameter(f"block {block_width} x {block_height} is larger than the {width} x {height} region")
        function = _form("pixelize", unit, legacy_precision)
        return function(target.image, *unit.flags, block_width, block_height, progress)

    return _run(
        "pixelize",
        img,
        call,
        roi=roi,
        out=out,
        progress=progress,
        gray12=gray12,
        stack=stack,
        channels=flags,
        legacy_precision=legacy_precision,
    )


ALPHA_MODES = {"keep": 0, "merge": 1}

# What each mode makes of two stored values, for the check that a short palette holds the result.
_COMBINED = {
    "copy": lambda d, s: s,
    "and": lambda d, s: d & s,
    "or": lambda d, s: d | s,
    "nand": lambda d, s: ~(d & s),
    "nor": lambda d, s: ~(d | s),
}


def _check_merged_indices(form, source_form, mode, box, source_box):
    """Merging indices bit by bit can give indices that a palette of fewer than 256 entries does
    not have: such a merge is refused before anything changes."""
    entries = form.palette_entries
    if entries is None or entries == PALETTE_SIZE:
        return
    (left, top, width, height), (source_left, source_top, source_width, source_height) = box, source_box
    height, width = min(height, source_height), min(width, source_width)
    dest = form.pixels[top : top + height, left : left + width]
    source = source_form.pixels[source_top : source_top + height, source_left : source_left + width]
    top_index = int(_COMBINED[mode](dest, source).max())
    if top_index >= entries:
        raise BadParameter(
            f"merge {mode!r} of these indices gives palette index {top_index}, past dest's palette of "
            f"{entries} entries (indices are combined bit by bit; a palette of 256 entries takes any)"
        )


def _merge_forms(dest, source, mode, alpha, gray12, stack, classify_image=classify):
    """The Forms of a merge's two images, checked to go together, and whether alpha is merged."""
    number = _choice(mode, MERGE_MODES, "mode")
    merge_alpha = _choice(alpha, ALPHA_MODES, "alpha") == ALPHA_MODES["merge"]
    form = classify_image(dest, gray12, "dest", stack)
    source_is_stack = form.stacked and not isinstance(source, tuple) and np.ndim(source) == form.pixels.ndim
    source_form = classify_image(source, gray12, "source", source_is_stack)
    if not form.same_kind(source_form) or (source_form.stacked and not form.stacked):
        raise BadType(f"merge takes two images of one kind, not {kind_words(form)} and {kind_words(source_form)}")
    if form.pixel_type == PIX_FLOAT and number != MERGE_MODES["copy"]:
        raise BadType("float images can only be copied (mode 'copy')")
    if merge_alpha and not (form.alpha and source_form.alpha):
        raise BadType(
            f"alpha='merge' needs alpha in both images, not {kind_words(form)} and {kind_words(source_form)}"
        )
    if source_form.stacked and source_form.count != form.count:
        raise BadParameter(
            f"source is a stack of {source_form.count} images and dest of {form.count}: stacks merge image by image"
        )
    return form, source_form, number, merge_alpha


def merge(
    dest,
    source,
    mode,
    *,
    roi=None,
    source_roi=None,
    out=None,
    progress=None,
    gray12=False,
    stack=False,
    alpha="keep",
):
    """Combines the region of `source` into the region of `dest`, bit by bit.

    The regions are laid on each other at their top-left pixels and their common part is
    combined; the stored bits of each destination sample become the source's ("copy"),
    dest AND source, dest OR source, NOT (dest AND source) ("nand") or NOT (dest OR source)
    ("nor"). 12-bit samples stay within 0..4095. Both images must be of the same kind, alpha
    aside; float images can only be copied. A palette image's indices are combined and its
    palette kept; indices past a palette of fewer than 256 entries are refused (BadParameter),
    before anything changes. 16-bit and float colour are merged component by component.

    mode: "copy", "and", "or", "nand" or "nor".
    alpha: "keep" (as the command-line tool does): dest's alpha stays as it was and source's is
        not used, source may have alpha or not; "merge": the alpha components are merged too, as
        one more component, and both images need one.
    roi: dest's region; source_roi: source's region (defaults: the whole images); each as for
        invert().
    stack: as for invert(), for dest; a stack dest takes a source of one image, merged into each
        of its images, or a stack of as many images, merged image by image.
    out: the array to write the result to; out=dest works in place.
    progress: callable(done, total) called before each row; a true result stops the call.
    gray12: read uint16 arrays as 12-bit samples (0..4095).
    """
    if _is_float64(dest) or _is_float64(source):
        # Copy gives the source's samples: float64 ones are taken where float32 holds them.
        dest32 = as_float32(dest, "merge", "dest") if _is_float64(dest) else dest
        source32 = as_float32(source, "merge", "source") if _is_float64(source) else source
        result = merge(
            dest32,
            source32,
            mode,
            roi=roi,
            source_roi=source_roi,
            out=None if _is_float64(dest) else out,
            progress=progress,
            gray12=gray12,
            stack=stack,
            alpha=alpha,
        )
        return _float64_result(result, out, dest) if _is_float64(dest) else result
    _check_progress(progress)
    form, source_form, number, merge_alpha = _merge_forms(dest, source, mode, alpha, gray12, stack)
    check_values(form, "dest", merge_alpha)
    check_values(source_form, "source", merge_alpha)
    box = region(roi, form)
    source_box = region(source_roi, source_form, "source_roi")
    _check_merged_indices(form, source_form, mode, box, source_box)
    # The source is read as it was before the call, also where it shares memory with `out`,
    # which gets dest's pixels first.
    if out is not None and np.may_share_memory(source_form.pixels, np.asarray(pixels_of(out))):
        source_form.pixels = source_form.pixels.copy()
    result = Result(form, dest, out, stack)
    plan = units(form, alpha=merge_alpha)

    def call(target, unit, progress):
        return _tavenh.merge(target.image, target.source.image, number, progress)

    return _run_units(
        "merge", form, result, plan, call, box=box, progress=progress, source=(source_form, source_box)
    )
