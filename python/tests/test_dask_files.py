"""tavenh.dask.process_files: the command-line tool on a batch of files, each file a task; on a
distributed cluster of two worker processes one of which is killed in the middle of the batch,
every good file is written once and correct and the corrupt one reported."""

import logging
import os
import stat
import threading
from pathlib import Path

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
Image = pytest.importorskip("PIL.Image")

import dask  # noqa: E402

import tavenh  # noqa: E402
import tavenh.dask as td  # noqa: E402
from tavenh.dask import _files  # noqa: E402
from images import make  # noqa: E402
from reference import GRAY8, RGB24  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def tool():
    path = os.environ.get("TAVENH_TOOL") or ROOT / "build" / "tools" / "tavenh" / "tavenh"
    if not Path(path).is_file():
        pytest.skip("the command-line tool is not built (TAVENH_TOOL names it)")
    return str(path)


def write_images(folder, count):
    """`count` small pictures, grey PNGs and colour TIFFs by turns, with their pixels."""
    folder.mkdir()
    pictures = {}
    for i in range(count):
        kind, suffix = (GRAY8, "png") if i % 2 == 0 else (RGB24, "tif")
        pixels = make(kind, 9 + i % 5, 12 + i % 7, seed=i)
        path = folder / f"picture-{i:02d}.{suffix}"
        Image.fromarray(pixels).save(path)
        pictures[str(path)] = pixels
    return pictures


def read(path):
    with Image.open(path) as picture:
        return np.asarray(picture)


def left_in(folder):
    """Whatever else is in the output folder: the tool's temporary files, private folders."""
    return sorted(name for name in os.listdir(folder) if name.startswith("."))


def test_a_batch_on_the_local_threads(tmp_path, tool):
    pictures = write_images(tmp_path / "in", 6)
    corrupt = tmp_path / "in" / "corrupt.png"
    corrupt.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    out = tmp_path / "out"
    out.mkdir()
    paths = [*pictures, str(corrupt)]
    results = td.process_files(paths, "sharpen", out, strength=3, tool=tool)
    assert [r.input for r in results] == paths
    for result, (path, pixels) in zip(results, pictures.items()):
        assert (result.outcome, result.reason, result.exit_status) == ("written", "", 0)
        assert result.output == str(out / Path(path).name)
        np.testing.assert_array_equal(read(result.output), tavenh.sharpen(pixels, 3))
    refused = results[-1]
    assert (refused.outcome, refused.exit_status) == ("refused", 3) and not refused.written
    assert "PNG" in refused.reason and str(corrupt) not in refused.reason
    assert not (out / "corrupt.png").exists() and left_in(out) == []


@pytest.mark.parametrize(
    "operation, options, expected",
    [
        ("invert", {"channels": "rb", "roi": (1, 2, 5, 4)}, lambda p: tavenh.invert(p, "rb", roi=(1, 2, 5, 4))),
        ("posterize", {"bits": 2}, lambda p: tavenh.posterize(p, 2)),
        ("equalize", {"mode": "s-curve"}, lambda p: tavenh.equalize(p, "s-curve")),
        ("blur", {"strength": 8}, lambda p: tavenh.blur(p, 8)),
        ("filter", {"kind": "compass_nw"}, lambda p: tavenh.filter(p, "compass-nw")),
        ("despeckle", {"window": 5, "threshold": 10}, lambda p: tavenh.despeckle(p, 5, 10)),
        (
            "despeckle",
            {"window": 3, "threshold": 10.5, "legacy_precision": True},
            lambda p: tavenh.despeckle(p, 3, 10.5, legacy_precision=True),
        ),
        ("invert", {"legacy_precision": True}, lambda p: tavenh.invert(p, legacy_precision=True)),
        ("pixelize", {"block": (3, 2), "channels": [0, 2]}, lambda p: tavenh.pixelize(p, (3, 2), "rb")),
    ],
)
def test_operations_and_their_options(tmp_path, tool, operation, options, expected):
    pictures = write_images(tmp_path / "in", 2)
    out = tmp_path / "out"
    out.mkdir()
    results = td.process_files(list(pictures), operation, out, tool=tool, **options)
    for result, pixels in zip(results, pictures.values()):
        assert result.written, result
        np.testing.assert_array_equal(read(result.output), expected(pixels))


def test_merge_with_its_source(tmp_path, tool):
    pictures = write_images(tmp_path / "in", 3)
    source = make(GRAY8, 20, 20, seed=40)
    Image.fromarray(source).save(tmp_path / "source.png")
    out = tmp_path / "out"
    out.mkdir()
    grey = [p for p in pictures if p.endswith(".png")]
    results = td.process_files(grey, "merge", out, mode="or", source=tmp_path / "source.png", source_roi=(2, 3, 9, 9), tool=tool)
    for result in results:
        np.testing.assert_array_equal(
            read(result.output), tavenh.merge(pictures[result.input], source, "or", source_roi=(2, 3, 9, 9))
        )
    # A colour picture does not merge with a grey source: refused with the tool's reason.
    (refused,) = td.process_files([p for p in pictures if p.endswith(".tif")], "merge", tmp_path, mode="or",
                                  source=tmp_path / "source.png", tool=tool)
    assert (refused.outcome, refused.exit_status) == ("refused", 1) and "source" in refused.reason


def test_a_task_run_again_writes_nothing_twice(tmp_path, tool):
    pictures = write_images(tmp_path / "in", 1)
    (path,) = pictures
    out = tmp_path / "out"
    out.mkdir()
    command = ["sharpen", *_files._tool_options("sharpen", {"strength": 4}), "-q", "--jobs", "1"]
    first = _files.process_file(command, [], path, str(out), False, "run", 0, tool)
    before = os.stat(first.output)
    # The same task again, as after its worker died between writing the file and reporting it.
    again = _files.process_file(command, [], path, str(out), False, "run", 0, tool)
    assert (first.outcome, again.outcome, again.reason) == ("written", "written", "already written")
    after = os.stat(again.output)
    assert (after.st_ino, after.st_mtime_ns, after.st_nlink) == (before.st_ino, before.st_mtime_ns, 1)
    # Another file's bytes under the name are refused, or replaced with force.
    Path(first.output).write_bytes(b"another file")
    refused = _files.process_file(command, [], path, str(out), False, "run", 0, tool)
    assert (refused.outcome, refused.reason) == ("refused", "exists (force=True replaces it)")
    assert Path(first.output).read_bytes() == b"another file"
    replaced = _files.process_file(command, [], path, str(out), True, "run", 0, tool)
    assert replaced.written
    np.testing.assert_array_equal(read(replaced.output), tavenh.sharpen(pictures[path], 4))
    assert left_in(out) == []


def test_private_folders_of_dead_tasks_are_removed_at_the_end(tmp_path, tool):
    pictures = write_images(tmp_path / "in", 2)
    out = tmp_path / "out"
    out.mkdir()
    batch = td.process_files(list(pictures), "invert", out, tool=tool, compute=False)
    run = batch.key.rsplit("-", 1)[1]
    # What a task whose worker died while the tool wrote leaves behind.
    (out / f".tavenh-{run}-0-dead").mkdir()
    (out / f".tavenh-{run}-0-dead" / ".picture-00.png.Ab12Cd").write_bytes(b"half")
    results = batch.compute()
    assert all(r.written for r in results) and left_in(out) == []


def test_bad_batches_refused_before_anything_runs(tmp_path, tool):
    pictures = write_images(tmp_path / "in", 1)
    (tmp_path / "other").mkdir()
    twin = tmp_path / "other" / Path(next(iter(pictures))).name
    with pytest.raises(TypeError, match="list of paths"):
        td.process_files(next(iter(pictures)), "invert", tmp_path, tool=tool)
    with pytest.raises(ValueError, match="both be written"):
        td.process_files([*pictures, twin], "invert", tmp_path, tool=tool)
    with pytest.raises(tavenh.BadParameter):
        td.process_files(pictures, "sharpen", tmp_path, strength=11, tool=tool)
    with pytest.raises(tavenh.BadParameter):
        td.process_files(pictures, "despeckle", tmp_path, threshold=-1, tool=tool)
    with pytest.raises(tavenh.BadParameter):
        td.process_files(pictures, "rotate", tmp_path, tool=tool)
    with pytest.raises(TypeError, match="needs bits"):
        td.process_files(pictures, "posterize", tmp_path, tool=tool)
    with pytest.raises(TypeError, match="takes no strength"):
        td.process_files(pictures, "invert", tmp_path, strength=3, tool=tool)
    with pytest.raises(NotADirectoryError):
        td.process_files(pictures, "invert", tmp_path / "missing", tool=tool)


def test_a_missing_tool_is_said_clearly(tmp_path, monkeypatch):
    monkeypatch.delenv("TAVENH_TOOL", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(td.ToolNotFound, match="tavenh was not found"):
        td.process_files([tmp_path / "a.png"], "invert", tmp_path)
    with pytest.raises(td.ToolNotFound, match="not at"):
        td.process_files([tmp_path / "a.png"], "invert", tmp_path, tool=tmp_path / "tavenh")


def test_a_stop_ends_the_tool_and_writes_nothing(tmp_path):
    slow = tmp_path / "slow"
    slow.write_text("#!/bin/sh\nexec sleep 30\n")
    slow.chmod(slow.stat().st_mode | stat.S_IEXEC)
    stop = threading.Event()
    threading.Timer(0.2, stop.set).start()
    assert _files._run_tool([str(slow)], stop) is None


def killing_tool(tmp_path, tool, victim):
    """A tool that, the first time it is given `victim`, kills the worker process that runs it
    (its parent) before doing anything; every call is logged."""
    log, mark = tmp_path / "calls.log", tmp_path / "killed"
    script = tmp_path / "killing-tool"
    script.write_text(
        "#!/bin/sh\n"
        f'for last; do :; done\necho "$last" >> "{log}"\n'
        f'if [ "$(basename "$last")" = "{victim}" ] && [ ! -e "{mark}" ]; then\n'
        f'    touch "{mark}"\n    kill -KILL "$PPID"\n    exit 9\nfi\n'
        f'exec "{tool}" "$@"\n'
    )
    script.chmod(0o755)
    return str(script), log, mark


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_batch_on_a_cluster_whose_worker_dies(tmp_path, tool):
    distributed = pytest.importorskip("distributed")
    pictures = write_images(tmp_path / "in", 30)
    corrupt = tmp_path / "in" / "corrupt.tif"
    corrupt.write_bytes(b"II*\0" + b"\xff" * 60)
    out = tmp_path / "out"
    out.mkdir()
    victim = "picture-07.tif"
    script, log, mark = killing_tool(tmp_path, tool, victim)
    paths = [*pictures, str(corrupt)]
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=logging.CRITICAL
    ) as cluster, distributed.Client(cluster) as client:
        results = td.process_files(paths, "despeckle", out, window=3, threshold=10, tool=script)
        # The arrays' tasks on the same workers, the chunks moved between them.
        img = make(RGB24, 40, 50, seed=30)
        lazy = td.sharpen(td.despeckle(da.from_array(img, chunks=(9, 13, 3)), 5), 4, roi=(2, 3, 40, 30))
        expected = tavenh.sharpen(tavenh.despeckle(img, 5), 4, roi=(2, 3, 40, 30))
        np.testing.assert_array_equal(client.compute(lazy).result(), expected)
    assert mark.exists()  # the worker was killed
    calls = log.read_text().splitlines()
    assert sum(Path(c).name == victim for c in calls) == 2  # and its file's task run again
    by_input = {r.input: r for r in results}
    assert list(by_input) == paths
    for path, pixels in pictures.items():
        result = by_input[path]
        assert (result.outcome, result.exit_status) == ("written", 0), result
        np.testing.assert_array_equal(read(result.output), tavenh.despeckle(pixels, 3, 10))
        assert os.stat(result.output).st_nlink == 1
    assert (by_input[str(corrupt)].outcome, by_input[str(corrupt)].exit_status) == ("refused", 3)
    assert sorted(os.listdir(out)) == sorted(Path(p).name for p in pictures)


def test_dask_diagnostics_see_each_file(tmp_path, tool):
    from dask.callbacks import Callback

    pictures = write_images(tmp_path / "in", 3)
    started = []
    with Callback(pretask=lambda key, dsk, state: started.append(key)):
        td.process_files(list(pictures), "invert", tmp_path, tool=tool)
    assert sum(key.startswith("tavenh-invert-file-") for key in started) == 3


def test_ctrl_c_cancels_the_batch_and_ends_the_tool(tmp_path):
    import signal
    import time

    write_images(tmp_path / "in", 4)
    pids = tmp_path / "pids"
    slow = tmp_path / "slow-tool"
    slow.write_text(f'#!/bin/sh\necho $$ >> "{pids}"\nexec sleep 60\n')
    slow.chmod(0o755)
    out = tmp_path / "out"
    out.mkdir()
    # Ctrl-C once the first file's tool runs.

    def interrupt():
        for _ in range(500):
            if pids.exists():
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.01)

    threading.Thread(target=interrupt).start()
    with pytest.raises(KeyboardInterrupt), dask.config.set(scheduler="threads", num_workers=1):
        td.process_files(sorted((tmp_path / "in").iterdir()), "invert", out, tool=str(slow))
    (pid,) = (int(line) for line in pids.read_text().split())  # no other file was begun
    for _ in range(500):  # the task still running ends its tool
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.01)
    else:
        pytest.fail("the tool of the stopped batch is still running")
    for _ in range(500):  # and takes its private folder away; no output appeared
        if os.listdir(out) == []:
            break
        assert all(name.startswith(".tavenh-") for name in os.listdir(out))
        time.sleep(0.01)
    assert os.listdir(out) == []
