"""`+`, `-`, `*`, `/`, `div`, `|` and `&` over atoms, temporal kinds, texts,
collections, series, matrices and expressions."""
import datetime as dt
import math

import polars as pl
import pytest
from polars.testing import assert_series_equal

from ops_support import B, F, I, call, err, length_err, series_of, unsupported

NAN = float("nan")
DAY = 86_400_000_000_000
I64_MAX, I64_MIN = 2**63 - 1, -(2**63)
D = lambda days: ("date", days)  # noqa: E731
DUR = lambda ns: ("duration", ns)  # noqa: E731

ATOMS = [
    ("+", b"a", b"b", ("str", b"ab")),
    ("+", b"a", 1, ("str", b"a1")),
    ("+", 1, b"a", ("str", b"1a")),
    ("+", "x", 2, ("sym", "x2")),
    ("+", b"a", "b", ("sym", "ab")),
    ("+", b"a", True, ("str", b"a1b")),
    ("+", b"d", D(0), ("str", b"d1970.01.01")),
    ("+", b"a", [1, 2], ("list", [("str", b"a1"), ("str", b"a2")])),
    ("+", 2, 3, I(5)),
    ("+", True, True, I(2)),
    ("+", ("u8", 200), ("u8", 100), ("u8", 44)),
    ("+", ("u8", 1), ("i16", 1), ("i16", 2)),
    ("+", ("i32", 1), 1, I(2)),
    ("+", I64_MAX, 1, I(I64_MIN)),
    ("-", ("u8", 0), ("u8", 1), ("u8", 255)),
    ("-", I64_MIN, 1, I(I64_MAX)),
    ("+", ("f32", 1.5), 2, ("f32", 3.5)),
    ("+", ("f32", 1.5), 2.0, F(3.5)),
    ("+", 1, 2.5, F(3.5)),
    ("+", D(19723), 1.5, F(19724.5)),
    ("+", D(19753), 1, D(19754)),
    ("-", D(19753), D(19723), I(30)),
    ("+", D(5), ("time", 12 * 3600 * 10**9), D(5)),
    ("+", ("time", 12 * 3600 * 10**9), D(5), ("timestamp", 5 * DAY + 12 * 3600 * 10**9)),
    ("+", D(5), DUR(-3 * DAY // 2), D(4)),
    ("+", ("time", 1), ("time", 2), DUR(3)),
    ("-", ("timestamp", 10), ("timestamp", 3), DUR(7)),
    ("-", ("datetime", 10), ("datetime", 3), DUR(7_000_000)),
    ("+", ("datetime", 0), DUR(1_500_000), ("datetime", 1)),
    ("+", ("time", DAY - 1), 1, ("time", DAY - 1)),
    ("-", ("time", 0), 1, ("time", 0)),
    ("-", D(1), ("timestamp", DAY // 2), DUR(DAY // 2)),
    ("-", 10, D(3), D(7)),
    ("*", 6, 7, I(42)),
    ("*", True, True, I(1)),
    ("*", ("u8", 16), ("u8", 16), ("u8", 0)),
    ("*", ("i16", 2), ("i32", 3), ("i32", 6)),
    ("*", I64_MAX, 2, I(-2)),
    ("*", 1.5, 2, F(3.0)),
    ("*", ("f32", 1.5), 2, ("f32", 3.0)),
    ("*", DUR(DAY), 2, DUR(2 * DAY)),
    ("*", 2, DUR(DAY), DUR(2 * DAY)),
    ("*", DUR(3), 0.5, DUR(1)),
    ("*", DUR(3), -0.5, DUR(-1)),
    ("*", DUR(DAY), NAN, DUR(0)),
    ("*", DUR(1), 1e300, DUR(I64_MAX)),
    ("*", DUR(-1), 1e300, DUR(I64_MIN)),
    ("/", 3, 2, F(1.5)),
    ("/", ("f32", 1.0), ("f32", 2.0), F(0.5)),
    ("/", 1, 0, F(math.inf)),
    ("/", -1, 0, F(-math.inf)),
    ("/", DUR(3), DUR(2), F(1.5)),
    ("div", DUR(7), DUR(2), I(3)),
    ("div", -7, 2, I(-3)),
    ("div", -7.0, 2, F(-4.0)),
    ("div", 7.0, -2, F(-3.0)),
    ("div", -7.0, -2, F(4.0)),
    ("div", 7, 2.0, F(3.0)),
    ("div", 1.0, 0, F(math.inf)),
    ("div", ("f32", 7.0), 2, ("f32", 3.0)),
    ("div", ("u8", 9), ("i16", 2), ("i16", 4)),
    ("div", True, True, B(True)),
    ("div", False, True, B(False)),
    # Division without a quotient never traps.
    ("div", 7, 0, ("null", None)),
    ("div", I64_MIN, -1, I(I64_MIN)),
    ("div", DUR(1), DUR(0), ("null", None)),
    ("|", True, False, B(True)),
    ("&", True, False, B(False)),
    ("|", 3, 5.5, F(5.5)),
    ("&", 3, ("f32", 2.5), ("f32", 2.5)),
    ("|", ("i16", 1), ("u8", 2), ("i16", 2)),
    ("|", True, 5, I(5)),
    ("|", NAN, 1.0, F(1.0)),
    ("&", 1.0, NAN, F(1.0)),
    ("&", ("time", 5), -5, ("time", 0)),
    ("|", D(-3), 0, D(0)),
    ("|", b"abc", b"abd", ("str", b"abd")),
    ("&", b"abc", b"abd", ("str", b"abc")),
    ("|", b"ab", b"abc", ("str", b"abc")),
    ("&", "ab", "abc", ("str", b"ab")),
    ("|", ("timestamp", 5), D(0), ("timestamp", 5)),
    ("|", D(1), ("timestamp", 5), ("timestamp", DAY)),
    ("&", ("datetime", 90_000_000), ("time", 10**13), ("time", 3_600_000_000_000)),
    ("|", b"a", [b"b", b"0"], ("list", [("str", b"b"), ("str", b"a")])),
]


@pytest.mark.parametrize("op,a,b,expected", ATOMS)
def test_atoms(op, a, b, expected):
    out = call(op, a, b)
    if expected[0] in ("f64", "f32") and isinstance(expected[1], float) and math.isnan(expected[1]):
        assert out[0] == expected[0] and math.isnan(out[1])
    else:
        assert out == expected


def test_zero_by_zero_is_nan():
    out = call("/", 0, 0)
    assert out[0] == "f64" and math.isnan(out[1])


REFUSED = [
    ("-", b"a", b"b", "str", "str"),
    ("-", b"a", 1, "str", "i64"),
    ("-", b"a", [1, 2], "str", "list"),
    ("+", D(1), D(1), "date", "date"),
    ("+", ("fn", "+"), 1.5, "fn", "f64"),
    ("+", ("fn", "+"), 1, "fn", "i64"),
    ("*", D(1), 2, "date", "i64"),
    ("*", DUR(1), DUR(1), "duration", "duration"),
    ("*", ("time", 1), 2, "time", "i64"),
    ("*", ("fn", "+"), DUR(1), "fn", "duration"),
    ("*", b"a", 2, "str", "i64"),
    ("*", 2, b"a", "i64", "str"),
    ("*", "a", [1], "sym", "list"),
    ("*", pl.Series([1]), b"a", "i64s", "str"),
    ("/", DUR(1), 2, "true_div", "duration") and ("/", DUR(1), 2, "duration", "i64"),
    ("div", DUR(1), 2, "duration", "i64"),
    ("/", D(1), 1, "date", "i64"),
    ("/", "a", 1, "sym", "i64"),
    ("/", "a", [1], "sym", "list"),
    ("/", ("matrix", [[1.0]]), ("matrix", [[1.0]]), "matrix", "matrix"),
    ("|", D(1), ("time", 1), "date", "time"),
    ("|", DUR(1), D(1), "duration", "date"),
    ("|", b"a", 1, "str", "i64"),
    ("&", [1], [1], "list", "list"),
    ("|", {"a": 1}, {"a": 1}, "dict", "dict"),
    ("|", ("matrix", [[1.0]]), 1, "matrix", "i64"),
    ("|", pl.Series([1, 2, 3]), pl.Series([1, 2]), "i64s", "i64s"),
    ("-", 1, ("matrix", [[1.0]]), "i64", "matrix"),
]


@pytest.mark.parametrize("op,a,b,left,right", REFUSED)
def test_refused_pairs(op, a, b, left, right):
    name = {"/": "true_div"}.get(op, op)
    assert call(op, a, b) == unsupported(name, left, right)


def test_null_and_expressions():
    for op in ("+", "-", "*", "/", "div", "|", "&"):
        assert call(op, None, b"a") == ("null", None)
        assert call(op, pl.Series([1]), None) == ("null", None)
        assert call(op, None, ("fn", "+")) == ("null", None)
        assert call(op, ("col", "a"), {"a": 1}) == err(
            "UnsupportedQueryValueTypeErr", "Unsupported value type 'dict' as query expression")
    assert call("+", ("col", "a"), None) == ("expr", '[(col("a")) + (lit(null))]')
    assert call("div", 1, ("col", "a")) == ("expr", '[(lit(1)) floor_div (col("a"))]')
    assert call("/", ("col", "a"), 2)[1] == '[(col("a")) / (lit(2))]'
    assert call("|", ("col", "a"), ("col", "b")) == ("expr", 'max_horizontal(col("a"), col("b"))')


def test_collections():
    assert call("+", [1, 2, 3], pl.Series([1, 2])) == length_err(3, 2)
    assert call("+", {"a": 1, "b": 2, "c": 3}, pl.Series([1, 2])) == length_err(2, 3)
    frame = pl.DataFrame({"x": [1, 2, 3]})
    assert call("+", frame, [1, 2]) == length_err(3, 2)
    assert call("+", frame, [1, 2, 3]) == unsupported("+", "df", "list")
    assert call("*", [1, 2, 3], pl.Series([1, 2])) == length_err(3, 2)
    assert call("/", {"a": 1, "b": 2, "c": 3}, pl.Series([1, 2])) == length_err(2, 3)
    assert call("|", [1, 2, 3], pl.Series([1, 2])) == length_err(3, 2)
    assert call("|", pl.Series([1, 2]), [1, 2, 3]) == length_err(2, 3)
    assert call("&", pl.Series([1, 2]), {"a": 1, "b": 2, "c": 3}) == length_err(2, 3)
    assert call("+", [1, 2], pl.Series([10, 20])) == ("list", [I(11), I(22)])
    assert call("|", [1, 5], 3) == ("list", [I(3), I(5)])
    assert call("div", ("matrix", [[1.0]]), [1]) == unsupported("div", "matrix", "list")
    assert call("/", ("matrix", [[1.0]]), [1, 2]) == length_err(1, 2)


@pytest.mark.parametrize("op,expected", [
    ("+", [("a", I(11)), ("b", I(2)), ("c", I(30))]),
    ("-", [("a", I(-9)), ("b", I(2)), ("c", I(-30))]),
    ("*", [("a", I(10)), ("b", I(2)), ("c", I(30))]),
    ("/", [("a", F(0.1)), ("b", I(2)), ("c", I(30))]),
])
def test_dictionaries_merge_by_key(op, expected):
    assert call(op, {"a": 1, "b": 2}, {"a": 10, "c": 30}) == ("dict", expected)
    assert call(op, {"a": 1}, {"a": 1, "b": 2}) == length_err(1, 2)


SERIES_CASES = [
    ("+", pl.Series("a", [1, None, 3]), 2, pl.Series([3, None, 5])),
    ("+", 2, pl.Series("a", [1, None, 3]), pl.Series([3, None, 5])),
    ("-", pl.Series("a", [1, 2]), 1, pl.Series([0, 1])),
    ("-", 10, pl.Series("a", [1, 2]), pl.Series([9, 8])),
    ("*", pl.Series("a", [1.5, 2.0]), 2, pl.Series([3.0, 4.0])),
    ("*", pl.Series("a", [I64_MAX]), 2, pl.Series([-2])),
    ("+", pl.Series("a", [I64_MAX]), pl.Series([1]), pl.Series([I64_MIN])),
    ("+", pl.Series(["a", "b"]), b"x", pl.Series(["xa", "xb"])),
    ("/", pl.Series("a", [1, 2, 0]), 0, pl.Series([math.inf, math.inf, NAN])),
    ("/", pl.Series("a", [3, 4]), pl.Series([2]), pl.Series([1.5, 2.0])),
    ("div", pl.Series("a", [-7, 7, I64_MIN, 5, None]), pl.Series([2, 2, -1, 0, 1]),
     pl.Series([-4, 3, I64_MIN, None, None])),
    ("div", pl.Series("a", [-7.0, 7.0]), 2, pl.Series([-4.0, 3.0])),
    ("div", pl.Series("a", [-7, 9], dtype=pl.Int32), pl.Series([2, 2], dtype=pl.Int32),
     pl.Series([-4, 4], dtype=pl.Int32)),
    ("|", pl.Series("a", [1, None, 3]), 2, pl.Series([2, 2, 3])),
    ("&", pl.Series("a", [True, False]), True, pl.Series([True, False])),
    ("|", pl.Series("a", [1]), pl.Series([0, 5, 9]), pl.Series([1, 5, 9])),
    ("-", pl.Series([dt.datetime(2024, 1, 2)]).dt.cast_time_unit("ns"),
     pl.Series([dt.datetime(2024, 1, 1)]).dt.cast_time_unit("ns"), pl.Series([dt.timedelta(days=1)]).dt.cast_time_unit("ns")),
]


@pytest.mark.parametrize("op,a,b,expected", SERIES_CASES)
def test_series(op, a, b, expected):
    out = series_of(op, a, b)
    assert_series_equal(out, expected, check_names=False, check_dtypes=False)
    if out.dtype.is_integer():
        assert out.dtype == expected.dtype


def test_series_lengths():
    out = call("+", pl.Series([1, 2, 3]), pl.Series([1, 2]))
    assert out[:2] == ("error", "Err") and "different lengths" in out[2]
    out = call("/", pl.Series([1, 2, 3]), pl.Series([1, 2]))
    assert out[:2] == ("error", "Err")


M23 = ("matrix", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
M32 = ("matrix", [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])


@pytest.mark.parametrize("op,a,b,expected", [
    ("+", M23, M23, [[2.0, 4.0, 6.0], [8.0, 10.0, 12.0]]),
    ("-", M23, 1, [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]),
    ("+", 1, M23, [[2.0, 3.0, 4.0], [5.0, 6.0, 7.0]]),
    ("*", M23, M32, [[22.0, 28.0], [49.0, 64.0]]),
    ("*", 2, M23, [[2.0, 4.0, 6.0], [8.0, 10.0, 12.0]]),
    ("/", 2, ("matrix", [[1.0, 4.0]]), [[2.0, 0.5]]),
    ("/", ("matrix", [[1.0, 4.0]]), 2, [[0.5, 2.0]]),
    ("div", ("matrix", [[-7.0, 7.0]]), 2, [[-4.0, 3.0]]),
    ("div", 2, ("matrix", [[-3.0, 0.0]]), [[0.0, math.inf]]),
    ("div", -2, ("matrix", [[3.0]]), [[-1.0]]),
])
def test_matrices(op, a, b, expected):
    assert call(op, a, b) == ("matrix", expected)


def test_matrix_shape_errors():
    assert call("+", M23, M32) == err("Err", "Matrix dim are not matched, '(2, 3)' vs '(3, 2)'")
    assert call("*", M23, M23) == err("Err", "Incompatible shape, left rows '3' doesn't equal to right columns '2'")


@pytest.mark.parametrize("divisor", [1, 2, 3, 7, -7, 10, 641, -2**31, 2**32 + 1, 2**62 + 3, I64_MAX, I64_MIN, -3])
def test_series_floor_division_by_one_divisor_is_exact(divisor):
    import random
    rnd = random.Random(divisor)
    values = [0, 1, -1, I64_MAX, I64_MIN, I64_MIN + 1, divisor, -divisor if divisor != I64_MIN else 0]
    # both sides of +-2^62, where the common case hands over to the general one
    values += [2**62 + k for k in (-2, -1, 0, 1)] + [-(2**62) + k for k in (-2, -1, 0, 1)]
    values += [rnd.randint(I64_MIN, I64_MAX) for _ in range(500)] + [rnd.randint(-10**6, 10**6) for _ in range(500)]
    out = series_of("div", pl.Series("a", values + [None]), divisor).to_list()
    assert out == [a // divisor for a in values] + [None]
