"""tavenh: the image-enhancement library on numpy arrays.

Arrays are images of these kinds:

    bool      H x W       bilevel
    uint8     H x W       8-bit grey
    uint8     H x W x 3   24-bit colour
    uint16    H x W       16-bit grey (12-bit, 0..4095, with gray12=True)
    float32   H x W       float
    (uint8 H x W indices, uint8 K x 3 palette)   palette of K = 1..256 entries, as a tuple

and of these, which the package holds in parts the library takes:

    any of the first five as H x W x 1      the same image (the result keeps the shape)
    uint8, uint16, float32  H x W x 2       grey and alpha
    uint8     H x W x 4                     24-bit colour and alpha
    uint16, float32  H x W x 3              16-bit or float colour, one grey image per component
    uint16, float32  H x W x 4              the same with alpha
    N x H x W x C, or N x H x W with stack=True   a stack of N images of one of these kinds

Alpha is kept as it was: the operations see the grey or colour samples (merge can merge alpha
too, with alpha="merge"). 16-bit and float colour is worked on component by component, as the
command-line tool works on 48-bit colour: invert, posterize, pixelize (whose channels choose the
components), despeckle, filter and merge each component as grey, sharpen and blur channel by
channel; equalize, which needs an intensity, refuses them. 24-bit colour is sharpened and blurred
by its intensity. Float colour works within one float range for all its components. A stack is
worked on image by image, each as if alone. A palette of fewer than 256 entries is filled up with
copies of its last entry for the library and comes back in its own length.

Every operation returns a new image by default and changes the given array itself with out=img.
Each takes roi=(left, top, width, height), or roi=(rows, cols) as a pair of slices, to change only
part of each image, and progress=callable: the callable is called once per row with (done, total),
rows finished of the rows to do (of all the images and components of the call), and a true result
stops the call with Cancelled. An exception raised by the callable stops the call and comes out of
it. The library works without the GIL, so threads can work on different arrays at once.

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

__version__ = "1.1.0"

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
