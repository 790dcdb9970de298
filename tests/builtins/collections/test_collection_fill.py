"""fill, bfill and interp over series and column expressions, against
polars' forward fill, backward fill and linear interpolation."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from ops_support import call, err, series_of


def unsupported(name, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{name}' for '{type_name}'")


SERIES_CLASS = lambda t: err("Err", f"Expect data type 'series' for '1' argument , got '{t}'.")  # noqa: E731


@pytest.mark.parametrize(
    "s",
    [
        pl.Series("a", [None, 1, None, None, 4, None]),
        pl.Series("a", [1.5, None, float("nan"), None]),
        pl.Series("a", [None, True, None, False]),
        pl.Series("a", ["x", None, None, "y", None]),
        pl.Series("a", ["x", None, "y", None], dtype=pl.Categorical),
        pl.Series("a", [19000, None, 19005], dtype=pl.Int32).cast(pl.Date),
        pl.Series("a", [None, None], dtype=pl.UInt16),
        pl.Series("a", [[1], None, [2, 3], None]),
        pl.Series("a", [1, 2, 3]),
        pl.Series("a", [], dtype=pl.Int64),
    ],
)
def test_fill_and_bfill_match_polars(s):
    for name, strategy in [("fill", "forward"), ("bfill", "backward")]:
        got, want = series_of(name, s), s.fill_null(strategy=strategy)
        assert (got.name, got.dtype) == (want.name, want.dtype)
        assert str(got.to_list()) == str(want.to_list())  # NaN compares by its text


def test_fill_reference_values():
    s = pl.Series("a", [None, 1, None, None, 4, None])
    assert series_of("fill", s).to_list() == [None, 1, 1, 1, 4, 4]
    assert series_of("bfill", s).to_list() == [1, 1, 4, 4, 4, None]


def test_fill_values_carry_across_chunks():
    s = pl.concat([pl.Series("a", [1, None]), pl.Series("a", [None, None, 5, None])], rechunk=False)
    assert s.n_chunks() == 2
    assert series_of("fill", s).to_list() == [1, 1, 1, 1, 5, 5]
    assert series_of("bfill", s).to_list() == [1, 5, 5, 5, 5, None]


@pytest.mark.parametrize("name", ["fill", "bfill"])
@pytest.mark.parametrize("arg, type_name", [(3, "i64"), (None, "null"), ([1, None], "list"), ({"a": 1}, "dict")])
def test_fill_refuses_non_series_through_the_class_check(name, arg, type_name):
    assert call(name, arg) == SERIES_CLASS(type_name)


@pytest.mark.parametrize(
    "values, dtype",
    [
        ([1.0, None, None, 4.0], pl.Float64),
        ([None, 2, None], pl.Int64),
        ([None, 1, None, None, 10, None, 4, None], pl.Int32),
        ([1.0, None, 2.0], pl.Float32),
        ([200, None, 100], pl.UInt8),
        ([], pl.Float64),
    ],
)
def test_interp_matches_polars_linear_interpolation(values, dtype):
    s = pl.Series("a", values, dtype=dtype)
    assert_series_equal(series_of("interp", s), s.interpolate(method="linear"))


def test_interp_reference_values():
    assert series_of("interp", pl.Series("a", [1.0, None, None, 4.0])).to_list() == [1, 2, 3, 4]
    assert series_of("interp", pl.Series("a", [None, 2.0, None])).to_list() == [None, 2, None]


@pytest.mark.parametrize(
    "arg, type_name",
    [(3, "i64"), (None, "null"), (pl.Series("a", [True, None]), "bools"),
     (pl.Series("a", [19000], dtype=pl.Int32).cast(pl.Date), "dates"), (pl.Series("a", ["x"]), "strs"),
     ([1, None], "list")],
)
def test_interp_refuses_non_numeric(arg, type_name):
    assert call("interp", arg) == unsupported("interp", type_name)


def test_expressions_inside_queries():
    t = pl.DataFrame({"g": ["x", "y", "x", "y", "x", "x"], "a": [None, 1.0, 2.0, None, None, 8.0]})
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", t)
    out = e.eval("select f: fill a, b: bfill a, i: interp a from t", "")
    want = t.select(pl.col("a").forward_fill().alias("f"), pl.col("a").backward_fill().alias("b"),
                    pl.col("a").interpolate().alias("i"))
    assert_frame_equal(out, want)
    out = e.eval("update a: fill a by g from t", "")
    assert_frame_equal(out, t.with_columns(pl.col("a").forward_fill().over("g")))
    assert call("fill", ("col", "a")) == ("expr", 'forward_fill(col("a"))')
    assert call("bfill", ("col", "a")) == ("expr", 'backward_fill(col("a"))')
