"""How numpy arrays become images of the library, and how results come back to arrays."""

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

MAX_SIDE = 65535

_EXPECTED = (
    "expected a bool, uint8, uint16 or float32 array of H x W, a uint8 array of H x W x 3, "
    "or a pair (uint8 indices of H x W, uint8 palette of 256 x 3)"
)


@dataclass
class Form:
    """What an image argument is: its pixel type, its pixel array and, for palette images, the
    palette."""

    pixel_type: int
    pixels: np.ndarray
    palette: np.ndarray = None

    @property
    def height(self):
        return self.pixels.shape[0]

    @property
    def width(self):
        return self.pixels.shape[1]


def _describe(a):
    return f"{a.dtype} array of shape {a.shape}"


def _is(a, kind, itemsize):
    return a.dtype.kind == kind and a.dtype.itemsize == itemsize


def _pixel_type(a, gray12):
    if a.ndim == 2 and a.dtype.kind == "b":
        return PIX_BILEVEL
    if _is(a, "u", 1) and a.ndim == 2:
        return PIX_GRAY8
    if _is(a, "u", 1) and a.ndim == 3 and a.shape[2] == 3:
        return PIX_RGB24
    if _is(a, "u", 2) and a.ndim == 2:
        return PIX_GRAY12 if gray12 else PIX_GRAY16
    if _is(a, "f", 4) and a.ndim == 2:
        return PIX_FLOAT
    return None


def classify(img, gray12=False, name="image"):
    """The Form of an image argument, without looking at its values. TypeError for anything
    that is not one of the kinds of image the library takes."""
    if isinstance(img, tuple):
        if len(img) != 2:
            raise TypeError(f"{name}: a palette image is a pair (indices, palette), not {len(img)} items")
        indices, palette = (p if isinstance(p, np.ndarray) else np.asarray(p) for p in img)
        if not (_is(indices, "u", 1) and indices.ndim == 2):
            raise TypeError(f"{name}: palette indices must be a uint8 array of H x W, not: {_describe(indices)}")
        if not (_is(palette, "u", 1) and palette.shape == (256, 3)):
            raise TypeError(f"{name}: a palette must be a uint8 array of 256 x 3, not: {_describe(palette)}")
        if gray12:
            raise TypeError(f"{name}: gray12=True is for uint16 images, not palette images")
        form = Form(PIX_PAL8, indices, palette)
    else:
        a = img if isinstance(img, np.ndarray) else np.asarray(img)
        pixel_type = _pixel_type(a, gray12)
        if pixel_type is None:
            raise TypeError(f"{name}: tavenh cannot take this array: {_describe(a)}; {_EXPECTED}")
        if gray12 and pixel_type != PIX_GRAY12:
            raise TypeError(f"{name}: gray12=True is for uint16 images, not: {_describe(a)}")
        form = Form(pixel_type, a)
    if not (1 <= form.height <= MAX_SIDE and 1 <= form.width <= MAX_SIDE):
        raise ValueError(f"{name}: images are 1 to {MAX_SIDE} pixels wide and high, not {form.pixels.shape[:2]}")
    return form


def check_gray12_values(form, name="image"):
    """12-bit samples hold 0..4095; anything above would be read as another value."""
    if form.pixel_type == PIX_GRAY12:
        top = int(form.pixels.max())
        if top > 4095:
            raise ValueError(f"{name}: gray12 samples are 0..4095, this array holds {top}")


def region(roi, form, name="roi"):
    """(left, top, width, height) of the region of interest, checked against the image."""
    if roi is None:
        return 0, 0, form.width, form.height
    try:
        left, top, width, height = (operator.index(v) for v in roi)
    except (TypeError, ValueError):
        raise TypeError(f"{name} is (left, top, width, height) in whole pixels, not {roi!r}") from None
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
    """The image an operation changes: over `out` (after the input has been copied into it)
    when given, else over a new array; finish() delivers the result."""

    def __init__(self, form, img, out):
        self.form = form
        self.out = out
        if out is None:
            self.out_form = None
            self.pixels = _packed(form.pixels) if form.pixel_type == PIX_BILEVEL else _native(form.pixels)
        else:
            self.out_form = self._check_out(form, out)
            if not _same(out, img):
                np.copyto(self.out_form.pixels, form.pixels)
            pixels = self.out_form.pixels
            if form.pixel_type == PIX_BILEVEL:
                self.pixels = _packed(pixels)
            elif _wrappable(pixels):
                self.pixels = pixels
            else:
                self.pixels = _native(pixels)
        self.image = _tavenh.Image(self.pixels, form.pixel_type, form.width)
        if form.pixel_type == PIX_PAL8:
            self.image.set_palette(np.ascontiguousarray(form.palette))

    @staticmethod
    def _check_out(form, out):
        out_form = classify(out, form.pixel_type == PIX_GRAY12, "out")
        if out_form.pixel_type != form.pixel_type or out_form.pixels.shape != form.pixels.shape:
            raise TypeError(
                f"out must be an image of the input's kind and shape: {KIND_NAMES[form.pixel_type]}, "
                f"{form.pixels.shape}, not {KIND_NAMES[out_form.pixel_type]}, {out_form.pixels.shape}"
            )
        for part in (out_form.pixels, out_form.palette):
            if part is not None and not part.flags.writeable:
                raise ValueError("out is read-only")
        return out_form

    def write_back(self):
        """Carries what the library did over to `out`, where it worked on a copy."""
        if self.out_form is None:
            return
        if self.form.pixel_type == PIX_BILEVEL:
            np.copyto(self.out_form.pixels, _unpacked(self.pixels, self.form.width))
        elif self.pixels is not self.out_form.pixels:
            np.copyto(self.out_form.pixels, self.pixels)
        if self.form.pixel_type == PIX_PAL8:
            np.copyto(self.out_form.palette, self.image.palette())

    def result(self):
        if self.out is not None:
            return self.out
        if self.form.pixel_type == PIX_BILEVEL:
            return _unpacked(self.pixels, self.form.width)
        if self.form.pixel_type == PIX_PAL8:
            return self.pixels, self.image.palette()
        return self.pixels


def source_image(form):
    """A merge's source image, over the source's own memory where it can be (the library only
    reads it)."""
    if form.pixel_type == PIX_BILEVEL:
        pixels = _packed(form.pixels)
    elif _wrappable(form.pixels, writable=False):
        pixels = form.pixels
    else:
        pixels = _native(form.pixels)
    return _tavenh.Image(pixels, form.pixel_type, form.width, writable=False)


def pixels_of(img):
    """The pixel array of an image argument (the indices of a palette image)."""
    return img[0] if isinstance(img, tuple) else img
