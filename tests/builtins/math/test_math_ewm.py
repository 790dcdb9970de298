"""Exponentially weighted statistics (emean, evar, estd) and quantile."""
import random

import polars as pl
import pytest
from polars.testing import assert_series_equal

import corehost_testkit as tk
from ops_support import F, call, err, series_of

EWM = dict(adjust=True, min_samples=1, ignore_nulls=True)


def polars_ewm(name, alpha, s):
    return {
        "emean": lambda: s.ewm_mean(alpha=alpha, **EWM),
        "evar": lambda: s.ewm_var(alpha=alpha, bias=False, **EWM),
        "estd": lambda: s.ewm_std(alpha=alpha, bias=False, **EWM),
    }[name]()


@pytest.mark.parametrize(
    "name, alpha, values, expected",
    [
        ("emean", 0.5, [1, 2, 3], [1.0, 1.6666666666666667, 2.4285714285714284]),
        ("emean", 1, [1, 2, 3], [1.0, 2.0, 3.0]),
        ("emean", True, [1, 2, 3], [1.0, 2.0, 3.0]),
        # The missing element is skipped and is no step of the decay.
        ("emean", 0.5, [1, None, 3], [1.0, None, 2.3333333333333335]),
        ("evar", 0.5, [1, None, 3], [None, None, 2.0]),
        ("evar", 0.5, [4.0], [None]),
    ],
)
def test_examples(name, alpha, values, expected):
    out = series_of(name, alpha, pl.Series("x", values))
    assert out.name == "x" and out.dtype == pl.Float64
    assert out.to_list() == expected


@pytest.mark.parametrize("name", ["emean", "evar", "estd"])
@pytest.mark.parametrize("alpha", [0.1, 0.5, 0.9])
@pytest.mark.parametrize("dtype", [pl.Int64, pl.Float64, pl.Float32])
def test_random_series_match_polars(name, alpha, dtype):
    rng = random.Random(int(alpha * 10))
    s = pl.Series("x", [None if rng.random() < 0.2 else rng.uniform(-10, 10) for _ in range(50)]).cast(dtype)
    got = series_of(name, alpha, s)
    want = polars_ewm(name, alpha, s)
    assert got.dtype == want.dtype
    assert_series_equal(got, want, check_exact=False, rel_tol=1e-4 if dtype == pl.Float32 else 1e-9)


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("emean", [2, pl.Series("x", [1.0])], err("Err", "require 0 < `alpha` <= 1 (found 2)")),
        ("emean", [0, pl.Series("x", [1.0])], err("Err", "require 0 < `alpha` <= 1 (found 0)")),
        ("emean", [0.5, 7], err("Err", "Expect data type 'series' for '2' argument , got 'i64'.")),
        ("emean", [pl.Series("a", [1]), ("col", "a")], err("MismatchedTypeErr", "Failed to refer f64 from i64s")),
        ("estd", [0.5, ("col", "a")],
         ("expr", 'ewm_std(col("a"), alpha=0.5, adjust=true, bias=false, min_periods=1, ignore_nulls=true)')),
        ("quantile", [pl.Series("x", [1, 2, 3, 4]), 0.5], F(2.5)),
        ("quantile", [pl.Series("x", [1, 2, 3]), 0.5], F(2.0)),
        ("quantile", [pl.Series("x", [3, None, 1, 2]), 0.0], F(1.0)),
        ("quantile", [5, 0.5], F(5.0)),
        ("quantile", [pl.Series("x", [], dtype=pl.Int64), 0.5], ("null", None)),
        ("quantile", [pl.Series("x", [None], dtype=pl.Float64), 0.5], ("null", None)),
        ("quantile", [0.5, pl.Series("x", [1])], err("Err", "Expect data type 'bool | int | float' for '2' argument , got 'i64s'.")),
        ("quantile", [pl.Series("x", [1]), 1.5], err("Err", "`quantile` should be between 0.0 and 1.0, got 1.5")),
        ("quantile", [("col", "a"), 0.5], ("expr", 'quantile(col("a"), lit(0.5), method="midpoint")')),
        ("quantile", [pl.Series("x", [1]), ("col", "q")], ("expr", 'quantile(Series["x"; 1], col("q"), method="midpoint")')),
    ],
)
def test_errors_atoms_and_expressions(name, args, expected):
    assert call(name, *args) == expected


@pytest.mark.parametrize("q", [0.0, 0.1, 0.33, 0.5, 0.9, 1.0])
def test_quantile_matches_polars_midpoint(q):
    rng = random.Random(5)
    s = pl.Series("x", [rng.randint(0, 100) for _ in range(37)])
    assert call("quantile", s, q) == F(s.quantile(q, "midpoint"))


FRAME = pl.DataFrame({"x": [1.0, None, 3.0, 4.0]})


def test_expressions_collect():
    out = tk.lazy_collect(("select", ("scan", FRAME.to_arrow()), [
        ("fn", "ewm_mean", [("col", "x")], [("alpha", 0.5)]),
    ]))
    assert not isinstance(out, tuple), out
    assert_series_equal(out["x"], series_of("emean", 0.5, FRAME["x"]))
    out = tk.lazy_collect(("select", ("scan", FRAME.to_arrow()), [("fn", "quantile", [("col", "x"), ("f64", 0.5)], [])]))
    assert not isinstance(out, tuple), out
    assert out["x"].to_list() == [3.0]
