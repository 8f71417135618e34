#!/usr/bin/env python3
"""bench_tool.py - the built tavenh tool end to end (read, operate, write a file) against vips
and ImageMagick 6 on the same files, in the same run, interleaved.

    python3 bench/bench_tool.py                           # 25 and 400 megapixels, 3 repetitions
    python3 bench/bench_tool.py --sizes 25 --repeat 5 --programs tavenh vips
    python3 bench/bench_tool.py --cpus 8-11               # the pinned runs on cores 8 to 11
    python3 bench/bench_tool.py --tiny                    # seconds: only shows that it works

The inputs are made here (seeded: broad gradients and fine noise, like a photograph) as 8-bit
grey and colour pictures, each written as an uncompressed TIFF, an LZW TIFF and a PNG, into a
scratch folder removed at the end. Each case (picture, file kind, operation) runs every
configuration once per repetition, round-robin, so that a change of the machine's load hits
them all alike; a figure is the median over the repetitions. Each program runs pinned to the
same few cores (--cpus, default the first four this process may use; the tool's one-thread run
on the first of them), told to use that many threads, and again on every core with its own
default. For each run: wall time, CPU time (user + system) and peak resident memory of the
child process, from os.wait4 (a pipeline: its processes' CPU added up, their peaks added up, an
upper bound of what they held at once).
Needs Debian's python3 with python3-numpy and python3-pil (to make the inputs and to check the
results). Writes a JSON file and prints Markdown tables; asserts nothing about speed.
"""

import argparse
import datetime
import json
import marshal
import os
import platform
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
Image.MAX_IMAGE_PIXELS = None  # our own 400-megapixel inputs, read back by --check

# The tool's sharpen at strength s: ((19 - s) v - the eight neighbours) / (11 - s); the peers
# convolve with the same 3 x 3 kernel (they round where the tool truncates, and they filter each
# colour channel where the tool sharpens a colour pixel by its intensity).
STRENGTH = 5
CENTRE, DIVISOR = 19 - STRENGTH, 11 - STRENGTH
MEDIAN = "despeckle --window 3 --threshold 0"  # threshold 0: every pixel takes the median
SHARPEN = f"sharpen --strength {STRENGTH}"
OPERATIONS = ["invert", "median", "sharpen", "chain"]
FORMATS = {"tiff": ".tif", "tiff-lzw": ".tif", "png": ".png"}
KINDS = {"grey": 1, "colour": 3}
CONFIGS = ["tavenh-1", "tavenh-pinned", "tavenh-pinned-level6", "vips-pinned", "magick-pinned", "tavenh-all",
           "vips-all", "magick-all", "vips-1", "magick-1"]
DEFAULT_CONFIGS = CONFIGS[:8]  # the peers' one-thread runs take long on big pictures


# --- The pictures ---------------------------------------------------------------------------


def picture(side, channels, seed):
    """A side x side picture: a broad wave across the whole picture and fine noise, each band of
    256 rows from its own seed, so a picture is the same whatever else is made."""
    pixels = np.empty((side, side, channels) if channels > 1 else (side, side), np.uint8)
    xs = np.sin(np.arange(side, dtype=np.float32) / side * 5.0 + seed) * 90
    offsets = np.array([0, 20, -20], np.float32)[:channels]
    for top in range(0, side, 256):
        bottom = min(side, top + 256)
        ys = np.cos(np.arange(top, bottom, dtype=np.float32) / side * 3.0)
        base = 128 + ys[:, None] * xs[None, :]
        rng = np.random.default_rng([seed, channels, top])
        if channels > 1:
            base = base[..., None] + offsets
        noise = rng.standard_normal(base.shape, dtype=np.float32) * 12
        pixels[top:bottom] = np.clip(base + noise, 0, 255).astype(np.uint8)
    return pixels


def write_inputs(folder, side, kind, formats, seed):
    pixels = picture(side, KINDS[kind], seed)
    image = Image.fromarray(pixels, "L" if pixels.ndim == 2 else "RGB")
    files = {}
    for fmt in formats:
        path = folder / f"{kind}-{side}-{fmt}{FORMATS[fmt]}"
        if fmt == "tiff":
            image.save(path, compression="raw")
        elif fmt == "tiff-lzw":
            image.save(path, compression="tiff_lzw")
        else:
            image.save(path, compress_level=6)  # zlib's default level: what a PNG usually is
        files[fmt] = path
    return files


# --- Running and measuring one command ------------------------------------------------------

# On Linux a process's peak RSS starts at that of the process that forked it (exec keeps the
# old address space's peak), so the measured programs are started by this small launcher, not
# by the benchmark with its libraries and pictures: the figures have a floor of the launcher's
# few megabytes instead. It reads requests (commands, environment, where the last command's
# errors go) with marshal, runs them as a pipeline and answers with wall time and each
# process's exit status, CPU seconds and peak RSS.
LAUNCHER = r"""
import marshal, os, sys, time
requests, answers = sys.stdin.buffer, sys.stdout.buffer
while True:
    try:
        commands, env, errors, cpus = marshal.load(requests)
    except EOFError:
        break
    start = time.perf_counter()
    pids, previous = [], None
    devnull = os.open(os.devnull, os.O_RDWR)
    error_fd = os.open(errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    for i, argv in enumerate(commands):
        last = i == len(commands) - 1
        if not last:
            read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                if cpus:
                    os.sched_setaffinity(0, cpus)  # as taskset -c does
                os.dup2(devnull if previous is None else previous, 0)
                os.dup2(devnull if last else write_end, 1)
                os.dup2(error_fd if last else devnull, 2)
                os.closerange(3, 1 << 16)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        pids.append(pid)
        if previous is not None:
            os.close(previous)
        if not last:
            os.close(write_end)
            previous = read_end
    os.close(devnull)
    os.close(error_fd)
    ends = []
    for pid in pids:
        _, status, usage = os.wait4(pid, 0)
        ends.append((os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024))
    marshal.dump((time.perf_counter() - start, ends), answers)
    answers.flush()
"""


class Launcher:
    def __init__(self, scratch):
        self.errors = scratch / "errors.txt"
        self.process = subprocess.Popen([sys.executable, "-S", "-c", LAUNCHER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)

    def run(self, commands, env, cpus=None):
        """Runs one command, or a pipeline of several (each one's output the next one's input),
        on the given processors (None: wherever this process may run); returns wall seconds, CPU seconds and peak RSS in bytes (a pipeline: its processes' CPU
        and peaks added up, the peaks an upper bound of what they held at once), the first
        non-zero exit status and the last command's error output."""
        commands = [[shutil.which(argv[0]) or argv[0], *argv[1:]] for argv in commands]
        marshal.dump((commands, env, str(self.errors), sorted(cpus) if cpus else None), self.process.stdin)
        self.process.stdin.flush()
        wall, ends = marshal.load(self.process.stdout)
        status = next((e[0] for e in ends if e[0] != 0), 0)
        errors = self.errors.read_text(errors="replace").strip()
        return wall, sum(e[1] for e in ends), sum(e[2] for e in ends), status, errors

    def close(self):
        self.process.stdin.close()
        self.process.wait()


# --- What each program runs -----------------------------------------------------------------


def tool_commands(tool, operation, infile, outfile, options):
    steps = {"invert": ["invert"], "median": MEDIAN.split(), "sharpen": SHARPEN.split(),
             "chain": ["chain", MEDIAN, SHARPEN]}[operation]
    return [[str(tool), *steps, "-q", "--force", *options, str(infile), str(outfile)]]


def vips_commands(vips, operation, infile, outfile, fmt, mask):
    # TIFF as the tool writes it, keeping the input's compression and its lack of a predictor;
    # PNG at vips' defaults (level 6, no row filter).
    save = str(outfile) + {"tiff": "[compression=none]", "tiff-lzw": "[compression=lzw,predictor=none]",
                           "png": ""}[fmt]
    median = ["rank", str(infile), save, "3", "3", "4"]
    sharpen = ["conv", str(infile), save, str(mask), "--precision", "integer"]
    if operation == "invert":
        return [[vips, "invert", str(infile), save]]
    if operation == "median":
        return [[vips, *median]]
    if operation == "sharpen":
        return [[vips, *sharpen]]
    # vips' command line runs one operation a process: the chain is a pipeline through an
    # uncompressed stream, as a vips user writes it.
    return [[vips, "rank", str(infile), ".pnm", "3", "3", "4"],
            [vips, "conv", "stdin", save, str(mask), "--precision", "integer"]]


def magick_commands(magick, operation, infile, outfile, fmt):
    median = ["-statistic", "Median", "3x3"]
    kernel = f"3x3: -1,-1,-1 -1,{CENTRE},-1 -1,-1,-1"
    sharpen = ["-define", "convolve:scale=!", "-morphology", "Convolve", kernel]  # "!": divided by its sum
    steps = {"invert": ["-negate"], "median": median, "sharpen": sharpen, "chain": median + sharpen}[operation]
    # TIFF as the tool writes it (LZW without a predictor); PNG at ImageMagick's defaults
    # (quality 75: zlib level 7, libpng's adaptive filters).
    compress = {"tiff": ["-compress", "None"], "tiff-lzw": ["-compress", "LZW", "-define", "tiff:predictor=1"],
                "png": []}[fmt]
    return [[magick, str(infile), *steps, *compress, str(outfile)]]


def configurations(args, pinned, cores):
    """(key, name, program, options or environment, processors or None) in the order they run within
    a repetition. The pinned runs share the processors `pinned`, each program told to use as
    many threads; the others run on every core with each program's default."""
    n = str(len(pinned))
    one = pinned[:1]
    every = [("tavenh-1", "tavenh 1 thread", "tavenh", ["--threads", "1"], one),
             ("tavenh-pinned", f"tavenh {n} pinned", "tavenh", ["--threads", n], pinned),
             ("tavenh-pinned-level6", f"tavenh {n} pinned, level 6", "tavenh",
              ["--threads", n, "--compression-level", "6"], pinned),
             ("vips-pinned", f"vips {n} pinned", "vips", {"VIPS_CONCURRENCY": n}, pinned),
             ("magick-pinned", f"ImageMagick {n} pinned", "magick", {"MAGICK_THREAD_LIMIT": n}, pinned),
             ("tavenh-all", f"tavenh all {cores}", "tavenh", [], None),
             ("vips-all", f"vips all {cores}", "vips", {}, None),
             ("magick-all", f"ImageMagick all {cores}", "magick", {}, None),
             ("vips-1", "vips 1 thread", "vips", {"VIPS_CONCURRENCY": "1"}, one),
             ("magick-1", "ImageMagick 1 thread", "magick", {"MAGICK_THREAD_LIMIT": "1"}, one)]
    return [c for c in every if c[2] in args.programs and c[0] in args.configs]


def applies(name, fmt, megapixels, args):
    if name.endswith("level 6"):
        return fmt == "png"
    if name.endswith("1 thread") and not name.startswith("tavenh"):
        return megapixels <= args.peers_one_thread_up_to
    return True


# --- Checking what each program wrote ---------------------------------------------------------


def median3(pixels):
    """The 3 x 3 median of every pixel not on the picture's edge, per channel."""
    height, width = pixels.shape[:2]
    stack = np.stack([pixels[dy:height - 2 + dy, dx:width - 2 + dx] for dy in range(3) for dx in range(3)])
    return np.sort(stack, axis=0)[4]


def check(name, operation, pixels, outfile, expected):
    """What the output file differs in from the operation's definition: the number of pixels
    that differ (invert: everywhere; median: inside the one-pixel edge, which the tool leaves
    as it is and the peers compute from a widened edge). Sharpen and the chain have no common
    definition across the programs and are not checked."""
    result = np.asarray(Image.open(outfile))
    if result.shape != pixels.shape:
        return f"{name}: shape {result.shape}, not {pixels.shape}"
    if operation not in ("invert", "median"):
        return None
    if operation not in expected:  # once a picture: the median of a big one takes a while
        expected[operation] = 255 - pixels if operation == "invert" else median3(pixels)
    inner = result if operation == "invert" else result[1:-1, 1:-1]
    wrong = np.count_nonzero(inner != expected[operation])
    return f"{name}: {wrong} samples differ from the {operation}'s definition" if wrong else None


# --- What a PNG holds -------------------------------------------------------------------------


def png_filters(path):
    """The zlib level the writer asked for (from the stream's header) and how often each row
    filter (none, sub, up, average, Paeth) occurs, from the first 64 rows."""
    data = path.read_bytes()
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour, 1)
    stride = 1 + width * channels * depth // 8
    idat, pos = bytearray(), 8
    while pos < len(data) and len(idat) < stride * 64 + 4096:
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        if tag == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    level = {0: "fastest", 1: "fast", 2: "default", 3: "best"}[idat[1] >> 6]
    rows = zlib.decompressobj().decompress(bytes(idat), stride * 64)
    filters = [0] * 5
    for r in range(min(64, height, len(rows) // stride)):
        filters[min(rows[r * stride], 4)] += 1
    return {"zlib_level_flag": level, "row_filters_first_64": dict(zip(["none", "sub", "up", "avg", "paeth"], filters))}


# --- The run ----------------------------------------------------------------------------------


def peer_environment(env):
    """The environment a peer runs in: a sanitizer build's runtime is the tool's, not theirs (vips
    with AddressSanitizer preloaded does not even answer --version)."""
    return {k: v for k, v in env.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")}


def versions(tool, vips, magick):
    def first_line(argv, env=None):
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=30, env=env).stdout.splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return None

    def debian(package):
        try:
            out = subprocess.run(["dpkg-query", "-W", "-f=${Version}\\n", package], capture_output=True, text=True)
            return out.stdout.split("\n")[0] or None  # one line an architecture installed
        except OSError:
            return None

    peers = peer_environment(os.environ)
    return {"tavenh": first_line([str(tool), "--version"]),
            "vips": first_line([vips, "--version"], peers) if vips else None,
            "imagemagick": first_line([magick, "-version"], peers) if magick else None,
            "debian": {p: debian(p) for p in ["libvips42", "imagemagick-6.q16", "libpng16-16", "zlib1g", "libtiff6"]}}


def machine():
    load = os.getloadavg()
    memory = None
    try:
        memory = int(re.search(r"MemTotal:\s+(\d+)", Path("/proc/meminfo").read_text()).group(1)) * 1024
    except (OSError, AttributeError):
        pass
    try:
        processor = re.search(r"model name\s*:\s*(.*)", Path("/proc/cpuinfo").read_text()).group(1)
    except (OSError, AttributeError):
        processor = platform.machine()
    return {"processor": processor, "cores": len(os.sched_getaffinity(0)),
            "memory_bytes": memory, "python": platform.python_version(), "load_average": load}


def cpu_list(text):
    """Processors written as taskset -c takes them: 0-3,8 is 0, 1, 2, 3 and 8."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    if not cpus:
        raise ValueError(text)
    return sorted(cpus)


def find_magick(option):
    if option:
        return shutil.which(option)
    # Debian's binary itself: a `convert` earlier on PATH may be a wrapper that adds its own start-up.
    for name in ["convert-im6.q16", "convert"]:
        if shutil.which(name):
            return shutil.which(name)
    return None


def megabytes(n):
    return f"{n / 1e6:.0f}" if n >= 1e6 else f"{n / 1e6:.2f}"


def seconds(s):
    return f"{s:.2f}" if s >= 0.1 else f"{s:.3f}"


def report(results, names):
    """Markdown tables: wall time, CPU time and peak RSS by case and configuration, then the
    ratios the issue sets targets for, then what each program wrote."""
    cases = list(dict.fromkeys((r["picture"], r["format"], r["operation"]) for r in results))
    by = {}
    for r in results:
        by[(r["picture"], r["format"], r["operation"], r["config"])] = r
    used = [n for n in names if any((*c, n) in by for c in cases)]
    lines = []

    def table(title, cell):
        lines.append(f"\n{title}\n")
        lines.append("| picture | file | operation | " + " | ".join(used) + " |")
        lines.append("|---|---|---|" + "---:|" * len(used))
        for case in cases:
            cells = [cell(by.get((*case, n))) for n in used]
            lines.append(f"| {case[0]} | {case[1]} | {case[2]} | " + " | ".join(cells) + " |")

    def shown(r, key, fmt):
        if r is None:
            return ""
        if r.get("failed"):
            return "failed"
        return fmt(r[key])

    table("Wall time, seconds (median of the repetitions):", lambda r: shown(r, "wall", seconds))
    table("CPU time, user + system, seconds:", lambda r: shown(r, "cpu", seconds))
    table("Peak resident memory, MB (in parentheses: over the raw picture's bytes):",
          lambda r: shown(r, "rss", lambda v: f"{megabytes(v)} ({v / r['raw_bytes']:.2f})"))
    table("Output file, MB:", lambda r: shown(r, "output_bytes", megabytes))

    keyed = {(r["picture"], r["format"], r["operation"], r.get("key")): r for r in results}
    lines.append("\nAgainst the targets (printed, not asserted): speed = vips' wall time over the tool's on the same"
                 " cores (target on all cores: at least 2 on TIFF, 1 on PNG); memory = the tool's peak on all cores"
                 " (without those runs: pinned) over the raw picture and over vips' peak (bands of rows: at most"
                 " 2 times vips').\n")
    lines.append("| picture | file | operation | speed vs vips, pinned | speed vs vips, all cores | target |"
                 " peak / raw | peak / vips' peak |")
    lines.append("|---|---|---|---:|---:|---:|---:|---:|")
    ok = lambda r: r is not None and not r.get("failed")
    ratio = lambda a, b, key: f"{a[key] / b[key]:.2f}" if ok(a) and ok(b) else ""
    for case in cases:
        ours_pinned, vips_pinned = keyed.get((*case, "tavenh-pinned")), keyed.get((*case, "vips-pinned"))
        ours, vips = keyed.get((*case, "tavenh-all")), keyed.get((*case, "vips-all"))
        # Memory from the all-cores runs, else from the pinned ones.
        ours_memory, vips_memory = (ours, vips) if ok(ours) else (ours_pinned, vips_pinned)
        share = f"{ours_memory['rss'] / ours_memory['raw_bytes']:.2f}" if ok(ours_memory) else ""
        target = "1" if case[1] == "png" else "2"
        lines.append(f"| {case[0]} | {case[1]} | {case[2]} | {ratio(vips_pinned, ours_pinned, 'wall')} |"
                     f" {ratio(vips, ours, 'wall')} | {target} | {share} | {ratio(ours_memory, vips_memory, 'rss')} |")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[25, 400], help="megapixels (default 25 400)")
    parser.add_argument("--kinds", nargs="+", choices=list(KINDS), default=list(KINDS))
    parser.add_argument("--formats", nargs="+", choices=list(FORMATS), default=list(FORMATS))
    parser.add_argument("--operations", nargs="+", choices=OPERATIONS, default=OPERATIONS)
    parser.add_argument("--programs", nargs="+", choices=["tavenh", "vips", "magick"],
                        default=["tavenh", "vips", "magick"], help="what runs (a peer not installed is skipped)")
    parser.add_argument("--configs", nargs="+", choices=CONFIGS, default=DEFAULT_CONFIGS,
                        help="which runs of the programs: " + ", ".join(CONFIGS) +
                        " (default: all but the peers' one-thread runs)")
    parser.add_argument("--cpus", help="the processors of the pinned runs, as taskset -c takes them (0-3,8);"
                        " default: the first four this process may use")
    parser.add_argument("--repeat", type=int, default=3, help="repetitions, the median kept (default 3)")
    parser.add_argument("--tool", help="the built tavenh (default: $TAVENH_TOOL, else build/tools/tavenh/tavenh)")
    parser.add_argument("--magick", help="ImageMagick 6's convert (default: convert-im6.q16, else convert)")
    parser.add_argument("--peers-one-thread-up-to", type=float, default=100,
                        help="the peers' one-thread runs (vips-1, magick-1) only up to this many megapixels"
                        " (default 100)")
    parser.add_argument("--check", action="store_true", help="compare invert and median outputs with their definition")
    parser.add_argument("--workdir", help="scratch folder (default: a new one under $TMPDIR, removed at the end)")
    parser.add_argument("--json", default=str(ROOT / "out" / "bench_tool.json"), help="where the results go")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tiny", action="store_true",
                        help="pictures of 120 x 120, one repetition, every configuration, checked: shows it works")
    parser.add_argument("--report", nargs="+", metavar="JSON", help="print the tables of earlier runs, run nothing")
    args = parser.parse_args(argv)
    if args.report:
        show([json.loads(Path(f).read_text()) for f in args.report])
        return 0
    if args.tiny:
        # Every configuration of the tool; the peers' other runs differ from their pinned ones
        # only in where they run and with how many threads.
        args.sizes, args.repeat, args.check = [], 1, True
        args.configs = [c for c in CONFIGS if c.startswith("tavenh") or c.endswith("pinned")]

    tool = Path(args.tool or os.environ.get("TAVENH_TOOL") or ROOT / "build" / "tools" / "tavenh" / "tavenh")
    if not tool.is_file():
        print(f"bench_tool: no tool at {tool} (build it, or name it with --tool)", file=sys.stderr)
        return 2
    vips = shutil.which("vips") if "vips" in args.programs else None
    magick = find_magick(args.magick) if "magick" in args.programs else None
    for name, found, package in [("vips", vips, "libvips-tools"), ("magick", magick, "imagemagick")]:
        if name in args.programs and not found:
            print(f"bench_tool: {name} is not installed (Debian: {package}): its columns are skipped", file=sys.stderr)
            args.programs.remove(name)
    cores = len(os.sched_getaffinity(0))
    try:
        pinned = cpu_list(args.cpus) if args.cpus else sorted(os.sched_getaffinity(0))[:4]
    except ValueError:
        print(f"bench_tool: --cpus {args.cpus}: not a list of processors such as 0-3,8", file=sys.stderr)
        return 2
    configs = configurations(args, pinned, cores)

    scratch = Path(args.workdir) if args.workdir else Path(tempfile.mkdtemp(prefix="bench_tool-"))
    scratch.mkdir(parents=True, exist_ok=True)
    mask = scratch / "sharpen.mat"  # vips' matrix file: width height scale offset, then the rows
    mask.write_text(f"3 3 {DIVISOR} 0\n-1 -1 -1\n-1 {CENTRE} -1\n-1 -1 -1\n")
    # Debian's ImageMagick policy refuses pictures wider than 16K or above 128 megapixels and
    # keeps 256 MiB in memory; for our own inputs the resource limits are raised, nothing else.
    policy = scratch / "magick"
    policy.mkdir(exist_ok=True)
    (policy / "policy.xml").write_text("<policymap>\n" + "".join(
        f'  <policy domain="resource" name="{n}" value="{v}"/>\n'
        for n, v in [("memory", "16GiB"), ("map", "32GiB"), ("disk", "64GiB"), ("area", "16GP"),
                     ("width", "1MP"), ("height", "1MP")]) + "</policymap>\n")

    sides = [120] if args.tiny else [int(round((mp * 1e6) ** 0.5)) for mp in args.sizes]
    started = datetime.datetime.now().isoformat(timespec="seconds")
    loads, results, problems = [os.getloadavg()], [], []
    versions_found = versions(tool, vips, magick)

    def save(partial):
        document = {"started": started, "machine": machine(), "versions": versions_found,
                    "load_average_1min": {"min": min(l[0] for l in loads), "max": max(l[0] for l in loads)},
                    "repetitions": args.repeat, "partial": partial, "results": results, "problems": problems}
        Path(args.json).parent.mkdir(parents=True, exist_ok=True)
        Path(args.json).write_text(json.dumps(document, indent=1, default=str))
        return document

    launcher = Launcher(scratch)
    try:
        for side in sides:
            megapixels = side * side / 1e6
            for kind in args.kinds:
                label = f"{megapixels:.0f} MP {kind}" if megapixels >= 1 else f"{side}x{side} {kind}"
                files = write_inputs(scratch, side, kind, args.formats, args.seed)
                pixels = picture(side, KINDS[kind], args.seed) if args.check else None
                raw = side * side * KINDS[kind]
                expected = {}
                for fmt, infile in files.items():
                    for operation in args.operations:
                        runs = {}
                        chosen = [c for c in configs if applies(c[1], fmt, megapixels, args)]
                        if not args.tiny:  # a big run takes hours: what it is at
                            print(f"bench_tool: {datetime.datetime.now():%H:%M:%S} {label} {fmt} {operation}",
                                  file=sys.stderr, flush=True)
                        for _ in range(args.repeat):
                            loads.append(os.getloadavg())
                            for key, name, program, extra, cpus in chosen:  # round-robin within a repetition
                                outfile = scratch / ("out-" + re.sub(r"\W+", "-", name) + FORMATS[fmt])
                                env = dict(os.environ) if program == "tavenh" else peer_environment(os.environ)
                                if program == "tavenh":
                                    commands = tool_commands(tool, operation, infile, outfile, extra)
                                elif program == "vips":
                                    commands = vips_commands(vips, operation, infile, outfile, fmt, mask)
                                    env.update(extra)
                                else:
                                    commands = magick_commands(magick, operation, infile, outfile, fmt)
                                    env.update(extra, MAGICK_CONFIGURE_PATH=str(policy))
                                wall, cpu, rss, status, errors = launcher.run(commands, env, cpus)
                                entry = runs.setdefault(name, {"key": key, "walls": [], "cpus": [], "rsses": [],
                                                               "command": commands, "environment": extra,
                                                               "processors": cpus})
                                if status != 0:
                                    entry.update(failed=True, status=status, errors=errors[-400:])
                                    problems.append(f"{label} {fmt} {operation} {name}: exit {status}: {errors[-400:]}")
                                    continue
                                entry["walls"].append(wall)
                                entry["cpus"].append(cpu)
                                entry["rsses"].append(rss)
                                entry["output_bytes"] = outfile.stat().st_size
                                if fmt == "png" and "png" not in entry:
                                    entry["png"] = png_filters(outfile)
                                if args.check and "checked" not in entry:
                                    entry["checked"] = check(name, operation, pixels, outfile, expected)
                                    if entry["checked"]:
                                        problems.append(f"{label} {fmt}: {entry['checked']}")
                                outfile.unlink()
                        for name, entry in runs.items():
                            result = {"picture": label, "side": side, "kind": kind, "format": fmt,
                                      "operation": operation, "config": name, "raw_bytes": raw,
                                      "input_bytes": infile.stat().st_size, **entry}
                            if entry["walls"]:
                                result.update(wall=statistics.median(entry["walls"]),
                                              cpu=statistics.median(entry["cpus"]),
                                              rss=statistics.median(entry["rsses"]))
                            else:
                                result["failed"] = True
                            results.append(result)
                        save(partial=True)  # what a run stopped early did is kept
                for infile in files.values():
                    infile.unlink()
    finally:
        launcher.close()
        if not args.workdir:
            shutil.rmtree(scratch, ignore_errors=True)

    loads.append(os.getloadavg())
    document = save(partial=False)

    show([document])
    print(f"\n(JSON: {args.json})")
    return 1 if problems else 0


def show(documents):
    """Prints the tables of one run or of several (each run's heading, then their results together)."""
    results, names = [], []
    for d in documents:
        print(f"# tavenh end to end, {d['started']}, {d['machine']['cores']} cores, {d['repetitions']} repetition(s), "
              f"median kept; load average (1 min) {d['load_average_1min']['min']:.1f} to "
              f"{d['load_average_1min']['max']:.1f}" + (" (stopped before its end)" if d.get("partial") else ""))
        results += d["results"]
        for r in d["results"]:
            if r["config"] not in names:
                names.append(r["config"])
    keys = {r["config"]: r.get("key") for r in results}
    names.sort(key=lambda n: CONFIGS.index(keys[n]) if keys[n] in CONFIGS else len(CONFIGS))
    print(report(results, names))
    pngs = [r for r in results if "png" in r and r["operation"] == "invert"]
    if pngs:
        print("\nWhat each program wrote as PNG (invert; zlib's level flag, row filters of the first 64 rows):\n")
        print("| picture | program | zlib level flag | none | sub | up | avg | Paeth |")
        print("|---|---|---|---:|---:|---:|---:|---:|")
        for r in pngs:
            f = r["png"]["row_filters_first_64"]
            print(f"| {r['picture']} | {r['config']} | {r['png']['zlib_level_flag']} | " +
                  " | ".join(str(f[k]) for k in ["none", "sub", "up", "avg", "paeth"]) + " |")
    problems = [p for d in documents for p in d["problems"]]
    if problems:
        print("\nProblems:\n" + "\n".join(f"- {p}" for p in problems))


if __name__ == "__main__":
    sys.exit(main())
