"""max, min, sum and mean over atoms, series, matrices, lists, dictionaries
and column expressions inside queries, against polars."""
import math
from decimal import Decimal

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from ops_support import F, I, call, err


def unsupported(name, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{name}' for '{type_name}'")


pytestmark = pytest.mark.tarvik


def fails(engine, source):
    with pytest.raises(corehost.BrumoError) as info:
        engine.eval(source, "")
    return str(info.value)


@pytest.mark.parametrize("name", ["max", "min", "mean"])
@pytest.mark.parametrize(
    "atom, echoed",
    [
        (True, ("bool", True)),
        (7, I(7)),
        (2.5, F(2.5)),
        (("u8", 3), ("u8", 3)),
        (("i16", -2), ("i16", -2)),
        (("date", 19000), ("date", 19000)),
        (("timestamp", 5), ("timestamp", 5)),
        (("duration", 9), ("duration", 9)),
        (b"text", ("str", b"text")),
        ("sym", ("sym", "sym")),
        (None, ("null", None)),
    ],
)
def test_max_min_mean_return_atoms_unchanged(name, atom, echoed):
    assert call(name, atom) == echoed


@pytest.mark.parametrize("name", ["max", "min", "mean"])
def test_max_min_mean_return_functions_unchanged(name):
    assert call(name, ("fn", "max"))[0] == "fn"


@pytest.mark.parametrize(
    "arg, expected",
    [
        (7, I(7)),
        (2.5, F(2.5)),
        (None, ("null", None)),
        (b"text", unsupported("sum", "str")),
        ("sym", unsupported("sum", "sym")),
        (("fn", "max"), unsupported("sum", "fn")),
        ([1, 2], unsupported("sum", "list")),
    ],
)
def test_sum_of_atoms_and_refused_kinds(arg, expected):
    assert call("sum", arg) == expected


@pytest.mark.parametrize("name", ["max", "min", "sum", "mean"])
def test_mixed_lists_and_frames_are_refused(name):
    assert call(name, [1, 2]) == unsupported(name, "list")
    assert call(name, pl.DataFrame({"a": [1]})) == unsupported(name, "df")


@pytest.mark.parametrize(
    "values, dtype, want_max, want_min",
    [
        ([3, None, 9, -1], pl.Int64, I(9), I(-1)),
        ([3, 9], pl.Int32, ("i32", 9), ("i32", 3)),
        ([3, -9], pl.Int16, ("i16", 3), ("i16", -9)),
        ([3, 200], pl.UInt8, ("u8", 200), ("u8", 3)),
        ([3, 60000], pl.UInt16, I(60000), I(3)),
        ([3, 4000000000], pl.UInt32, I(4000000000), I(3)),
        ([-3, 100], pl.Int8, I(100), I(-3)),
        ([1.5, None, float("nan"), -2.0], pl.Float64, F(1.5), F(-2.0)),
        ([1.5, -2.0], pl.Float32, ("f32", 1.5), ("f32", -2.0)),
        ([True, False], pl.Boolean, ("bool", True), ("bool", False)),
        ([False, False], pl.Boolean, ("bool", False), ("bool", False)),
        ([None, None], pl.Int64, ("null", None), ("null", None)),
        ([], pl.Int64, ("null", None), ("null", None)),
        ([None], pl.Null, ("null", None), ("null", None)),
    ],
)
def test_max_min_of_series_by_element_type(values, dtype, want_max, want_min):
    s = pl.Series("a", values, dtype=dtype)
    assert call("max", s) == want_max
    assert call("min", s) == want_min


def test_extremes_of_empty_and_all_nan_float_series_are_nan():
    for s in [pl.Series("a", [], dtype=pl.Float64), pl.Series("a", [None, float("nan")], dtype=pl.Float64)]:
        assert math.isnan(call("max", s)[1]) and call("max", s)[0] == "f64"
    out = call("min", pl.Series("a", [], dtype=pl.Float32))
    assert out[0] == "f32" and math.isnan(out[1])


def test_extremes_of_temporal_series_keep_their_kind():
    dates = pl.Series("d", [19000, 19005, None], dtype=pl.Int32).cast(pl.Date)
    assert call("max", dates) == ("date", 19005)
    ns = pl.Series("t", [5, 1], dtype=pl.Int64).cast(pl.Datetime("ns"))
    assert call("min", ns) == ("timestamp", 1)
    ms = pl.Series("t", [5, 1], dtype=pl.Int64).cast(pl.Datetime("ms"))
    assert call("max", ms) == ("datetime", 5)
    dur = pl.Series("t", [5, 1], dtype=pl.Int64).cast(pl.Duration("ns"))
    assert call("max", dur) == ("duration", 5)
    assert call("max", pl.Series("t", [5], dtype=pl.Int64).cast(pl.Datetime("us"))) == unsupported(
        "max", "datetimes(microseconds)")
    assert call("min", pl.Series("t", [5], dtype=pl.Int64).cast(pl.Duration("ms")))[0] == "error"


@pytest.mark.parametrize(
    "s, type_name",
    [
        (pl.Series("a", [1], dtype=pl.UInt64), "u64s"),
        (pl.Series("a", ["x"]), "strs"),
        (pl.Series("a", ["x"], dtype=pl.Categorical), "syms"),
        (pl.Series("a", [[1]]), "lists"),
    ],
)
def test_max_of_unsupported_element_types(s, type_name):
    assert call("max", s) == unsupported("max", type_name)
    assert call("min", s) == unsupported("min", type_name)


def test_matrix_extremes_use_the_total_order():
    m = ("matrix", [[1.0, float("nan")], [-2.0, 3.0]])
    assert math.isnan(call("max", m)[1])
    assert call("min", m) == F(-2.0)
    neg_nan = -np.float64("nan") if not math.copysign(1, -np.float64("nan")) > 0 else float("nan")
    assert math.copysign(1.0, neg_nan) < 0
    assert math.isnan(call("min", ("matrix", [[1.0, neg_nan]]))[1])
    assert call("max", ("matrix", [[1.0, neg_nan]])) == F(1.0)
    assert math.isnan(call("max", ("matrix", []))[1])


@pytest.mark.parametrize(
    "s, expected",
    [
        (pl.Series("a", [True, None, True]), I(2)),
        (pl.Series("a", [1, 2, None], dtype=pl.UInt8), I(3)),
        (pl.Series("a", [2**63 - 1, 1], dtype=pl.Int64), I(-(2**63))),  # wraps, never undefined
        (pl.Series("a", [2**64 - 1, 1], dtype=pl.UInt64), I(0)),
        (pl.Series("a", [], dtype=pl.Int64), I(0)),
        (pl.Series("a", [None], dtype=pl.Int32), I(0)),
        (pl.Series("a", [1.5, None, 2.0]), F(3.5)),
        (pl.Series("a", [], dtype=pl.Float32), F(0.0)),
        (pl.Series("a", [5, 7], dtype=pl.Int64).cast(pl.Duration("ns")), ("duration", 12)),
        (pl.Series("a", [5], dtype=pl.Int64).cast(pl.Duration("ms")), unsupported("sum", "durations")),
        (pl.Series("a", [19000], dtype=pl.Int32).cast(pl.Date), unsupported("sum", "dates")),
        (pl.Series("a", ["x"]), unsupported("sum", "strs")),
        (pl.Series("a", [["x"]]), unsupported("sum", "lists")),
    ],
)
def test_sum_of_series(s, expected):
    out = call("sum", s)
    if expected[0] == "error" and expected[2].endswith("'durations'") and out[0] == "error":
        assert out[1] == "UnsupportedUnaryOpErr"
        return
    assert out == expected


@pytest.mark.parametrize(
    "rows, dtype",
    [
        ([[1, 2], None, [], [None, 4]], pl.List(pl.Int64)),
        ([[1, 2], None, []], pl.List(pl.Int32)),
        ([[1, 2], [200, 100]], pl.List(pl.UInt8)),
        ([[True, False, True], []], pl.List(pl.Boolean)),
        ([[1.5, 2.5], None], pl.List(pl.Float64)),
    ],
)
def test_sum_of_list_series_gives_row_sums_like_polars(rows, dtype):
    s = pl.Series("a", rows, dtype=dtype)
    out = call("sum", s)
    want = s.list.sum()
    assert out[2] == want.to_list()


def test_sum_and_mean_of_matrices():
    m = ("matrix", [[1.0, 2.0], [3.0, 4.5]])
    assert call("sum", m) == F(10.5)
    assert call("mean", m) == F(10.5 / 4)
    assert call("sum", ("matrix", [])) == F(0.0)
    assert math.isnan(call("mean", ("matrix", []))[1])


def test_sum_of_a_dictionary_adds_its_values(engine):
    assert engine.eval("sum `a`b`c!1 2 3", "") == 6
    assert engine.eval("sum `a`b!(1 2;10 20)", "").to_list() == [11, 22]
    assert call("sum", {}) == I(0)


@pytest.mark.parametrize(
    "values, dtype",
    [([1, 2, None, 4], pl.Int64), ([1.5, 2.5], pl.Float32), ([True, False, False, True], pl.Boolean), ([], pl.Int64),
     ([None], pl.Float64)],
)
def test_mean_of_series_matches_polars(values, dtype):
    s = pl.Series("a", values, dtype=dtype)
    want = s.mean()
    out = call("mean", s)
    assert out[0] == "f64"
    if want is None:
        assert math.isnan(out[1])
    else:
        assert out[1] == pytest.approx(want)


def test_decimals_reduce_as_floats():
    d = pl.Series("a", [Decimal("1.5"), Decimal("2.25"), None])
    assert (call("max", d), call("min", d)) == (F(2.25), F(1.5))
    assert call("mean", d) == F(1.875)
    assert call("sum", d) == unsupported("sum", "decimals")


def test_mean_of_strings_is_nan():
    assert math.isnan(call("mean", pl.Series("a", ["x", "y"]))[1])


@pytest.mark.parametrize(
    "name, text",
    [
        ("max", 'col("a").max(propagate_nans=false)'),
        ("min", 'col("a").min(propagate_nans=false)'),
        ("sum", 'col("a").sum()'),
        ("mean", 'col("a").mean()'),
    ],
)
def test_expressions_give_aggregations(name, text):
    assert call(name, ("col", "a")) == ("expr", text)


T = pl.DataFrame({"g": ["x", "y", "x", "y", "x"], "a": [1, 2, 3, 4, None], "f": [1.5, float("nan"), 2.5, 4.0, 0.5]})


@pytest.mark.parametrize(
    "source, polars_aggs",
    [
        ("select mx: max a, mn: min a, s: sum a, m: mean a by g from t",
         [pl.col("a").max().alias("mx"), pl.col("a").min().alias("mn"), pl.col("a").sum().alias("s"),
          pl.col("a").mean().alias("m")]),
        ("select mx: max f, mn: min f by g from t",
         [pl.col("f").fill_nan(None).max().alias("mx"), pl.col("f").fill_nan(None).min().alias("mn")]),
    ],
)
def test_reductions_inside_grouped_queries(engine, source, polars_aggs):
    engine.set_var("t", T)
    out = engine.eval(source, "")
    want = T.group_by("g", maintain_order=True).agg(polars_aggs)
    assert_frame_equal(out, want, check_dtypes=False)


def test_reductions_over_a_whole_table(engine):
    engine.set_var("t", T)
    out = engine.eval("select s: sum a, m: mean a from t", "")
    assert out.to_dicts() == [{"s": 10, "m": 2.5}]
    assert fails(engine, "max (1;`a)").endswith("Unsupported unary op 'max' for 'list'")
