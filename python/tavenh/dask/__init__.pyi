# Type information of tavenh.dask.
from os import PathLike
from typing import Iterable, List, Literal, Optional, Tuple, TypeVar, Union, overload

import dask.array as da
import numpy.typing as npt
from dask.delayed import Delayed

from tavenh import AlphaMode, Channels, EqualizeMode, FilterKind, FloatRange, MergeMode, Region

PaletteImage = Tuple[da.Array, Union[da.Array, npt.NDArray]]
Image = Union[da.Array, npt.NDArray]
Result = TypeVar("Result", da.Array, PaletteImage)
Path = Union[str, PathLike]
Operation = Literal["invert", "posterize", "equalize", "sharpen", "blur", "filter", "despeckle", "pixelize", "merge"]

def invert(
    img: Result,
    channels: Optional[Channels] = ...,
    *,
    roi: Optional[Region] = ...,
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
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
) -> Result: ...
def sharpen(
    img: Image,
    strength: int = ...,
    *,
    roi: Optional[Region] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
) -> da.Array: ...
def blur(
    img: Image,
    strength: int = ...,
    *,
    roi: Optional[Region] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
) -> da.Array: ...
def filter(
    img: Image,
    kind: FilterKind,
    *,
    roi: Optional[Region] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> da.Array: ...
def despeckle(
    img: Image,
    window: Literal[3, 5, 7] = ...,
    threshold: Optional[float] = ...,
    *,
    roi: Optional[Region] = ...,
    gray12: bool = ...,
    float_range: Optional[FloatRange] = ...,
    stack: bool = ...,
    legacy_precision: bool = ...,
) -> da.Array: ...
def pixelize(
    img: Result,
    block: Union[int, Tuple[int, int]],
    channels: Optional[Channels] = ...,
    *,
    roi: Optional[Region] = ...,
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
    gray12: bool = ...,
    stack: bool = ...,
    alpha: AlphaMode = ...,
) -> Result: ...
def histogram(img: Union[Image, PaletteImage], *, gray12: bool = ..., float_range: Optional[FloatRange] = ...) -> da.Array: ...
def whole_float_range(img: Image) -> Delayed: ...

class ToolNotFound(FileNotFoundError): ...

class FileResult:
    input: str
    output: str
    outcome: Literal["written", "refused"]
    reason: str
    exit_status: int
    @property
    def written(self) -> bool: ...

@overload
def process_files(
    paths: Iterable[Path],
    operation: Operation,
    output_dir: Path,
    *,
    force: bool = ...,
    tool: Optional[Path] = ...,
    compute: Literal[True] = ...,
    **options: object,
) -> List[FileResult]: ...
@overload
def process_files(
    paths: Iterable[Path],
    operation: Operation,
    output_dir: Path,
    *,
    force: bool = ...,
    tool: Optional[Path] = ...,
    compute: Literal[False],
    **options: object,
) -> Delayed: ...
