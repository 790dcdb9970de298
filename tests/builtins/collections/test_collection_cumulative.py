"""cmax, cmin, csum, cprod and ccount against polars' running aggregates."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

from collection_eval import error, ev

POLARS = {
    "cmax": lambda s: s.cum_max(),
    "cmin": lambda s: s.cum_min(),
    "csum": lambda s: s.cum_sum(),
    "cprod": lambda s: s.cum_prod(),
    "ccount": lambda s: s.cum_count(),
}

SERIES = [
    pl.Series("x", [3, 1, 2]),
    pl.Series("x", [1, None, -4, 2]),
    pl.Series("x", [-2.5, 1.0, None, 4.0]),
    pl.Series("x", [5, 2, 7], dtype=pl.Int16),
    pl.Series("x", [5, 2, 7], dtype=pl.UInt32),
    pl.Series("x", [1.5, -2.0], dtype=pl.Float32),
    pl.Series("x", [], dtype=pl.Int64),
]


@pytest.mark.parametrize("name", sorted(POLARS))
@pytest.mark.parametrize("s", SERIES, ids=lambda s: f"{s.dtype}{s.to_list()}")
def test_running_aggregates_match_polars(name, s):
    assert_series_equal(ev(f"{name} s", s=s), POLARS[name](s))


def test_running_sum_counts_booleans():
    s = pl.Series("b", [True, None, True, False])
    assert_series_equal(ev("csum s", s=s), s.cum_sum())


@pytest.mark.parametrize("name", sorted(POLARS))
@pytest.mark.parametrize("arg, got", [("5", "i64"), ("(1;`a)", "list"), ("`a`b!1 2", "dict")])
def test_non_series_arguments_fail_the_class_test(name, arg, got):
    assert error(f"{name} {arg}")[1] == f"Expect data type 'series' for '1' argument , got '{got}'."


@pytest.mark.parametrize("name, source", [("csum", "s"), ("cprod", "s"), ("csum", "d"), ("cmax", "n")])
def test_engine_refusals_name_the_built_in_and_the_type(name, source):
    variables = dict(s=pl.Series(["a", "b"]), d=pl.Series([1, 2]).cast(pl.Date),
                     n=pl.Series([None, None], dtype=pl.Null))
    kind = {"s": "strs", "d": "dates", "n": "nulls"}[source]
    assert error(f"{name} {source}", **variables)[1] == f"Unsupported unary op '{name}' for '{kind}'"


def test_running_aggregates_in_queries_match_polars():
    t = pl.DataFrame({"a": [3, 1, None, 2], "g": ["x", "y", "x", "y"]})
    got = ev("select s: csum a, p: cprod a, hi: cmax a, lo: cmin a, c: ccount a from t", t=t)
    expected = t.select(pl.col("a").cum_sum().alias("s"), pl.col("a").cum_prod().alias("p"),
                        pl.col("a").cum_max().alias("hi"), pl.col("a").cum_min().alias("lo"),
                        pl.col("a").cum_count().alias("c"))
    assert_frame_equal(got, expected)
    by_group = ev("select s: csum a by g from t", t=t).sort("g")
    assert by_group["s"].to_list() == [[3, None], [1, 3]]
