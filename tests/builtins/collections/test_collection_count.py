"""count, first, last, uc and key over atoms, lists, dictionaries, series,
matrices, tables and column expressions inside queries."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from ops_support import F, I, call, err


def unsupported(name, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{name}' for '{type_name}'")


@pytest.mark.parametrize(
    "arg, n",
    [
        (5, 1), (None, 1), (b"text", 1), (("fn", "count"), 1), ([], 0), ([1, b"x", 2.5], 3),
        ({"a": 1, "b": 2}, 2), (pl.Series("a", [1, None, 3]), 3), (("matrix", [[0.0] * 4] * 3), 3),
        (pl.DataFrame({"a": [1, 2], "b": [3, 4]}), 2),
    ],
)
def test_count(arg, n):
    assert call("count", arg) == I(n)


@pytest.mark.parametrize(
    "arg, first, last",
    [
        (7, I(7), I(7)),
        (None, ("null", None), ("null", None)),
        (b"s", ("str", b"s"), ("str", b"s")),
        ([], ("null", None), ("null", None)),
        ([1, b"x", 2.5], I(1), F(2.5)),
        ({}, ("null", None), ("null", None)),
        ({"b": 1, "a": b"z"}, I(1), ("str", b"z")),
        (pl.Series("a", [], dtype=pl.Int64), ("null", None), ("null", None)),
        (pl.Series("a", [None, 2, None]), ("null", None), ("null", None)),
        (pl.Series("a", [1.5, 2.5]), F(1.5), F(2.5)),
        (pl.Series("a", ["x", "y"], dtype=pl.Categorical), ("sym", "x"), ("sym", "y")),
        (pl.Series("a", [1, 2], dtype=pl.UInt16), ("null", None), ("null", None)),
        (("matrix", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), ("matrix", [[1.0, 2.0, 3.0]]), ("matrix", [[4.0, 5.0, 6.0]])),
        (("matrix", []), ("matrix", []), ("matrix", [])),
    ],
)
def test_first_and_last(arg, first, last):
    assert call("first", arg) == first
    assert call("last", arg) == last


def test_first_and_last_row_of_a_table():
    df = pl.DataFrame({"b": [1, 2, 3], "a": ["x", "y", "z"]})
    assert call("first", df) == ("dict", [("b", I(1)), ("a", ("str", b"x"))])
    assert call("last", df) == ("dict", [("b", I(3)), ("a", ("str", b"z"))])
    assert call("first", df.head(0)) == ("dict", [("b", ("null", None)), ("a", ("null", None))])


def test_first_of_a_lazy_frame_is_refused():
    e = corehost.HostCore(tarvik=True, lazy=True)
    e.set_var("t", pl.DataFrame({"a": [1]}))
    with pytest.raises(corehost.BrumoError) as info:
        e.eval("first select from t", "")
    assert str(info.value).endswith("Unsupported unary op 'first' for 'lf'")


@pytest.mark.parametrize(
    "arg, expected",
    [
        (5, I(1)), (2.5, I(1)), (None, I(1)), (True, I(1)),
        (b"s", unsupported("uc", "str")), ("s", unsupported("uc", "sym")),
        (("matrix", [[1.0]]), unsupported("uc", "matrix")), ({"a": 1}, unsupported("uc", "dict")),
        ([1, 1, 2], I(2)), ([], I(0)), ([1, 1.0, b"x", b"x", None, None], I(4)),
        # `=` of two series gives a series, never true: both are kept.
        ([pl.Series("a", [1]), pl.Series("a", [1])], I(2)),
        (pl.Series("a", [1, 2, None, 2, None]), I(3)),
        (pl.Series("a", ["x", "y", "x"], dtype=pl.Categorical), I(2)),
        (pl.Series("a", [], dtype=pl.Float64), I(0)),
    ],
)
def test_uc(arg, expected):
    assert call("uc", arg) == expected


@pytest.mark.parametrize(
    "s",
    [
        pl.Series("a", [3.5, None, 1.0, 3.5, float("nan"), 1.0]),
        # texts arrive as views from polars; a long text is kept out of line
        pl.Series("a", ["x", "y", None, "x", "a much longer text than twelve bytes", None]),
        pl.Series("a", [b"x", b"", b"x"]),
    ],
)
def test_uc_of_series_matches_polars_n_unique(s):
    assert call("uc", s) == I(s.n_unique())


def test_uc_of_a_text_list_literal():
    assert corehost.HostCore(tarvik=True).eval('uc ("ab"; "cd"; "ab")', "") == 2


def test_key_gives_symbols_in_insertion_order():
    out = call("key", {"b": 1, "a": 2})
    assert out[:2] == ("s", "syms") and out[2] == ["b", "a"] and out[3] == ""
    assert call("key", {})[:3] == ("s", "syms", [])
    assert call("key", [1]) == err("Err", "Expect data type 'dict' for '1' argument , got 'list'.")


def test_expressions_give_aggregations():
    assert call("count", ("col", "a")) == ("expr", 'col("a").len()')
    assert call("first", ("col", "a")) == ("expr", 'col("a").first()')
    assert call("last", ("col", "a")) == ("expr", 'col("a").last()')
    assert call("uc", ("col", "a")) == ("expr", 'col("a").n_unique()')


T = pl.DataFrame({"g": ["x", "y", "x", "y", "x"], "a": [1, None, 3, 3, None]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


def test_counting_and_end_items_inside_grouped_queries(engine):
    out = engine.eval("select n: count a, f: first a, l: last a, u: uc a by g from t", "")
    want = T.group_by("g", maintain_order=True).agg(
        pl.col("a").len().alias("n"), pl.col("a").first().alias("f"), pl.col("a").last().alias("l"),
        pl.col("a").n_unique().alias("u"))
    assert_frame_equal(out, want, check_dtypes=False)


def test_count_of_i_is_the_number_of_rows(engine):
    assert engine.eval("select count i from t", "").to_dicts() == [{"i": 5}]
    assert engine.eval("select count i by g from t", "").to_dicts() == [{"g": "x", "i": 3}, {"g": "y", "i": 2}]
