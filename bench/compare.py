"""`=` and `<` of 10-million-element i64 and f64 series against an atom and
against another series: the engine's whole-column comparison versus polars
on the same data, best of several runs each. Prints the ratios (ours /
polars; the goal is 1.5 or below).

    PYTHONPATH=build-dev python bench/compare.py
"""
import os

# numpy's BLAS threads spin for a while after each call and take the CPU
# from whatever is timed next; none of the cases here uses BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl

import corehost_testkit as tk
from timing import REPEATS, best

N = 10_000_000


def main():
    rng = np.random.default_rng(0)
    data = {
        "i64": (pl.Series("a", rng.integers(-1000, 1000, N)), pl.Series("b", rng.integers(-1000, 1000, N)), 3),
        "f64": (pl.Series("a", rng.standard_normal(N)), pl.Series("b", rng.standard_normal(N)), 0.25),
    }
    print(f"{'case':<24}{'ours ms':>10}{'polars ms':>11}{'ratio':>8}")
    for dtype, (a, b, atom) in data.items():
        for op, polars_op in (("=", lambda x, y: x == y), ("<", lambda x, y: x < y)):
            for label, right, polars_right in (("atom", atom, atom), ("series", b, b)):
                ours = tk.time_builtin(op, [a, right], REPEATS)
                theirs = best(lambda: polars_op(a, polars_right))
                print(f"{dtype + ' ' + op + ' ' + label:<24}{ours * 1e3:>10.2f}{theirs * 1e3:>11.2f}{ours / theirs:>8.2f}")


if __name__ == "__main__":
    main()
