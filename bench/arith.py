"""`a + b`, `a * 2.5` and `a div 7` on 10-million-element i64 series: the
engine's whole-column arithmetic versus polars and numpy on the same data,
best of several runs each. Prints the ratios (ours / peer; the goal is 1.5
or below against polars).

Then a scalar loop in the interpreter: a while loop adding one to a counter
a million times, against the same loop in CPython (goal: no slower).

    PYTHONPATH=build-dev python bench/arith.py
"""
import os

# numpy's BLAS threads spin for a while after each call and take the CPU
# from whatever is timed next; none of the cases here uses BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl

import corehost
import corehost_testkit as tk
from timing import REPEATS, best

N = 10_000_000


def main():
    rng = np.random.default_rng(0)
    a_np = rng.integers(-1_000_000, 1_000_000, N)
    b_np = rng.integers(-1_000_000, 1_000_000, N)
    a, b = pl.Series("a", a_np), pl.Series("b", b_np)
    cases = [
        ("a + b", "+", [a, b], lambda: a + b, lambda: a_np + b_np),
        ("a * 2.5", "*", [a, 2.5], lambda: a * 2.5, lambda: a_np * 2.5),
        ("a div 7", "div", [a, 7], lambda: a // 7, lambda: a_np // 7),
    ]
    print(f"{'case':<10}{'ours ms':>10}{'polars ms':>11}{'numpy ms':>10}{'/polars':>9}{'/numpy':>8}")
    for label, op, args, polars_fn, numpy_fn in cases:
        ours = tk.time_builtin(op, args, REPEATS)
        pl_t = best(polars_fn)
        np_t = best(numpy_fn)
        print(f"{label:<10}{ours * 1e3:>10.2f}{pl_t * 1e3:>11.2f}{np_t * 1e3:>10.2f}{ours / pl_t:>9.2f}{ours / np_t:>8.2f}")

    loop_n = 1_000_000
    engine = corehost.HostCore(tarvik=True)
    source = f"i:0; while[i<{loop_n}; i:i+1]; i"

    def ours_loop():
        assert engine.eval(source, "") == loop_n

    def python_loop():
        i = 0
        while i < loop_n:
            i = i + 1
        assert i == loop_n

    ours = best(ours_loop)
    py = best(python_loop)
    print(f"{'loop 1e6':<10}{ours * 1e3:>10.2f}{'cpython ms':>11}{py * 1e3:>10.2f}{'/cpython':>9}{ours / py:>8.2f}")


if __name__ == "__main__":
    main()
