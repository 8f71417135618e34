"""Batches of image files on a Dask scheduler: each file one task that runs the command-line
tool on it, so that a file is read, changed and written exactly as `tavenh OPERATION` does it
(formats, metadata, atomic output).

A task runs the tool in its batch form (--output-dir) on its one file into a folder of its own
beside the output, then puts the result at its name with a hard link, which never replaces a
file. A task that is run again, because its worker died, cannot know whether the earlier run got
that far; it runs the tool again and finds the output in place: the tool writes the same bytes
for the same input and options, so identical bytes are the earlier run's work (or an identical
file from before), reported as written and not written again. Different bytes are another
file's, refused unless force=True.
"""

import errno
import filecmp
import operator
import os
import shutil
import subprocess
import tempfile
import threading
import uuid
from dataclasses import dataclass

import dask

from .. import _operations as ops
from .._errors import Cancelled

# The tool's exit statuses (tavenh --help).
_WRITTEN = 0
_USAGE = 2
_STOPPED = (130, 143)

# A batch's stop, seen by its tasks running in this process (the local threads): the file being
# worked on is given up, and nothing more is written.
_stops = {}
_stops_lock = threading.Lock()

_STAGING = ".tavenh-"


class ToolNotFound(FileNotFoundError):
    """The command-line tool tavenh is not where process_files looks for it."""


@dataclass(frozen=True)
class FileResult:
    """What became of one file of a batch.

    input, output: the file's path and its output's.
    outcome: "written" or "refused".
    reason: why it was refused, in the tool's words; for a written file whose identical output
        was already in place (a task run again), "already written"; else "".
    exit_status: the tool's: 0 written, 1 the operation or the output failed, 3 the input was
        refused (unreadable, not supported, corrupt); negative: the tool ended by that signal.
    """

    input: str
    output: str
    outcome: str
    reason: str = ""
    exit_status: int = 0

    @property
    def written(self):
        return self.outcome == "written"


def find_tool(tool=None):
    """The path of the command-line tool: `tool` when given, else $TAVENH_TOOL, else `tavenh` on
    PATH (where `cmake --install` puts it). Raises ToolNotFound."""
    for candidate, where in ((tool, "tool="), (os.environ.get("TAVENH_TOOL"), "TAVENH_TOOL")):
        if candidate:
            path = os.fspath(candidate)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                return path
            raise ToolNotFound(f"the command-line tool tavenh is not at {path!r} (given by {where})")
    path = shutil.which("tavenh")
    if path is None:
        raise ToolNotFound(
            "the command-line tool tavenh was not found: give tool=, set TAVENH_TOOL or put it on "
            "PATH (cmake --install puts it into bin/); on a cluster, on every worker"
        )
    return path


# --- Options ---------------------------------------------------------------------------------
# The keywords of the tavenh functions, checked as they check them, become the tool's options.

_OPERATION_OPTIONS = {
    "invert": {"channels"},
    "posterize": {"bits", "channels"},
    "equalize": {"mode"},
    "sharpen": {"strength"},
    "blur": {"strength"},
    "filter": {"kind"},
    "despeckle": {"window", "threshold"},
    "pixelize": {"block", "channels"},
    "merge": {"mode", "source", "source_roi"},
}
_REQUIRED = {"posterize": {"bits"}, "filter": {"kind"}, "pixelize": {"block"}, "merge": {"mode", "source"}}
_COMMON = {"roi", "gray12"}
# The operations with a full-width form, which legacy_precision=True turns into the 8-bit one.
_LEGACY = {"invert", "posterize", "filter", "despeckle", "pixelize"}


def _region_option(name, value):
    try:
        numbers = [operator.index(v) for v in value]
    except TypeError:
        raise TypeError(f"{name} is (left, top, width, height) in whole pixels, not {value!r}") from None
    if len(numbers) != 4 or min(numbers) < 0 or numbers[2] < 1 or numbers[3] < 1:
        raise ops.BadParameter(f"{name} {tuple(value)} is not (left, top, width, height) with width and height at least 1")
    return ",".join(str(n) for n in numbers)


def _tool_options(operation, options):
    """The tool's command-line options for `operation` and the tavenh keywords `options`."""
    if operation not in _OPERATION_OPTIONS:
        raise ops.BadParameter(f"operation {operation!r} is none of {', '.join(_OPERATION_OPTIONS)}")
    known = _OPERATION_OPTIONS[operation] | _COMMON | ({"legacy_precision"} if operation in _LEGACY else set())
    unknown = set(options) - known
    if unknown:
        raise TypeError(f"{operation} takes no {', '.join(sorted(unknown))} (it takes {', '.join(sorted(known))})")
    missing = _REQUIRED.get(operation, set()) - {k for k, v in options.items() if v is not None}
    if missing:
        raise TypeError(f"{operation} needs {', '.join(sorted(missing))}")
    arguments = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        if name == "channels":
            flags = ops._channel_flags(value)
            value = ",".join(str(k) for k in range(3) if flags[k])
        elif name == "bits":
            value = ops._whole(value, "bits", 1, 16)
        elif name == "strength":
            value = ops._whole(value, "strength", 0, 10)
        elif name == "window":
            value = ops._whole(value, "window", 3, 7)
            if value not in (3, 5, 7):
                raise ops.BadParameter(f"window {value} is not 3, 5 or 7")
        elif name == "threshold":
            value = repr(ops._threshold(value))  # a number of at least 0, inf too, as the tool reads it
        elif name == "mode":
            table = ops.MERGE_MODES if operation == "merge" else ops.EQUALIZE_MODES
            ops._choice(value, table, "mode")
            value = value.replace("_", "-")
        elif name == "kind":
            ops._choice(value, ops.FILTER_KINDS, "kind")
            value = value.replace("_", "-")
        elif name == "block":
            width, height = (value, value) if not isinstance(value, (tuple, list)) else value
            value = f"{ops._whole(width, 'block width', 1, 65535)}x{ops._whole(height, 'block height', 1, 65535)}"
        elif name in ("roi", "source_roi"):
            value = _region_option(name, value)
        elif name in ("gray12", "legacy_precision"):
            arguments.append("--" + name.replace("_", "-"))
            continue
        elif name == "source":
            continue
        arguments += ["--" + name.replace("_", "-"), str(value)]
    return arguments


# --- One file --------------------------------------------------------------------------------


def _sync_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass  # some file systems refuse it for folders; the link itself has happened
    finally:
        os.close(fd)


def _link_unsupported(error):
    return error.errno in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.ENOSYS, errno.EINVAL, errno.EMLINK)


def _place(staged, output, force):
    """Puts the finished file `staged` at `output`, which appears whole or not at all and is never
    written twice. Returns (outcome, reason)."""
    folder = os.path.dirname(output)
    try:
        os.link(staged, output)  # fails on an existing name
    except FileExistsError:
        pass
    except OSError as error:
        if not _link_unsupported(error):
            return "refused", f"cannot write: {error.strerror}"
        # A file system without hard links: the name is checked just before a plain rename.
        if not os.path.lexists(output):
            try:
                os.rename(staged, output)
            except OSError as rename_error:
                return "refused", f"cannot write: {rename_error.strerror}"
            _sync_folder(folder)
            return "written", ""
    else:
        _sync_folder(folder)
        return "written", ""
    if os.path.isfile(output) and filecmp.cmp(staged, output, shallow=False):
        return "written", "already written"
    if not force:
        return "refused", "exists (force=True replaces it)"
    try:
        os.replace(staged, output)
    except OSError as error:
        return "refused", f"cannot write: {error.strerror}"
    _sync_folder(folder)
    return "written", ""


def _run_tool(command, stop):
    """Runs the tool to its end, or until `stop` is set (then the tool is ended and writes
    nothing). Returns (exit status, stderr text), or None when stopped."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    while True:
        try:
            _, errors = process.communicate(timeout=0.1)
            return process.returncode, errors.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            if stop is not None and stop.is_set():
                process.terminate()
                process.communicate()
                return None
        except BaseException:
            process.kill()
            process.communicate()
            raise


def _reason(errors, staging, output_dir, names):
    """The tool's message for a file ("tavenh: FILE: WHY"), without "tavenh: " and the file's
    name (one of `names`), the private folder given as the output folder."""
    lines = []
    for line in errors.replace(staging, output_dir).splitlines():
        line = line.removeprefix("tavenh: ")
        for name in names:
            if line.startswith(name + ": "):
                line = line[len(name) + 2 :]
                break
        if line.strip():
            lines.append(line)
    return "; ".join(lines)


def process_file(command_start, sources, input_path, output_dir, force, run, index, tool=None):
    """One file of a batch (a task): the tool (its operation and options in `command_start`, merge's
    SOURCE in `sources`) on `input_path` into a private folder in `output_dir`, the result placed
    under the input's name. Returns a FileResult."""
    output_dir = os.fspath(output_dir)
    output = os.path.join(output_dir, os.path.basename(input_path))
    if not os.path.isdir(output_dir):
        raise NotADirectoryError(f"output_dir {output_dir!r} is not a folder")
    with _stops_lock:
        stop = _stops.get(run)
    command = [find_tool(tool), *command_start]
    staging = tempfile.mkdtemp(prefix=f"{_STAGING}{run}-{index}-", dir=output_dir)
    try:
        ran = _run_tool([*command, "--output-dir", staging, "--", *sources, input_path], stop)
        if ran is None:
            raise Cancelled(-1000, "the batch was stopped")
        status, errors = ran
        if status in _STOPPED:
            raise Cancelled(-1000, f"the tool was interrupted (exit status {status})")
        if status == _USAGE:
            raise ValueError(f"the tool refused its command line: {_reason(errors, staging, output_dir, ())}")
        if status != _WRITTEN:
            reason = _reason(errors, staging, output_dir, (input_path, output, *sources))
            return FileResult(input_path, output, "refused", reason, status)
        if stop is not None and stop.is_set():
            raise Cancelled(-1000, "the batch was stopped")
        outcome, reason = _place(os.path.join(staging, os.path.basename(input_path)), output, force)
        return FileResult(input_path, output, outcome, reason, _WRITTEN if outcome == "written" else 1)
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def _finish(results, output_dir, run):
    """After the whole batch: private folders left by tasks whose worker died are removed."""
    prefix = f"{_STAGING}{run}-"
    try:
        names = os.listdir(output_dir)
    except OSError:
        names = []
    for name in names:
        if name.startswith(prefix):
            shutil.rmtree(os.path.join(output_dir, name), ignore_errors=True)
    return list(results)


def _active_client():
    try:
        from distributed import default_client

        return default_client()
    except (ImportError, ValueError):
        return None


def process_files(paths, operation, output_dir, *, force=False, tool=None, compute=True, **options):
    """Runs the command-line tool's `operation` on each file of `paths`, each file one task on
    the Dask scheduler that is active (a distributed.Client, or the local threads), and writes
    each result under its file's name into `output_dir`, as `tavenh OPERATION ... --output-dir`
    does: the same formats and metadata, each output written whole or not at all.

    paths: image files (TIFF, PNG, JPEG); relative paths are taken from this process's folder.
        On a cluster, the files, the output folder and the tool must be there for every worker.
    operation: "invert", "posterize", "equalize", "sharpen", "blur", "filter", "despeckle",
        "pixelize" or "merge".
    output_dir: the folder the outputs go to.
    force: replace an existing output whose bytes differ (default: such a file is refused).
    tool: the path of the tool (default: $TAVENH_TOOL, else tavenh on PATH).
    compute: False returns a dask.delayed value of the list instead of computing it.
    options: the operation's keywords as in tavenh (channels, bits, mode, strength, kind, window,
        threshold 0..255, block, roi, gray12; merge: mode, source (the SOURCE file), source_roi).

    Returns a FileResult per path, in order: written, or refused with the tool's reason. A task
    run again after its worker died writes no file twice. A stop (KeyboardInterrupt) cancels
    the files not yet begun; on the local threads the files being worked on are given up too.
    Raises ToolNotFound when the tool is missing, ValueError for two inputs with one output name.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(f"paths is a list of paths, not one path: {paths!r}")
    command_start = [operation, *_tool_options(operation, options), "-q", "--jobs", "1"]
    sources = [os.path.abspath(os.fsdecode(options["source"]))] if operation == "merge" else []
    output_dir = os.path.abspath(os.fsdecode(output_dir))
    inputs = [os.path.abspath(os.fsdecode(path)) for path in paths]
    claimed = {}
    for path in inputs:
        name = os.path.basename(path)
        if not name:
            raise ValueError(f"{path!r} is not a file name")
        if name in claimed:
            raise ValueError(f"{claimed[name]!r} and {path!r} would both be written to {os.path.join(output_dir, name)!r}")
        claimed[name] = path
    if _active_client() is None:
        find_tool(tool)  # the tasks run here: a missing tool is said before anything runs
    run = uuid.uuid4().hex
    tasks = [
        dask.delayed(process_file, pure=False)(
            command_start, sources, path, output_dir, force, run, index, tool,
            dask_key_name=f"tavenh-{operation}-file-{run}-{index}",
        )
        for index, path in enumerate(inputs)
    ]
    batch = dask.delayed(_finish, pure=False)(tasks, output_dir, run, dask_key_name=f"tavenh-{operation}-batch-{run}")
    if not compute:
        return batch
    stop = threading.Event()
    with _stops_lock:
        _stops[run] = stop
    try:
        (results,) = dask.compute(batch)
        return results
    except BaseException:
        stop.set()  # the tasks still running on local threads give up their files
        raise
    finally:
        with _stops_lock:
            _stops.pop(run, None)
