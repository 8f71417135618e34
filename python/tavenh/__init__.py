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

12-bit, 16-bit and float samples are worked on at their full width: invert, posterize, despeckle,
pixelize and filter run the library's full-width forms on them (12-bit v inverted is 4095 - v,
16-bit 65535 - v, float (minimum + maximum) - v over the float range; despeckle's median and
threshold in the samples' own units, and pixels not replaced keep their exact values), and give
the 8-bit forms' results on the other kinds. legacy_precision=True runs the 8-bit forms instead,
which reduce those samples to 8-bit precision as the library's first ten operations define it.
sharpen, blur and merge always keep the full width; equalize works on 256 levels.

float64 images (scikit-image's float) are worked on as float32 where that loses nothing, and
refused otherwise (nothing is rounded without a word):

- every sample must be a float32 value (numpy's float64(float32(v)) == v; NaN and infinities
  are), else ValueError names the first sample that is not and what float32 would make of it;
- despeckle takes them: its results are samples of the image (a window's median, or the pixel
  itself) and it compares |pixel - median| with the threshold in float64;
- merge takes them ("copy", the only mode for float): its results are the source's samples (a
  float64 source follows the same rule);
- invert takes them where every result is a float32 value too: at full width (minimum +
  maximum) - v, computed in float64, for every colour sample of the region, else ValueError
  names the first that is not; with legacy_precision=True its results are whole numbers 0..255;
- the other operations compute new values, which float32 arithmetic can round: they refuse
  float64 images (BadType).

The result of a float64 image is float64 (out= takes a float64 array of the image's shape).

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
