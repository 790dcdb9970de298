"""Moving-window statistics (mmax .. mskew) compared with polars' rolling
statistics over a trailing window with at least one value."""
import math
import random

import polars as pl
import pytest
from polars.testing import assert_series_equal

import corehost_testkit as tk
from ops_support import call, err, series_of

S = pl.Series("x", [1, 3, 2, 5, 4])


def polars_rolling(name, w, s):
    kw = dict(window_size=w, min_samples=1)
    return {
        "mmax": lambda: s.rolling_max(**kw),
        "mmin": lambda: s.rolling_min(**kw),
        "msum": lambda: s.rolling_sum(**kw),
        "mmean": lambda: s.rolling_mean(**kw),
        "mmedian": lambda: s.rolling_median(**kw),
        "mvar0": lambda: s.rolling_var(**kw, ddof=0),
        "mvar1": lambda: s.rolling_var(**kw, ddof=1),
        "mstd0": lambda: s.rolling_std(**kw, ddof=0),
        "mstd1": lambda: s.rolling_std(**kw, ddof=1),
        "mskew": lambda: s.rolling_skew(**kw),
    }[name]()


NAMES = ["mmax", "mmin", "msum", "mmean", "mmedian", "mvar0", "mvar1", "mstd0", "mstd1", "mskew"]


@pytest.mark.parametrize(
    "name, w, values, expected",
    [
        ("mmax", 3, S, [1, 3, 3, 5, 5]),
        ("mmin", 2, S, [1, 1, 2, 2, 4]),
        ("msum", 2, S, [1, 4, 5, 7, 9]),
        ("mmean", 2, pl.Series("x", [1, 2, 3]), [1.0, 1.5, 2.5]),
        ("mmedian", 4, pl.Series("x", [1, 2, 3, 4]), [1.0, 1.5, 2.0, 2.5]),
        ("mvar0", 2, pl.Series("x", [1, 3]), [0.0, 1.0]),
        ("mvar1", 2, pl.Series("x", [1, 3]), [None, 2.0]),
        ("mstd1", 2, pl.Series("x", [1, 3]), [None, 1.4142135623730951]),
        # A window past the series is the running statistic.
        ("msum", 10, S, [1, 4, 6, 11, 15]),
        # Missing values are skipped; an all-missing window is missing.
        ("mmax", 2, pl.Series("x", [1, None, None, 4]), [1, 1, None, 4]),
        ("mmean", 2, pl.Series("x", [1.0, None, 3.0]), [1.0, 1.0, 3.0]),
        ("mvar0", 2, pl.Series("x", [1.0, None, 3.0, None, None, 6.0]), [0.0, 0.0, 0.0, 0.0, None, 0.0]),
        # A negative window counts past any series.
        ("mmax", -1, S, [1, 3, 3, 5, 5]),
    ],
)
def test_examples(name, w, values, expected):
    out = series_of(name, w, values)
    assert out.name == "x"
    assert out.to_list() == expected


def random_series(seed, n, dtype):
    rng = random.Random(seed)
    values = [None if rng.random() < 0.15 else rng.randint(-50, 50) for _ in range(n)]
    return pl.Series("x", values, dtype=pl.Int64).cast(dtype)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("w", [1, 3, 8])
@pytest.mark.parametrize("dtype", [pl.Int64, pl.Float64, pl.Float32, pl.Int32])
def test_random_series_match_polars_without_nulls(name, w, dtype):
    s = random_series(w, 60, dtype).fill_null(7)
    want = polars_rolling(name, w, s)
    got = series_of(name, w, s)
    assert got.dtype == want.dtype
    assert_series_equal(got, want, check_exact=False, rel_tol=1e-4 if dtype == pl.Float32 else 1e-9, abs_tol=1e-6)


@pytest.mark.parametrize("name", ["mmax", "mmin", "msum", "mmean", "mmedian"])
@pytest.mark.parametrize("w", [2, 5])
def test_random_series_with_nulls_match_polars(name, w):
    s = random_series(w + 100, 80, pl.Float64)
    assert_series_equal(series_of(name, w, s), polars_rolling(name, w, s), check_exact=False)


def two_pass_moving_var(values, w, ddof):
    """Each trailing window's variance computed afresh: NaN when the window
    holds a NaN, null when too few values remain."""
    out = []
    for i in range(len(values)):
        window = [v for v in values[max(0, i - w + 1):i + 1] if v is not None]
        if any(math.isnan(v) for v in window):
            out.append(math.nan)
            continue
        if len(window) - ddof <= 0:
            out.append(None)
            continue
        mean = sum(window) / len(window)
        out.append(sum((v - mean) ** 2 for v in window) / (len(window) - ddof))
    return out


def assert_close_to_two_pass(got, want, scale):
    for i, (g, r) in enumerate(zip(got, want)):
        if r is None or math.isnan(r):
            assert (g is None) if r is None else math.isnan(g), (i, g, r)
        else:
            assert g is not None and math.isclose(g, r, rel_tol=1e-9, abs_tol=1e-12 * scale), (i, g, r)


def test_a_window_of_one_value_has_exactly_zero_spread():
    s = pl.Series("x", [0.44, None, 4.09, -2.66, 0.5, 1.39, None])
    assert series_of("mstd0", 2, s)[-1] == 0.0
    assert series_of("mvar0", 2, s)[-1] == 0.0
    assert series_of("mvar1", 2, s)[-1] is None


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("w", [2, 3, 7])
@pytest.mark.parametrize("offset", [0.0, 1e6])
def test_moving_variance_with_nulls_and_nan_matches_two_passes(seed, w, offset):
    rng = random.Random(seed)
    values = []
    for _ in range(400):
        r = rng.random()
        values.append(None if r < 0.25 else math.nan if r < 0.28 else offset + rng.uniform(-5, 5))
    s = pl.Series("x", values)
    for ddof, var_name, std_name in ((0, "mvar0", "mstd0"), (1, "mvar1", "mstd1")):
        want = two_pass_moving_var(values, w, ddof)
        got = series_of(var_name, w, s).to_list()
        assert_close_to_two_pass(got, want, offset * offset + 1)
        std = series_of(std_name, w, s).to_list()
        assert_close_to_two_pass(std, [v if v is None else math.sqrt(v) for v in want], offset + 1)
        # windows that hold one value (and no NaN) are exactly 0
        for i in range(len(values)):
            window = [v for v in values[max(0, i - w + 1):i + 1] if v is not None]
            if len(window) == 1 and ddof == 0 and not math.isnan(window[0]):
                assert got[i] == 0.0 and std[i] == 0.0


@pytest.mark.parametrize("w", [3, 50])
def test_long_moving_variance_does_not_drift_from_polars(w):
    # Large values with a small spread: raw power sums lose every digit here.
    rng = random.Random(w)
    s = pl.Series("x", [1e8 + rng.uniform(0, 1) for _ in range(20000)])
    for ddof, var_name, std_name in ((0, "mvar0", "mstd0"), (1, "mvar1", "mstd1")):
        kw = dict(window_size=w, min_samples=1, ddof=ddof)
        assert_series_equal(series_of(var_name, w, s), s.rolling_var(**kw), check_exact=False, rel_tol=1e-6)
        assert_series_equal(series_of(std_name, w, s), s.rolling_std(**kw), check_exact=False, rel_tol=1e-6)


def test_non_finite_values_leave_the_window():
    s = pl.Series("x", [1.0, math.nan, 2.0, 3.0, math.inf, 4.0, 5.0])
    assert series_of("msum", 2, s).to_list()[3:] == [5.0, math.inf, math.inf, 9.0]
    assert math.isnan(series_of("msum", 2, s)[2])
    assert series_of("mmax", 2, s).to_list()[3:] == [3.0, math.inf, math.inf, 5.0]
    assert series_of("mvar0", 2, s).to_list()[-1] == 0.25


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("mmax", [2, 5], err("MismatchedTypeErr", "Failed to refer series from i64")),
        ("mmax", [1.5, S], err("Err", "Expect data type 'bool | int' for '1' argument , got 'f64'.")),
        ("mmax", [1.5, ("col", "a")], err("MismatchedTypeErr", "Failed to refer i64 from f64")),
        ("mmax", [("date", 3), S], err("Err", "Expect data type 'bool | int' for '1' argument , got 'date'.")),
        ("mmax", [0, S], err("Err", "`min_samples` (1) should be <= `window_size` (0)")),
        ("mskew", [-3, S], err("Err", "Requires a positive window size, got -3")),
        ("mskew", [("i16", -3), S], err("Err", "Requires a positive window size, got -3h")),
        ("mskew", [-3, ("col", "a")], err("Err", "Requires a positive window size, got -3")),
        ("mskew", [1.5, S], err("MismatchedTypeErr", "Failed to refer i64 from f64")),
        ("mskew", [1.5, 5], err("MismatchedTypeErr", "Failed to refer i64 from f64")),
        ("msum", [2, pl.Series("b", [True])], err("Err", "Expect data type 'bool(s) | int(s) | float(s)' for '2' argument , got 'bools'.")),
        ("mmax", [("date", 3), ("col", "a")],
         ("expr", 'rolling_max(col("a"), window_size=3, min_periods=1, center=false)')),
        ("mvar1", [2, ("col", "a")],
         ("expr", 'rolling_var(col("a"), window_size=2, min_periods=1, center=false, ddof=1)')),
        ("mmedian", [2, ("col", "a")],
         ("expr", 'rolling_median(col("a"), window_size=2, min_periods=1, center=false, quantile=0.5, method="midpoint")')),
    ],
)
def test_errors_and_expressions(name, args, expected):
    assert call(name, *args) == expected


def test_mskew_of_zero_window_reaches_the_statistic():
    assert call("mskew", 0, S)[0] == "error"
    assert "window_size" in call("mskew", 0, S)[2]


FRAME = pl.DataFrame({"x": [1.0, 3.0, None, 5.0, 4.0]})


@pytest.mark.parametrize("name", NAMES)
def test_expressions_collect(name):
    e = call(name, 2, ("col", "x"))[1]
    fn_name = e.split("(")[0]
    options = {"mvar0": [("ddof", 0)], "mstd0": [("ddof", 0)], "mvar1": [("ddof", 1)], "mstd1": [("ddof", 1)]}
    out = tk.lazy_collect(("select", ("scan", FRAME.to_arrow()),
                           [("fn", fn_name, [("col", "x")], [("window_size", 2)] + options.get(name, []))]))
    assert not isinstance(out, tuple), out
    assert_series_equal(out["x"], series_of(name, 2, FRAME["x"]))
