# Type information of the tavenh package.
from typing import Callable, Iterable, Literal, Optional, Tuple, TypeVar, Union

import numpy as np
import numpy.typing as npt

# H x W, H x W x C (C = 1 to 4) or a stack N x H x W x C (N x H x W with stack=True).
Array = npt.NDArray[Union[np.bool_, np.uint8, np.uint16, np.float32]]
# (indices H x W, palette K x 3 with K = 1 to 256)
PaletteImage = Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]
Image = Union[Array, PaletteImage]
Result = TypeVar("Result", Array, PaletteImage)

# (left, top, width, height), or (rows, cols) as slices of step 1
Region = Union[Tuple[int, int, int, int], Tuple[slice, slice]]
Channels = Union[str, Iterable[Union[int, str]]]
Progress = Callable[[int, int], object]
FloatRange = Tuple[float, float]

EqualizeMode = Literal["auto", "uniform", "s-curve", "log", "exp"]
FilterKind = Literal[
    "laplace", "sobel", "edge-horz", "edge-vert", "compass-n", "compass-w", "compass-nw",
    "direction", "diff-n", "diff-w", "diff-nw", "lines-horz", "lines-vert", "lines",
]
MergeMode = Literal["copy", "and", "or", "nand", "nor"]
AlphaMode = Literal["keep", "merge"]

__version__: str

class Error(Exception):
    status: int
    name: str
    text: str
    def __init__(self, status: int, text: Optional[str] = ...) -> None: ...

class Cancelled(Error):
    image: Optional[int]

class BadParameter(Error, ValueError):
    def __init__(self, text: Optional[str] = ...) -> None: ...

class BadType(Error, TypeError):
    def __init__(self, text: Optional[str] = ...) -> None: ...

class TooSmall(Error, ValueError):
    def __init__(self, text: Optional[str] = ...) -> None: ...

def invert(
    img: Result,
    channels: Optional[Channels] = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Result] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> Result: ...
def posterize(
    img: Result,
    bits: int,
    channels: Optional[Channels] = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Result] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> Result: ...
def equalize(
    img: Result,
    mode: EqualizeMode = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Result] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
) -> Result: ...
def sharpen(
    img: Array,
    strength: int = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Array] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
) -> Array: ...
def blur(
    img: Array,
    strength: int = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Array] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
) -> Array: ...
def filter(
    img: Array,
    kind: FilterKind,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Array] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> Array: ...
def despeckle(
    img: Array,
    window: Literal[3, 5, 7] = ...,
    threshold: Optional[float] = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Array] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> Array: ...
def pixelize(
    img: Result,
    block: Union[int, Tuple[int, int]],
    channels: Optional[Channels] = ...,
    *,
    roi: Optional[Region] = ...,
    out: Optional[Result] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> Result: ...
def merge(
    dest: Result,
    source: Result,
    mode: MergeMode,
    *,
    roi: Optional[Region] = ...,
    source_roi: Optional[Region] = ...,
    out: Optional[Result] = ...,
    progress: Optional[Progress] = ...,
    gray12: bool = ...,
    stack: bool = ...,
    alpha: AlphaMode = ...,
) -> Result: ...
