"""`!`, `.`, `#`, `_`, `^` and `++` over every kind they take."""
import datetime as dt
import os

import polars as pl
import pytest
from polars.testing import assert_frame_equal

from ops_support import I, call, err, length_err, series_of, unsupported

NAN = float("nan")
NOT_KEYS = err("EvalErr", "Failed to eval: Not sym keys")


def arg_err(cls, type_name):
    return err("Err", f"Expect data type '{cls}' for '1' argument , got '{type_name}'.")


DICTS = [
    ("a", 5, ("dict", [("a", I(5))])),
    ("a", pl.Series([1, 2, 3]), length_err(1, 3)),
    (["a"], [1], ("dict", [("a", ("list", [I(1)]))])),
    (["a", "b"], pl.Series([1, 2]), ("dict", [("a", I(1)), ("b", I(2))])),
    ([], [], ("dict", [])),
    ([], 1, length_err(0, 1)),
    (["a", b"b"], [1, 2], NOT_KEYS),
    (b"a", 1, NOT_KEYS),
    (pl.Series(["x", None]), [1, 2], ("dict", [("x", I(1)), ("", I(2))])),
    (pl.Series(["x", "y"], dtype=pl.Categorical), [1, 2], ("dict", [("x", I(1)), ("y", I(2))])),
    (["a", "b", "a"], [1, 2, 3], ("dict", [("a", I(3)), ("b", I(2))])),
    (["a", "b"], {"x": 1, "y": 2}, err("MismatchedTypeErr", "Failed to refer mixed list from dict")),
    ([1, 2], [1, 2, 3], length_err(2, 3)),
]


@pytest.mark.parametrize("keys,values,expected", DICTS)
def test_dictionary_construction(keys, values, expected):
    assert call("!", keys, values) == expected


def test_deep_index_checks_before_indexing():
    assert call(".", [1, 2], []) == err("EvalErr", "Failed to eval: Unsupported 0-D indices")
    assert call(".", [1, 2], pl.Series([], dtype=pl.Int64)) == err("EvalErr", "Failed to eval: Unsupported 0-D indices")
    assert call(".", 1, []) == unsupported(".", "i64", "list")
    assert call(".", [1], 0) == unsupported(".", "list", "i64")
    assert call(".", [1], pl.Series([1], dtype=pl.UInt32)) == err(
        "EvalErr", "Failed to eval: Unable to use this kind of series for indices")
    # Each level indexes with `@`; its failure is wrapped with the level.
    assert call(".", [1], [0]) == ("i64", 1)
    assert call(".", [[1, 2], [3, 4]], [1, 0]) == ("i64", 3)
    assert call(".", [1], [1.5])[0] == "error"


S123 = pl.Series("s", [1, 2, 3])

TAKE = [
    (3, 7, ("s", "i64s", [7, 7, 7], "")),
    (-3, 7, ("s", "i64s", [7, 7, 7], "")),
    (0, 7, ("s", "i64s", [], "")),
    (2, ("date", 1), ("s", "dates", [dt.date(1970, 1, 2)] * 2, "")),
    (2, ("timestamp", 0), ("s", "timestamps", [dt.datetime(1970, 1, 1)] * 2, "")),
    (2, "a", ("s", "syms", ["a", "a"], "")),
    (2, None, ("list", [("null", None), ("null", None)])),
    (5, S123, ("s", "i64s", [1, 2, 3, 1, 2], "s")),
    (-5, S123, ("s", "i64s", [2, 3, 1, 2, 3], "s")),
    (-2, S123, ("s", "i64s", [2, 3], "s")),
    (3, pl.Series("e", [], dtype=pl.Int64), ("s", "i64s", [None] * 3, "e")),
    (4, ["a", "b", "c"], ("list", [("sym", "a"), ("sym", "b"), ("sym", "c"), ("sym", "a")])),
    (-4, ["a", "b", "c"], ("list", [("sym", "c"), ("sym", "a"), ("sym", "b"), ("sym", "c")])),
    (3, [], ("list", [])),
    (3, {"a": 1, "b": 2}, ("dict", [("a", I(1)), ("b", I(2))])),
    (-1, {"a": 1, "b": 2}, ("dict", [("b", I(2))])),
    ("a", {"a": 1, "b": 2}, ("dict", [("a", I(1)), ("b", ("null", None))])),
    (pl.Series(["c", "a"], dtype=pl.Categorical), {"a": 1, "b": 2}, ("dict", [("a", I(1)), ("b", ("null", None))])),
    (2.5, [1], arg_err("bool(s) | int(s)", "f64")),
    (2.5, ("col", "a"), arg_err("bool | int", "f64")),
    (pl.Series([1, 2, 3]), ("matrix", [[1.0]]), unsupported("#", "i64s", "matrix")),
    (None, [1], unsupported("#", "null", "list")),
    (1, ("fn", "+"), unsupported("#", "i64", "fn")),
]


@pytest.mark.parametrize("left,right,expected", TAKE)
def test_take(left, right, expected):
    assert call("#", left, right) == expected


def test_take_frames_matrices_and_expressions():
    frame = pl.DataFrame({"x": [0, 1, 2, 3, 4]})
    assert_frame_equal(call("#", 7, frame)[1], pl.DataFrame({"x": [0, 1, 2, 3, 4, 0, 1]}))
    assert_frame_equal(call("#", -7, frame)[1], pl.DataFrame({"x": [3, 4, 0, 1, 2, 3, 4]}))
    assert call("#", 0, frame)[1].shape == (0, 1)
    m5 = ("matrix", [[float(i), 0.0] for i in range(5)])
    assert call("#", 2, m5) == ("matrix", [[0.0, 0.0], [1.0, 0.0]])
    assert call("#", -2, m5) == ("matrix", [[3.0, 0.0], [4.0, 0.0]])
    assert call("#", 9, m5) == m5
    assert call("#", 3, ("col", "a")) == ("expr", 'slice(col("a"), lit(0), lit(3))')
    assert call("#", -3, ("col", "a")) == ("expr", 'slice(col("a"), lit(-3), lit(3))')


def test_reshape():
    pair = pl.Series([2, 3])
    assert call("#", pair, 1.5) == ("matrix", [[1.5] * 3] * 2)
    assert call("#", pair, pl.Series([1, 2, 3, 4])) == ("matrix", [[1.0, 2.0, 3.0], [4.0, 1.0, 2.0]])
    assert call("#", pl.Series([2, 2]), pl.Series([True, False])) == ("matrix", [[1.0, 0.0], [1.0, 0.0]])
    nan = call("#", pl.Series([1, 2]), pl.Series([1.0, None]))[1][0]
    assert nan[0] == 1.0 and nan[1] != nan[1]
    assert call("#", pair, pl.Series([], dtype=pl.Int64)) == err(
        "Err", "Requires non-empty bool or numeric series to generate matrix, got 'i64s' with len '0'")
    assert call("#", pair, pl.Series(["a"] * 4)) == err(
        "Err", "Requires non-empty bool or numeric series to generate matrix, got 'strs' with len '4'")
    assert call("#", pl.Series([-1, 2]), 1.0) == err("Err", "Requires positive dimensions, got '-1, 2'")
    m34 = ("matrix", [[float(r * 4 + c) for c in range(4)] for r in range(3)])
    assert call("#", pl.Series([-1, 2]), m34) == ("matrix", [[8.0, 9.0]])
    assert call("#", pl.Series([2, 2]), m34) == ("matrix", [[0.0, 1.0], [4.0, 5.0]])
    assert call("#", pl.Series([5, 5]), m34) == m34


def test_impossible_counts_are_errors():
    for right in (7, None, [1], S123, pl.DataFrame({"x": [1]})):
        out = call("#", 2**62, right)
        assert out[:2] == ("error", "Err") and "fits in memory" in out[2]
    out = call("#", -(2**63), 1)
    assert out[:2] == ("error", "Err")
    out = call("#", pl.Series([2**40, 2**40]), 1.0)
    assert out[:2] == ("error", "Err")


S5 = pl.Series("s", [1, 2, 3, 4, 5])
M33 = ("matrix", [[float(r * 3 + c) for c in range(3)] for r in range(3)])

DROP = [
    (2, S5, ("s", "i64s", [3, 4, 5], "s")),
    (-2, S5, ("s", "i64s", [1, 2, 3], "s")),
    (5, S5, ("s", "i64s", [], "s")),
    (-9, S5, ("s", "i64s", [], "s")),
    (0, 5, I(5)),
    (1, 5, unsupported("_", "i64", "i64")),
    (1, ["a", "b", "c"], ("list", [("sym", "b"), ("sym", "c")])),
    (-1, ["a", "b", "c"], ("list", [("sym", "a"), ("sym", "b")])),
    (3, ["a", "b", "c"], ("list", [])),
    (1, {"a": 1, "b": 2, "c": 3}, ("dict", [("b", I(2)), ("c", I(3))])),
    (-2, {"a": 1, "b": 2, "c": 3}, ("dict", [("a", I(1))])),
    (3, {"a": 1, "b": 2, "c": 3}, ("dict", [])),
    (1, ("matrix", [[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]), ("matrix", [[2.0, 2.0], [3.0, 3.0]])),
    (3, ("matrix", [[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]), ("matrix", [])),
    (pl.Series([1, 1]), M33, ("matrix", [[4.0, 5.0], [7.0, 8.0]])),
    (pl.Series([-1, -1]), M33, ("matrix", [[0.0, 1.0], [3.0, 4.0]])),
    (pl.Series([3, 1]), M33, ("matrix", [])),
    (pl.Series([5, 5]), M33, ("matrix", [])),
    (pl.Series([1, 1]), S5, unsupported("_", "i64s", "i64s")),
    ("b", {"a": 1, "b": 2}, ("dict", [("a", I(1))])),
    (pl.Series(["x", "y"], dtype=pl.Categorical), {"a": 1}, ("dict", [("a", I(1))])),
    (1.5, S5, arg_err("bool(s) | int(s)", "f64")),
    (None, S5, unsupported("_", "null", "i64s")),
]


@pytest.mark.parametrize("left,right,expected", DROP)
def test_drop(left, right, expected):
    assert call("_", left, right) == expected


def test_drop_nothing_keeps_any_value():
    assert call("_", 0, ("fn", "+"))[0] == "fn"
    assert call("_", 0, ("col", "a")) == ("expr", 'col("a")')


def test_drop_frames():
    frame = pl.DataFrame({"x": [1, 2, 3, 4]})
    assert_frame_equal(call("_", -1, frame)[1], pl.DataFrame({"x": [1, 2, 3]}))
    assert call("_", 4, frame)[1].shape == (0, 1)


FILL = [
    (0, pl.Series("s", [1, None, 3]), ("s", "i64s", [1, 0, 3], "s")),
    (2.5, pl.Series("f", [1.0, None], dtype=pl.Float32), ("s", "f32s", [1.0, 2.5], "f")),
    (b"x", pl.Series("s", [1, None]), ("s", "i64s", [1, None], "s")),
    (9, pl.Series("s", [1, 2]), ("s", "i64s", [1, 2], "s")),
    (9, [1, None, 3], ("list", [I(1), I(9), I(3)])),
    (9, [[None], None], ("list", [("list", [("null", None)]), I(9)])),
    (9, {"a": None, "b": 2}, ("dict", [("a", I(9)), ("b", I(2))])),
    ([7, 8, 9], [1, None, None], ("list", [I(1), I(8), I(9)])),
    ([7, 8, 9], [1, None], length_err(3, 2)),
    ([7, 8], {"a": None, "b": 2}, ("dict", [("a", I(7)), ("b", I(2))])),
    ({"a": 5, "c": 6}, {"a": None, "b": None}, ("dict", [("a", I(5)), ("b", ("null", None))])),
    (pl.Series([7, 8, 9]), pl.Series("r", [1, None, None]), ("s", "i64s", [1, 8, 9], "r")),
    (pl.Series([7]), pl.Series("r", [1, None, None]), ("s", "i64s", [1, 7, 7], "r")),
    (1.5, ("matrix", [[1.0, NAN], [NAN, 2.0]]), ("matrix", [[1.0, 1.5], [1.5, 2.0]])),
    ("a", ("matrix", [[1.0]]), err("UnsupportedUnaryOpErr", "Unsupported unary op 'fill' for 'sym'")),
    (1, 2, err("UnsupportedUnaryOpErr", "Unsupported unary op 'fill' for 'i64'")),
    (None, pl.Series([1]), err("UnsupportedUnaryOpErr", "Unsupported unary op 'fill' for 'null'")),
    (1, ("col", "a"), ("expr", 'fill_null(col("a"), lit(1))')),
]


@pytest.mark.parametrize("value,collection,expected", FILL)
def test_fill(value, collection, expected):
    assert call("^", value, collection) == expected


CONCAT = [
    (1, 2, ("s", "i64s", [1, 2], "")),
    (b"a", b"b", ("s", "strs", ["a", "b"], "")),
    ("a", "b", ("s", "syms", ["a", "b"], "")),
    (pl.Series("p", [1, 2]), 4, ("s", "i64s", [1, 2, 4], "p")),
    (4, pl.Series("p", [1, 2]), ("s", "i64s", [4, 1, 2], "")),
    (None, 5, ("s", "i64s", [None, 5], "")),
    (5, None, ("s", "i64s", [5, None], "")),
    (None, None, ("list", [("null", None), ("null", None)])),
    (("i32", 1), 2, ("list", [("i32", 1), I(2)])),
    (pl.Series([1]), 2.5, ("list", [I(1), ("f64", 2.5)])),
    ([1, 2], [3], ("list", [I(1), I(2), I(3)])),
    ([1, 2], None, ("list", [I(1), I(2), ("null", None)])),
    (None, [1], unsupported(",", "null", "list")),
    ({"a": 1, "b": 2}, {"b": 20, "c": 30}, ("dict", [("a", I(1)), ("b", I(20)), ("c", I(30))])),
    ([], 7, ("s", "i64s", [7], "")),
    (7, {}, ("s", "i64s", [7], "")),
    (pl.Series([], dtype=pl.Int64), {"a": 1}, ("dict", [("a", I(1))])),
    (("matrix", [[1.0]]), ("matrix", [[1.0]]), unsupported(",", "matrix", "matrix")),
    (("matrix", []), ("matrix", [[2.0]]), ("matrix", [[2.0]])),
    (("col", "a"), [1], err("UnsupportedQueryValueTypeErr", "Unsupported value type 'list' as query expression")),
    (1, ("col", "a"), ("expr", 'concat_list(lit(1), col("a"))')),
]


@pytest.mark.parametrize("left,right,expected", CONCAT)
def test_concat(left, right, expected):
    assert call("++", left, right) == expected


def test_concat_refusals_and_frames():
    out = call("++", pl.Series([1]), pl.Series([1.5]))
    assert out[:2] == ("error", "EvalErr")
    with_expr = call("++", [1], ("col", "a"))
    assert with_expr[0] == "list" and with_expr[1][1][0] == "expr"
    a, b = pl.DataFrame({"x": [1]}), pl.DataFrame({"x": [2]})
    assert_frame_equal(call("++", a, b)[1], pl.DataFrame({"x": [1, 2]}))
    assert call("++", a, pl.DataFrame({"y": [2]}))[:2] == ("error", "EvalErr")


@pytest.mark.skipif(os.environ.get("COREHOST_SANITIZE", "0") not in ("", "0"),
                    reason="the address sanitizer aborts on a failed allocation of this size")
def test_results_beyond_memory_are_errors():
    # Sizes that pass the count check but cannot be allocated.
    out = call("#", pl.Series([2**18, 2**18]), 1.0)
    assert out[:2] == ("error", "Err")
    out = call("?", -(2**36), 2**40)
    assert out[:2] == ("error", "Err")
