"""asc, desc and flag: sorting series and column expressions, and the
order marks that the engine's sorts leave on their results."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from ops_support import call, err, series_of


def unsupported(name, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{name}' for '{type_name}'")


def class_err(cls, t):
    return err("Err", f"Expect data type '{cls}' for '1' argument , got '{t}'.")


@pytest.mark.parametrize(
    "s",
    [
        pl.Series("a", [3, None, 1, 2]),
        pl.Series("a", [2.5, None, -1.0, 10.0]),
        pl.Series("a", ["b", None, "a", "c"]),
        pl.Series("a", ["b", "a", None], dtype=pl.Categorical),
        pl.Series("a", [True, None, False]),
        pl.Series("a", [19003, None, 19000], dtype=pl.Int32).cast(pl.Date),
        pl.Series("a", [], dtype=pl.Int64),
    ],
)
def test_asc_and_desc_match_polars_sort_with_nulls_first(s):
    for name, descending in [("asc", False), ("desc", True)]:
        got = series_of(name, s)
        want = s.cast(pl.String).sort(descending=descending).cast(s.dtype) if s.dtype == pl.Categorical else \
            s.sort(descending=descending, nulls_last=False)
        assert (got.name, got.dtype, got.to_list()) == (want.name, want.dtype, want.to_list())


def test_sort_reference_values():
    s = pl.Series("a", [3, None, 1, 2])
    assert series_of("asc", s).to_list() == [None, 1, 2, 3]
    assert series_of("desc", s).to_list() == [None, 3, 2, 1]


@pytest.mark.parametrize("name", ["asc", "desc"])
@pytest.mark.parametrize("arg, type_name", [(3, "i64"), ([3, 1], "list"), ({"a": 1}, "dict")])
def test_sorting_refuses_non_series(name, arg, type_name):
    assert call(name, arg) == class_err("series", type_name)


def test_sorting_refuses_unorderable_element_types():
    assert call("asc", pl.Series("a", [[2], [1]])) == unsupported("asc", "lists")


pytestmark = pytest.mark.tarvik


def test_flag_reports_what_the_engine_sorted(engine):
    engine.set_var("s", pl.Series("a", [1, 2, 3]))
    assert engine.eval("flag asc 3 1 2", "") == "asc"
    assert engine.eval("flag desc 3 1 2", "") == "desc"
    # In order, but no sort of the engine made it: no mark.
    assert engine.eval("flag s", "") == ""
    assert engine.eval("flag 1 2 3", "") == ""
    engine.eval("u: asc s", "")
    assert engine.eval("flag u", "") == "asc"
    assert engine.eval("flag u + 1", "") == ""


@pytest.mark.parametrize("source", [
    "x: asc 3 1 2; x: x ++ 0; flag x",
    "x: asc 3 1 2; i: 0; while[i < 3; x: x ++ 0; i: i + 1]; flag x",
    "f: {[] x: asc 3 1 2; i: 0; while[i < 3; x: x ++ 0; i: i + 1]; flag x}; f[]",
    "f: {[] x: asc 3 1 2; x: x ++ 0; x: x ++ 9; flag x}; f[]",
    # sorted again after appends, then appended to again
    "x: asc 3 1 2; x: x ++ 0; x: asc x; x: x ++ -1; flag x",
    "f: {[] x: asc 3 1 2; x: x ++ 0; x: asc x; x: x ++ -1; flag x}; f[]",
], ids=["statement", "top-level loop", "loop in a function", "statements in a function", "sorted again",
        "sorted again in a function"])
def test_a_series_grown_where_it_lies_loses_its_sort_mark(engine, source):
    # The marked values are followed by one out of order.
    assert engine.eval(source, "") == ""


def test_a_mark_stays_with_the_values_another_name_holds(engine):
    assert engine.eval("x: asc 3 1 2; y: x; x: x ++ 0; (flag y; flag x)", "").to_list() == ["asc", ""]
    assert engine.eval("f: {[] x: desc 1 3 2; y: x; x: x ++ 9; (flag y; flag x)}; f[]", "").to_list() == ["desc", ""]


def test_flag_of_a_frame_gives_one_symbol_per_column(engine):
    engine.set_var("t", pl.DataFrame({"b": [3, 1, 2], "a": [1, 2, 3]}))
    out = call("flag", pl.DataFrame({"b": [3, 1, 2], "a": [1, 2, 3]}))
    assert out == ("dict", [("b", ("sym", "")), ("a", ("sym", ""))])
    assert engine.eval("flag t", "") == {"b": "", "a": ""}


def test_flag_refuses_everything_but_series_and_frames():
    assert call("flag", ("col", "a")) == class_err("dataframe | series", "expr")
    assert call("flag", 3) == class_err("dataframe | series", "i64")


def test_sorting_inside_queries(engine):
    t = pl.DataFrame({"g": ["x", "y", "x", "y", "x"], "a": [3, None, 1, 4, None]})
    engine.set_var("t", t)
    out = engine.eval("select s: asc a, d: desc a from t", "")
    want = t.select(pl.col("a").sort().alias("s"), pl.col("a").sort(descending=True).alias("d"))
    assert_frame_equal(out, want)
    assert call("desc", ("col", "a")) == (
        "expr", 'sort(col("a"), descending=true, nulls_last=false, multithreaded=true, maintain_order=false)')


def test_columns_sorted_by_a_query_keep_their_marks(engine):
    engine.set_var("t", pl.DataFrame({"a": [3, 1, 2], "b": [1, 2, 3]}))
    assert engine.eval("flag select s: asc a, d: desc a, b from t", "") == {"s": "asc", "d": "desc", "b": ""}
