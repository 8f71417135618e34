"""tavenh: the image-enhancement library on numpy arrays.

Arrays are images of these kinds:

    bool      H x W       bilevel
    uint8     H x W       8-bit grey
    uint8     H x W x 3   24-bit colour
    uint16    H x W       16-bit grey (12-bit, 0..4095, with gray12=True)
    float32   H x W       float
    (uint8 H x W indices, uint8 256 x 3 palette)   palette, as a tuple

Every operation returns a new image by default and changes the given array itself with out=img.
Each takes roi=(left, top, width, height) to change only part of the image and progress=callable:
the callable is called once per row with (done, total), rows finished of the rows to do, and a
true result stops the call with Cancelled. An exception raised by the callable stops the call
and comes out of it. The library works without the GIL, so threads can work on different arrays
at once.

A failed call raises Error (with .status, .name and .text) or one of its kinds: Cancelled,
BadParameter (also a ValueError), BadType (also a TypeError), TooSmall (also a ValueError).
"""

from ._errors import BadParameter, BadType, Cancelled, Error, TooSmall
from ._operations import (
    blur,
    despeckle,
    equalize,
    filter,
    invert,
    merge,
    pixelize,
    posterize,
    sharpen,
)

__version__ = "1.0.0"

__all__ = [
    "BadParameter",
    "BadType",
    "Cancelled",
    "Error",
    "TooSmall",
    "blur",
    "despeckle",
    "equalize",
    "filter",
    "invert",
    "merge",
    "pixelize",
    "posterize",
    "sharpen",
]
