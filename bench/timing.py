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
