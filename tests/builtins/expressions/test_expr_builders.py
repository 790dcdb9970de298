"""col, lit, as, when, fby and union: the expressions they build, run in
plans over a small table and compared with the same polars expressions."""
import datetime as dt

import polars as pl
import pytest
from polars.testing import assert_frame_equal

from ops_support import call, err

tk = pytest.importorskip("corehost_testkit")

FRAME = pl.DataFrame({
    "x": [1, 2, 3, None, 5, 6],
    "g": ["a", "b", "a", "b", "a", "c"],
    "h": [1, 1, 2, 2, 1, 1],
    "ab": [10, 20, 30, 40, 50, 60],
})
SCAN = ("scan", FRAME.to_arrow())
LF = FRAME.lazy()


def X(desc):
    return ("x", desc)


COL_X = X(("col", "x"))
SUM_X = X(("agg", "sum", ("col", "x")))


def class_err(cls, pos, got):
    return ("err!", "Err", f"Expect data type '{cls}' for '{pos}' argument , got '{got}'.")


def unsupported_value(type_name):
    return ("err!", "UnsupportedQueryValueTypeErr", f"Unsupported value type '{type_name}' as query expression")


def run(name, args, how="select", scan=SCAN):
    out = tk.builtin_collect(name, args, scan, how)
    assert not isinstance(out, tuple), out
    return out


# ---- what the builders return ----

@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("col", [("sym", "x")], ("expr", 'col("x")', "x")),
        ("col", [("str", "x")], ("expr", 'col("x")', "x")),
        ("col", [("i64", 1)], class_err("str | sym", 1, "i64")),
        ("lit", [COL_X], ("expr", 'col("x")', "x")),
        ("lit", [("null",)], ("expr", "lit(null)", "literal")),
        ("lit", [("list", [("i64", 1)])], unsupported_value("list")),
        ("lit", [("dict", [("k", ("i64", 1))])], unsupported_value("dict")),
        ("as", [("i64", 5), ("str", "five")], ("expr", 'lit(5).alias("five")', "five")),
        ("as", [COL_X, ("sym", "y")], ("expr", 'col("x").alias("y")', "y")),
        ("as", [COL_X, ("i64", 5)], class_err("str | sym", 2, "i64")),
        ("as", [("list", []), ("str", "y")], unsupported_value("list")),
        # The first argument that has no expression form is the error.
        ("when", [("dict", [("k", ("i64", 1))]), ("list", []), ("lazy",)], unsupported_value("dict")),
        ("when", [COL_X, ("list", []), ("dict", [])], unsupported_value("list")),
        ("fby", [("i64", 1), COL_X], class_err("expr", 1, "i64")),
        ("fby", [SUM_X, ("dict", [("k", ("i64", 1))])],
         ("err!", "MismatchedTypeErr", "Failed to refer mixed list from dict")),
        ("fby", [SUM_X, X(("col", "g"))], ("expr", 'col("x").sum().over([col("g")])', "x")),
        ("union", [("i64", 1), ("sym", "a")],
         ("err!", "NotYetImplemented", "Not yet implemented 'union for I64(1) and Symbol(\"a\")'")),
        ("union", [COL_X, ("list", [("i64", 1)])], unsupported_value("list")),
        ("union", [("list", [("i64", 1)]), COL_X], unsupported_value("list")),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_builders(name, args, expected):
    assert tk.builtin_expr(name, args) == expected


def test_fby_item_without_expression_names_the_whole_group_by():
    group_by = [("col", "g"), {"k": 1}]
    assert call("fby", ("col", "x"), group_by) == err("Err", "Expect column names, got " + tk.display_value(group_by))


# ---- the expressions at work ----

@pytest.mark.parametrize(
    "name, args, how, expected",
    [
        ("col", [("sym", "*")], "select", LF.select(pl.all())),
        ("col", [("str", "^[a-g]$")], "select", LF.select(pl.col("^[a-g]$"))),
        ("col", [("str", "^a.*$")], "select", LF.select(pl.col("^a.*$"))),
        ("as", [("i64", 5), ("str", "five")], "with", LF.with_columns(pl.lit(5, dtype=pl.Int64).alias("five"))),
        ("as", [COL_X, ("sym", "y")], "select", LF.select(pl.col("x").alias("y"))),
        ("when", [X(("binary", ">", ("col", "x"), ("i64", 2))), COL_X, ("i64", 0)], "select",
         LF.select(pl.when(pl.col("x") > 2).then(pl.col("x")).otherwise(0))),
        ("when", [X(("binary", "==", ("col", "g"), ("str", "a"))), ("str", "yes"), ("null",)], "with",
         LF.with_columns(pl.when(pl.col("g") == "a").then(pl.lit("yes")).otherwise(None))),
        ("fby", [SUM_X, X(("col", "g"))], "with", LF.with_columns(pl.col("x").sum().over("g"))),
        ("fby", [X(("agg", "max", ("col", "ab"))), ("list", [X(("col", "g")), X(("col", "h"))])], "with",
         LF.with_columns(pl.col("ab").max().over("g", "h"))),
    ],
    ids=["col-star", "col-regex", "col-regex-prefix", "as-constant-column", "as-rename", "when-column",
         "when-text-or-null", "fby-one-key", "fby-two-keys"],
)
def test_expressions_run_like_polars(name, args, how, expected):
    assert_frame_equal(run(name, args, how), expected.collect())


@pytest.mark.parametrize(
    "value, dtype, python",
    [
        (("i32", 5), pl.Int32, 5),
        (("i16", -2), pl.Int16, -2),
        (("u8", 7), pl.UInt8, 7),
        (("f32", 0.5), pl.Float32, 0.5),
        (("bool", True), pl.Boolean, True),
        (("date", 19000), pl.Date, dt.date(2022, 1, 8)),
        (("duration", 1500), pl.Duration("ns"), dt.timedelta(microseconds=1)),
        (("datetime", 1000), pl.Datetime("ms"), dt.datetime(1970, 1, 1, 0, 0, 1)),
        (("sym", "s"), pl.String, "s"),
        (("str", "s"), pl.String, "s"),
    ],
    ids=lambda v: v[0] if isinstance(v, tuple) else None,
)
def test_lit_keeps_the_atoms_type(value, dtype, python):
    out = run("lit", [value])
    assert out.columns == ["literal"] and out.dtypes == [dtype] and out.to_series().to_list() == [python]


def test_fby_with_no_partitions_spreads_over_all_rows():
    assert_frame_equal(run("fby", [SUM_X, ("list", [])], "with"), LF.with_columns(pl.col("x").sum().over(pl.lit(1))).collect())


LISTS = pl.DataFrame({
    "a": [[1, 2, 2], None, [3], [], [None, 1]],
    "b": [[2, 4], [1], None, [5, 5], [1, None, 7]],
    "n": [1, 2, 3, 4, 5],
})
LIST_SCAN = ("scan", LISTS.to_arrow())


def test_union_of_list_columns():
    out = run("union", [X(("col", "a")), X(("col", "b"))], scan=LIST_SCAN)
    assert_frame_equal(out, LISTS.lazy().select(pl.col("a").list.set_union(pl.col("b"))).collect())


def test_union_with_a_series_literal_row():
    out = run("union", [X(("col", "a")), ("series", pl.Series([[9, 1]]))], scan=LIST_SCAN)
    assert out.to_series().to_list() == [[1, 2, 9], None, [3, 9, 1], [9, 1], [None, 1, 9]]


def test_union_of_plain_columns_fails_when_run():
    out = tk.builtin_collect("union", [X(("col", "n")), X(("col", "a"))], LIST_SCAN, "select")
    assert out == ("err!", "Err", "expected List data type for list operation, got: i64")
