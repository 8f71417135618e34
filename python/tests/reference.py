"""Straightforward numpy definitions of the operations, written from the numbers the library's
documentation gives, for the tests to compare with. Images here are plain arrays (palette images
as (indices, palette)); `roi` is (left, top, width, height) or None."""

import math

import numpy as np

BILEVEL, GRAY8, PAL8, RGB24, GRAY12, FLOAT, GRAY16 = "bilevel", "gray8", "pal8", "rgb24", "gray12", "float", "gray16"


def region_slices(shape, roi):
    if roi is None:
        return slice(0, shape[0]), slice(0, shape[1])
    left, top, width, height = roi
    return slice(top, top + height), slice(left, left + width)


def trunc_int32(values):
    """Float to integer: toward zero, saturating at the 32-bit limits, NaN as 0."""
    v = np.nan_to_num(np.asarray(values, dtype=np.float64), nan=0.0, posinf=2.0**31, neginf=-(2.0**31))
    return np.clip(np.trunc(v), -(2.0**31), 2.0**31 - 1).astype(np.int64)


def level8(samples, kind):
    """The 8-bit level the point operations and despeckle work with."""
    s = np.asarray(samples)
    if kind == GRAY12:
        return (s.astype(np.int64) >> 4) & 0xFF
    if kind == GRAY16:
        return s.astype(np.int64) >> 8
    if kind == FLOAT:
        return trunc_int32(s) & 0xFF
    return s.astype(np.int64)


def from_level8(levels, kind):
    if kind == GRAY12:
        return (levels << 4).astype(np.uint16)
    if kind == GRAY16:
        return (levels << 8).astype(np.uint16)
    if kind == FLOAT:
        return levels.astype(np.float32)
    return levels.astype(np.uint8)


def _channel_mask(flags):
    return np.array([bool(f) for f in flags])


# --- point operations ---------------------------------------------------------------------------


def invert(img, kind, roi=None, channels=(1, 1, 1)):
    if kind == PAL8:
        indices, palette = img
        palette = palette.copy()
        palette[:, _channel_mask(channels)] = 255 - palette[:, _channel_mask(channels)]
        return indices.copy(), palette
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = out[rows, cols]
    if kind == BILEVEL:
        out[rows, cols] = ~part
    elif kind == RGB24:
        mask = _channel_mask(channels)
        part[..., mask] = 255 - part[..., mask]
    else:
        out[rows, cols] = from_level8(255 - level8(part, kind), kind)
    return out


def posterized_level(level, bits):
    """The level's `bits` most significant bits repeated down the byte."""
    kept = level & (0xFF << (8 - bits)) & 0xFF
    result = np.zeros_like(kept)
    for shift in range(0, 8, bits):
        result |= kept >> shift
    return result


def posterize(img, kind, bits, roi=None, channels=(1, 1, 1)):
    if kind == PAL8:
        indices, palette = img
        palette = palette.copy()
        mask = _channel_mask(channels)
        palette[:, mask] = posterized_level(palette[:, mask].astype(np.int64), bits)
        return indices.copy(), palette
    out = img.copy()
    if kind == BILEVEL:
        return out
    rows, cols = region_slices(img.shape, roi)
    part = out[rows, cols]
    if kind == RGB24:
        mask = _channel_mask(channels)
        part[..., mask] = posterized_level(part[..., mask].astype(np.int64), bits)
    else:
        out[rows, cols] = from_level8(posterized_level(level8(part, kind), bits), kind)
    return out


# --- equalisation --------------------------------------------------------------------------------


def float_range_of(samples):
    finite = samples[~np.isnan(samples)]
    return float(finite.min()), float(finite.max())


def histogram(img, kind, float_range=None):
    """Pixels per 8-bit level of the whole image, as the image library counts them."""
    if kind == PAL8:
        indices, palette = img
        levels = (palette.astype(np.int64).sum(axis=1) // 3)[indices]
    elif kind == RGB24:
        levels = img.astype(np.int64).sum(axis=2) // 3
    elif kind == FLOAT:
        low, high = float_range or float_range_of(img)
        v = img[~np.isnan(img)].astype(np.float64)
        levels = np.clip(np.floor((v - low) / (high - low) * 255 + 0.5), 0, 255).astype(np.int64)
    else:
        levels = level8(img, kind)
    return np.bincount(levels.ravel(), minlength=256)


def tone_curve(mode):
    x = np.arange(256, dtype=np.float64)
    if mode == "uniform":
        return x.astype(np.int64)
    if mode == "s-curve":
        t = x / 255
        curve = np.floor(255 * (t - np.sin(2 * np.pi * t) / (2 * np.pi)))
    elif mode == "log":
        curve = np.floor(255 * np.log1p(x) / np.log(256))
    else:
        curve = np.floor(255 * (np.exp(5 * x / 255) - 1) / (np.exp(5) - 1))
        curve[255] = 255
    return curve.astype(np.int64)


def equalization_mapping(hist, mode):
    """Histogram matching towards the mode's tone curve, by the walk over the levels."""
    target = tone_curve(mode)
    occupied = [level for level in range(256) if hist[level]]
    total = int(sum(int(h) for h in hist))
    mapping = [255] * 256
    i, count = 0, int(hist[occupied[0]]) if occupied else 0
    offset = None
    first = None
    for level in range(256):
        if i >= len(occupied):
            break
        c = int(target[level]) * total // 256
        while i < len(occupied) and count <= c:
            if offset is None:
                offset, first = level // 2, occupied[i]
            mapping[occupied[i]] = level - offset
            i += 1
            if i < len(occupied):
                count += int(hist[occupied[i]])
                for empty in range(occupied[i - 1] + 1, occupied[i]):
                    mapping[empty] = level
    if first is None:
        return np.array([0] * 255 + [255])
    for level in range(first):
        mapping[level] = 0
    return np.array(mapping)


def auto_levels_mapping(hist, pixels):
    clip = pixels // 100
    cumulative = np.cumsum(hist)
    above = np.cumsum(hist[::-1])[::-1]
    low = next((k for k in range(256) if cumulative[k] > clip), 0)
    high = next((k for k in range(255, -1, -1) if above[k] > clip), 255)
    high = max(high, low)
    if low == high:
        brightness, contrast = high * 100 // 256, 90
    else:
        angle = math.atan2(256, high - low)
        v = math.trunc(math.sin(angle) * ((high + low) * 0.5 - 128))
        brightness = 50 + math.trunc(-50 * v / 128)
        contrast = math.trunc(angle * 57.29577951471995 + 0.5)
    return lut_mapping(brightness, contrast, np.zeros(256, dtype=np.int64))


def lut_mapping(brightness, contrast, differences):
    """The image library's mapping of a lookup-table record."""
    x = np.clip(np.arange(256) + differences, 0, 255).astype(np.float64)
    d = (brightness - 50) * 2.56
    if contrast >= 90:
        return np.where(x - 128 + d >= 0, 255, 0)
    c = math.radians(max(contrast, 0))
    y = 128 + math.tan(c) * (x - 128) + d / math.cos(c)
    return np.clip(np.floor(y + 0.5), 0, 255).astype(np.int64)


def apply_mapping(img, kind, mapping, roi=None, float_range=None):
    if kind == PAL8:
        indices, palette = img
        return indices.copy(), mapping[palette].astype(np.uint8)
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = img[rows, cols]
    if kind in (GRAY8, RGB24):
        out[rows, cols] = mapping[part]
    elif kind in (GRAY12, GRAY16):
        top = 4095 if kind == GRAY12 else 65535
        s = part.astype(np.int64) & top
        p = 255 * s
        i, f = p // top, p % top
        out[rows, cols] = (mapping[i] * (top - f) + mapping[np.minimum(i + 1, 255)] * f + 127) // 255
    else:
        low, high = float_range or float_range_of(img)
        p = np.clip((part.astype(np.float64) - low) / (high - low) * 255, 0, 255)
        i = np.floor(np.nan_to_num(p)).astype(np.int64)
        f = p - i
        y = mapping[i] * (1 - f) + mapping[np.minimum(i + 1, 255)] * f
        out[rows, cols] = (low + y / 255 * (high - low)).astype(np.float32)
    return out


def equalize(img, kind, mode, roi=None, float_range=None):
    hist = histogram(img, kind, float_range)
    if mode == "auto":
        shape = img[0].shape if kind == PAL8 else img.shape
        mapping = auto_levels_mapping(hist, shape[0] * shape[1])
    else:
        mapping = equalization_mapping(hist, mode)
    return apply_mapping(img, kind, mapping, roi, float_range)


# --- neighbourhood filters -----------------------------------------------------------------------

SHARPEN, BLUR = "sharpen", "blur"

# Weights (row above, own row, row below) and how a response becomes a sample.
KERNELS = {
    "laplace": ([-1, -1, -1, -1, 8, -1, -1, -1, -1], "inverted"),
    "edge-horz": ([-1, -1, -1, 0, 0, 0, 1, 1, 1], "inverted"),
    "edge-vert": ([-1, 0, 1, -1, 0, 1, -1, 0, 1], "inverted"),
    "compass-n": ([5, 5, 5, -3, 0, -3, -3, -3, -3], "offset"),
    "compass-w": ([5, -3, -3, 5, 0, -3, 5, -3, -3], "offset"),
    "compass-nw": ([5, 5, -3, 5, 0, -3, -3, -3, -3], "offset"),
    "diff-n": ([0, 1, 0, 0, 0, 0, 0, -1, 0], "offset"),
    "diff-w": ([0, 0, 0, 1, 0, -1, 0, 0, 0], "offset"),
    "diff-nw": ([1, 0, 0, 0, 0, 0, 0, 0, -1], "offset"),
    "lines-horz": ([1, 1, 1, -2, -2, -2, 1, 1, 1], "inverted"),
    "lines-vert": ([1, -2, 1, 1, -2, 1, 1, -2, 1], "inverted"),
}


def strength_kernel(operation, strength):
    if operation == SHARPEN:
        return [-1, -1, -1, -1, 19 - strength, -1, -1, -1, -1], 11 - strength
    return [1, 1, 1, 1, 10 - strength, 1, 1, 1, 1], 18 - strength


def _neighbours(a):
    """The nine shifted views (NW, N, NE, W, C, E, SW, S, SE) over the interior of `a`."""
    h, w = a.shape
    return [a[dy : h - 2 + dy, dx : w - 2 + dx] for dy in range(3) for dx in range(3)]


def _truncating_division(values, divisor):
    return np.sign(values) * (np.abs(values) // divisor)


def _integer_response(a, weights, divisor, mapping, top):
    n = _neighbours(a.astype(np.int64))
    r = sum(wt * v for wt, v in zip(weights, n))
    if divisor > 1:
        r = _truncating_division(r, divisor)
    if mapping == "inverted":
        r = top - r
    elif mapping == "offset":
        r = r + (top + 1) // 2
    return np.clip(r, 0, top)


def _float_response(a, weights, divisor, mapping, low, high):
    n = _neighbours(a.astype(np.float64))
    with np.errstate(invalid="ignore"):
        r = sum(wt * v for wt, v in zip(weights, n))
        if divisor > 1:
            r = r / divisor
        if mapping == "inverted":
            r = high - r
        elif mapping == "offset":
            r = r + (low + (high - low) / 2)
        r = np.where(np.isnan(r), high, np.clip(r, low, high))
    return r.astype(np.float32)


def _gradient_magnitude(a, top):
    nw, n, ne, w, _, e, sw, s, se = _neighbours(a)
    gx = (nw + 2 * w + sw) - (ne + 2 * e + se)
    gy = (nw + 2 * n + ne) - (sw + 2 * s + se)
    return top - np.minimum(np.abs(gx) + np.abs(gy), top)


def _line_response(a, top):
    nw, n, ne, w, c, e, sw, s, se = _neighbours(a)
    horizontal = (nw + n + ne) - 2 * (w + c + e) + (sw + s + se)
    vertical = (nw + w + sw) - 2 * (n + c + s) + (ne + e + se)
    return top - np.minimum(np.abs(horizontal) + np.abs(vertical), top)


def _top(kind):
    return {GRAY8: 255, RGB24: 255, GRAY12: 4095, GRAY16: 65535}[kind]


def _full_width_float_response(plane, name, low, high):
    """Sobel or line response of float samples from the values themselves, in double precision,
    inverted within the float range: below it the minimum, anything not at most the maximum (NaN
    too) the maximum, rounded to float32."""
    nw, n, ne, w, c, e, sw, s, se = _neighbours(plane.astype(np.float64))
    with np.errstate(invalid="ignore"):
        if name == "sobel":
            first = (nw + 2 * w + sw) - (ne + 2 * e + se)
            second = (nw + 2 * n + ne) - (sw + 2 * s + se)
        else:
            first = (nw + n + ne) - 2 * (w + c + e) + (sw + s + se)
            second = (nw + w + sw) - 2 * (n + c + s) + (ne + e + se)
        r = high - (np.abs(first) + np.abs(second))
        r = np.where(r <= high, np.maximum(r, low), high)
    return r.astype(np.float32)


def _plane_response(plane, kind, name, strength, float_range, full_width=False):
    """Filtered interior of one plane (grey image or colour channel)."""
    if kind == FLOAT and full_width and name in ("sobel", "lines"):
        low, high = float_range or float_range_of(plane)
        return _full_width_float_response(plane, name, low, high)
    if name in (SHARPEN, BLUR):
        weights, divisor = strength_kernel(name, strength)
        mapping = None
    elif name in KERNELS:
        (weights, mapping), divisor = KERNELS[name], 1
    else:
        samples = trunc_int32(plane) if kind == FLOAT else plane.astype(np.int64)
        top = 255 if kind == FLOAT else _top(kind)
        result = _gradient_magnitude(samples, top) if name == "sobel" else _line_response(samples, top)
        return result.astype(np.float32) if kind == FLOAT else result
    if kind == FLOAT:
        low, high = float_range or float_range_of(plane)
        return _float_response(plane, weights, divisor, mapping, low, high)
    return _integer_response(plane, weights, divisor, mapping, _top(kind))


def neighbourhood(img, kind, name, strength=None, roi=None, float_range=None, full_width=False):
    """sharpen / blur (with strength) or a fixed filter by name, on every pixel of the region
    that is not on the image's outermost frame; with full_width, the full-width form."""
    out = img.copy()
    if kind == RGB24 and name in (SHARPEN, BLUR):
        rgb = img.astype(np.int64)
        mean = rgb.sum(axis=2) // 3
        v = _plane_response(mean, GRAY8, name, strength, None)[..., None]
        inner = rgb[1:-1, 1:-1]
        m = mean[1:-1, 1:-1][..., None]
        with np.errstate(divide="ignore", invalid="ignore"):
            scaled = np.where(m != 0, np.minimum(v * inner // np.maximum(m, 1), 255), v)
        response = scaled
    elif kind == RGB24:
        response = np.stack(
            [_plane_response(img[..., p], kind, name, strength, None) for p in range(3)], axis=2
        )
    else:
        response = _plane_response(img, kind, name, strength, float_range, full_width)
    changed = np.zeros(img.shape[:2], dtype=bool)
    rows, cols = region_slices(img.shape, roi)
    changed[rows, cols] = True
    changed[[0, -1], :] = False
    changed[:, [0, -1]] = False
    interior = out[1:-1, 1:-1]
    keep = changed[1:-1, 1:-1]
    interior[keep] = response.astype(out.dtype)[keep]
    return out


# --- despeckle -----------------------------------------------------------------------------------


def _despeckle_plane(levels, window, threshold):
    half = window // 2
    out = levels.copy()
    h, w = levels.shape
    if h < window or w < window:
        return out
    windows = np.lib.stride_tricks.sliding_window_view(levels, (window, window))
    medians = np.median(windows.reshape(windows.shape[0], windows.shape[1], -1), axis=2).astype(np.int64)
    centre = levels[half : h - half, half : w - half]
    out[half : h - half, half : w - half] = np.where(np.abs(centre - medians) > threshold, medians, centre)
    return out


def despeckle(img, kind, window, threshold, roi=None):
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = img[rows, cols]
    half = window // 2
    if kind == BILEVEL:
        levels = np.where(part, 255, 0)
    else:
        levels = level8(part, kind)
    if kind == RGB24:
        filtered = np.stack([_despeckle_plane(levels[..., p], window, threshold) for p in range(3)], axis=2)
    else:
        filtered = _despeckle_plane(levels, window, threshold)
    band = slice(half, max(half, part.shape[0] - half))
    if kind == BILEVEL:
        written = filtered >= 127
    else:
        written = from_level8(filtered, kind)
    region_out = out[rows, cols]
    region_out[band] = written[band]
    return out


# --- the full-width forms on 12-bit, 16-bit and float samples -----------------------------------

_TOPS = {GRAY12: 4095, GRAY16: 65535}


def invert_full(img, kind, roi=None, float_range=None):
    """12-bit v becomes 4095 - v, 16-bit 65535 - v, float v (lo + hi) - v in double precision,
    rounded once to float32."""
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = img[rows, cols]
    if kind == FLOAT:
        low, high = float_range or float_range_of(img)
        out[rows, cols] = ((low + high) - part.astype(np.float64)).astype(np.float32)
    else:
        out[rows, cols] = _TOPS[kind] - part
    return out


def posterize_full(img, kind, bits, roi=None, float_range=None):
    """12-bit and 16-bit: the `bits` high bits repeated down the sample's width; float: the level
    lo + (hi - lo) q / (N - 1) of the part q = floor((v - lo) / (hi - lo) N) within 0..N - 1."""
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = img[rows, cols]
    if kind == FLOAT:
        low, high = float_range or float_range_of(img)
        n = 2**bits
        q = np.clip(np.floor((part.astype(np.float64) - low) / (high - low) * n), 0, n - 1)
        out[rows, cols] = (low + (high - low) * q / (n - 1)).astype(np.float32)
        return out
    width = 12 if kind == GRAY12 else 16
    kept = part.astype(np.int64) & (((1 << bits) - 1) << (width - bits))
    result = np.zeros_like(kept)
    for shift in range(0, width, bits):
        result |= kept >> shift
    out[rows, cols] = result.astype(img.dtype)
    return out


def despeckle_full(img, window, threshold, roi=None):
    """Every pixel of the region away from its edges by window // 2 that differs from the median
    of its window (of the unfiltered samples) by more than the threshold takes that median; the
    others keep their exact value."""
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = img[rows, cols].astype(np.float64)
    half = window // 2
    region_out = out[rows, cols]
    for y in range(half, part.shape[0] - half):
        for x in range(half, part.shape[1] - half):
            median = np.median(part[y - half : y + half + 1, x - half : x + half + 1])
            if abs(part[y, x] - median) > threshold:
                region_out[y, x] = median
    return out


def pixelize_full_float(img, block_width, block_height, roi=None):
    """Each float block becomes the mean of its samples: their sum in double precision, added
    row by row and each row left to right, over the block's pixel count, rounded to float32."""
    out = img.copy()
    rows, cols = region_slices(img.shape, roi)
    part = out[rows, cols]
    source = part.copy()
    for block_rows, block_cols in _blocks(part.shape[0], part.shape[1], block_width, block_height):
        block = source[block_rows, block_cols]
        total = 0.0
        for value in block.ravel():
            total += float(value)
        part[block_rows, block_cols] = np.float32(total / block.size)
    return out


# --- pixelize ------------------------------------------------------------------------------------


def _blocks(height, width, block_width, block_height):
    for top in range(0, height, block_height):
        for left in range(0, width, block_width):
            yield slice(top, top + block_height), slice(left, left + block_width)


def pixelize(img, kind, block_width, block_height, roi=None, channels=(1, 1, 1)):
    if kind == PAL8:
        indices, palette = img
        out = indices.copy()
    else:
        out = img.copy()
    rows, cols = region_slices(out.shape, roi)
    part = out[rows, cols]
    source = part.copy()
    for r, c in _blocks(part.shape[0], part.shape[1], block_width, block_height):
        block = source[r, c]
        n = block.shape[0] * block.shape[1]
        if kind == BILEVEL:
            part[r, c] = int(block.sum()) > n // 2
        elif kind == FLOAT:
            total = int(trunc_int32(block).sum())
            part[r, c] = float(abs(total) // n * (1 if total >= 0 else -1))
        elif kind == RGB24:
            mean = block.reshape(-1, 3).astype(np.int64).sum(axis=0) // n
            for p in range(3):
                if channels[p]:
                    part[r, c, p] = mean[p]
        elif kind == PAL8:
            mean = palette[block].reshape(-1, 3).astype(np.int64).sum(axis=0) // n
            distance = ((palette.astype(np.int64) - mean) ** 2).sum(axis=1)
            part[r, c] = int(np.argmin(distance))
        else:
            part[r, c] = int(block.astype(np.int64).sum()) // n
    return (out, palette.copy()) if kind == PAL8 else out


# --- merge ---------------------------------------------------------------------------------------


def merge(dest, source, kind, mode, roi=None, source_roi=None):
    palette = None
    if kind == PAL8:
        (dest, palette), (source, _) = dest, source
    out = dest.copy()
    d_rows, d_cols = region_slices(dest.shape, roi)
    s_rows, s_cols = region_slices(source.shape, source_roi)
    d = out[d_rows, d_cols]
    s = source[s_rows, s_cols]
    h, w = min(d.shape[0], s.shape[0]), min(d.shape[1], s.shape[1])
    a, b = d[:h, :w], s[:h, :w]
    if kind == FLOAT:
        result = b.copy()
    else:
        if kind == BILEVEL:
            a, b = a.astype(np.uint8), b.astype(np.uint8)
        mask = {BILEVEL: 1, GRAY12: 0x0FFF, GRAY16: 0xFFFF}.get(kind, 0xFF)
        ai, bi = a.astype(np.int64), b.astype(np.int64)
        result = {
            "copy": bi,
            "and": ai & bi,
            "or": ai | bi,
            "nand": ~(ai & bi) & mask,
            "nor": ~(ai | bi) & mask,
        }[mode]
    d[:h, :w] = result.astype(d.dtype) if kind != BILEVEL else result.astype(bool)
    return (out, palette.copy()) if kind == PAL8 else out
