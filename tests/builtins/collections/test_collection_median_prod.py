"""median, prod and kurtosis against numpy and polars."""
import math

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost_testkit as tk
from collection_eval import error, ev, typed


@pytest.mark.parametrize(
    "source, kind, value",
    [
        ("median 7", "i64", 7),
        ('median "ab"', "str", b"ab"),
        ("median `a", "sym", "a"),
        ("median 0n", "null", None),
        ("prod 7i", "i32", 7),
        ("prod 2.5", "f64", 2.5),
        ("prod 0n", "null", None),
        ("prod 2 2#1 2 3 4f", "f64", 24.0),
        ("prod `a`b!(1 2 3 4;5)", "i64", 24),
    ],
)
def test_kinds_returned(source, kind, value):
    assert typed(source) == (kind, value)


def test_median_returns_functions_unchanged():
    assert ev("f: {[x] x}; type median f") == "fn"


@pytest.mark.parametrize(
    "values, dtype",
    [([1, 2, 3, 4], pl.Int64), ([5.0, None, -1.0], pl.Float64), ([3, 9, 1], pl.UInt8), ([2.5], pl.Float32)],
)
def test_median_of_series_matches_numpy(values, dtype):
    s = pl.Series(values, dtype=dtype)
    kind, got = typed("median s", s=s)
    assert kind == "f64" and got == pytest.approx(float(np.median([v for v in values if v is not None])))


@pytest.mark.parametrize("s", [pl.Series([], dtype=pl.Int64), pl.Series([None], dtype=pl.Float64),
                               pl.Series(["a", "b"])], ids=["empty", "nulls", "text"])
def test_median_without_a_value_is_nan(s):
    kind, got = typed("median s", s=s)
    assert kind == "f64" and math.isnan(got)


@pytest.mark.parametrize(
    "s",
    [pl.Series([1, 2, 3, 4]), pl.Series([2, None, 5], dtype=pl.Int32), pl.Series([1.5, -2.0]),
     pl.Series([3, 4], dtype=pl.UInt8), pl.Series([], dtype=pl.Int64), pl.Series([1.5, 2.0], dtype=pl.Float32)],
    ids=str,
)
def test_prod_of_series_matches_polars(s):
    got = ev("prod s", s=s)
    assert got == pytest.approx(s.product())
    assert isinstance(got, type(s.product()))


@pytest.mark.parametrize(
    "source, message",
    [
        ("median (1;`a)", "Unsupported unary op 'median' for 'list'"),
        ("median 2 2#1 2 3 4f", "Unsupported unary op 'median' for 'matrix'"),
        ("median `a`b!1 2", "Unsupported unary op 'median' for 'dict'"),
        ("prod `a", "Unsupported unary op 'prod' for 'sym'"),
        ('prod "a"', "Unsupported unary op 'prod' for 'str'"),
        ("prod (1;`a)", "Unsupported unary op 'prod' for 'list'"),
        ("prod b", "Unsupported unary op 'prod' for 'bools'"),
        ("prod s", "Unsupported unary op 'prod' for 'strs'"),
        ("kurtosis 5", "Unsupported unary op 'kurtosis' for 'i64'"),
        ("kurtosis 0n", "Unsupported unary op 'kurtosis' for 'null'"),
        ("kurtosis d", "Unsupported unary op 'kurtosis' for 'dates'"),
        ("kurtosis (1;2.5)", "Unsupported unary op 'kurtosis' for 'list'"),
    ],
)
def test_refusals(source, message):
    variables = dict(b=pl.Series([True]), s=pl.Series(["a"]), d=pl.Series([1]).cast(pl.Date))
    assert error(source, **variables)[1] == message


@pytest.mark.parametrize(
    "values",
    [[1.0, 2.0, 3.0, 10.0], [5, 1, 4, 4, 9, None], [2.0, 2.0]],
)
def test_kurtosis_is_the_biased_excess_kurtosis_of_polars(values):
    s = pl.Series(values)
    got = ev("kurtosis s", s=s)
    expected = s.kurtosis(fisher=True, bias=True)
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-12)


def test_kurtosis_of_an_empty_series_is_null():
    assert typed("kurtosis s", s=pl.Series([], dtype=pl.Float64)) == ("null", None)


def test_reductions_are_aggregations_in_queries():
    t = pl.DataFrame({"a": [1, 2, 3, 4, 6], "f": [1.0, 2.0, 3.0, 10.0, -4.0], "g": ["x", "y", "x", "y", "x"]})
    got = ev("select m: median a, p: prod a, k: kurtosis f from t", t=t)
    expected = t.select(pl.col("a").median().alias("m"), pl.col("a").product().alias("p"),
                        pl.col("f").kurtosis().alias("k"))
    assert_frame_equal(got, expected)
    got = ev("select m: median a, p: prod a, k: kurtosis f by g from t", t=t)
    expected = t.group_by("g", maintain_order=True).agg(
        pl.col("a").median().alias("m"), pl.col("a").product().alias("p"), pl.col("f").kurtosis().alias("k"))
    assert_frame_equal(got, expected)
    for name in ("median", "prod", "kurtosis"):
        assert tk.call_builtin(name, [("col", "a")])[0] == "expr"
