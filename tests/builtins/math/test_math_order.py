"""top, bottom, corr, cov0, cov1, mode and rank."""
import math

import numpy as np
import polars as pl
import pytest

import corehost_testkit as tk
from ops_support import F, I, call, err, series_of


def class_err(*parts):
    return err("Err", " ".join(f"Expect data type '{c}' for '{i}' argument , got '{t}'." for c, i, t in parts))


S = pl.Series("x", [5, 1, 4, 2])


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("top", [2, S], [5, 4]),
        ("bottom", [2, S], [1, 2]),
        ("top", [0, S], []),
        ("top", [9, S], [5, 4, 2, 1]),
        ("top", [2, pl.Series("x", [1.5, None, 0.5])], [1.5, 0.5]),
        ("top", [3, pl.Series("x", [1.5, None, 0.5])], [1.5, 0.5, None]),
        ("top", [2, pl.Series("x", ["a", "c", "b"])], ["c", "b"]),
        ("bottom", [2, pl.Series("x", ["b", "a", "c"], dtype=pl.Categorical)], ["a", "b"]),
    ],
)
def test_top_and_bottom(name, args, expected):
    out = series_of(name, *args)
    assert out.name == "x" and out.dtype == args[1].dtype
    assert out.to_list() == expected


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("top", [2.0, S], class_err(("bool | int", 1, "f64"))),
        ("top", [2, 5], class_err(("series", 2, "i64"))),
        ("top", [-1, S], err("Err", "top_k expects a non-negative k, got -1")),
        ("top", [2, ("col", "a")], ("expr", 'top_k(col("a"), lit(2), descending=false)')),
        ("bottom", [2, ("col", "a")], ("expr", 'top_k(col("a"), lit(2), descending=true)')),
        ("corr", [5, S], class_err(("series", 1, "i64"))),
        ("corr", [pl.Series([1, 2]), pl.Series([1, 2, 3])], err("MismatchedLengthErr", "Length error '2' vs '3'")),
        ("corr", [pl.Series([1, 2, 3]), pl.Series([1.0, 2.0, 3.0])],
         err("Err", "invalid series dtype: expected `i64`, got `f64`")),
        ("cov0", [pl.Series([1, 2], dtype=pl.UInt64), pl.Series([1.0, 2.0])],
         err("Err", "invalid series dtype: expected `u64`, got `f64`")),
        ("corr", [pl.Series([1, 2], dtype=pl.UInt64), pl.Series([1.0, 3.0])], F(1.0)),
        ("corr", [pl.Series([1, 2, 3], dtype=pl.Int16), pl.Series([1.0, 2.0, 4.0])],
         F(float(np.corrcoef([1, 2, 3], [1, 2, 4])[0, 1]))),
        ("cov1", [pl.Series([1.0, 2.0, 3.0]), pl.Series([1.0, 2.0, 3.0])], F(1.0)),
        ("cov0", [pl.Series([1.0, 2.0, 3.0]), pl.Series([1.0, 2.0, 3.0])], F(2 / 3)),
        ("cov0", [pl.Series([1, 5], dtype=pl.UInt64), pl.Series([2, 4], dtype=pl.UInt64)], F(2.0)),
        ("cov1", [pl.Series([1.0]), pl.Series([1.0])], F(math.nan)),
        ("cov1", [("col", "a"), ("col", "b")], ("expr", 'corr(col("a"), col("b"), method="covariance", ddof=1)')),
        ("corr", [("col", "a"), ("col", "b")], ("expr", 'corr(col("a"), col("b"), method="pearson")')),
        ("corr", [("col", "a"), [1]], err("UnsupportedQueryValueTypeErr", "Unsupported value type 'list' as query expression")),
    ],
)
def test_errors_and_atoms(name, args, expected):
    got = call(name, *args)
    if expected[0] == "f64" and math.isnan(expected[1]):
        assert got[0] == "f64" and math.isnan(got[1])
    elif expected[0] == "f64":
        assert got[0] == "f64" and got[1] == pytest.approx(expected[1], rel=1e-12)
    else:
        assert got == expected


def test_corr_and_cov_match_numpy():
    rng = np.random.default_rng(7)
    x = rng.normal(size=200)
    y = 0.3 * x + rng.normal(size=200)
    sx, sy = pl.Series("x", x), pl.Series("y", y)
    assert call("corr", sx, sy)[1] == pytest.approx(np.corrcoef(x, y)[0, 1], rel=1e-12)
    assert call("cov1", sx, sy)[1] == pytest.approx(np.cov(x, y, ddof=1)[0, 1], rel=1e-12)
    assert call("cov0", sx, sy)[1] == pytest.approx(np.cov(x, y, ddof=0)[0, 1], rel=1e-12)
    ints = pl.Series("i", [1, 2, 3]), pl.Series("j", [2, 4, 6])
    assert call("corr", *ints) == F(1.0)
    got = call("corr", pl.Series([1, 2, 3], dtype=pl.Float32), pl.Series([2, 4, 7], dtype=pl.Float32))
    assert got[0] == "f32"


@pytest.mark.parametrize(
    "arg, expected",
    [
        (pl.Series([3, 1, 1, 3, 2]), I(3)),
        (pl.Series([1, 2, 2]), I(2)),
        (pl.Series([], dtype=pl.Int64), ("null", None)),
        (pl.Series(["b", "a", "a"]), ("str", b"a")),
        (pl.Series(["b", "a", "a"], dtype=pl.Categorical), ("sym", "a")),
        (pl.Series([1.5, None, None]), ("null", None)),
        (7, I(7)),
        ("s", ("sym", "s")),
        (None, ("null", None)),
        ({}, err("UnsupportedUnaryOpErr", "Unsupported unary op 'mode' for 'dict'")),
        ([1], err("UnsupportedUnaryOpErr", "Unsupported unary op 'mode' for 'list'")),
        (("col", "a"), ("expr", 'mode(col("a"), maintain_order=true)')),
    ],
)
def test_mode(arg, expected):
    assert call("mode", arg) == expected


@pytest.mark.parametrize(
    "arg, expected",
    [
        (pl.Series("r", [30, 10, 20, 10]), ("s", "i64s", [4, 1, 3, 2], "r")),
        (pl.Series("r", [3, None, 1]), ("s", "i64s", [2, None, 1], "r")),
        (pl.Series("r", ["b", "a", "c"]), ("s", "i64s", [2, 1, 3], "r")),
        (5, I(1)),
        (None, I(1)),
        (("fn", "sin"), I(1)),
        (("matrix", [[1.0]]), err("UnsupportedUnaryOpErr", "Unsupported unary op 'rank' for 'matrix'")),
        (("col", "a"), ("expr", 'rank(col("a"), method="ordinal", descending=false)')),
    ],
)
def test_rank(arg, expected):
    assert call("rank", arg) == expected


def test_rank_matches_polars_ordinal():
    rng = np.random.default_rng(2)
    s = pl.Series("r", rng.integers(0, 10, 40))
    assert series_of("rank", s).to_list() == s.rank("ordinal").cast(pl.Int64).to_list()


FRAME = pl.DataFrame({"a": [5, 1, 4, 2, 4], "b": [1.0, 2.0, 2.5, 3.0, 5.0]})


def test_expressions_collect():
    scan = ("scan", FRAME.to_arrow())
    out = tk.lazy_collect(("select", scan, [("fn", "top_k", [("col", "a"), ("i64", 2)], [])]))
    assert not isinstance(out, tuple), out
    assert out["a"].to_list() == [5, 4]
    out = tk.lazy_collect(("select", scan, [
        ("alias", ("fn", "corr", [("col", "a"), ("col", "b")], [("method", "pearson")]), "c"),
        ("alias", ("fn", "mode", [("col", "a")], []), "m"),
    ]))
    assert not isinstance(out, tuple), out
    assert out["c"][0] == pytest.approx(np.corrcoef(FRAME["a"], FRAME["b"])[0, 1])
    assert out["m"].to_list() == [4]
    out = tk.lazy_collect(("select", scan, [("fn", "rank", [("col", "a")], [])]))
    assert not isinstance(out, tuple), out
    assert out["a"].to_list() == [5, 1, 3, 2, 4]


@pytest.mark.parametrize(
    "series",
    [
        pl.Series("r", [2.5, -1.0, -0.0, 0.0, math.nan, -math.inf, 2.5, None, math.inf]),
        pl.Series("r", [-5, 3, -(2**63), 2**63 - 1, 0, 3], dtype=pl.Int64),
        pl.Series("r", [200, 3, 255, 0], dtype=pl.UInt8),
        pl.Series("r", [3, -1, 2], dtype=pl.Int32).cast(pl.Date),
        pl.Series("r", [30, -10, 20, None], dtype=pl.Int64).cast(pl.Datetime("ns")),
    ],
    ids=["floats", "i64", "u8", "dates", "timestamps"],
)
def test_rank_of_every_numeric_kind_matches_polars(series):
    want = series.rank("ordinal").cast(pl.Int64)
    assert series_of("rank", series).to_list() == want.to_list()
