"""The timer the benchmarks share: best wall-clock time of several runs."""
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
