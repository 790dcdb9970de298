"""next, prev, diff and pc over series, mixed lists and column expressions,
against polars' shift, diff and pct_change."""
import math

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from ops_support import F, I, call, err, series_of


def unsupported(name, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{name}' for '{type_name}'")


SERIES_CLASS = lambda t: err("Err", f"Expect data type 'series' for '1' argument , got '{t}'.")  # noqa: E731


@pytest.mark.parametrize(
    "s",
    [
        pl.Series("a", [1, 2, 3]),
        pl.Series("a", [1.5, None, 3.5, 4.0]),
        pl.Series("a", ["x", "y", None]),
        pl.Series("a", ["x", "y"], dtype=pl.Categorical),
        pl.Series("a", [[1], [2, 3]]),
        pl.Series("a", [7]),
        pl.Series("a", [], dtype=pl.Int64),
    ],
)
def test_next_and_prev_match_polars_shift(s):
    for name, n in [("next", -1), ("prev", 1)]:
        got, want = series_of(name, s), s.shift(n)
        assert (got.name, got.dtype, got.to_list()) == (want.name, want.dtype, want.to_list())


def test_next_and_prev_reference_values():
    s = pl.Series("a", [1, 2, 3])
    assert series_of("next", s).to_list() == [2, 3, None]
    assert series_of("prev", s).to_list() == [None, 1, 2]


def test_next_and_prev_of_mixed_lists():
    items = [1, b"s", 2.5]
    assert call("next", items) == ("list", [("str", b"s"), F(2.5), ("null", None)])
    assert call("prev", items) == ("list", [("null", None), I(1), ("str", b"s")])
    assert call("prev", []) == ("list", [])
    assert call("next", [[1, 2]]) == ("list", [("null", None)])


@pytest.mark.parametrize("name", ["next", "prev"])
@pytest.mark.parametrize("arg, type_name", [(3, "i64"), (None, "null"), ({"a": 1}, "dict"), (("matrix", [[1.0]]), "matrix")])
def test_next_and_prev_refuse_other_kinds(name, arg, type_name):
    assert call(name, arg) == unsupported(name, type_name)


@pytest.mark.parametrize(
    "values, dtype",
    [
        ([1, 3, None, 10], pl.Int64),
        ([5, 3, 250, 0], pl.UInt8),
        ([5, 3, 60000], pl.UInt16),
        ([5, 3], pl.UInt32),
        ([5, 3, 2**63], pl.UInt64),
        ([1.5, 0.5, float("inf")], pl.Float32),
        ([-128, 127], pl.Int8),
        ([], pl.Int32),
    ],
)
def test_diff_matches_polars(values, dtype):
    s = pl.Series("a", values, dtype=dtype)
    got, want = series_of("diff", s), s.diff(1, null_behavior="ignore")
    assert (got.name, got.dtype) == (want.name, want.dtype)
    assert str(got.to_list()) == str(want.to_list())


def test_diff_of_temporal_series_gives_durations_like_polars():
    for s in [pl.Series("d", [19000, 19003, None, 19001], dtype=pl.Int32).cast(pl.Date),
              pl.Series("t", [10, 5, 70], dtype=pl.Int64).cast(pl.Datetime("ns")),
              pl.Series("t", [10, 5, 70], dtype=pl.Int64).cast(pl.Duration("ms"))]:
        got, want = series_of("diff", s), s.diff()
        assert_series_equal(got, want)


def test_diff_reference_and_errors():
    assert series_of("diff", pl.Series("a", [1, 3, None, 10])).to_list() == [None, 2, None, None]
    assert series_of("diff", pl.Series("a", [1, 2], dtype=pl.UInt8)).dtype == pl.Int16
    assert call("diff", pl.Series("a", [True, False])) == unsupported("diff", "bools")
    assert call("diff", pl.Series("a", ["x", "y"])) == unsupported("diff", "strs")
    assert call("diff", [1, 2]) == SERIES_CLASS("list")
    assert call("diff", 3) == SERIES_CLASS("i64")


@pytest.mark.parametrize(
    "values, dtype",
    [
        ([100, 110, None, 121], pl.Int64),
        ([None, 2.0, 3.0, None, 6.0], pl.Float64),
        ([1.0, 2.0, 3.0], pl.Float32),
        ([0, 5, 0, 0], pl.Int32),
        ([5, 3], pl.UInt8),
    ],
)
def test_pc_matches_polars_pct_change(values, dtype):
    s = pl.Series("a", values, dtype=dtype)
    filled = (s if s.dtype.is_float() else s.cast(pl.Float64)).forward_fill()
    got, want = series_of("pc", s), filled.pct_change(1)
    assert got.name == want.name and got.dtype == want.dtype
    assert_series_equal(got, want, check_exact=False)


def test_pc_reference_and_errors():
    got = series_of("pc", pl.Series("a", [100, 110, None, 121])).to_list()
    assert got[0] is None and got[1:] == pytest.approx([0.1, 0.0, 0.1])
    out = series_of("pc", pl.Series("a", [0, 5])).to_list()
    assert out[0] is None and math.isinf(out[1]) and out[1] > 0
    assert call("pc", pl.Series("a", [True])) == unsupported("pc", "bools")
    assert call("pc", pl.Series("a", [19000], dtype=pl.Int32).cast(pl.Date)) == unsupported("pc", "dates")
    assert call("pc", 1.5) == SERIES_CLASS("f64")


def test_expressions_inside_queries():
    t = pl.DataFrame({"g": ["x", "y", "x", "y", "x"], "a": [1, 4, 3, None, 10]})
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", t)
    out = e.eval("select n: next a, p: prev a, d: diff a, c: pc a from t", "")
    want = t.select(pl.col("a").shift(-1).alias("n"), pl.col("a").shift(1).alias("p"), pl.col("a").diff().alias("d"),
                    pl.col("a").cast(pl.Float64).forward_fill().pct_change().alias("c"))
    assert_frame_equal(out, want)
    out = e.eval("update d: diff a, p: prev a by g from t", "")
    assert_frame_equal(out, t.with_columns(pl.col("a").diff().over("g").alias("d"), pl.col("a").shift(1).over("g").alias("p")))
    assert call("next", ("col", "a")) == ("expr", 'shift(col("a"), lit(-1))')
    assert call("prev", ("col", "a")) == ("expr", 'shift(col("a"), lit(1))')
