"""How numpy arrays become images of the library, and how results come back to arrays.

An argument is one image or a stack of images of one shape. An image is what the library takes
(grey, bilevel, float, 24-bit colour, palette), or more than it takes, held in parts that it
does: an alpha component is kept apart from the pixels the operations see, and colour of 16-bit
or float samples is held as one grey image per component, which the operations work on one by
one. Each part of each image of the argument is one library call (a Unit).
"""

import operator
from dataclasses import dataclass

import numpy as np

from . import _tavenh
from ._errors import BadParameter

PIX_BILEVEL = 0
PIX_GRAY8 = 1
PIX_PAL8 = 2
PIX_RGB24 = 3
PIX_GRAY12 = 4
PIX_FLOAT = 5
PIX_GRAY16 = 6

KIND_NAMES = {
    PIX_BILEVEL: "bilevel (bool)",
    PIX_GRAY8: "8-bit grey (uint8)",
    PIX_PAL8: "palette",
    PIX_RGB24: "24-bit colour (uint8 H x W x 3)",
    PIX_GRAY12: "12-bit grey (uint16 with gray12=True)",
    PIX_FLOAT: "float (float32)",
    PIX_GRAY16: "16-bit grey (uint16)",
}

# Colour held as planes, named by the type of each plane.
_PLANE_COLOUR_NAMES = {PIX_GRAY16: "16-bit colour", PIX_GRAY12: "12-bit colour", PIX_FLOAT: "float colour"}

MAX_SIDE = 65535
PALETTE_SIZE = 256

_EXPECTED = (
    "expected an image of H x W or H x W x 1 (bool, uint8, uint16 or float32), H x W x 2 (grey and "
    "alpha), H x W x 3 (colour) or H x W x 4 (colour and alpha) of uint8, uint16 or float32, a stack "
    "of them (N x H x W x C; N x H x W with stack=True), or a pair (uint8 indices of H x W, uint8 "
    "palette of 1 to 256 entries x 3)"
)

# The library's grey image for each element type (numpy kind, bytes).
_GREY_TYPES = {("b", 1): PIX_BILEVEL, ("u", 1): PIX_GRAY8, ("u", 2): PIX_GRAY16, ("f", 4): PIX_FLOAT}

# What the last axis of an image holds, by its length (None: there is none): colour components
# and whether an alpha component follows them.
_COMPONENTS = {None: (1, False), 1: (1, False), 2: (1, True), 3: (3, False), 4: (3, True)}

# The part of an image a unit works on: its colour (or grey) samples as the library takes them,
# one component of colour held as planes (0, 1, 2), or the alpha component.
COLOUR = "colour"
ALPHA = "alpha"


@dataclass
class Form:
    """What an image argument is, read from its dtype and shape alone.

    pixel_type: the library's type of each call (of each plane, for colour held as planes).
    pixels: the array as given (a palette image's indices); for tavenh.dask a Dask array.
    palette: a palette image's palette as given, 1 to 256 entries of 3 bytes.
    colour: colour components per pixel, 1 (grey) or 3; alpha: an alpha component follows them.
    planes: the colour is held as one grey image per component (16-bit and float colour).
    stacked: the first axis counts images.
    """

    pixel_type: int
    pixels: object
    palette: object = None
    colour: int = 1
    alpha: bool = False
    planes: bool = False
    stacked: bool = False

    @property
    def image_shape(self):
        return self.pixels.shape[1:] if self.stacked else self.pixels.shape

    @property
    def height(self):
        return self.image_shape[0]

    @property
    def width(self):
        return self.image_shape[1]

    @property
    def count(self):
        """Images in the argument."""
        return self.pixels.shape[0] if self.stacked else 1

    @property
    def palette_entries(self):
        return None if self.palette is None else self.palette.shape[0]

    @property
    def alpha_type(self):
        """The library's type of the alpha component as a grey image."""
        return PIX_GRAY8 if self.pixel_type == PIX_RGB24 else self.pixel_type

    def same_kind(self, other):
        """Whether two images hold the same kind of pixels, alpha aside."""
        return (self.pixel_type, self.colour, self.planes) == (other.pixel_type, other.colour, other.planes)


def kind_words(form):
    """What the images of `form` are, in words (alpha and the stack counted)."""
    dtype = form.pixels.dtype
    if form.pixel_type == PIX_PAL8:
        words = KIND_NAMES[PIX_PAL8]
        if form.palette_entries != PALETTE_SIZE:
            words += f" of {form.palette_entries} entries"
    elif len(form.image_shape) == 2 or (form.colour, form.alpha, form.planes) == (3, False, False):
        words = KIND_NAMES[form.pixel_type]
    else:
        base = _PLANE_COLOUR_NAMES[form.pixel_type] if form.planes else KIND_NAMES[form.pixel_type].split(" (")[0]
        gray12 = " with gray12=True" if form.pixel_type == PIX_GRAY12 else ""
        alpha = " with alpha" if form.alpha else ""
        words = f"{base}{alpha} ({dtype} H x W x {form.image_shape[2]}{gray12})"
    return f"stacks of {words}" if form.stacked else words


def _describe(a):
    return f"{a.dtype} array of shape {a.shape}"


def _is(a, kind, itemsize):
    return a.dtype.kind == kind and a.dtype.itemsize == itemsize


def layout(a, gray12=False, stack=False):
    """The Form of an array of a's dtype and shape (a numpy or Dask array), or None when it is no
    image or stack of images the package takes."""
    grey = _GREY_TYPES.get((a.dtype.kind, a.dtype.itemsize))
    stacked = a.ndim == 4 or (stack and a.ndim == 3)
    image_ndim = a.ndim - stacked
    if grey is None or image_ndim not in (2, 3):
        return None
    colour, alpha = _COMPONENTS.get(a.shape[-1] if image_ndim == 3 else None, (None, None))
    if colour is None or (grey == PIX_BILEVEL and (colour, alpha) != (1, False)):
        return None
    planes = colour == 3 and grey != PIX_GRAY8
    pixel_type = PIX_RGB24 if colour == 3 and not planes else grey
    if gray12 and pixel_type == PIX_GRAY16:
        pixel_type = PIX_GRAY12
    return Form(pixel_type, a, None, colour, alpha, planes, stacked)


def _as_array(a):
    return a if isinstance(a, np.ndarray) else np.asarray(a)


def classify(img, gray12=False, name="image", stack=False, as_array=_as_array, largest=MAX_SIDE):
    """The Form of an image argument, without looking at its values. TypeError for anything that
    is not one of the kinds of image the package takes; ValueError for images of no pixel or, with
    `largest`, of more pixels a side than one call of the library takes."""
    if isinstance(img, tuple):
        if len(img) != 2:
            raise TypeError(f"{name}: a palette image is a pair (indices, palette), not {len(img)} items")
        if stack:
            raise TypeError(f"{name}: stack=True is for arrays; a palette image is one image")
        indices, palette = (as_array(part) for part in img)
        if not (_is(indices, "u", 1) and indices.ndim == 2):
            raise TypeError(f"{name}: palette indices must be a uint8 array of H x W, not: {_describe(indices)}")
        if not (
            _is(palette, "u", 1) and palette.ndim == 2 and palette.shape[1] == 3 and 1 <= palette.shape[0] <= 256
        ):
            raise TypeError(
                f"{name}: a palette must be a uint8 array of 1 to 256 entries x 3, not: {_describe(palette)}"
            )
        if gray12:
            raise TypeError(f"{name}: gray12=True is for uint16 images, not palette images")
        form = Form(PIX_PAL8, indices, palette)
    else:
        a = as_array(img)
        if stack and a.ndim not in (3, 4):
            raise TypeError(f"{name}: stack=True takes N x H x W or N x H x W x C, not: {_describe(a)}")
        form = layout(a, gray12, stack)
        if form is None:
            raise TypeError(f"{name}: tavenh cannot take this array: {_describe(a)}; {_EXPECTED}")
        if gray12 and form.pixel_type != PIX_GRAY12:
            raise TypeError(f"{name}: gray12=True is for uint16 images, not: {_describe(a)}")
    high = largest or float("inf")
    if not (1 <= form.height <= high and 1 <= form.width <= high):
        sides = f"1 to {largest} pixels" if largest else "at least 1 pixel"
        raise ValueError(f"{name}: images are {sides} wide and high, not {form.image_shape[:2]}")
    if form.stacked and form.count < 1:
        raise ValueError(f"{name}: a stack holds at least one image, not {form.pixels.shape}")
    return form


def colour_samples(pixels, form):
    """The colour (or grey) samples of `pixels`, alpha left out."""
    return pixels[..., : form.colour] if pixels.ndim > 2 + form.stacked else pixels


def check_values(form, name="image", alpha_too=False):
    """Values the library would read as others: 12-bit samples above 4095 (alpha only where it is
    worked on too), palette indices past the palette."""
    if form.pixel_type == PIX_GRAY12 and form.pixels.size:
        samples = form.pixels if alpha_too else colour_samples(form.pixels, form)
        top = int(samples.max())
        if top > 4095:
            raise ValueError(f"{name}: gray12 samples are 0..4095, this array holds {top}")
    if form.pixel_type == PIX_PAL8 and form.palette_entries < PALETTE_SIZE:
        top = int(form.pixels.max())
        if top >= form.palette_entries:
            raise ValueError(f"{name}: palette index {top} is past the palette's {form.palette_entries} entries")


def full_palette(palette):
    """The 256 entries the image library holds: a shorter palette followed by copies of its last
    entry. Pixelize takes the lowest entry among the nearest, so a copy never wins over the entry
    it copies: no index past the caller's palette comes back."""
    palette = np.ascontiguousarray(palette, np.uint8)
    if len(palette) == PALETTE_SIZE:
        return palette
    return np.concatenate([palette, np.repeat(palette[-1:], PALETTE_SIZE - len(palette), axis=0)])


def _region_span(part, length, what, name, roi):
    if not isinstance(part, slice):
        raise TypeError(f"{name} is (left, top, width, height) or a pair of slices (rows, cols), not {roi!r}")
    if part.step not in (None, 1):
        raise BadParameter(f"{name} {roi!r}: the {what} slice has step {part.step}; a region takes every pixel")
    try:
        start, stop, _ = part.indices(length)
    except TypeError:
        raise TypeError(f"{name} {roi!r}: slices of whole numbers or None, not {part!r}") from None
    if start >= stop:
        raise BadParameter(f"{name} {roi!r}: the {what} slice {part!r} holds none of the image's {length} {what}")
    return start, stop - start


def region(roi, form, name="roi"):
    """(left, top, width, height) of the region of interest, checked against the image: roi is
    (left, top, width, height) or a pair of slices (rows, cols) with numpy's meaning of open and
    negative ends, taking every pixel (step 1)."""
    if roi is None:
        return 0, 0, form.width, form.height
    if isinstance(roi, tuple) and len(roi) == 2:
        top, height = _region_span(roi[0], form.height, "rows", name, roi)
        left, width = _region_span(roi[1], form.width, "columns", name, roi)
        return left, top, width, height
    try:
        left, top, width, height = (operator.index(v) for v in roi)
    except (TypeError, ValueError):
        raise TypeError(
            f"{name} is (left, top, width, height) in whole pixels or a pair of slices (rows, cols), not {roi!r}"
        ) from None
    if (
        width < 1
        or height < 1
        or left < 0
        or top < 0
        or left + width > form.width
        or top + height > form.height
    ):
        raise BadParameter(
            f"{name} {tuple(roi)} does not lie inside the {form.width} x {form.height} image "
            "(width and height at least 1)"
        )
    return left, top, width, height


def colour_range(samples):
    """The float range of one image's colour samples as the image library computes one for the
    pixels of an image: the smallest and largest sample, NaN left out, each the first of its value
    in the samples' order (which decides the sign of a zero); (0, 0) where all are NaN."""
    flat = samples.reshape(-1)
    valid = ~np.isnan(flat)
    if not valid.any():
        return 0.0, 0.0
    return tuple(float(flat[int(np.argmax(flat == value))]) for value in (flat[valid].min(), flat[valid].max()))


# --- The library calls ------------------------------------------------------------------------


@dataclass
class Unit:
    """One library call of an operation: image `index` of the argument, its part `part` (COLOUR,
    a plane 0..2, or ALPHA) as an image of `pixel_type`, with the channel flags of the call."""

    index: int
    part: object
    pixel_type: int
    flags: tuple = (1, 1, 1)


def units(form, flags=(1, 1, 1), chosen_planes=False, alpha=False):
    """The library calls of an operation on `form`, image by image: the colour samples of each
    image as one image of the library, or for colour held as planes one call per component (with
    `chosen_planes`, only those the channel flags choose); with `alpha`, one more call for the
    alpha component."""
    if form.planes:
        parts = [(k, form.pixel_type, (1, 1, 1)) for k in range(3) if flags[k] or not chosen_planes]
    else:
        parts = [(COLOUR, form.pixel_type, flags)]
    if alpha:
        parts.append((ALPHA, form.alpha_type, (1, 1, 1)))
    return [Unit(index, *part) for index in range(form.count) for part in parts]


def part_of(pixels, form, index, part):
    """The view of `pixels` (laid out as `form`) that a unit of image `index` works on."""
    image = pixels[index] if form.stacked else pixels
    if image.ndim == 2:
        return image
    if part == ALPHA:
        return image[..., form.colour]
    if part == COLOUR:
        return image[..., :3] if form.colour == 3 else image[..., 0]
    return image[..., part]


def _native(a):
    return np.array(a, dtype=a.dtype.newbyteorder("="), order="C")


def _wrappable(a, writable=True):
    """Whether the library can work on the array's own memory: rows of contiguous, aligned,
    native samples, running forwards."""
    if (writable and not a.flags.writeable) or not a.flags.aligned or not a.dtype.isnative:
        return False
    if a.ndim == 3:
        inner = a.strides[2] == 1 and a.strides[1] == 3
        row_bytes = 3 * a.shape[1]
    else:
        inner = a.strides[1] == a.itemsize
        row_bytes = a.itemsize * a.shape[1]
    return inner and (a.shape[0] == 1 or a.strides[0] >= row_bytes)


def _packed(bits):
    return np.packbits(bits, axis=1)


def _unpacked(packed, width):
    return np.unpackbits(packed, axis=1, count=width).view(np.bool_)


def _same(a, b):
    return a is b or (
        isinstance(a, tuple) and isinstance(b, tuple) and len(a) == len(b) and all(x is y for x, y in zip(a, b))
    )


class Target:
    """The library image of one unit over a view of the result: over the view's own memory where
    the library can work on it, else over a copy that write_back() carries over (bilevel pixels:
    always, as bits)."""

    def __init__(self, view, pixel_type, palette=None, writable=True):
        self.view = view
        self.pixel_type = pixel_type
        if pixel_type == PIX_BILEVEL:
            self.pixels = _packed(view)
        elif _wrappable(view, writable):
            self.pixels = view
        else:
            self.pixels = _native(view)
        self.image = _tavenh.Image(self.pixels, pixel_type, view.shape[1], writable)
        if palette is not None:
            self.image.set_palette(full_palette(palette))

    def write_back(self):
        if self.pixel_type == PIX_BILEVEL:
            np.copyto(self.view, _unpacked(self.pixels, self.view.shape[1]))
        elif self.pixels is not self.view:
            np.copyto(self.view, self.pixels)


def source_target(form, unit, writable=False):
    """A merge's source (read only, over its own memory where it can be) for `unit`: the same
    part of the source's image of the same index, or of its only image."""
    index = unit.index if form.stacked else 0
    return Target(part_of(form.pixels, form, index, unit.part), unit.pixel_type, writable=writable)


class Result:
    """The array an operation changes: `out` (after the input has been copied into it) when given,
    else a new array; result() delivers it, a palette image with its palette of the caller's
    length."""

    def __init__(self, form, img, out, stack=False):
        self.form = form
        self.out = out
        self.palette = form.palette
        if out is None:
            self.pixels = _native(form.pixels)
            self.out_palette = None
        else:
            out_form = self._check_out(form, out, stack)
            if not _same(out, img):
                np.copyto(out_form.pixels, form.pixels)
            self.pixels = out_form.pixels
            self.out_palette = out_form.palette

    @staticmethod
    def _check_out(form, out, stack):
        out_form = classify(out, form.pixel_type == PIX_GRAY12, "out", stack=stack)
        alike = (out_form.pixels.shape, out_form.palette_entries) == (form.pixels.shape, form.palette_entries)
        if not (alike and out_form.same_kind(form) and out_form.alpha == form.alpha):
            raise TypeError(
                f"out must be an image of the input's kind and shape: {kind_words(form)}, "
                f"{form.pixels.shape}, not {kind_words(out_form)}, {out_form.pixels.shape}"
            )
        for part in (out_form.pixels, out_form.palette):
            if part is not None and not part.flags.writeable:
                raise ValueError("out is read-only")
        return out_form

    def target(self, unit):
        view = part_of(self.pixels, self.form, unit.index, unit.part)
        return Target(view, unit.pixel_type, self.palette if unit.pixel_type == PIX_PAL8 else None)

    def keep_palette(self, target):
        """The palette as the library left it, in the caller's length."""
        if target.pixel_type == PIX_PAL8:
            self.palette = target.image.palette()[: self.form.palette_entries]
            if self.out_palette is not None:
                np.copyto(self.out_palette, self.palette)

    def result(self):
        if self.out is not None:
            return self.out
        if self.form.pixel_type == PIX_PAL8:
            return self.pixels, self.palette
        return self.pixels


def source_image(form):
    """An image of the library over one whole image's colour samples (the library only reads
    it), with its palette."""
    target = Target(part_of(form.pixels, form, 0, COLOUR), form.pixel_type, writable=False)
    if form.pixel_type == PIX_PAL8:
        target.image.set_palette(full_palette(form.palette))
    return target.image


def pixels_of(img):
    """The pixel array of an image argument (the indices of a palette image)."""
    return img[0] if isinstance(img, tuple) else img
