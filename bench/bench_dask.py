#!/usr/bin/env python3
"""bench_dask.py - tavenh.dask on a local Dask cluster: each operation on a large grey and a
large colour picture held by the workers, against the single tavenh call on the whole picture
and against OpenCV applied through the same overlapping chunks, with 1, 2, 4 and 8 workers.

    PYTHONPATH=build/python python3 bench/bench_dask.py            # 16384^2 grey, 8192^2 colour
    PYTHONPATH=build/python python3 bench/bench_dask.py --grey 4096 --colour 2048 --workers 1 2

Workers are processes of one thread each (a call of the library is single-threaded). A figure
is the best of --repeat runs of computing the result into the workers' memory (persist), the
pictures already there; megapixels per second of the whole picture. Prints Markdown tables.
"""

import argparse
import os
import platform
import sys
import time
import uuid

import numpy as np

import dask
import dask.array as da
import tavenh
import tavenh.dask as td

try:
    import cv2
except ImportError:  # the OpenCV columns stay empty
    cv2 = None


# --- The pictures: broad gradients and fine noise, made chunk by chunk where they are used -----


def _picture_block(block_info=None, *, seed, channels):
    location = block_info[None]["array-location"]
    (top, bottom), (left, right) = location[0], location[1]
    height, width = block_info[None]["shape"][:2]
    ys, xs = np.mgrid[top:bottom, left:right].astype(np.float32)
    base = 128 + 90 * np.sin(xs / width * 5.0 + seed) * np.cos(ys / height * 3.0)
    rng = np.random.default_rng([seed, top, left])
    shape = (bottom - top, right - left) + ((channels,) if channels else ())
    if channels:
        base = base[..., None] + np.array([0, 20, -20], np.float32)
    noise = rng.normal(0, 12, shape).astype(np.float32)
    return np.clip(base + noise, 0, 255).astype(np.uint8)


def picture(side, chunk, channels=0, seed=1):
    shape = (side, side) + ((channels,) if channels else ())
    chunks = da.core.normalize_chunks((chunk, chunk) + ((channels,) if channels else ()), shape)
    return da.map_blocks(_picture_block, seed=seed, channels=channels, chunks=chunks, dtype=np.uint8,
                         meta=np.empty((0,) * len(shape), np.uint8))


# --- OpenCV through the same overlapping chunks --------------------------------------------------


def _cv(function):
    def run(block, *rest):
        cv2.setNumThreads(1)
        return function(np.ascontiguousarray(block), *rest)

    return run


def _cv_kernel(centre, divisor):
    kernel = np.full((3, 3), -1.0 if centre > 0 else 1.0, np.float32)
    kernel[1, 1] = abs(centre)
    return kernel / divisor


def _cv_sobel(b):
    dx = cv2.Sobel(b, cv2.CV_16S, 1, 0)
    dy = cv2.Sobel(b, cv2.CV_16S, 0, 1)
    return cv2.add(cv2.convertScaleAbs(dx), cv2.convertScaleAbs(dy))


def _cv_pixelize(b):
    small = cv2.resize(b, (max(1, b.shape[1] // 8), max(1, b.shape[0] // 8)), interpolation=cv2.INTER_AREA)
    return cv2.resize(small, (b.shape[1], b.shape[0]), interpolation=cv2.INTER_NEAREST)


def _overlap(function, depth):
    def apply(x):
        depths = {0: depth, 1: depth, 2: 0} if x.ndim == 3 else {0: depth, 1: depth}
        return da.map_overlap(_cv(function), x, depth=depths, boundary="none", dtype=x.dtype)

    return apply


def _blocks(function):
    return lambda x: x.map_blocks(_cv(function), dtype=x.dtype)


POSTERIZE_TABLE = np.array([(v >> 5) * 255 // 7 for v in range(256)], np.uint8)

# name, tavenh.dask call, tavenh call, OpenCV through the chunks (or None)
OPERATIONS = [
    ("invert", lambda x: td.invert(x), lambda a: tavenh.invert(a), _blocks(cv2.bitwise_not) if cv2 else None),
    ("posterize 3", lambda x: td.posterize(x, 3), lambda a: tavenh.posterize(a, 3),
     _blocks(lambda b: cv2.LUT(b, POSTERIZE_TABLE)) if cv2 else None),
    ("equalize", lambda x: td.equalize(x), lambda a: tavenh.equalize(a), None),
    ("sharpen 5", lambda x: td.sharpen(x, 5), lambda a: tavenh.sharpen(a, 5),
     _overlap(lambda b: cv2.filter2D(b, -1, _cv_kernel(14, 6)), 1) if cv2 else None),
    ("blur 5", lambda x: td.blur(x, 5), lambda a: tavenh.blur(a, 5),
     _overlap(lambda b: cv2.filter2D(b, -1, _cv_kernel(-5, 13)), 1) if cv2 else None),
    ("filter sobel", lambda x: td.filter(x, "sobel"), lambda a: tavenh.filter(a, "sobel"),
     _overlap(_cv_sobel, 1) if cv2 else None),
    ("despeckle 3", lambda x: td.despeckle(x, 3), lambda a: tavenh.despeckle(a, 3),
     _overlap(lambda b: cv2.medianBlur(b, 3), 1) if cv2 else None),
    ("despeckle 5", lambda x: td.despeckle(x, 5), lambda a: tavenh.despeckle(a, 5),
     _overlap(lambda b: cv2.medianBlur(b, 5), 2) if cv2 else None),
    ("despeckle 7", lambda x: td.despeckle(x, 7), lambda a: tavenh.despeckle(a, 7),
     _overlap(lambda b: cv2.medianBlur(b, 7), 3) if cv2 else None),
    ("pixelize 8", lambda x: td.pixelize(x, 8), lambda a: tavenh.pixelize(a, 8), _blocks(_cv_pixelize) if cv2 else None),
]


def _same(block):
    return block


def _fresh(x):
    """The array under keys of its own: a run must not find the chunks of an earlier run's
    result still held by the workers under the same keys."""
    return x.map_blocks(_same, dtype=x.dtype, name="bench-run-" + uuid.uuid4().hex)


def _best(run, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def _machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return (f"{cpu}, {os.cpu_count()} processors; Python {platform.python_version()}, numpy {np.__version__}, "
            f"Dask {dask.__version__}, OpenCV {cv2.__version__ if cv2 else 'absent'}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grey", type=int, default=16384, help="side of the grey picture (default 16384)")
    parser.add_argument("--colour", type=int, default=8192, help="side of the colour picture (default 8192)")
    parser.add_argument("--chunk", type=int, default=2048, help="chunk side (default 2048)")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8], help="worker counts (default 1 2 4 8)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each figure, the best kept (default 3)")
    parser.add_argument("--scheduler", choices=["cluster", "threads"], default="cluster",
                        help="a distributed LocalCluster of N processes, or N local threads (default cluster)")
    parser.add_argument("--check", action="store_true", help="also compare every result with the single call")
    options = parser.parse_args(argv)

    pictures = {
        "grey": picture(options.grey, options.chunk),
        "colour": picture(options.colour, options.chunk // 2, channels=3),
    }
    whole = {name: x.compute() for name, x in pictures.items()}
    megapixels = {name: a.shape[0] * a.shape[1] / 1e6 for name, a in whole.items()}

    single = {}
    for name, call, single_call, _ in OPERATIONS:
        for kind, a in whole.items():
            single[name, kind] = _best(lambda: single_call(a), options.repeat)

    timings = {}  # (operation, picture, 'tav' | 'cv', workers) -> seconds
    for workers in options.workers:
        if options.scheduler == "cluster":
            import distributed

            cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                               dashboard_address=None, memory_limit=0)
            client = distributed.Client(cluster)

            def persisted(x):
                result = client.persist(x)
                distributed.wait(result)
                return result

        else:
            cluster = client = None
            pool = dask.config.set(scheduler="threads", num_workers=workers)
            pool.__enter__()

            def persisted(x):
                return x.persist()

        try:
            held = {kind: persisted(x) for kind, x in pictures.items()}
            for name, call, single_call, opencv in OPERATIONS:
                for kind, x in held.items():
                    timings[name, kind, "tav", workers] = _best(lambda: persisted(call(_fresh(x))), options.repeat)
                    if opencv is not None:
                        timings[name, kind, "cv", workers] = _best(lambda: persisted(opencv(_fresh(x))), options.repeat)
                    if options.check:
                        np.testing.assert_array_equal(np.asarray(call(x).compute()), single_call(whole[kind]))
        finally:
            if client is not None:
                client.close()
                cluster.close()
            else:
                pool.__exit__(None, None, None)

    print(f"Machine: {_machine()}")
    print(f"Pictures: grey {options.grey} x {options.grey} in {options.chunk}^2 chunks, colour "
          f"{options.colour} x {options.colour} in {options.chunk // 2}^2 chunks; {options.scheduler}, "
          f"best of {options.repeat}. Megapixels per second.\n")
    counts = options.workers
    print("| operation | picture | single call | " + " | ".join(f"tavenh.dask, {w} w." for w in counts)
          + f" | speed-up at {counts[-1]} | OpenCV chunks, {counts[-1]} w. | tav / OpenCV |")
    print("|---|---|" + "---:|" * (len(counts) + 4))
    for name, *_ in OPERATIONS:
        for kind in pictures:
            mp = megapixels[kind]
            rate = [mp / timings[name, kind, "tav", w] for w in counts]
            cv_time = timings.get((name, kind, "cv", counts[-1]))
            cells = [f"{mp / single[name, kind]:.0f}", *(f"{r:.0f}" for r in rate),
                     f"{single[name, kind] / timings[name, kind, 'tav', counts[-1]]:.1f}",
                     f"{mp / cv_time:.0f}" if cv_time else "—",
                     f"{cv_time / timings[name, kind, 'tav', counts[-1]]:.2f}" if cv_time else "—"]
            print(f"| {name} | {kind} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
