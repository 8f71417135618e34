"""The operations on Dask arrays: every chunk computed by the library as the call on the whole
array computes that part of it.

Each operation reads a fixed neighbourhood of the pixels it writes: the point operations none,
the 3 x 3 filters one pixel, despeckle window // 2, pixelize the grid block around the pixel,
equalize the histogram of the whole image. A chunk is therefore handed to the library with that
much of its neighbours (an overlap clipped at the array's edges, never padded: the edges of a
chunk that are the image's edges stay the image's edges), together with a region of interest
that reproduces, inside the chunk, exactly which pixels the call on the whole array writes.
Chunks that the whole call leaves alone are the input's own chunks, not computed again.
"""

import functools

import dask
import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from .. import _operations as ops
from .._arrays import (
    KIND_NAMES,
    MAX_SIDE,
    PALETTE_SIZE,
    PIX_BILEVEL,
    PIX_FLOAT,
    PIX_GRAY8,
    PIX_GRAY12,
    PIX_GRAY16,
    PIX_PAL8,
    PIX_RGB24,
    classify,
    kind_words,
    region,
)
from .._errors import BadParameter, BadType, TooSmall

# The pixel types each neighbourhood operation takes (the library refuses the others).
_FILTER_TYPES = {PIX_GRAY8, PIX_RGB24, PIX_GRAY12, PIX_FLOAT, PIX_GRAY16}
_DESPECKLE_TYPES = _FILTER_TYPES | {PIX_BILEVEL}

# The largest chunk side handed to the library with its overlap: one call takes at most
# 65,535 rows and columns, and chunks are cut well below that.
_LARGEST_CHUNK = 32768


def _as_dask(a):
    return a if isinstance(a, da.Array) else da.asarray(a)


def _classify(img, gray12=False, name="image", stack=False):
    """The Form of an argument (a Dask array, anything numpy takes, or a palette pair), checked
    as tavenh checks its arrays, without computing anything; the last axis of an image and the
    palette in one chunk. Dask arrays may be larger than the 65,535 pixels a side that one call of
    the library takes."""
    image = classify(img, gray12, name, stack, as_array=_as_dask, largest=None)
    if image.palette is not None:
        image.palette = image.palette.rechunk(-1)
    elif image.pixels.ndim == 3 and not image.stacked:
        image.pixels = image.pixels.rechunk({2: -1})
    return image


def _each_image(function, image, *arguments, **keywords):
    """An operation on a stack: on each of its images, stacked again."""
    return da.stack([function(image.pixels[k], *arguments, **keywords) for k in range(image.count)])


def _refuse_type(operation, image, accepted):
    if image.pixel_type not in accepted:
        raise BadType(f"{operation} does not take {KIND_NAMES[image.pixel_type]} images")


# --- Geometry --------------------------------------------------------------------------------
# Spans are half-open (start, stop) along one axis; boxes are (row span, column span).


def _offsets(chunks):
    """Where each chunk of an axis starts, and the axis's end."""
    return [0, *np.cumsum(chunks).tolist()]


def _meet(a, b):
    start, stop = max(a[0], b[0]), min(a[1], b[1])
    return (start, stop) if start < stop else None


def _box_meet(a, b):
    rows, cols = _meet(a[0], b[0]), _meet(a[1], b[1])
    return (rows, cols) if rows and cols else None


def _region_box(rect):
    left, top, width, height = rect
    return (top, top + height), (left, left + width)


def _as_roi(box, origin):
    """(left, top, width, height) of `box` in the coordinates of a block starting at `origin`."""
    (top, bottom), (left, right) = box
    return left - origin[1], top - origin[0], right - left, bottom - top


def _at_most(chunks, limit):
    """The chunks of an axis, each longer than `limit` cut into equal parts."""
    out = []
    for c in chunks:
        parts = -(-c // limit)
        out += [c // parts + (1 if k < c % parts else 0) for k in range(parts)]
    return tuple(out)


def _at_least(chunks, size):
    """The chunks of an axis, each shorter than `size` joined to the next (the last to the one
    before), so that an overlap of `size` reaches only the neighbouring chunks."""
    out, run = [], 0
    for c in chunks:
        run += c
        if run >= size:
            out.append(run)
            run = 0
    if run:
        if out:
            out[-1] += run
        else:
            out.append(run)
    return tuple(out)


def _prepared(pixels, depth):
    """The pixels rechunked so that every chunk, with `depth` pixels of its neighbours on each
    side, fits one call of the library and the overlap reaches only neighbouring chunks."""
    chunks = list(pixels.chunks)
    for axis in (0, 1):
        chunks[axis] = _at_least(_at_most(chunks[axis], _LARGEST_CHUNK), depth)
    return pixels.rechunk(tuple(chunks))


_AROUND = [(dy, dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1) if (dy, dx) != (0, 0)]


def _edges(block, depth):
    """What a chunk's eight neighbours read of it, by the neighbour's direction: the `depth` rows
    or columns along the side they lie on (corners for the diagonal ones). Copies, so that a
    neighbour holds the strip, not the chunk."""
    def part(d, length):
        return slice(0, depth) if d < 0 else slice(length - depth, length) if d > 0 else slice(0, length)

    return {(dy, dx): block[part(dy, block.shape[0]), part(dx, block.shape[1])].copy() for dy, dx in _AROUND}


def _with_neighbours(block, depth, before, after, directions, edges):
    """A chunk with `depth` pixels of its neighbours around it (none past the array's edges),
    `before` and `after` it along each axis: edges[k] is what _edges made of the neighbour in
    directions[k]."""
    height, width = block.shape[:2]
    shape = (before[0] + height + after[0], before[1] + width + after[1]) + block.shape[2:]
    out = np.empty(shape, block.dtype)
    rows = {-1: slice(0, before[0]), 0: slice(before[0], before[0] + height), 1: slice(before[0] + height, None)}
    cols = {-1: slice(0, before[1]), 0: slice(before[1], before[1] + width), 1: slice(before[1] + width, None)}
    out[rows[0], cols[0]] = block
    for (dy, dx), neighbour in zip(directions, edges):
        out[rows[dy], cols[dx]] = neighbour[(-dy, -dx)]
    return out


# --- Graph -----------------------------------------------------------------------------------


def _compute_block(call, block, origin, keep, *others):
    """One task: `call(block, origin, *others)` on a chunk with its overlap, the chunk cut back
    out of the result."""
    return _indices_of(call(block, origin, *others))[keep]


def _chunkwise(operation, pixels, depth, plan, call, extra=(), companions=()):
    """The lazy result of an operation over `pixels` (chunked as they are to be worked on).

    plan(chunk_box) gives the box the library is to change for that chunk, or None where the
    call on the whole array leaves the chunk alone (the chunk is then the input's own).
    call(block, origin, *companion_blocks, *extra, roi_box=box) computes one block with `depth`
    pixels of its neighbours, origin being the block's top-left pixel in the whole array (with
    a depth, also owned=True: the block is the task's own, to be changed in place);
    `companions` are arrays chunked as `pixels` whose chunk of the same place each task takes,
    `extra` one-chunk Dask arrays or Delayed values that every task takes.
    """
    rows, cols = _offsets(pixels.chunks[0]), _offsets(pixels.chunks[1])
    boxes = {
        index: plan(((rows[index[0]], rows[index[0] + 1]), (cols[index[1]], cols[index[1] + 1])))
        for index in np.ndindex(*pixels.numblocks)
    }
    touched = any(box is not None for box in boxes.values())
    name = f"tavenh-{operation}-" + tokenize(pixels, depth, call, extra, companions, boxes)
    # Each chunk's edges are cut once, in one task, where the chunk is; a chunk's task takes the
    # edges of its neighbours (strips, not chunks, move between workers).
    edges = f"tavenh-edges-{depth}-" + tokenize(pixels)
    extra_keys = [_key_of(value) for value in extra]
    layer = {}
    last = (len(rows) - 2, len(cols) - 2)
    for index, box in boxes.items():
        i, j = index[0], index[1]
        if box is None:
            layer[(name, *index)] = (pixels.name, *index)
            continue
        before = (depth if i > 0 else 0, depth if j > 0 else 0)
        after = (depth if i < last[0] else 0, depth if j < last[1] else 0)
        reader = (pixels.name, *index)
        if depth:
            around = {}
            for dy, dx in _AROUND:
                if 0 <= i + dy <= last[0] and 0 <= j + dx <= last[1]:
                    neighbour = (i + dy, j + dx) + index[2:]
                    layer.setdefault((edges, *neighbour), (_edges, (pixels.name, *neighbour), depth))
                    around[(dy, dx)] = (edges, *neighbour)
            reader = (_with_neighbours, reader, depth, before, after, list(around), list(around.values()))
        origin = (rows[i] - before[0], cols[j] - before[1])
        keep = (
            slice(before[0], before[0] + rows[i + 1] - rows[i]),
            slice(before[1], before[1] + cols[j + 1] - cols[j]),
        )
        layer[(name, *index)] = (
            _compute_block,
            functools.partial(call, roi_box=box, **({"owned": True} if depth else {})),
            reader,
            origin,
            keep,
            *[(companion.name, *index) for companion in companions],
            *extra_keys,
        )
    if not touched:
        return pixels
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[pixels, *companions, *extra])
    return da.Array(graph, name, chunks=pixels.chunks, meta=pixels._meta)


def _key_of(value):
    """The key a task names to receive `value`, a one-chunk Dask array or a Delayed."""
    if isinstance(value, da.Array):
        assert value.npartitions == 1
        return (value.name,) + (0,) * value.ndim
    return value.key


# --- Whole-image values ----------------------------------------------------------------------


def _chunk_extremes(colour, block, origin, width):
    """[lowest, its place, highest, its place] of a chunk's float colour samples (alpha left out),
    NaN left out, the places counted in the whole image's order of samples (row, column,
    component): the first sample of each extreme in that order is the one the image library
    keeps (its sign, for zeros)."""
    samples = block[..., :colour] if block.ndim == 3 else block[..., None]
    valid = ~np.isnan(samples)
    if not valid.any():
        return np.full((1, 1, 4), np.nan)
    record = []
    for value in (samples[valid].min(), samples[valid].max()):
        first = int(np.argmax(samples == value))
        row, rest = divmod(first, samples.shape[1] * colour)
        col, component = divmod(rest, colour)
        place = ((origin[0] + row) * width + origin[1] + col) * colour + component
        record += [float(samples.flat[first]), float(place)]
    return np.array(record).reshape(1, 1, 4)


def _range_from_extremes(extremes):
    """The whole image's float range from its chunks' extremes: (0, 0) when every sample is NaN,
    as the image library has it."""
    records = extremes.reshape(-1, 4)
    records = records[~np.isnan(records[:, 0])]
    if len(records) == 0:
        return ops.WholeImageRange((0.0, 0.0))
    ends = []
    for value, place, pick in ((0, 1, np.min), (2, 3, np.max)):
        extreme = pick(records[:, value])
        alike = records[records[:, value] == extreme]
        ends.append(float(alike[np.argmin(alike[:, place]), value]))
    return ops.WholeImageRange(tuple(ends))


def _per_chunk(operation, pixels, width, record_size, dtype, function, extra=()):
    """A Dask array of one record of `record_size` values per chunk of `pixels`:
    function(block, origin, width, *extra), `extra` being Dask collections every task takes."""
    name = f"tavenh-{operation}-" + tokenize(pixels, function, extra)
    rows, cols = _offsets(pixels.chunks[0]), _offsets(pixels.chunks[1])
    extra_keys = [_key_of(value) for value in extra]
    layer = {}
    for index in np.ndindex(*pixels.numblocks):
        origin = (rows[index[0]], cols[index[1]])
        layer[(name, index[0], index[1], 0)] = (function, (pixels.name, *index), origin, width, *extra_keys)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[pixels, *extra])
    chunks = ((1,) * pixels.numblocks[0], (1,) * pixels.numblocks[1], (record_size,))
    return da.Array(graph, name, chunks=chunks, dtype=dtype)


def whole_float_range(img):
    """The float range of a float32 Dask array as the image library computes it for the whole
    image (the minimum and maximum of its samples, NaN left out; 0, 0 when all are NaN; of float
    colour, of all its colour samples, alpha left out): a Delayed value. The filters and equalize
    work within it on every chunk."""
    image = _classify(img)
    if image.pixel_type != PIX_FLOAT or image.stacked:
        raise TypeError(f"a float range is for one float32 image, not {kind_words(image)}")
    pixels = _prepared(image.pixels, 0)
    function = functools.partial(_chunk_extremes, image.colour)
    extremes = _per_chunk("float-range", pixels, image.width, 4, np.float64, function)
    return dask.delayed(_range_from_extremes)(extremes, dask_key_name="tavenh-float-range-" + tokenize(extremes))


def _range_for(image, float_range):
    """The float range every chunk is to work within, as (a range to hand over as it is, a
    Delayed range): the caller's, checked as tavenh checks it; else, for float images, the whole
    image's; (None, None) for other images."""
    checked = ops._float_range(float_range, image)
    if checked is not None:
        return checked, None
    if image.pixel_type == PIX_FLOAT:
        return None, whole_float_range(image.pixels)
    return None, None


def _chunk_histogram(pixel_type, gray12, float_range, block, origin, width, *extra):
    """A chunk's histogram; `extra` holds the float range (when it is computed) and the palette
    (for palette images), in that order."""
    extra = list(extra)
    if pixel_type == PIX_FLOAT and float_range is None:
        float_range = extra.pop(0)
    img = (block, extra.pop(0)) if pixel_type == PIX_PAL8 else block
    counts = ops.histogram(img, gray12=gray12, float_range=float_range)
    return counts.astype(np.int64).reshape(1, 1, 256)


def histogram(img, *, gray12=False, float_range=None):
    """The histogram of the whole image at 8-bit precision, as tavenh's equalize counts it: a
    lazy Dask array of 256 int64 counts, the sum of the chunks' histograms (each counted by the
    image library).

    gray12, float_range: as for equalize().
    """
    image = _classify(img, gray12)
    if image.stacked:
        raise TypeError(f"a histogram is of one image, not of {kind_words(image)}")
    ops._check_planes("equalize", image)
    return _histogram(image, gray12, *_range_for(image, float_range))


def _histogram(image, gray12, given_range, computed_range):
    pixels = _prepared(image.pixels, 0)
    function = functools.partial(_chunk_histogram, image.pixel_type, gray12, given_range)
    extra = tuple(value for value in (computed_range, image.palette) if value is not None)
    counts = _per_chunk("histogram", pixels, image.width, 256, np.int64, function, extra)
    return counts.sum(axis=(0, 1))


# --- Block calls -----------------------------------------------------------------------------
# Each takes the block, its origin in the whole array and the box to change (whole-array
# coordinates), and calls the numpy function of tavenh on the block.


def _with_palette(block, palette):
    return block if palette is None else (block, palette)


def _indices_of(result):
    return result[0] if isinstance(result, tuple) else result


def _point_call(function, arguments, keywords, block, origin, *extra, roi_box):
    return function(block, *arguments, *extra, roi=_as_roi(roi_box, origin), **keywords)


def _ranged_point_call(function, arguments, keywords, block, origin, float_range, roi_box):
    return function(block, *arguments, roi=_as_roi(roi_box, origin), float_range=float_range, **keywords)


def _palette_call(function, arguments, keywords, palette, *extra):
    """A palette operation (invert, posterize, the table of equalize) on the palette alone: the
    indices do not change."""
    return function((np.zeros((1, 1), np.uint8), palette), *arguments, *extra, **keywords)[1]


# --- The operations --------------------------------------------------------------------------


def _region_of(image, roi, name="roi"):
    return _region_box(region(roi, image, name))


def _within_palette(block, entries):
    top = int(block.max()) if block.size else 0
    if top >= entries:
        raise ValueError(f"image: palette index {top} is past the palette's {entries} entries")
    return block


def _checked_indices(image):
    """A palette image's indices as they are, checked against a palette of fewer than 256 entries
    where they are computed, as tavenh checks them (an operation on the palette alone reads no
    index)."""
    if image.palette_entries == PALETTE_SIZE:
        return image.pixels
    return image.pixels.map_blocks(_within_palette, image.palette_entries, dtype=np.uint8, name="tavenh-indices")


def _point(operation, image, roi, function, arguments, keywords, extra=()):
    """A point operation: each chunk's part of the region, nothing around it; `extra`: the whole
    image's float range, computed, which every chunk takes."""
    box = _region_of(image, roi)
    if image.pixel_type == PIX_PAL8:
        name = f"tavenh-{operation}-palette-" + tokenize(image.palette, function, arguments, keywords)
        palette = da.Array(
            HighLevelGraph.from_collections(
                name,
                {(name, 0, 0): (functools.partial(_palette_call, function, arguments, keywords), (image.palette.name, 0, 0))},
                dependencies=[image.palette],
            ),
            name,
            chunks=image.palette.chunks,
            dtype=np.uint8,
        )
        return _checked_indices(image), palette
    pixels = _prepared(image.pixels, 0)
    call = functools.partial(_ranged_point_call if extra else _point_call, function, arguments, keywords)
    return _chunkwise(operation, pixels, 0, lambda chunk: _box_meet(chunk, box), call, extra)


def _whole_range_keywords(image, float_range, legacy_precision, keywords):
    """The keywords of a point operation's chunks, and the Delayed whole image's float range they
    also take: at full width a float image's results are placed by the range of the whole array
    (or the caller's), which a chunk's own samples do not give."""
    keywords = {**keywords, "legacy_precision": legacy_precision}
    if image.pixel_type != PIX_FLOAT or legacy_precision:
        if float_range is not None:
            ops._float_range(float_range, image)
        return keywords, ()
    given_range, computed_range = _range_for(image, float_range)
    if given_range is not None:
        return {**keywords, "float_range": given_range}, ()
    return keywords, (computed_range,)


def invert(img, channels=None, *, roi=None, gray12=False, float_range=None, stack=False, legacy_precision=False):
    """tavenh.invert on a Dask array: every sample of the region replaced by its complement, at
    full width on 12-bit, 16-bit and float samples (legacy_precision=True: the 8-bit form); a
    palette image gets its palette inverted.

    img: a Dask array (or anything numpy takes), or a palette pair (indices, palette); the kinds
        of array are tavenh's.
    channels, roi, gray12, stack, legacy_precision: as for tavenh.invert; a stack is worked on
        image by image. float_range: as for tavenh.invert; without it a float image is inverted
        over the minimum and maximum of the whole array.
    Returns a lazy Dask array (a palette pair for palette images) equal to tavenh.invert on the
    whole array.
    """
    ops._channel_flags(channels)
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(
            invert, image, channels, roi=roi, gray12=gray12, float_range=float_range, legacy_precision=legacy_precision
        )
    keywords, extra = _whole_range_keywords(
        image, float_range, legacy_precision, {"channels": channels, "gray12": gray12}
    )
    return _point("invert", image, roi, ops.invert, (), keywords, extra)


def posterize(
    img, bits, channels=None, *, roi=None, gray12=False, float_range=None, stack=False, legacy_precision=False
):
    """tavenh.posterize on a Dask array: every sample of the region reduced to 2**bits levels.

    bits, channels, roi, gray12, stack, legacy_precision: as for tavenh.posterize. float_range:
        as for invert().
    Returns a lazy Dask array (a palette pair for palette images).
    """
    bits = ops._whole(bits, "bits", 1, 16)
    ops._channel_flags(channels)
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(
            posterize,
            image,
            bits,
            channels,
            roi=roi,
            gray12=gray12,
            float_range=float_range,
            legacy_precision=legacy_precision,
        )
    keywords, extra = _whole_range_keywords(
        image, float_range, legacy_precision, {"channels": channels, "gray12": gray12}
    )
    return _point("posterize", image, roi, ops.posterize, (bits,), keywords, extra)


def equalize(img, mode="uniform", *, roi=None, gray12=False, float_range=None, stack=False):
    """tavenh.equalize on a Dask array: the table is made from the histogram of the whole array
    (a Dask reduction of the chunks' histograms) and applied to the region chunk by chunk (to the
    palette, for palette images).

    mode, roi, gray12, float_range, stack: as for tavenh.equalize; without float_range a float
    image is placed by the minimum and maximum of the whole array. Each image of a stack is
    equalized by its own histogram.
    Returns a lazy Dask array (a palette pair for palette images).
    """
    ops._choice(mode, ops.EQUALIZE_MODES, "mode")
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(equalize, image, mode, roi=roi, gray12=gray12, float_range=float_range)
    ops._check_planes("equalize", image)
    box = _region_of(image, roi)
    given_range, computed_range = _range_for(image, float_range)
    _refuse_type("equalize", image, set(KIND_NAMES) - {PIX_BILEVEL})
    counts = _histogram(image, gray12, given_range, computed_range)
    table = dask.delayed(ops.equalization_table, pure=True)(counts, image.width, image.height, mode)
    if image.pixel_type == PIX_PAL8:
        palette = da.from_delayed(
            dask.delayed(_palette_call, pure=True)(ops.apply_table, (), {}, image.palette, table),
            shape=image.palette.shape,
            dtype=np.uint8,
        )
        return image.pixels, palette
    pixels = _prepared(image.pixels, 0)
    keywords = {"gray12": gray12}
    if given_range is not None:
        keywords["float_range"] = given_range
    call = functools.partial(_table_call, keywords)
    extra = (table,) if computed_range is None else (table, computed_range)
    return _chunkwise("equalize", pixels, 0, lambda chunk: _box_meet(chunk, box), call, extra)


def _table_call(keywords, block, origin, table, *computed_range, roi_box):
    if computed_range:
        keywords = {**keywords, "float_range": computed_range[0]}
    return ops.apply_table(block, table, roi=_as_roi(roi_box, origin), **keywords)


def _neighbourhood_call(function, arguments, keywords, block, origin, *extra, roi_box, owned=False):
    if extra:
        keywords = {**keywords, "float_range": extra[0]}
    # A block put together with its neighbours belongs to this task: the library changes it in
    # place rather than in a copy.
    return function(block, *arguments, roi=_as_roi(roi_box, origin), out=block if owned else None, **keywords)


def _filtered(operation, image, roi, float_range, function, arguments, gray12, legacy_precision=None):
    """sharpen, blur and filter: each pixel of the region from its 3 x 3 neighbourhood; the image's
    outermost rows and columns are read but never written."""
    box = _region_of(image, roi)
    given_range, computed_range = _range_for(image, float_range)
    _refuse_type(operation, image, _FILTER_TYPES)
    (top, bottom), (left, right) = box
    # The library works on the region widened by one pixel within the image, and refuses it
    # when that is narrower or lower than 3 pixels.
    if min(right + 1, image.width) - max(left - 1, 0) < 3 or min(bottom + 1, image.height) - max(top - 1, 0) < 3:
        raise TooSmall()
    written = _box_meet(box, ((1, image.height - 1), (1, image.width - 1)))
    if written is None:
        return image.pixels
    pixels = _prepared(image.pixels, 1)
    keywords = {"gray12": gray12}
    if legacy_precision is not None:
        keywords["legacy_precision"] = legacy_precision
    if given_range is not None:
        keywords["float_range"] = given_range
    call = functools.partial(_neighbourhood_call, function, arguments, keywords)
    extra = (computed_range,) if computed_range is not None else ()
    return _chunkwise(operation, pixels, 1, lambda chunk: _box_meet(chunk, written), call, extra)


def sharpen(img, strength=5, *, roi=None, gray12=False, float_range=None, stack=False):
    """tavenh.sharpen on a Dask array: chunks overlap by one pixel, and the whole image's outermost
    rows and columns stay as they are.

    strength, roi, gray12, float_range, stack: as for tavenh.sharpen; without float_range a float
    image works within the minimum and maximum of the whole array.
    Returns a lazy Dask array. Raises TooSmall as tavenh.sharpen does.
    """
    strength = ops._whole(strength, "strength", 0, 10)
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(sharpen, image, strength, roi=roi, gray12=gray12, float_range=float_range)
    return _filtered("sharpen", image, roi, float_range, ops.sharpen, (strength,), gray12)


def blur(img, strength=5, *, roi=None, gray12=False, float_range=None, stack=False):
    """tavenh.blur on a Dask array, as sharpen() works.

    strength, roi, gray12, float_range, stack: as for tavenh.blur.
    """
    strength = ops._whole(strength, "strength", 0, 10)
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(blur, image, strength, roi=roi, gray12=gray12, float_range=float_range)
    return _filtered("blur", image, roi, float_range, ops.blur, (strength,), gray12)


def filter(img, kind, *, roi=None, gray12=False, float_range=None, stack=False, legacy_precision=False):
    """tavenh.filter on a Dask array, as sharpen() works.

    kind, roi, gray12, float_range, stack, legacy_precision: as for tavenh.filter.
    """
    ops._choice(kind, ops.FILTER_KINDS, "kind")
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(
            filter, image, kind, roi=roi, gray12=gray12, float_range=float_range, legacy_precision=legacy_precision
        )
    return _filtered("filter", image, roi, float_range, ops.filter, (kind,), gray12, legacy_precision)


def despeckle(
    img, window=3, threshold=None, *, roi=None, gray12=False, float_range=None, stack=False, legacy_precision=False
):
    """tavenh.despeckle on a Dask array: chunks overlap by window // 2 pixels, and the region's
    outer window // 2 rows stay as they are (with legacy_precision=True its outer columns of the
    rows between are, as in the whole call, written back at 8-bit precision).

    window, threshold, roi, gray12, stack, legacy_precision: as for tavenh.despeckle.
    float_range: as for tavenh.despeckle; without it, the default threshold of a float image is
        an eighth of the whole array's range.
    Returns a lazy Dask array.
    """
    window = ops._whole(window, "window", 3, 7)
    if window not in (3, 5, 7):
        raise BadParameter(f"window {window} is not 3, 5 or 7")
    threshold = ops._threshold(threshold)
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(
            despeckle,
            image,
            window,
            threshold,
            roi=roi,
            gray12=gray12,
            float_range=float_range,
            legacy_precision=legacy_precision,
        )
    keywords = {"gray12": gray12, "legacy_precision": legacy_precision}
    extra = ()
    if threshold is None:
        keywords, extra = _whole_range_keywords(image, float_range, legacy_precision, keywords)
    elif float_range is not None:
        ops._float_range(float_range, image)
    (top, bottom), (left, right) = _region_of(image, roi)
    _refuse_type("despeckle", image, _DESPECKLE_TYPES)
    half = window // 2
    # The rows the whole call writes (its processed rows, across the region's width); for a
    # chunk, the region part it reads is its own widened by `half`, so that its processed rows
    # and filtered columns are those of the whole call.
    written = _box_meet(((top + half, bottom - half), (left, right)), ((0, image.height), (0, image.width)))
    if written is None:
        return image.pixels

    def plan(chunk):
        if _box_meet(chunk, written) is None:
            return None
        (r0, r1), (c0, c1) = chunk
        return (max(r0 - half, top), min(r1 + half, bottom)), (max(c0 - half, left), min(c1 + half, right))

    pixels = _prepared(image.pixels, half)
    call = functools.partial(_neighbourhood_call, ops.despeckle, (window, threshold), keywords)
    return _chunkwise("despeckle", pixels, half, plan, call, extra)


def _on_grid(chunks, start, stop, step):
    """An axis's chunks with every chunk border inside (start, stop) moved down onto the grid of
    `step` that starts at `start`. A chunk grows by less than `step` so, and stays within what
    one call takes unless the step is larger than a chunk: then the grid's lines and `stop` are
    borders too."""
    borders = {start + (b - start) // step * step if start < b < stop else b for b in _offsets(chunks)}
    if step > _LARGEST_CHUNK:
        borders |= set(range(start, stop, step)) | {stop}
    return tuple(np.diff(sorted(borders)).tolist())


def _pixelize_call(block_size, arguments, keywords, block, origin, *extra, roi_box):
    (top, bottom), (left, right) = roi_box
    # A chunk narrower or lower than a block holds one partial block at the region's end.
    size = (min(block_size[0], right - left), min(block_size[1], bottom - top))
    return ops.pixelize(_with_palette(block, extra[0] if extra else None), size, *arguments,
                        roi=_as_roi(roi_box, origin), **keywords)


def pixelize(img, block, channels=None, *, roi=None, gray12=False, stack=False, legacy_precision=False):
    """tavenh.pixelize on a Dask array: the array is rechunked so that every chunk border inside
    the region lies on the grid of blocks that starts at the region's top-left pixel, and every
    chunk is pixelized on its own.

    block, channels, roi, gray12, stack, legacy_precision: as for tavenh.pixelize.
    Returns a lazy Dask array (a palette pair for palette images, the palette unchanged).
    """
    try:
        block_width, block_height = (block, block) if not isinstance(block, (tuple, list)) else block
    except ValueError:
        raise TypeError(f"block is an int or (width, height), not {block!r}") from None
    block_width = ops._whole(block_width, "block width", 1, MAX_SIDE)
    block_height = ops._whole(block_height, "block height", 1, MAX_SIDE)
    ops._channel_flags(channels)
    image = _classify(img, gray12, stack=stack)
    if image.stacked:
        return _each_image(pixelize, image, block, channels, roi=roi, gray12=gray12, legacy_precision=legacy_precision)
    box = _region_of(image, roi)
    (top, bottom), (left, right) = box
    if block_width > right - left or block_height > bottom - top:
        raise BadParameter(
            f"block {block_width} x {block_height} is larger than the {right - left} x {bottom - top} region"
        )
    pixels = _prepared(image.pixels, 0)
    chunks = list(pixels.chunks)
    chunks[0] = _on_grid(chunks[0], top, bottom, block_height)
    chunks[1] = _on_grid(chunks[1], left, right, block_width)
    pixels = pixels.rechunk(tuple(chunks))
    call = functools.partial(
        _pixelize_call, (block_width, block_height), (channels,), {"gray12": gray12, "legacy_precision": legacy_precision}
    )
    extra = (image.palette,) if image.palette is not None else ()
    result = _chunkwise("pixelize", pixels, 0, lambda chunk: _box_meet(chunk, box), call, extra)
    return (result, image.palette) if image.palette is not None else result


def _merge_call(mode, gray12, alpha, palettes, block, origin, source, *, roi_box):
    roi = _as_roi(roi_box, origin)
    if palettes:
        # The indices are combined; neither palette takes part, but their lengths bound them.
        block, source = ((part, np.zeros((entries, 3), np.uint8)) for part, entries in zip((block, source), palettes))
    result = ops.merge(block, source, mode, roi=roi, source_roi=roi, gray12=gray12, alpha=alpha)
    return _indices_of(result)


def merge(dest, source, mode, *, roi=None, source_roi=None, gray12=False, stack=False, alpha="keep"):
    """tavenh.merge on Dask arrays: the source's region is laid on the destination's region at
    their top-left pixels, rechunked to the destination's chunks, and combined chunk by chunk.

    dest, source: Dask arrays (or anything numpy takes), or palette pairs, of one kind.
    mode, roi, source_roi, gray12, stack, alpha: as for tavenh.merge. Indices past a palette of
    fewer than 256 entries are refused where the chunks are computed.
    Returns a lazy Dask array (a palette pair, with dest's palette, for palette images).
    """
    image, source_image, _, _ = ops._merge_forms(dest, source, mode, alpha, gray12, stack, _classify)
    if image.stacked:
        sources = [source_image.pixels[k] if source_image.stacked else source_image.pixels for k in range(image.count)]
        keywords = {"roi": roi, "source_roi": source_roi, "gray12": gray12, "alpha": alpha}
        return da.stack([merge(image.pixels[k], sources[k], mode, **keywords) for k in range(image.count)])
    (top, bottom), (left, right) = _region_of(image, roi)
    (source_top, source_bottom), (source_left, source_right) = _region_of(source_image, source_roi, "source_roi")
    height = min(bottom - top, source_bottom - source_top)
    width = min(right - left, source_right - source_left)
    common = (top, top + height), (left, left + width)
    pixels = _prepared(image.pixels, 0)
    # The source's part, placed where it meets the destination's region, in the destination's
    # chunks: each destination chunk then meets its own source chunk.
    part = source_image.pixels[source_top : source_top + height, source_left : source_left + width]
    padding = [(top, image.height - top - height), (left, image.width - left - width)]
    if part.ndim == 3:
        padding.append((0, 0))
    placed = da.pad(part, padding, mode="constant").rechunk(pixels.chunks[:2] + part.chunks[2:])
    palettes = (image.palette_entries, source_image.palette_entries) if image.palette is not None else None
    call = functools.partial(_merge_call, mode, gray12, alpha, palettes)
    merged = _chunkwise("merge", pixels, 0, lambda chunk: _box_meet(chunk, common), call, companions=(placed,))
    return (merged, image.palette) if image.palette is not None else merged
