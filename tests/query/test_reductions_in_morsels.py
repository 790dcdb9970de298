"""Sums and extremes of computed integer columns over a long table, each
morsel reduced where it is computed: the same values and types as the
whole-table evaluation, and the values polars gives."""
import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

from fast_path_support import both_ways, failures_both_ways

N = 400_000  # several morsels
RNG = np.random.default_rng(11)
small = RNG.integers(-3000, 3000, N)
T = pl.DataFrame({
    "w": pl.Series(small, dtype=pl.Int16),
    # Nulls everywhere, and a run of them longer than a morsel.
    "n": pl.Series(small).set(pl.Series((RNG.random(N) < 0.2) | ((np.arange(N) > 100_000) & (np.arange(N) < 250_000))),
                              None),
    "big": pl.Series(np.full(N, 2**62, dtype=np.int64)),
    "u": pl.Series(RNG.integers(0, 255, N), dtype=pl.UInt8),
    "x": RNG.random(N),
    "k": np.arange(N),
})

pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


@pytest.mark.parametrize(
    "query, want",
    [
        ("select a: sum w + 1, b: sum w - 3, c: min w * 2, d: max w + 7 from t",
         [(pl.col("w").cast(pl.Int64) + 1).sum().alias("a"), (pl.col("w").cast(pl.Int64) - 3).sum().alias("b"),
          (pl.col("w").cast(pl.Int64) * 2).min().alias("c"), (pl.col("w").cast(pl.Int64) + 7).max().alias("d")]),
        ("select a: sum n + 1, c: min n - 1, d: max n * 3 from t",
         [(pl.col("n") + 1).sum().alias("a"), (pl.col("n") - 1).min().alias("c"), (pl.col("n") * 3).max().alias("d")]),
        ("select a: sum u + 1, d: max u * 2 from t",
         [(pl.col("u").cast(pl.Int64) + 1).sum().alias("a"), (pl.col("u").cast(pl.Int64) * 2).max().alias("d")]),
        ("select a: sum x * 2, d: max x + 1 from t", [(pl.col("x") * 2).sum().alias("a"), (pl.col("x") + 1).max().alias("d")]),
    ],
)
def test_reductions_agree_with_the_whole_table_and_polars(engine, query, want):
    got, whole = both_ways(engine, query)
    assert_frame_equal(got, whole)
    assert_frame_equal(got, T.select(want), check_dtypes=False, rel_tol=1e-9)


def test_sums_wrap_as_the_whole_table_does(engine):
    got, whole = both_ways(engine, "select a: sum big + 1 from t")
    assert_frame_equal(got, whole)
    assert got["a"][0] == ((2**62 + 1) * N + 2**63) % 2**64 - 2**63


@pytest.mark.parametrize("where, rows", [("k < 0", 0), ("k >= 0", N), ("k < 200000", 200_000)])
def test_selections(engine, where, rows):
    got, whole = both_ways(engine, f"select a: sum w + 1, m: min n - 1 from t where {where}")
    assert_frame_equal(got, whole)
    kept = T.head(rows)
    assert got["a"][0] == (kept["w"].cast(pl.Int64) + 1).sum()


def test_a_failing_expression_fails_as_the_whole_table_does(engine):
    outcomes = failures_both_ways(engine, "select a: sum w + `x from t")
    assert outcomes[0] is not None and outcomes[0] == outcomes[1]
