"""`=`, `<`, `>`, the derived comparisons, `~` and `not` over every kind."""
import datetime as dt
import math

import polars as pl
import pytest
from polars.testing import assert_series_equal

from ops_support import B, I, call, err, length_err, series_of, unsupported

NAN = float("nan")
DAY_NS = 86_400_000_000_000
D2000 = ("date", 10957)
DT2000 = ("datetime", 10957 * 86_400_000)
TS2000 = ("timestamp", 10957 * DAY_NS)

ATOMS = [
    ("=", 1, 1.0, B(True)),
    ("=", ("i32", 1), 1, B(True)),
    ("=", True, 1, B(True)),
    (">", ("u8", 255), -1, B(True)),
    ("=", D2000, 10957, B(True)),
    ("=", D2000, DT2000, B(True)),
    ("=", D2000, TS2000, B(True)),
    ("=", ("time", 1_000_000_000), ("timestamp", 19723 * DAY_NS + 1_000_000_000), B(True)),
    # The time of day of an instant before 1970 is floored into the day:
    # one hour before the epoch is 23:00.
    ("=", ("time", 23 * 3_600_000_000_000), ("timestamp", -3_600_000_000_000), B(True)),
    (">", ("time", 23 * 3_600_000_000_000), ("timestamp", -3_600_000_000_000), B(False)),
    ("=", ("time", 23 * 3_600_000_000_000), ("datetime", -3_600_000), B(True)),
    # Instants after 2262 still compare correctly against dates.
    (">", ("datetime", 300 * 365 * 86_400_000 * 2), ("timestamp", 2**62), B(True)),
    ("<", ("date", 2**31 - 1), ("timestamp", 2**63 - 1), B(False)),
    ("=", ("datetime", 2**62), ("datetime", 2**62), B(True)),
    ("=", NAN, NAN, B(False)),
    (">", NAN, 1.0, B(False)),
    ("<", NAN, 1.0, B(False)),
    ("=", b"abc", "abc", B(True)),
    ("<", b"ab", b"abc", B(True)),
    (">", b"b", b"abc", B(True)),
    ("<", b"B", b"a", B(True)),
    ("=", None, None, ("null", None)),
    (">", 1, None, ("null", None)),
    ("!=", 1, 2, B(True)),
    ("!=", 1, 1.0, B(False)),
    (">=", 2, 2, B(True)),
    (">=", b"b", b"abc", B(True)),
    ("!=", None, 1, B(False)),
    (">=", 1, None, B(False)),
    ("<=", None, None, B(False)),
    ("!=", NAN, NAN, B(True)),
    (">=", NAN, 1.0, B(True)),
    ("<=", 1.0, NAN, B(True)),
]


@pytest.mark.parametrize("op,a,b,expected", ATOMS)
def test_atoms(op, a, b, expected):
    assert call(op, a, b) == expected


REFUSED = [
    ("=", D2000, ("time", 1), "date", "time"),
    ("<", ("duration", 1), TS2000, "duration", "timestamp"),
    ("=", b"a", 1, "str", "i64"),
    ("=", b"a", [b"a"], "str", "list"),
    ("=", "a", pl.Series(["a"], dtype=pl.Categorical), "sym", "syms"),
    ("<", pl.Series(["a"]), b"a", "strs", "str"),
    ("=", [1], [1], "list", "list"),
    ("=", {"a": 1}, {"a": 1}, "dict", "dict"),
    ("=", ("fn", "+"), ("fn", "+"), "fn", "fn"),
    (">", D2000, [1], "date", "list"),
    ("=", ("matrix", [[1.0]]), [1], "matrix", "list"),
    ("!=", b"abc", 1, "str", "i64"),
    ("!=", [1, 2], [1, 2], "list", "list"),
]


@pytest.mark.parametrize("op,a,b,left,right", REFUSED)
def test_refused_pairs(op, a, b, left, right):
    assert call(op, a, b) == unsupported(op, left, right)


def test_refusals_name_the_elements_not_the_containers():
    assert call("=", [1, b"a"], 1) == unsupported("=", "str", "i64")
    assert call("!=", [1, b"a"], 1) == unsupported("!=", "str", "i64")


COLLECTIONS = [
    ("=", 1, [1, 2.0, [1, 3]], ("list", [B(True), B(False), ("list", [B(True), B(False)])])),
    (">", [1, 2], [0, 3], ("list", [B(True), B(False)])),
    (">", [1, 2], [0, 3, 4], length_err(2, 3)),
    (">", 5, [1, 9], ("list", [B(True), B(False)])),
    (">", D2000, [1, 2], length_err(1, 2)),
    ("=", D2000, [10957, 1], ("list", [B(True), B(False)])),
    (">", {"a": 1, "b": 2}, {"b": 0, "c": 5}, ("dict", [("a", B(True)), ("b", B(True)), ("c", B(False))])),
    ("<", {"a": 1, "b": 2}, {"b": 0, "c": 5}, ("dict", [("a", B(True)), ("b", B(False)), ("c", B(False))])),
    (">", {"a": 1, "b": 2}, {"a": 1, "b": 2, "c": 3}, length_err(2, 3)),
    (">=", {"a": 1, "b": 2}, {"b": 0, "c": 5}, ("dict", [("a", B(False)), ("b", B(True)), ("c", B(True))])),
    ("<=", {"a": 1, "b": 2}, {"b": 0, "c": 5}, ("dict", [("a", B(False)), ("b", B(False)), ("c", B(True))])),
    ("!=", 1, [1, 2], ("list", [B(False), B(True)])),
    (">=", [1, 2], [0, 3], ("list", [B(True), B(False)])),
    (">=", [1, 2], [0, 3, 4], length_err(2, 3)),
    ("=", [], 1, ("list", [])),
    ("=", {}, 1, ("dict", [])),
    ("=", {"b": 1, "a": 2}, 2, ("dict", [("b", B(False)), ("a", B(True))])),
]


@pytest.mark.parametrize("op,a,b,expected", COLLECTIONS)
def test_lists_and_dictionaries(op, a, b, expected):
    assert call(op, a, b) == expected


TWO = pl.Series("s", [1, 2])


@pytest.mark.parametrize("op", ["=", "<", ">"])
def test_collection_against_series_lengths(op):
    three_list, three_dict = [1, 2, 3], {"a": 1, "b": 2, "c": 3}
    assert call(op, three_list, TWO) == length_err(3, 2)
    assert call(op, TWO, three_list) == (length_err(3, 2) if op == "=" else length_err(2, 3))
    assert call(op, three_dict, TWO) == length_err(2, 3)
    assert call(op, TWO, three_dict) == length_err(2, 3)


def test_list_against_series_compares_items():
    assert call("=", [1, 5], TWO) == ("list", [B(True), B(False)])
    assert call("<", {"a": 0, "b": 5}, TWO) == ("dict", [("a", B(True)), ("b", B(False))])


SERIES = [
    pl.Series("b", [True, None, False]),
    pl.Series("u8", [1, 255, None], dtype=pl.UInt8),
    pl.Series("i16", [-3, None, 7], dtype=pl.Int16),
    pl.Series("i32", [1, 2, None], dtype=pl.Int32),
    pl.Series("i64", [2**63 - 1, None, -(2**63)]),
    pl.Series("f32", [1.5, None, 2.5], dtype=pl.Float32),
    pl.Series("f64", [-0.0, math.inf, None]),
    pl.Series("s", ["a", None, "b"]),
    pl.Series("cat", ["x", "y", None], dtype=pl.Categorical),
    pl.Series("d", [dt.date(1969, 12, 31), None, dt.date(2024, 1, 1)]),
    pl.Series("ts", [dt.datetime(2024, 1, 2, 3), None, dt.datetime(1960, 1, 1)]).dt.cast_time_unit("ns"),
    pl.Series("ms", [dt.datetime(2024, 1, 2, 3), None, dt.datetime(1960, 1, 1)]).dt.cast_time_unit("ms"),
    pl.Series("dur", [dt.timedelta(days=-1), None, dt.timedelta(0)]).dt.cast_time_unit("ns"),
    pl.Series("t", [dt.time(1), None, dt.time(0)]),
]


@pytest.mark.parametrize("series", SERIES, ids=lambda s: s.name)
@pytest.mark.parametrize("op", ["=", "<", ">", "!=", "<=", ">="])
def test_series_against_itself_and_its_first_element(series, op):
    py = {"=": "eq", "<": "lt", ">": "gt", "!=": "ne", "<=": "le", ">=": "ge"}[op]
    s = series.cast(pl.String) if series.dtype == pl.Categorical else series
    same = series_of(op, series, series)
    assert_series_equal(same, getattr(s, py)(s), check_names=False)
    # A one-element series stands for every row of the other.
    head = series.head(1)
    assert_series_equal(series_of(op, series, head), getattr(s, py)(s.head(1)), check_names=False)
    assert_series_equal(series_of(op, head, series), getattr(s.head(1), py)(s), check_names=False)


ATOM_FOR = [
    (pl.Series([1, None, 3]), 2, [False, None, False]),
    (pl.Series([1.5, NAN]), 1.5, [True, False]),
    (pl.Series([dt.date(2000, 1, 1)]), D2000, [True]),
    (pl.Series([True, False]), True, [True, False]),
]


@pytest.mark.parametrize("series,atom,expected", ATOM_FOR)
def test_series_against_atoms(series, atom, expected):
    assert call("=", series, atom)[2] == expected
    assert call("=", atom, series)[2] == expected
    assert call("!=", series, atom)[2] == [None if e is None else not e for e in expected]


def test_series_of_different_lengths():
    out = call("=", pl.Series([1, 2, 3]), TWO)
    assert out[:2] == ("error", "Err") and "different lengths" in out[2]
    assert call("=", pl.Series([1]), pl.Series([1, 2, 1]))[2] == [True, False, True]
    assert call("=", pl.Series([1]), pl.Series([], dtype=pl.Int64))[2] == []
    assert call("=", pl.Series([1, 2]), None) == ("null", None)


M22 = ("matrix", [[1.0, 2.0], [3.0, NAN]])
MATRICES = [
    ("=", ("matrix", [[1.0, 2.0], [3.0, 4.0]]), ("matrix", [[1.0, 2.0], [3.0, 4.0]]), B(True)),
    ("=", M22, M22, B(False)),
    ("=", ("matrix", [[1.0, 2.0], [3.0, 4.0]]), ("matrix", [[1.0, 2.0, 0.0], [3.0, 4.0, 0.0]]), B(False)),
    (">", ("matrix", [[1.0, 2.0], [3.0, 4.0]]), ("matrix", [[1.0, 2.0, 0.0], [3.0, 4.0, 0.0]]),
     err("Err", "Matrix dim are not matched, '(2, 2)' vs '(2, 3)'")),
    ("<=", ("matrix", [[1.0, 2.0], [3.0, 4.0]]), ("matrix", [[1.0, 2.0, 0.0], [3.0, 4.0, 0.0]]),
     err("Err", "Matrix dim are not matched, '(2, 2)' vs '(2, 3)'")),
    (">", M22, 1.5, ("matrix", [[0.0, 1.0], [1.0, 0.0]])),
    ("<", 2, M22, ("matrix", [[0.0, 0.0], [1.0, 0.0]])),
    ("=", M22, 2, ("matrix", [[0.0, 1.0], [0.0, 0.0]])),
    (">", M22, ("matrix", [[0.0, 2.0], [4.0, 0.0]]), ("matrix", [[1.0, 0.0], [0.0, 0.0]])),
    (">=", M22, ("matrix", [[0.0, 2.0], [4.0, 0.0]]), ("matrix", [[1.0, 1.0], [0.0, 1.0]])),
    ("!=", M22, 2, ("matrix", [[1.0, 0.0], [1.0, 1.0]])),
    ("!=", M22, ("matrix", [[1.0]]), B(True)),
]


@pytest.mark.parametrize("op,a,b,expected", MATRICES)
def test_matrices(op, a, b, expected):
    out = call(op, a, b)
    if expected[0] == "matrix":
        assert out[0] == "matrix" and out[1] == expected[1]
    else:
        assert out == expected


EXPRS = [
    ("=", ("col", "a"), None, '[(col("a")) ==v (lit(null))]'),
    ("~", ("col", "a"), 1, '[(col("a")) ==v (lit(1))]'),
    ("!=", ("col", "a"), None, '[(col("a")) != (lit(null))]'),
    (">", 1, ("col", "a"), '[(lit(1)) > (col("a"))]'),
    ("<=", ("col", "a"), b"x", '[(col("a")) <= (lit("x"))]'),
]


@pytest.mark.parametrize("op,a,b,text", EXPRS)
def test_expressions(op, a, b, text):
    out = call(op, a, b)
    assert out[0] == "expr" and out[1].replace("i64", "").replace("Int64", "") == text or out == ("expr", text)


@pytest.mark.parametrize("op", ["=", "<", ">", "!=", "<=", ">=", "~"])
def test_expression_against_unconvertible_values(op):
    assert call(op, ("col", "a"), [1]) == err("UnsupportedQueryValueTypeErr",
                                               "Unsupported value type 'list' as query expression")
    assert call(op, {"a": 1}, ("col", "a")) == err("UnsupportedQueryValueTypeErr",
                                                    "Unsupported value type 'dict' as query expression")


MATCH = [
    (1, 1, True),
    (1, 1.0, False),
    (("i32", 1), 1, False),
    (b"a", "a", False),
    (None, None, True),
    ([1, b"a"], [1, b"a"], True),
    ([1, 2], [2, 1], False),
    ({"a": 1, "b": 2}, {"b": 2, "a": 1}, True),
    (pl.Series("x", [1, None]), pl.Series("y", [1, None]), True),
    (pl.Series("x", [1, 2], dtype=pl.Int32), pl.Series("y", [1, 2]), True),
    (pl.Series("x", [1, 2]), [1, 2], False),
    ([1, 2], pl.Series("x", [1, 2]), False),
    ([pl.Series("x", [1])], [pl.Series("y", [1])], True),
    (NAN, NAN, False),
    (("fn", "+"), ("fn", "-"), False),
    (("fn", "+"), ("fn", "+"), True),
    (("matrix", [[1.0]]), ("matrix", [[1.0]]), True),
]


@pytest.mark.parametrize("a,b,expected", MATCH)
def test_match(a, b, expected):
    assert call("~", a, b) == B(expected)


NOT = [
    (0, True), (("i16", 5), False), (True, False), (NAN, False), (-0.0, True),
    (("date", 0), True), (("date", 1), False), (("time", 0), True), (None, False),
    (("duration", 0), True), (("timestamp", -1), False),
]


@pytest.mark.parametrize("value,expected", NOT)
def test_not_atoms(value, expected):
    assert call("not", value) == B(expected)


def test_not_collections():
    assert call("not", b"a") == err("UnsupportedUnaryOpErr", "Unsupported unary op 'not' for 'str'")
    assert call("not", "a") == err("UnsupportedUnaryOpErr", "Unsupported unary op 'not' for 'sym'")
    assert call("not", pl.Series([0, None, 2]))[2] == [True, None, False]
    assert call("not", pl.Series([0.0, -0.0, NAN]))[2] == [True, True, False]
    assert call("not", pl.Series([True, None]))[2] == [False, None]
    assert call("not", pl.Series([dt.date(1970, 1, 1), dt.date(2000, 1, 1)]))[2] == [True, False]
    assert call("not", pl.Series([dt.datetime(1970, 1, 1), None]))[2] == [True, None]
    assert call("not", pl.Series(["a"])) == err("UnsupportedUnaryOpErr", "Unsupported unary op 'not' for 'str'")
    assert call("not", ("matrix", [[0.0, 2.0, NAN]])) == ("matrix", [[1.0, 0.0, 0.0]])
    assert call("not", [0, b"a"]) == err("UnsupportedUnaryOpErr", "Unsupported unary op 'not' for 'str'")
    assert call("not", {"b": 0, "a": 1}) == ("dict", [("b", B(True)), ("a", B(False))])
    assert call("not", ("col", "a")) == ("expr", 'not(col("a"))')


@pytest.mark.parametrize("unit", ["ns", "us", "ms"])
def test_not_of_durations_compares_the_counts_with_zero(unit):
    s = pl.Series([dt.timedelta(0), dt.timedelta(microseconds=-1000), None, dt.timedelta(days=3)],
                  dtype=pl.Duration(unit))
    assert call("not", s)[2] == [True, False, None, False]


def test_series_nan_compares_as_atoms_do():
    nan = pl.Series([NAN, 1.0])
    assert call("=", nan, nan)[2] == [False, True]
    assert call(">", nan, 0.0)[2] == [False, True]


@pytest.mark.parametrize("dtype", [pl.Int64, pl.Float64, pl.Int32, pl.UInt8])
@pytest.mark.parametrize("length", [0, 1, 7, 8, 9, 63, 64, 65, 1000])
def test_whole_column_kernels_against_polars(dtype, length):
    import random
    rnd = random.Random(length)
    values = [None if rnd.random() < 0.1 else rnd.randint(0, 5) for _ in range(length + 3)]
    a = pl.Series("a", values, dtype=dtype).slice(3)  # an offset into the buffers
    b = pl.Series("b", [rnd.randint(0, 5) for _ in range(length)], dtype=dtype)
    for op, py in (("=", "eq"), ("<", "lt"), (">", "gt")):
        assert_series_equal(series_of(op, a, b), getattr(a, py)(b), check_names=False)
        if length:
            atom = ("f64", 2.0) if dtype == pl.Float64 else 2
            expected = getattr(a, py)(2)
            assert_series_equal(series_of(op, a, atom), expected, check_names=False)
            assert_series_equal(series_of(op, atom, a), getattr(pl.Series([2] * length, dtype=dtype), py)(a),
                                check_names=False)
