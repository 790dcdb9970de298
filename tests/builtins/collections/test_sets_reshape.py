"""Set filters and range tests (differ, intersect, within) and reshaping and
selection (reshape, rotate, enlist, filter, cross)."""
import datetime as dt

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from ops_support import call, err, series_of, unsupported

tk = pytest.importorskip("corehost_testkit")

I = lambda n: ("i64", n)  # noqa: E731
B = lambda b: ("bool", b)  # noqa: E731


def unary(op, t):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{op}' for '{t}'")


def mismatched(want, got):
    return err("MismatchedTypeErr", f"Failed to refer {want} from {got}")


# ---- differ and intersect ----

S1223 = pl.Series("x", [1, 2, 2, 3])


@pytest.mark.parametrize(
    "name, p1, p2, expected",
    [
        ("differ", S1223, 2, pl.Series("x", [1, 3])),
        ("intersect", S1223, 2, pl.Series("x", [2, 2])),
        ("differ", pl.Series("f", [1.0, 2.0, 3.0]), 2, pl.Series("f", [1.0, 3.0])),
        ("intersect", pl.Series("x", [1, None, 3]), pl.Series([None, 3]), pl.Series("x", [None, 3])),
        ("differ", pl.Series("x", [1, None, 3]), pl.Series([None, 3]), pl.Series("x", [1])),
        ("differ", pl.Series("x", [1, None, 3]), pl.Series([3]), pl.Series("x", [1, None])),
        ("intersect", pl.Series("x", [1, 300], dtype=pl.Int16), pl.Series([300, 2**40]), pl.Series("x", [300], dtype=pl.Int16)),
        ("differ", pl.Series("s", ["a", "b", None]), b"a", pl.Series("s", ["b", None])),
        ("intersect", pl.Series("s", ["a", "b"]).cast(pl.Categorical), "b", pl.Series("s", ["b"]).cast(pl.Categorical)),
        ("differ", pl.Series("b", [True, False]), True, pl.Series("b", [False])),
    ],
)
def test_series_road(name, p1, p2, expected):
    assert_series_equal(series_of(name, p1, p2), expected, categorical_as_str=True)


@pytest.mark.parametrize(
    "name, p1, p2, expected",
    [
        ("differ", S1223, pl.Series([2.0]), unary("differ", "i64s")),
        ("intersect", pl.Series(["a"]), pl.Series(["a"]).cast(pl.Categorical), unary("intersect", "strs")),
        ("differ", S1223, [1, 2], mismatched("series", "list")),
        ("differ", 5, 5, unary("differ", "i64")),
        ("intersect", pl.DataFrame({"a": [1]}), [1], unary("intersect", "df")),
        ("differ", [1, 2], ("col", "a"), err("UnsupportedQueryValueTypeErr",
                                             "Unsupported value type 'list' as query expression")),
        ("differ", [1, 2], {"a": 1}, mismatched("mixed list", "dict")),
    ],
)
def test_errors(name, p1, p2, expected):
    out = call(name, p1, p2)
    assert out[:2] == expected[:2] and out[2].startswith(expected[2][:45]), out


def test_series_road_refuses_what_the_engine_cannot_test():
    out = call("differ", pl.Series([[1]]), pl.Series([[1]]))
    assert out[:2] == ("error", "Err")


@pytest.mark.parametrize(
    "name, p1, p2, expected",
    [
        ("differ", [1, 2, 3], 2, ("list", [I(1), I(3)])),
        ("intersect", [1, 2, 3], 2, ("list", [I(2)])),
        ("intersect", [1, 2, 2], [2, 9], ("list", [I(2), I(2)])),
        ("intersect", {"a": 1, "b": 2, "c": 3}, ["b", 3, 1], ("dict", [("a", I(1)), ("c", I(3))])),
        ("differ", [[1], 2], 2, ("error", "MismatchedTypeErr")),
    ],
)
def test_list_and_dict_roads(name, p1, p2, expected):
    out = call(name, p1, p2)
    assert out[: len(expected)] == expected if expected[0] == "error" else out == expected


# ---- within ----

@pytest.mark.parametrize(
    "x, rng, expected",
    [
        (5, [1, 5], B(True)),
        (5, [5, 1], B(False)),
        (1, [1, 1], B(True)),
        (True, [0, 1], B(True)),
        (("u8", 7), pl.Series([1, 6]), B(False)),
        (2.5, [1, 3], B(True)),
        (2.5, [1.0, 2.4], B(False)),
        (float("nan"), [0, 1], B(False)),
        (2, [1.5, 3], mismatched("i64", "f64")),
        (2.5, [1, b"x"], mismatched("f64", "str")),
        (5, [1, 2, 3], err("Err", "Requires size 2 mixed list or series, got 'list' with size '3'")),
        (5, 5, err("Err", "Requires size 2 mixed list or series, got 'i64' with size '1'")),
        (("date", 3), [1, 2, 3], err("Err", "Requires size 2 mixed list or series, got 'list' with size '3'")),
        (("date", 3), [1, 2], unsupported("within", "date", "list")),
        (b"a", [1, 2], unsupported("within", "str", "list")),
        ([1], [1, 2], unsupported("within", "list", "list")),
        (("col", "a"), [1, 2, 3], err("Err", "Expect two atoms as a range, got 3")),
        (("col", "a"), 1, err("Err", "Expect two atoms as a range, got 1")),
    ],
)
def test_within(x, rng, expected):
    assert call("within", x, rng) == expected


def test_within_series_matches_polars():
    s = pl.Series("a", [0, 1, None, 3, 4])
    assert_series_equal(series_of("within", s, [1, 3]), s.is_between(1, 3))
    assert_series_equal(series_of("within", s, pl.Series([1, 3])), s.is_between(1, 3))
    f = pl.Series("f", [0.5, 1.0, None])
    assert_series_equal(series_of("within", f, [1, 2]), f.is_between(1, 2))


@pytest.mark.parametrize(
    "s, left",
    [
        (pl.Series(["a"]), "strs"),
        (pl.Series([dt.date(2020, 1, 1)]), "dates"),
        (pl.Series([dt.time(1)]), "times"),
    ],
)
def test_within_series_with_bounds_it_cannot_compare(s, left):
    assert call("within", s, [1, 3]) == unsupported("within", left, "list")
    assert call("within", s, pl.Series([1, 3])) == unsupported("within", left, "i64s")


def test_within_booleans_lie_between_numbers_as_0_and_1():
    b = pl.Series("b", [True, False, None])
    assert series_of("within", b, [1, 2]).to_list() == [True, False, None]
    assert series_of("within", b, [0, 0]).to_list() == [False, True, None]


T = pl.DataFrame({"a": [0, 1, 2, 3, None], "l": [[1, 2, 2], [3], None, [], [4, 5]], "m": [[2], [3, 4], [1], [], [5]]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("select w:within[a;1 2] from t", pl.col("a").is_between(1, 2)),
        ("select d:differ[l;m] from t", pl.col("l").list.set_difference("m")),
        ("select d:intersect[l;m] from t", pl.col("l").list.set_intersection("m")),
        ("select from t where within[a;1 2]", None),
    ],
)
def test_query_columns_match_polars(engine, source, expected):
    out = engine.eval(source, "")
    if expected is None:
        assert_frame_equal(out, T.filter(pl.col("a").is_between(1, 2)))
    else:
        assert_frame_equal(out, T.select(expected.alias(source.split(":")[0].split()[-1])))


# ---- reshape ----

def L(*items):
    return ("list", list(items))


def shape_err(t, n):
    return err("Err", f"Expect 2 integers, got '{t}' with size '{n}'")


@pytest.mark.parametrize(
    "shape, coll, expected",
    [
        ([2, 3], [1, 2, 3, 4, 5, 6], L(L(I(1), I(2), I(3)), L(I(4), I(5), I(6)))),
        (pl.Series([3, 1]), [1, 2, 3], L(L(I(1)), L(I(2)), L(I(3)))),
        ([2, 3], [1, 2, 3, 4, 5], err("Err", "cannot reshape len 5 into shape [2, 3]")),
        ([-2, -3], [1, 2, 3, 4, 5, 6], err("Err", "cannot reshape len 6 into shape [-2, -3]")),
        ([2**62, 4], [1], err("Err", f"cannot reshape len 1 into shape [{2**62}, 4]")),  # no overflow
        ([0, 4], [], L()),
        ([3, 0], [], L()),
        ([1, 2, 3], [1], shape_err("list", 3)),
        (6, [1], shape_err("i64", 1)),
        ([2, 1.5], [1], shape_err("list", 2)),
        ({"a": 1, "b": 2}, [1, 2], shape_err("dict", 2)),
        ([2, 3], ("col", "a"), unsupported("reshape", "list", "expr")),
        ([1, 1], 5, unsupported("reshape", "list", "i64")),
        (("col", "a"), [1, 1.5], err("Err", "Expect 2 integers, got 'list' with size '2'")),
    ],
)
def test_reshape(shape, coll, expected):
    assert call("reshape", shape, coll) == expected


def test_reshape_series_into_rows():
    s = pl.Series("v", [1, 2, 3, 4, 5, 6])
    assert_series_equal(series_of("reshape", [2, 3], s), pl.Series("v", [[1, 2, 3], [4, 5, 6]]))
    assert call("reshape", [-2, -3], s) == err("Err", "cannot reshape len 6 into shape [-2, -3]")
    assert call("reshape", [4, 2], s) == err("Err", "cannot reshape len 6 into shape [4, 2]")


# ---- rotate ----

@pytest.mark.parametrize(
    "n, coll, expected",
    [
        (1, [1, 2, 3], L(I(2), I(3), I(1))),
        (-1, [1, 2, 3], L(I(3), I(1), I(2))),
        (4, [1, 2, 3], L(I(2), I(3), I(1))),
        (3, [1, 2, 3], L(I(1), I(2), I(3))),
        (0, [1, 2, 3], L(I(1), I(2), I(3))),
        (True, [1, 2, 3], L(I(2), I(3), I(1))),
        (-(2**63), [1, 2, 3], L(I(2), I(3), I(1))),  # -2^63 mod 3 is -2, so 1
        (5, b"abc", ("str", b"abc")),
        (1, {"a": 1, "b": 2}, unsupported("rotate", "i64", "dict")),
        (2, {"a": 1, "b": 2}, ("dict", [("a", I(1)), ("b", I(2))])),
        (1.0, [1], err("Err", "Expect data type 'bool | int' for '1' argument , got 'f64'.")),
        (1, [], L()),
    ],
)
def test_rotate(n, coll, expected):
    assert call("rotate", n, coll) == expected


def test_rotate_series_and_frames():
    assert_series_equal(series_of("rotate", -1, pl.Series("s", ["a", "b", "c"])), pl.Series("s", ["c", "a", "b"]))
    df = pl.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})
    out = call("rotate", 1, df)
    assert out[0] == "df"
    assert_frame_equal(out[1], pl.concat([df.slice(1), df.slice(0, 1)]))


# ---- enlist, filter, cross ----

@pytest.mark.parametrize(
    "value, expected",
    [
        (5, ("s", "i64s", [5], "")),
        (None, ("s", "nulls", [None], "")),
        ("a", ("s", "syms", ["a"], "")),
        ([1, 2], L(L(I(1), I(2)))),
        ({"a": 1}, L(("dict", [("a", I(1))]))),
    ],
)
def test_enlist(value, expected):
    assert call("enlist", value) == expected


def test_enlist_series_gives_a_frame():
    out = call("enlist", pl.Series("v", [1, 2]))
    assert out[0] == "df"
    assert_frame_equal(out[1], pl.DataFrame({"v": [1, 2]}))


@pytest.mark.parametrize(
    "value, expected",
    [
        (pl.Series([True, False, True, None]), ("s", "i64s", [0, 2], "")),
        (pl.Series([0, 5, 0, -1]), ("s", "i64s", [1, 3], "")),
        (pl.Series([0.0, 0.5, None]), ("s", "i64s", [1], "")),
        (pl.Series([], dtype=pl.Boolean), ("s", "i64s", [], "")),
        ({"a": 1, "b": 0, "c": b"x"}, ("s", "syms", ["a"], "")),
        ({"a": 0}, ("s", "syms", [], "")),
        (pl.Series(["a"]), unary("filter", "strs")),
        ([True], err("Err", "Expect data type 'dict | series' for '1' argument , got 'list'.")),
    ],
)
def test_filter(value, expected):
    assert call("filter", value) == expected


def test_filter_of_many_chunks_counts_positions_across_them():
    s = pl.concat([pl.Series([False, True]), pl.Series([True, False, True])], rechunk=False)
    assert call("filter", s) == ("s", "i64s", [1, 2, 4], "")


@pytest.mark.parametrize(
    "p1, p2, expected",
    [
        (1, 2, L(I(1), I(2))),
        ([1, 2], ["a", "b"], L(L(I(1), ("sym", "a")), L(I(1), ("sym", "b")), L(I(2), ("sym", "a")), L(I(2), ("sym", "b")))),
        (1, [2, 3], L(L(I(1), I(2)), L(I(1), I(3)))),
        ([1], {"a": 1}, unary("cross", "dict")),
        ({"a": 1}, [1], unary("cross", "dict")),
    ],
)
def test_cross(p1, p2, expected):
    assert call("cross", p1, p2) == expected


def test_cross_of_two_series_gives_every_pairing():
    out = call("cross", pl.Series("x", [1, 2]), pl.Series("x", ["a", "b", "c"]))
    assert out[0] == "df"
    expected = pl.DataFrame({"x": [1, 2]}).join(pl.DataFrame({"x": ["a", "b", "c"]}), how="cross")
    assert_frame_equal(out[1], expected)


R = pl.DataFrame({"a": [0, 1, 2, 3, 4]})


@pytest.mark.parametrize(
    "source, expected",
    [
        ("select r:rotate[2;a] from t", [2, 3, 4, 0, 1]),
        ("select r:rotate[-2;a] from t", [3, 4, 0, 1, 2]),
        ("select r:rotate[-3;a] from t", [2, 3, 4, 0, 1]),
        ("select r:rotate[0;a] from t", [0, 1, 2, 3, 4]),
    ],
)
def test_rotate_query_column(source, expected):
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", R)
    assert e.eval(source, "")["r"].to_list() == expected


def test_reshape_query_column():
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", R.slice(0, 4))
    assert e.eval("select r:reshape[a;-1 2] from t", "")["r"].to_list() == [[0, 1], [2, 3]]
    assert tk.builtin_expr("reshape", [("x", ("col", "a")), ("list", [("i64", 2), ("i64", -1)])])[0] == "expr"
