"""Queries over the edges of numbers, ours against polars on the same
10-million-row table: `<=` of a float column holding NaN, an integer column
compared with a float, groups keyed by floats holding -0.0, and the median
of a column holding NaN. Best of several runs after a warm-up, with the
spread (worst / best); results are checked to agree first.

    PYTHONPATH=build-dev python bench/number_edges.py
"""
import math
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed  # noqa: E402

N = 10_000_000


def table():
    rng = np.random.default_rng(0)
    f = rng.standard_normal(N)
    f[::1000] = math.nan
    z = rng.integers(-50, 50, N) * 0.5
    z[::7] = -0.0
    return pl.DataFrame({"f": f, "x": rng.integers(-(2**62), 2**62, N), "z": z, "v": rng.integers(0, 100, N)})


def cases(t):
    lit = pl.lit
    return [
        ("f <= 0.25", "select from t where f <= 0.25", lambda: t.filter((pl.col("f") < 0.25) | (pl.col("f") == 0.25))),
        ("i64 > 1.5e18", "select from t where x > 1.5e18", lambda: t.filter(pl.col("x") > lit(1.5e18))),
        ("by f64 key", "select n: count(i), s: sum(v) by z from t",
         lambda: t.group_by("z", maintain_order=True).agg(pl.len().alias("n"), pl.col("v").sum().alias("s"))),
        ("median with NaN", "select m: median(f) from t", lambda: t.select(pl.col("f").median().alias("m"))),
    ]


def main():
    t = table()
    engine = corehost.HostCore()
    engine.set_var("t", t)
    print(f"{'case':<18}{'ours ms':>10}{'spread':>8}{'polars ms':>11}{'spread':>8}{'ratio':>8}")
    for label, source, theirs in cases(t):
        ours = lambda: engine.eval(source + ";", "")  # noqa: E731
        got, want = ours(), theirs()
        if "by" in source:  # -0.0 and 0.0 are one key, shown as the first row holds it
            got, want = got.with_columns(pl.col("z").abs()), want.with_columns(pl.col("z").abs())
        assert_frame_equal(got, want, check_dtypes=False)
        (o_best, o_worst), (p_best, p_worst) = timed(ours), timed(theirs)
        print(f"{label:<18}{o_best * 1e3:>10.1f}{o_worst / o_best:>8.2f}{p_best * 1e3:>11.1f}{p_worst / p_best:>8.2f}"
              f"{o_best / p_best:>8.2f}")


if __name__ == "__main__":
    main()
