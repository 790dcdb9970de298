"""The timer the benchmarks share: best wall-clock time of several runs."""
import sys
import time

REPEATS = 7


def best(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def timed(fn, repeats=REPEATS):
    """Best and worst wall-clock time of several runs after one warm-up."""
    fn()  # warm-up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), max(times)


def timed_in_rounds(fns, rounds=REPEATS):
    """Best and worst wall-clock time of each function, run in turn in
    every round after one warm-up round: a change in the machine's load
    falls on all of them alike, which matters for timings of a
    millisecond or so."""
    for fn in fns:
        fn()  # warm-up
    times = [[] for _ in fns]
    for _ in range(rounds):
        for fn, kept in zip(fns, times):
            start = time.perf_counter()
            fn()
            kept.append(time.perf_counter() - start)
    return [(min(kept), max(kept)) for kept in times]


def timed_with_result(fn, repeats=5):
    """Best time, spread (worst/best) and the last result of several runs
    after one warm-up."""
    fn()  # warm-up: parse caches, allocator
    times = []
    result = None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), max(times) / min(times), result


def against_cpython_header(width):
    return f"{'case':<{width}}{'ours ms':>10}{'spread':>8}{'cpython ms':>12}{'spread':>8}{'ratio':>8}"


def against_cpython(engine, label, source, py, width):
    """Times one case in the engine and its CPython counterpart, stops the
    benchmark if their results differ, prints the row and returns our best
    time."""
    ours, ours_spread, ours_result = timed_with_result(lambda: engine.eval(source, ""))
    theirs, py_spread, py_result = timed_with_result(py)
    if ours_result != py_result:
        print(f"{label}: results differ: {ours_result!r} vs {py_result!r}")
        sys.exit(1)
    print(f"{label:<{width}}{ours * 1e3:>10.2f}{ours_spread:>8.2f}{theirs * 1e3:>12.2f}{py_spread:>8.2f}"
          f"{ours / theirs:>8.2f}")
    return ours
