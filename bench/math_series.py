"""Math built-ins on 10-million-element series against polars on the same
data, best of several runs each: a float function over an integer column
(`sqrt`), rounding, a moving sum and a moving median (window 50), the
exponentially weighted mean and the ordinal rank. Prints the ratios (ours /
polars).

    PYTHONPATH=build-dev python bench/math_series.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402

import corehost_testkit as tk  # noqa: E402
from timing import REPEATS, best  # noqa: E402

N = 10_000_000


def main():
    rng = np.random.default_rng(0)
    ints = pl.Series("i", rng.integers(0, 1_000_000, N))
    floats = pl.Series("f", rng.normal(size=N))
    roll = dict(window_size=50, min_samples=1)
    cases = [
        ("sqrt i64", "sqrt", [ints], lambda: ints.sqrt()),
        ("round 2", "round", [2, floats], lambda: floats.round(2, mode="half_to_even")),
        ("msum 50", "msum", [50, floats], lambda: floats.rolling_sum(**roll)),
        ("mmedian 50", "mmedian", [50, floats], lambda: floats.rolling_median(**roll)),
        ("emean .1", "emean", [0.1, floats], lambda: floats.ewm_mean(alpha=0.1, adjust=True, min_samples=1, ignore_nulls=True)),
        ("rank", "rank", [ints], lambda: ints.rank("ordinal")),
    ]
    print(f"{'case':<12}{'ours ms':>10}{'polars ms':>11}{'/polars':>9}")
    for label, name, args, polars_fn in cases:
        ours = tk.time_builtin(name, args, REPEATS)
        theirs = best(polars_fn)
        print(f"{label:<12}{ours * 1e3:>10.1f}{theirs * 1e3:>11.1f}{ours / theirs:>9.2f}")


if __name__ == "__main__":
    main()
