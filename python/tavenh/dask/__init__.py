"""tavenh on Dask: the operations on Dask arrays, and batches of image files on a Dask cluster.

The functions have tavenh's names and keywords, less out= and progress=: each takes a Dask array
(or a palette pair of Dask arrays) and returns a lazy Dask array whose computed value is the
same, bit for bit, as the tavenh call on the whole array, for any chunking. Dask's own progress
bars and dashboard show their tasks, and chunks the region leaves alone are passed through
without computation. They take tavenh's kinds of image, alpha, 16-bit and float colour, short
palettes and stacks (worked on image by image) among them.

    import dask.array as da, tavenh.dask

    scan = da.from_zarr("scan.zarr")
    clean = tavenh.dask.sharpen(tavenh.dask.despeckle(scan, window=5), strength=3)
    clean.to_zarr("clean.zarr")

process_files() runs the command-line tool's operation on many files, each file one task on the
Dask scheduler that is active (a distributed.Client, or the local threads).
"""

try:
    import dask.array  # noqa: F401 - the import that fails without Dask
except ImportError as error:  # pragma: no cover - a clear word instead of a bare import error
    raise ImportError(
        "tavenh.dask needs Dask (Debian: python3-dask and, for clusters, python3-distributed)"
    ) from error

from ._arrays import (
    blur,
    despeckle,
    equalize,
    filter,
    histogram,
    invert,
    merge,
    pixelize,
    posterize,
    sharpen,
    whole_float_range,
)
from ._files import FileResult, ToolNotFound, process_files

__all__ = [
    "FileResult",
    "ToolNotFound",
    "blur",
    "despeckle",
    "equalize",
    "filter",
    "histogram",
    "invert",
    "merge",
    "pixelize",
    "posterize",
    "process_files",
    "sharpen",
    "whole_float_range",
]
