"""pow, mod, log and round over atoms, series and expressions."""
import math

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_series_equal

import corehost
import corehost_testkit as tk
from ops_support import F, I, call, err, series_of


def class_err(*parts):
    return err("Err", " ".join(f"Expect data type '{c}' for '{i}' argument , got '{t}'." for c, i, t in parts))


NUMS = "bool(s) | int(s) | float(s)"
NUMS_T = "bool(s) | int(s) | float(s) | temporal(s)"


@pytest.mark.parametrize(
    "args, expected",
    [
        ([2, 10], I(1024)),
        ([2, 0], I(1)),
        ([2, 63], I(-(2**63))),
        ([2, 64], I(0)),
        ([10, 20], I(7766279631452241920)),
        ([-3, 3], I(-27)),
        # Low 32 bits of the exponent, read unsigned, with wrapping products.
        ([2, -1], I(0)),
        ([("u8", 3), ("i16", 2)], I(9)),
        ([2, 0.5], F(math.sqrt(2))),
        ([2.0, 2], F(4.0)),
        ([("f32", 2.0), 3], F(8.0)),
        ([True, 2], class_err((NUMS, 1, "bool"))),
        ([[1], b"s"], class_err((NUMS, 1, "list"), (NUMS, 2, "str"))),
        ([("col", "a"), 2], ("expr", 'pow(col("a"), lit(2))')),
        ([2, ("col", "a")], ("expr", 'pow(lit(2), col("a"))')),
        ([("col", "a"), [1]], err("UnsupportedQueryValueTypeErr", "Unsupported value type 'list' as query expression")),
    ],
)
def test_pow(args, expected):
    assert call("pow", *args) == expected


@pytest.mark.parametrize(
    "base, exponent, want",
    [
        (pl.Series("b", [1, 2, 3]), 2, pl.Series("b", [1, 4, 9])),
        (pl.Series("b", [1.5, None]), 2, pl.Series("b", [2.25, None])),
        (2, pl.Series("e", [1, 2, 3]), pl.Series("", [2, 4, 8])),
        (pl.Series("b", [2, 3]), pl.Series("e", [3, 2]), pl.Series("b", [8, 9])),
    ],
)
def test_pow_of_series(base, exponent, want):
    assert_series_equal(series_of("pow", base, exponent), want, check_names=False)
    if isinstance(base, pl.Series):
        assert series_of("pow", base, exponent).name == base.name


@pytest.mark.parametrize(
    "args, expected",
    [
        ([-7, 3], I(-1)),
        ([7, -3], I(1)),
        ([7, 3], I(1)),
        ([5.5, 2], F(1.5)),
        ([-7.0, 3], F(-1.0)),
        ([7.0, -3], F(1.0)),
        ([("f32", 5.5), 2], ("f32", 1.5)),
        ([7, 2.5], F(2.0)),
        ([("date", 10), 7], I(3)),
        ([("time", 10), 4], I(2)),
        ([True, 2], I(1)),
        # No abort on the two integer remainders that have no value.
        ([5, 0], ("null", None)),
        ([-(2**63), -1], I(0)),
        ([b"s", 2], class_err((NUMS_T, 1, "str"))),
        ([("col", "a"), 2], ("expr", '[(col("a")) % (lit(2))]')),
        ([1.0, pl.Series("s", [1.0])], err("MismatchedTypeErr", "Failed to refer f64 from f64s")),
        ([None, 2.0], err("MismatchedTypeErr", "Failed to refer series from null")),
        ([pl.Series("x", [1, 2]), pl.Series("y", [1.0, 2.0])], err("Err", "Not an integer series: f64")),
        ([None, 2], err("Err", "Not an integer series: null")),
    ],
)
def test_mod(args, expected):
    got = call("mod", *args)
    assert got == expected


def test_mod_by_zero_float_is_nan():
    assert math.isnan(call("mod", 1.0, 0)[1])


@pytest.mark.parametrize(
    "x, y",
    [
        (pl.Series("x", [7, 8, 9, -7, None]), 4),
        (pl.Series("x", [7, -7, 5, None, 3]), pl.Series("y", [3, 3, -2, 1, 0])),
        (pl.Series("x", [7, 200], dtype=pl.UInt8), 3),
        (pl.Series("x", [7, -100], dtype=pl.Int16), pl.Series("y", [-3, 7], dtype=pl.Int64)),
        (pl.concat([pl.Series("x", [5, 6]), pl.Series("x", [7])], rechunk=False), 4),
        # One dividend for every divisor.
        (pl.Series("x", [-7]), pl.Series("y", [2, 3, 0, None, -4])),
    ],
)
def test_mod_of_integer_series_matches_polars(x, y):
    want = x % (y.cast(x.dtype) if isinstance(y, pl.Series) else y)
    # A zero divisor gives null.
    if isinstance(y, pl.Series):
        want = pl.Series("x", [None if d == 0 else w for w, d in zip(want.to_list(), y.to_list())], dtype=x.dtype)
    assert_series_equal(series_of("mod", x, y), want, check_names=False)
    assert series_of("mod", x, y).name == "x"


@pytest.mark.parametrize("dtype", [pl.Float64, pl.Float32])
def test_mod_of_float_series(dtype):
    x = pl.Series("x", [-7.0, 7.5, None, 1.0], dtype=dtype)
    out = series_of("mod", x, 3)
    assert out.dtype == dtype and out.name == "x"
    np.testing.assert_allclose(out.to_numpy()[[0, 1, 3]], np.fmod(x.to_numpy()[[0, 1, 3]], 3))
    assert out.to_list()[2] is None
    # An integer series by a float atom is a float remainder.
    assert series_of("mod", pl.Series("i", [7, -7]), 2.5).to_list() == [2.0, -2.0]


@pytest.mark.parametrize(
    "args, expected",
    [
        ([8, 2], F(3.0)),
        ([1000, 10], F(2.9999999999999996)),
        ([8, 1], F(math.inf)),
        ([("f32", 8.0), 2], F(3.0)),
        ([0, 10], F(-math.inf)),
        ([8, ("col", "a")], class_err(("bool | int | float", 2, "expr"))),
        ([[1], 2], class_err((NUMS, 1, "list"))),
        ([("col", "a"), 10], ("expr", 'log(col("a"), lit(10))')),
        ([("col", "a"), pl.Series("b", [1])], err("MismatchedTypeErr", "Failed to refer f64 from i64s")),
    ],
)
def test_log(args, expected):
    assert call("log", *args) == expected


def test_log_of_negative_is_nan():
    assert math.isnan(call("log", -1, 10)[1])


@pytest.mark.parametrize(
    "series, want_dtype",
    [
        (pl.Series("x", [8, None, 1]), pl.Float64),
        (pl.Series("x", [8.0, None, 1.0], dtype=pl.Float32), pl.Float32),
        (pl.Series("x", [8.0, None, 0.5]), pl.Float64),
    ],
)
def test_log_of_series(series, want_dtype):
    out = series_of("log", series, 2)
    assert out.dtype == want_dtype and out.name == "x"
    want = series.cast(want_dtype).log(2)
    assert_series_equal(out, want, check_names=False)


@pytest.mark.parametrize(
    "args, expected",
    [
        ([0, 2.7], F(2.7)),
        ([0, 5], I(5)),
        ([1, 5], F(5.0)),
        ([2, 0.125], F(0.13)),
        ([-2, 1250], F(1300.0)),
        ([1, 2.25], F(2.3)),
        ([2, ("col", "a")], class_err((NUMS, 2, "expr"))),
        ([1.5, 2.0], class_err(("bool | int", 1, "f64"))),
        ([("col", "a"), 2], ("expr", 'round(col("a"), decimals=2, mode="half_to_even")')),
        ([("col", "a"), 0], ("expr", 'round(col("a"), decimals=0, mode="half_to_even")')),
        ([("col", "a"), 2.0], err("MismatchedTypeErr", "Failed to refer i64 from f64")),
    ],
)
def test_round(args, expected):
    assert call("round", *args) == expected


def test_round_f32_atom_stays_f32():
    got = call("round", 1, ("f32", 2.25))
    assert got[0] == "f32" and got[1] == pytest.approx(2.3, rel=1e-6)


@pytest.mark.parametrize(
    "n, series",
    [
        (2, pl.Series("x", [0.125, 2.675, None, -1.005])),
        (0 + 1, pl.Series("x", [0.25, 0.35, 2.5], dtype=pl.Float32)),
        (3, pl.Series("x", [1.23456, -9.87654])),
        (400, pl.Series("x", [1.5, 1e300])),
    ],
)
def test_round_of_float_series_halves_to_even(n, series):
    out = series_of("round", n, series)
    assert out.dtype == series.dtype and out.name == "x"
    assert_series_equal(out, series.round(n, mode="half_to_even"), check_names=False)


def test_round_of_integer_series_is_unchanged():
    s = pl.Series("x", [1, 25, None])
    assert_series_equal(series_of("round", 1, s), s)


FRAME = pl.DataFrame({"x": [1, 2, None, 4], "y": [0.125, 8.0, None, 2.5]})


def collect(exprs):
    out = tk.lazy_collect(("select", ("scan", FRAME.to_arrow()), exprs))
    assert not isinstance(out, tuple), out
    return out


def test_expressions_collect():
    out = collect([
        ("alias", ("fn", "pow", [("col", "x"), ("i64", 2)], []), "p"),
        ("alias", ("fn", "log", [("col", "y"), ("f64", 2.0)], []), "l"),
        ("alias", ("fn", "round", [("col", "y")], [("decimals", 2)]), "r"),
    ])
    assert out["p"].to_list() == [1, 4, None, 16]
    assert out["l"].to_list() == [-3.0, 3.0, None, math.log(2.5) / math.log(2)]
    assert out["r"].to_list() == [0.12, 8.0, None, 2.5]


def test_through_engine():
    engine = corehost.HostCore(tarvik=True)
    assert engine.eval("pow[2;10]", "") == 1024
    assert engine.eval("mod[-7;3]", "") == -1
    assert engine.eval("log[8;2]", "") == 3.0
    assert engine.eval("round[2;0.125]", "") == 0.13


def test_round_of_series_to_tens_follows_the_atoms_direction():
    # Negative decimals round series to tens and hundreds as atoms do
    # (with halves to even, as every series rounding does).
    out = series_of("round", -2, pl.Series("x", [1250.0, 1350.0, -1249.0, None]))
    assert out.to_list() == [1200.0, 1400.0, -1200.0, None]


def test_round_of_series_past_every_unit():
    out = series_of("round", -400, pl.Series("x", [1250.0, -3.0, None]))
    assert out.to_list() == [0.0, -0.0, None]
    out = series_of("round", 400, pl.Series("x", [1.25, None]))
    assert out.to_list() == [1.25, None]


def test_mod_of_integer_series_by_zero_is_missing():
    out = series_of("mod", pl.Series("x", [7, None, -3]), 0)
    assert out.dtype == pl.Int64 and out.to_list() == [None, None, None]
    # The most negative value by -1 has remainder 0 rather than overflowing.
    assert series_of("mod", pl.Series("x", [-(2**63), 5]), -1).to_list() == [0, 0]


def test_pow_of_integer_series_by_negative_exponent_is_an_engine_error():
    got = call("pow", pl.Series("x", [2, 3]), -1)
    assert got[0] == "error" and got[1] == "Err"


def test_mod_of_query_columns_is_the_floored_remainder():
    import corehost
    import polars as pl

    engine = corehost.HostCore(tarvik=True)
    t = pl.DataFrame({"a": [7, -7, 5, None], "b": [2, 2, 0, 1], "f": [7.5, -7.5, 1.0, 2.0]})
    engine.set_var("t", t)
    out = engine.eval("select m:mod[a;b], n:mod[a;3], g:mod[f;2] from t", "")
    assert out["m"].to_list() == [1, 1, None, None]  # a zero divisor gives null
    assert out["n"].to_list() == (t["a"] % 3).to_list()
    assert out["g"].to_list() == (t["f"] % 2).to_list()


@pytest.mark.parametrize(
    "source, want",
    [("-7 mod 2 3", [1, 2]), ("7 mod 2 3 4", [1, 1, 3]), ("-7 mod 2", -1)],
)
def test_mod_of_an_atom_by_a_series_through_the_engine(source, want):
    out = corehost.HostCore().eval(source, "")
    assert (out.to_list() if isinstance(out, pl.Series) else out) == want
