"""Weighted sums and means (wsum, wmean) and sorted search (ss, ssr)."""
import datetime as dt
import math

import numpy as np
import polars as pl
import pytest

import corehost_testkit as tk
from ops_support import F, I, call, err, series_of


def class_err(*parts):
    return err("Err", " ".join(f"Expect data type '{c}' for '{i}' argument , got '{t}'." for c, i, t in parts))


NUMS = "bool(s) | int(s) | float(s)"


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("wsum", [3, 4], I(12)),
        ("wsum", [3, 0.5], F(1.5)),
        ("wsum", [("u8", 3), ("i16", 4)], I(12)),
        ("wsum", [2**62, 4], I(0)),
        ("wsum", [pl.Series("w", [1, 2, 3]), pl.Series("v", [4, 5, 6])], I(32)),
        ("wsum", [pl.Series("w", [1, 2], dtype=pl.Int32), pl.Series("v", [0.5, 0.25])], F(1.0)),
        ("wsum", [pl.Series("w", [1, None, 3]), pl.Series("v", [4, 5, 6])], I(22)),
        ("wsum", [pl.Series("w", [1, 2, 3]), pl.Series("v", [1, 2, 3, 4])], err("MismatchedLengthErr", "Length error '3' vs '4'")),
        ("wsum", [2, pl.Series("v", [5])], I(10)),
        ("wsum", [2, pl.Series("v", [1, 2, 3])], err("MismatchedLengthErr", "Length error '1' vs '3'")),
        ("wsum", [True, 2], class_err((NUMS, 1, "bool"))),
        ("wsum", [pl.Series("b", [True]), 2], class_err((NUMS, 1, "bools"))),
        ("wsum", [pl.Series("u", [1], dtype=pl.UInt8), 2], class_err((NUMS, 1, "u8s"))),
        ("wsum", [("col", "w"), ("col", "v")], ("expr", '[(col("w")) * (col("v"))].sum()')),
        ("wmean", [("col", "w"), 2], ("expr", '[([(col("w")) * (lit(2))].sum()) / (col("w").sum())]')),
        ("wsum", [("col", "w"), [1]], err("UnsupportedQueryValueTypeErr", "Unsupported value type 'list' as query expression")),
        ("wmean", [0, 5], F(5.0)),
        ("wmean", [3, ("f32", 1.5)], F(1.5)),
        ("wmean", [pl.Series("w", [1, 1, 2]), pl.Series("v", [1, 2, 3])], F(2.25)),
        ("wmean", [pl.Series("w", [0, 0]), pl.Series("v", [1, 2])], F(math.nan)),
        ("wmean", [pl.Series("w", [1]), pl.Series("v", [1, 2])], err("MismatchedLengthErr", "Length error '1' vs '2'")),
        ("wmean", [None, 2], class_err((NUMS, 1, "null"))),
    ],
)
def test_weighted(name, args, expected):
    got = call(name, *args)
    if expected[0] == "f64" and math.isnan(expected[1]):
        assert got[0] == "f64" and math.isnan(got[1])
    else:
        assert got == expected


def test_weighted_matches_numpy():
    rng = np.random.default_rng(3)
    w = rng.uniform(0, 2, 100)
    v = rng.uniform(-5, 5, 100)
    got = call("wsum", pl.Series("w", w), pl.Series("v", v))
    assert got[1] == pytest.approx(float(np.dot(w, v)), rel=1e-12)
    got = call("wmean", pl.Series("w", w), pl.Series("v", v))
    assert got[1] == pytest.approx(float(np.average(v, weights=w)), rel=1e-12)


SORTED = pl.Series("s", [1, 2, 2, 3])


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("ss", [SORTED, 2], I(1)),
        ("ssr", [SORTED, 2], I(3)),
        ("ss", [SORTED, 0], I(0)),
        ("ss", [SORTED, 9], I(4)),
        ("ss", [SORTED, 2.5], I(3)),
        ("ssr", [pl.Series("f", [0.5, 1.5, 1.5]), 1.5], I(3)),
        ("ss", [pl.Series("d", [0, 10, 20], dtype=pl.Int32).cast(pl.Date), ("date", 10)], I(1)),
        ("ss", [5, 2], class_err(("ints | floats | temporals", 1, "i64"))),
        ("ss", [pl.Series("t", ["a"]), 2], class_err(("ints | floats | temporals", 1, "strs"))),
        ("ss", [SORTED, b"x"], class_err(("bool(s) | int(s) | float(s) | temporal(s)", 2, "str"))),
        ("ss", [("col", "s"), 2], ("expr", 'search_sorted(col("s"), lit(2), side="left", descending=false)')),
        ("ssr", [SORTED, ("col", "v")], ("expr", 'search_sorted(Series["s"; 4], col("v"), side="right", descending=false)')),
    ],
)
def test_sorted_search(name, args, expected):
    assert call(name, *args) == expected


@pytest.mark.parametrize("side", ["left", "right"])
def test_sorted_search_of_series_matches_polars(side):
    rng = np.random.default_rng(1)
    sorted_ = pl.Series("s", np.sort(rng.integers(0, 20, 50)))
    values = pl.Series("v", rng.integers(-2, 23, 30))
    got = series_of("ss" if side == "left" else "ssr", sorted_, values)
    assert got.dtype == pl.Int64
    assert got.to_list() == sorted_.search_sorted(values, side=side).cast(pl.Int64).to_list()
    # One position per value, even for a single value in a series.
    assert series_of("ss", sorted_, pl.Series("v", [3])).len() == 1


def test_sorted_search_of_null_value():
    assert series_of("ss", SORTED, pl.Series("v", [None, 2])).to_list() == [None, 1]


def test_expressions_collect():
    frame = pl.DataFrame({"w": [1, 1, 2], "v": [1.0, 2.0, 3.0]})
    e_sum = ("agg", "sum", ("binary", "*", ("col", "w"), ("col", "v")), [])
    out = tk.lazy_collect(("select", ("scan", frame.to_arrow()), [
        ("alias", e_sum, "s"),
        ("alias", ("binary", "/", e_sum, ("agg", "sum", ("col", "w"), [])), "m"),
    ]))
    assert not isinstance(out, tuple), out
    assert out.to_dict(as_series=False) == {"s": [9.0], "m": [2.25]}
    out = tk.lazy_collect(("select", ("scan", frame.to_arrow()), [
        ("fn", "search_sorted", [("col", "v"), ("f64", 2.0)], [("side", "right")])]))
    assert not isinstance(out, tuple), out
    assert out["v"].to_list() == [2]


def test_sorted_search_past_the_columns_own_range():
    # 300 does not fit a u8 column, yet it still belongs after every value.
    assert call("ss", pl.Series("u", [1, 2, 3], dtype=pl.UInt8), 300) == I(3)
    assert call("ss", pl.Series("u", [1, 2, 3], dtype=pl.Int8), -300) == I(0)
