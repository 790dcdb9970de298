"""abs, neg, all, any and null over every kind of value."""
import math

import polars as pl
import pytest
from polars.testing import assert_series_equal

import corehost_testkit as tk
from ops_support import B, F, I, call, err, series_of


def unsupported(op, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{op}' for '{type_name}'")


NULL = ("null", None)


@pytest.mark.parametrize(
    "name, arg, expected",
    [
        ("abs", -5, I(5)),
        ("abs", ("i16", -32768), ("i16", -32768)),
        ("abs", ("i32", -7), ("i32", 7)),
        ("abs", -(2**63), I(-(2**63))),
        ("abs", ("u8", 200), ("u8", 200)),
        ("abs", ("date", -3), ("date", -3)),
        ("abs", ("duration", -5), ("duration", 5)),
        ("abs", True, B(True)),
        ("abs", -2.5, F(2.5)),
        ("abs", ("f32", -2.5), ("f32", 2.5)),
        ("abs", None, NULL),
        ("abs", [-1, [-2.0]], ("list", [I(1), ("list", [F(2.0)])])),
        ("abs", {"b": -1, "a": 2}, ("dict", [("b", I(1)), ("a", I(2))])),
        # Inside a list the nested value's own type is named.
        ("abs", [-1, b"s"], unsupported("abs", "str")),
        ("abs", ("matrix", [[-1.0, 2.0]]), ("matrix", [[1.0, 2.0]])),
        ("abs", ("col", "a"), ("expr", 'abs(col("a"))')),
        ("neg", True, I(-1)),
        ("neg", False, I(0)),
        ("neg", ("u8", 5), I(-5)),
        ("neg", ("u8", 200), I(-200)),
        ("neg", ("i16", -32768), ("i16", -32768)),
        ("neg", -(2**63), I(-(2**63))),
        ("neg", ("time", 1_000_000_000), ("duration", -1_000_000_000)),
        ("neg", ("duration", 5), ("duration", -5)),
        ("neg", 2.5, F(-2.5)),
        ("neg", None, NULL),
        ("neg", ("date", 1), unsupported("neg", "date")),
        ("neg", ("timestamp", 1), unsupported("neg", "timestamp")),
        ("neg", ("matrix", [[1.0]]), unsupported("neg", "matrix")),
        ("neg", b"s", unsupported("neg", "str")),
        ("neg", [1, [2]], ("list", [I(-1), ("list", [I(-2)])])),
        ("neg", ("col", "a"), ("expr", 'neg(col("a"))')),
    ],
)
def test_abs_and_neg(name, arg, expected):
    assert call(name, arg) == expected


def test_sign_bit_of_floats():
    assert math.copysign(1, call("abs", -0.0)[1]) == 1
    assert math.copysign(1, call("neg", 0.0)[1]) == -1
    assert math.isnan(call("abs", math.nan)[1])


@pytest.mark.parametrize(
    "name, series",
    [
        ("abs", pl.Series("x", [-1, None, 3, -(2**63)])),
        ("abs", pl.Series("x", [-1.5, None, 0.0], dtype=pl.Float32)),
        ("abs", pl.Series("x", [1, 200], dtype=pl.UInt8)),
        ("abs", pl.Series("x", [-5, 5], dtype=pl.Int16)),
        ("neg", pl.Series("x", [-1, None, 3, -(2**63)])),
        ("neg", pl.Series("x", [-1.5, None, 0.0])),
        ("neg", pl.Series("x", [-5, 5], dtype=pl.Int8)),
    ],
)
def test_series_match_polars(name, series):
    want = series.abs() if name == "abs" else -series
    if series.dtype.is_signed_integer():
        # The minimum maps to itself rather than overflowing.
        want = pl.Series("x", [None if v is None else (v if v == -(2**63) else w)
                               for v, w in zip(series.to_list(), want.to_list())], dtype=series.dtype)
    assert_series_equal(series_of(name, series), want)


@pytest.mark.parametrize("name", ["abs", "neg"])
def test_duration_series(name):
    s = pl.Series("d", [-5, None, 7]).cast(pl.Duration("ns"))
    want = s.abs() if name == "abs" else -s
    assert_series_equal(series_of(name, s), want)


@pytest.mark.parametrize(
    "name, series, expected",
    [
        ("abs", pl.Series("b", [True]), unsupported("abs", "bools")),
        ("abs", pl.Series("s", ["a"]), unsupported("abs", "strs")),
        ("neg", pl.Series("u", [1], dtype=pl.UInt8),
         err("EvalErr", "Failed to eval: `neg` operation not supported for dtype `u8`")),
        ("neg", pl.Series("b", [True]),
         err("EvalErr", "Failed to eval: `neg` operation not supported for dtype `bool`")),
    ],
)
def test_series_refused(name, series, expected):
    assert call(name, series) == expected


@pytest.mark.parametrize(
    "name, arg, expected",
    [
        ("all", 0.0, B(False)),
        ("all", -0.0, B(False)),
        ("any", math.nan, B(True)),
        ("all", 5, B(True)),
        ("any", ("date", 0), B(False)),
        ("all", None, NULL),
        ("all", [], B(True)),
        ("any", [], B(False)),
        ("all", {}, B(True)),
        ("any", {}, B(False)),
        ("all", ("matrix", []), B(True)),
        ("any", ("matrix", []), B(False)),
        ("all", ("matrix", [[1.0, math.nan]]), B(True)),
        ("all", ("matrix", [[1.0, 0.0]]), B(False)),
        ("any", ("matrix", [[0.0, -0.0]]), B(False)),
        ("all", [True, [1, 0]], B(False)),
        ("all", [False, None], B(False)),
        ("all", [True, None], err("MismatchedTypeErr", "Failed to refer bool from null")),
        ("any", [True, None], B(True)),
        ("any", [False, ("col", "a")], err("MismatchedTypeErr", "Failed to refer bool from expr")),
        # Every item is evaluated before the scan.
        ("all", [False, b"s"], unsupported("all", "str")),
        ("any", {"a": 0, "b": 2}, B(True)),
        ("all", ("col", "a"), ("expr", 'col("a").all(ignore_nulls=true)')),
        ("any", ("col", "a"), ("expr", 'col("a").any(ignore_nulls=true)')),
        ("all", b"s", unsupported("all", "str")),
        ("any", ("fn", "sin"), unsupported("any", "fn")),
    ],
)
def test_all_and_any(name, arg, expected):
    assert call(name, arg) == expected


@pytest.mark.parametrize(
    "series, all_, any_",
    [
        (pl.Series("x", [1, None, 3]), True, True),
        (pl.Series("x", [1, 0, 3]), False, True),
        (pl.Series("x", [None, None], dtype=pl.Int64), True, False),
        (pl.Series("x", [], dtype=pl.Int64), True, False),
        (pl.Series("x", [0.0, math.nan]), False, True),
        (pl.concat([pl.Series("x", [1, 2]), pl.Series("x", [0])], rechunk=False), False, True),
        (pl.Series("x", [False, False]), False, False),
    ],
)
def test_all_and_any_of_series(series, all_, any_):
    assert call("all", series) == B(all_)
    assert call("any", series) == B(any_)


def test_all_of_series_without_boolean_cast():
    assert call("all", pl.Series("l", [[1]])) == unsupported("all", "lists")


@pytest.mark.parametrize(
    "arg, expected",
    [
        (math.nan, B(True)),
        (0.0, B(False)),
        (("f32", math.nan), B(True)),
        (b"", B(True)),
        (b"a", B(False)),
        ("", B(True)),
        (0, B(False)),
        (("date", 0), B(False)),
        (("fn", "sin"), B(False)),
        (None, B(True)),
        ([1, None, b""], ("list", [B(False), B(True), B(True)])),
        ({"a": None}, ("dict", [("a", B(True))])),
        (("matrix", [[1.0]]), unsupported("null", "matrix")),
    ],
)
def test_null(arg, expected):
    assert call("null", arg) == expected


def test_null_of_series_and_frame():
    s = pl.Series("x", [1.0, None, math.nan])
    assert_series_equal(series_of("null", s), s.is_null())
    df = pl.DataFrame({"a": [1, None], "b": ["x", None]})
    got = call("null", df)
    assert got[0] == "df"
    assert got[1].columns == ["a", "b"]
    assert got[1].to_dict(as_series=False) == {"a": [False, True], "b": [False, True]}
    assert call("null", ("col", "a")) == ("expr", 'is_null(col("a"))')


FRAME = pl.DataFrame({"x": [-1, None, 3], "y": [0.0, None, -2.5]})


@pytest.mark.parametrize(
    "fn_name, column, want",
    [
        ("abs", "x", FRAME["x"].abs()),
        ("abs", "y", FRAME["y"].abs()),
        ("is_null", "y", FRAME["y"].is_null()),
    ],
)
def test_expressions_collect(fn_name, column, want):
    out = tk.lazy_collect(("select", ("scan", FRAME.to_arrow()), [("fn", fn_name, [("col", column)], [])]))
    assert not isinstance(out, tuple), out
    assert_series_equal(out[column], want)
