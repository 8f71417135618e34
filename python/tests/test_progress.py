"""The progress callable: what it is told, stopping, exceptions, and threads."""

import threading

import numpy as np
import pytest

import reference as ref
import tavenh
from images import assert_same, make
from reference import GRAY8, RGB24


def recorded(call):
    calls = []

    def progress(done, total):
        calls.append((done, total))

    call(progress)
    return calls


IMG = make(GRAY8, 9, 12)


# (done, total): rows finished of the rows to do; operations that report after a row count from
# 1, those that report before one from 0.
@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda p: tavenh.invert(IMG, progress=p), [(r, 9) for r in range(1, 10)]),
        (lambda p: tavenh.posterize(IMG, 2, roi=(0, 2, 12, 4), progress=p), [(r, 4) for r in range(1, 5)]),
        (lambda p: tavenh.pixelize(IMG, 4, progress=p), [(r, 9) for r in range(1, 10)]),
        (lambda p: tavenh.sharpen(IMG, progress=p), [(r, 7) for r in range(7)]),
        (lambda p: tavenh.filter(IMG, "sobel", roi=(2, 3, 5, 3), progress=p), [(r, 3) for r in range(3)]),
        (lambda p: tavenh.despeckle(IMG, 5, progress=p), [(r, 5) for r in range(5)]),
        (lambda p: tavenh.despeckle(IMG, 7, roi=(0, 0, 12, 6), progress=p), []),
        (lambda p: tavenh.merge(IMG, IMG[:6], "and", progress=p), [(r, 6) for r in range(6)]),
        (lambda p: tavenh.equalize(IMG, progress=p), []),  # small regions report nothing
        (lambda p: tavenh.equalize(np.zeros((401, 500), np.uint8), progress=p), [(r, 401) for r in range(1, 402)]),
    ],
    ids=[
        "invert",
        "posterize-roi",
        "pixelize",
        "sharpen",
        "filter-roi",
        "despeckle",
        "despeckle-region-lower-than-window",
        "merge",
        "equalize-small",
        "equalize-large",
    ],
)
def test_done_and_total(call, expected):
    assert recorded(call) == expected


@pytest.mark.parametrize("answer", [True, 1, "stop", 2])
def test_a_true_answer_stops_with_cancelled(answer):
    img = make(GRAY8, 8, 8)
    before = img.copy()
    calls = []

    def progress(done, total):
        calls.append(done)
        return answer if len(calls) == 3 else None

    with pytest.raises(tavenh.Cancelled) as caught:
        tavenh.blur(img, out=img, progress=progress)
    assert caught.value.status == -1000 and len(calls) == 3
    # Stopped before its third row: the two rows before it are blurred, the rest untouched.
    expected = ref.neighbourhood(before, GRAY8, ref.BLUR, 5)
    assert_same(img[:3], expected[:3])
    assert_same(img[3:], before[3:])


def test_a_stopped_call_without_out_leaves_the_input_alone():
    img = make(RGB24, 6, 6)
    before = img.copy()
    with pytest.raises(tavenh.Cancelled):
        tavenh.invert(img, progress=lambda done, total: True)
    assert_same(img, before)


class Boom(Exception):
    pass


def test_an_exception_in_the_callable_stops_the_call_and_comes_out_of_it():
    img = make(GRAY8, 8, 8)
    before = img.copy()
    raised = Boom("from the callable")
    calls = []

    def progress(done, total):
        calls.append(done)
        if done == 2:
            raise raised

    with pytest.raises(Boom) as caught:
        tavenh.invert(img, out=img, progress=progress)
    assert caught.value is raised and calls == [1, 2]
    assert_same(img[:2], 255 - before[:2])
    assert_same(img[2:], before[2:])


def test_an_answer_that_cannot_be_a_truth_value_is_an_exception_too():
    class Unclear:
        def __bool__(self):
            raise Boom("no truth value")

    with pytest.raises(Boom):
        tavenh.posterize(IMG, 3, progress=lambda done, total: Unclear())


def test_the_callable_may_itself_call_an_operation():
    inner = make(GRAY8, 3, 3)
    outer_calls, inner_calls = [], []

    def progress(done, total):
        outer_calls.append((done, total))
        assert_same(tavenh.invert(inner, progress=lambda d, t: inner_calls.append((d, t))), 255 - inner)

    assert_same(tavenh.invert(IMG, progress=progress), 255 - IMG)
    assert outer_calls == [(r, 9) for r in range(1, 10)]
    assert inner_calls == [(r, 3) for r in range(1, 4)] * 9


def test_two_threads_on_two_arrays_give_what_one_after_the_other_gives():
    images = [make(RGB24, 300, 200, seed=5), make(RGB24, 260, 240, seed=6)]
    alone = [tavenh.sharpen(img, 7) for img in images]
    results, seen, errors = [None, None], [[], []], []
    start = threading.Barrier(2)

    def work(k):
        try:
            start.wait()
            progress = lambda done, total: seen[k].append((threading.get_ident(), total))
            results[k] = tavenh.sharpen(images[k], 7, progress=progress)
            seen[k] = [(ident == threading.get_ident(), total) for ident, total in seen[k]]
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for k in range(2):
        assert_same(results[k], alone[k])
        # Each callable heard only its own call, on its own thread.
        rows = images[k].shape[0] - 2
        assert seen[k] == [(True, rows)] * rows
