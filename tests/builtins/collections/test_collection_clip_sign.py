"""clip and sign on atoms, series, matrices, lists, dictionaries and in queries."""
import datetime
import math

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost_testkit as tk
from collection_eval import error, ev, typed


@pytest.mark.parametrize(
    "source, kind, value",
    [
        ("clip[15;0;10]", "i64", 10),
        ("clip[5;0n;3]", "i64", 3),
        ("clip[5;1;0n]", "i64", 5),
        # the upper bound is applied last, so it wins over a larger lower one
        ("clip[5;10;1]", "i64", 1),
        ("clip[5;1.5;10]", "f64", 5.0),
        ("clip[2.5e;0;1]", "f64", 1.0),
        ("clip[1b;0;0]", "bool", False),
        ("clip[300i;0;100]", "i32", 100),
        # a date is clamped as its day number: 19000 is 2022.01.08
        ("clip[2024.01.05;0;19000]", "date", datetime.date(2022, 1, 8)),
    ],
)
def test_clip_atoms(source, kind, value):
    assert typed(source) == (kind, value)


def test_clip_float_comparison_with_nan_takes_the_other_side():
    assert ev("clip[x;1.0;3.0]", x=math.nan) == 1.0
    assert ev("clip[2.0;x;3.0]", x=math.nan) == 2.0


@pytest.mark.parametrize(
    "values, lower, upper",
    [
        ([1, 5, 9], 2, 8),
        ([1, 5, 9], None, 8),
        ([1.5, None, -3.0, 7.25], -1, 2.5),
        # bound columns apply row by row; a null bound element leaves that side open
        ([1, 5, 9, 4], pl.Series([2, None, 2, 5]), pl.Series([3, 3, None, 6])),
        # a missing upper bound leaves the raised values raised
        ([1, 5, 9], 2, None),
        ([1.0, 5.5, None, -9.0], 2.5, None),
        ([1, 5, 9, 0], pl.Series([2, None, 2, 3]), pl.Series([None, 3, None, None])),
        ([1], 2, None),
    ],
)
def test_clip_series_matches_polars(values, lower, upper):
    s = pl.Series("v", values)
    got = ev("clip[s;lo;hi]", s=s, lo=lower, hi=upper)
    assert_series_equal(got, s.clip(lower, upper))


@pytest.mark.parametrize("lower, upper", [(2, None), (None, 8), (2, 8)])
def test_clip_in_a_query_matches_polars(lower, upper):
    t = pl.DataFrame({"v": [1, 5, 9, None]})
    got = ev("select c: clip[v;lo;hi] from t", t=t, lo=lower, hi=upper)
    assert got["c"].to_list() == t["v"].clip(lower, upper).to_list()


def test_clip_series_casts_bounds_to_the_value_type():
    got = ev("clip[s;1.9;2.5]", s=pl.Series("v", [1, 2, 3], dtype=pl.Int32))
    assert got.dtype == pl.Int32 and got.to_list() == [1, 2, 2]


@pytest.mark.parametrize(
    "source, message",
    [
        ('clip[5;"a";3]', "Unsupported 'i64', 'str' and 'i64'"),
        ("clip[0n;1;2]", "Unsupported 'null', 'i64' and 'i64'"),
        ("clip[5;1;`b]", "Unsupported 'i64', 'i64' and 'sym'"),
        ("clip[5;1 2;3]", "Unsupported 'i64', 'i64s' and 'i64'"),
        ('clip["a";1;2]',
         "Expect data type 'bool(s) | int(s) | float(s) | temporal(s)' for '1' argument , got 'str'."),
        ("clip[(1;`a);1;2]",
         "Expect data type 'bool(s) | int(s) | float(s) | temporal(s)' for '1' argument , got 'list'."),
        ("clip[s;(1;`a);3]", "Unsupported 'i64s', 'list' and 'i64'"),
        ("clip[s;1 2 3;3]", "clip bound of length 3 does not match the column's length 2"),
    ],
)
def test_clip_errors(source, message):
    assert error(source, s=pl.Series([1, 2]))[1] == message


@pytest.mark.parametrize(
    "source, kind, value",
    [
        ("sign -7i", "i32", -1),
        ("sign 0i", "i32", 0),
        ("sign 1b", "i16", 1),
        ("sign 0b", "i16", 0),
        ("sign 0x07", "i16", 1),
        ("sign -9223372036854775807", "i64", -1),
        ("sign 0n", "i64", 0),
        ("sign -2.5e", "f32", -1.0),
        ("sign 1D", "duration", None),
        ("sign 10:00:00", "time", None),
    ],
)
def test_sign_atoms(source, kind, value):
    got_kind, got = typed(source)
    assert got_kind == kind
    if value is not None:
        assert got == value


def test_sign_of_float_atoms_keeps_zeros_and_nan():
    assert math.copysign(1.0, ev("sign -0.0")) == -1.0
    assert math.copysign(1.0, ev("sign 0.0")) == 1.0
    assert math.isnan(ev("sign x", x=math.nan))


@pytest.mark.parametrize(
    "values, dtype",
    [
        ([-2.5, 0.0, -0.0, float("nan"), None, float("-inf"), 3.0], pl.Float64),
        ([-2.5, 0.0, None, 3.0], pl.Float32),
        ([-7, 0, 9, None], pl.Int64),
        ([-7, 0, 9], pl.Int8),
        ([0, 200], pl.UInt8),
        ([0, 2**64 - 1], pl.UInt64),
    ],
)
def test_sign_of_numeric_series_matches_numpy(values, dtype):
    s = pl.Series("x", values, dtype=dtype)
    got = ev("sign s", s=s)
    assert got.dtype == pl.Int64 and got.name == "x"
    expected = [None if v is None or (isinstance(v, float) and math.isnan(v)) else int(np.sign(v)) for v in values]
    assert got.to_list() == expected


def test_sign_of_a_chunked_series_keeps_every_chunk():
    s = pl.concat([pl.Series("x", [1.0, -2.0]), pl.Series("x", [None, -0.0])], rechunk=False)
    assert ev("sign s", s=s).to_list() == [1, -1, None, 0]


def test_sign_of_matrix_gives_signed_ones_and_keeps_nan():
    # a matrix keeps the sign bit of its zeros, unlike float atoms and series
    kind, rows = tk.call_builtin("sign", [("matrix", [[0.0, -0.0], [-3.5, math.nan]])])
    assert kind == "matrix"
    assert rows[0] == [1.0, -1.0] and rows[1][0] == -1.0 and math.isnan(rows[1][1])
    assert ev("type sign 2 2#1 -2 3 4f") == "matrix"


@pytest.mark.parametrize(
    "source, expected",
    [
        ("sign (-3;2.5;0n;(1b;-1i))", [-1, 1.0, 0, [1, -1]]),
        ("sign `a`b!(-3;4)", {"a": -1, "b": 1}),
        ("sign ()", []),
    ],
)
def test_sign_of_lists_and_dicts_item_by_item(source, expected):
    assert ev(source) == expected


@pytest.mark.parametrize(
    "source, message",
    [
        ('sign (-3;"a")', "Unsupported unary op 'sign' for 'str'"),
        ('sign `a`b!(1;"x")', "Unsupported unary op 'sign' for 'str'"),
        ("sign `a", "Unsupported unary op 'sign' for 'sym'"),
        ("sign s", "Unsupported unary op 'sign' for 'strs'"),
        ("sign b", "Unsupported unary op 'sign' for 'bools'"),
        ("sign d", "Unsupported unary op 'sign' for 'dates'"),
        ("sign t", "Unsupported unary op 'sign' for 'df'"),
    ],
)
def test_sign_refuses_other_kinds(source, message):
    variables = dict(s=pl.Series(["a"]), b=pl.Series([True]), d=pl.Series([datetime.date(2024, 1, 1)]),
                     t=pl.DataFrame({"a": [1]}))
    assert error(source, **variables)[1] == message


T = pl.DataFrame({"a": [1, 5, 9, 4], "f": [-1.5, 0.0, None, 2.0], "g": ["x", "y", "x", "y"]})


def test_clip_and_sign_in_queries_match_polars():
    got = ev("select k: clip[a;2;8], lo: clip[a;0n;3], m: sign f, n: sign a from t", t=T)
    expected = T.select(
        pl.col("a").clip(2, 8).alias("k"), pl.col("a").clip(None, 3).alias("lo"),
        pl.col("f").sign().cast(pl.Int64).alias("m"), pl.col("a").sign().cast(pl.Int64).alias("n"))
    assert_frame_equal(got, expected)


def test_clip_with_column_bounds_in_a_query():
    t = pl.DataFrame({"a": [1, 5, 9], "lo": [2, None, 2], "hi": [3, 3, None]})
    got = ev("select k: clip[a;lo;hi] from t", t=t)
    assert got["k"].to_list() == t["a"].clip(t["lo"], t["hi"]).to_list()


def test_expression_forms_convert_every_argument_and_fail_only_when_evaluated():
    # a list cannot become an expression: the conversion error comes first
    assert error("select k: clip[a;(1;`a);1] from t", t=T)[1] == "Unsupported value type 'list' as query expression"
    # a text column has no sign: the engine refuses it when the plan runs
    assert error("select m: sign g from t", t=T)[1].startswith("Failed to eval: sign is not supported")
