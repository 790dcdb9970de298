"""The frame layer: symbols over the shared category set, frames from
columns, expressions and plans with their text forms."""
import polars as pl
import pyarrow as pa
import pytest

import corehost_testkit as tk


def test_engine_made_symbol_arrays_share_codes():
    a_codes, _, type_text = tk.symbol_codes(["zz-apple", "zz-pear", None, "zz-apple"])
    b_codes, dict_len, _ = tk.symbol_codes(["zz-pear", "zz-kiwi"])
    assert type_text == "dictionary<values=string, indices=int32, ordered=0>"
    assert a_codes[0] == a_codes[3] and a_codes[2] is None
    assert b_codes[0] == a_codes[1]
    assert len(set(a_codes[:2] + b_codes)) == 3
    # every code used is inside the array's dictionary
    assert max(b_codes) < dict_len


def test_foreign_dictionaries_are_unified_on_use():
    mine, _, _ = tk.symbol_codes(["zz-u1", "zz-u2"])
    foreign = pa.chunked_array([pa.array(["zz-u2", "zz-new", None, "zz-u1"]).dictionary_encode()])
    codes, texts, owned = tk.symbol_unify(foreign)
    assert texts == ["zz-u2", "zz-new", None, "zz-u1"]
    assert codes[0] == mine[1] and codes[3] == mine[0]
    assert owned


def test_polars_categoricals_are_unified():
    cat = pl.Series(["zz-p", "zz-q", "zz-p"], dtype=pl.Categorical)
    codes, texts, owned = tk.symbol_unify(cat)
    assert texts == ["zz-p", "zz-q", "zz-p"] and codes[0] == codes[2] and owned


def test_symbol_series_agree_after_unification_with_engine_arrays():
    engine_codes, _, _ = tk.symbol_codes(["zz-m"])
    codes, _, _ = tk.symbol_unify(pa.chunked_array([pa.array(["zz-m"]).dictionary_encode()]))
    assert codes == engine_codes


def test_frame_from_columns():
    assert tk.frame_from_columns([("a", pa.chunked_array([[1, 2]])), ("b", pl.Series(["x", "y"]))]) == (
        2,
        2,
        ["a", "b"],
    )
    assert tk.frame_from_columns([("a", pa.chunked_array([[1, 2]])), ("b", pa.chunked_array([[1]]))]) == (
        "err!",
        "MismatchedLengthErr",
        "Length error '2' vs '1'",
    )


A = ("col", "a")
B = ("col", "b")


@pytest.mark.parametrize(
    "desc,text,name",
    [
        (A, 'col("a")', "a"),
        (("all",), 'col("*")', ""),
        (("regex", "^p.*$"), 'col("^p.*$")', ""),
        (("cols", ["a", "b"]), 'cols(["a", "b"])', ""),
        (("i64", 1), "lit(1)", "literal"),
        (("str", "x"), 'lit("x")', "literal"),
        (("null",), "lit(null)", "literal"),
        (("alias", ("binary", "+", A, ("i64", 1)), "b"), '[(col("a")) + (lit(1))].alias("b")', "b"),
        (("unary", "not", A), 'not(col("a"))', "a"),
        (("agg", "sum", A), 'col("a").sum()', "a"),
        (("over", ("agg", "sum", A), [B]), 'col("a").sum().over([col("b")])', "a"),
        (
            ("when", [(("binary", ">", A, ("i64", 0)), A)], ("i64", 0)),
            '.when([(col("a")) > (lit(0))]).then(col("a")).otherwise(lit(0))',
            "a",
        ),
        (("cast", A, pa.int32(), True), 'col("a").strict_cast(int32)', "a"),
        (("cast", A, pa.int32(), False), 'col("a").cast(int32)', "a"),
        (("fn", "ema", [A], [("alpha", 0.5), ("adjust", False)]), 'ema(col("a"), alpha=0.5, adjust=false)', "a"),
        (("exclude", ("all",), ["a"]), 'col("*").exclude(["a"])', ""),
    ],
)
def test_expr_text(desc, text, name):
    assert tk.expr_text(desc) == (text, name)


@pytest.mark.parametrize(
    "a,b,equal",
    [
        (A, A, True),
        (A, B, False),
        (("i64", 1), ("i64", 1), True),
        (("i64", 1), ("f64", 1.0), False),
        (("f64", float("nan")), ("f64", float("nan")), True),
        (("alias", A, "x"), ("alias", A, "y"), False),
        (("binary", "+", A, B), ("binary", "+", A, B), True),
        (("binary", "+", A, B), ("binary", "-", A, B), False),
        (("binary", "+", A, B), ("binary", "+", B, A), False),
        (("fn", "f", [A], [("n", 1)]), ("fn", "f", [A], [("n", 1)]), True),
        (("fn", "f", [A], [("n", 1)]), ("fn", "f", [A], [("n", 2)]), False),
        (("cast", A, pa.int32(), True), ("cast", A, pa.int64(), True), False),
        (("series", pa.chunked_array([[1, 2]])), ("series", pa.chunked_array([[1, 2]])), True),
        (("series", pa.chunked_array([[1, 2]])), ("series", pa.chunked_array([[1, 3]])), False),
        (("null",), ("null",), True),
    ],
)
def test_expr_equality(a, b, equal):
    assert tk.expr_eq(a, b) is equal


def test_plan_text_and_plans_are_never_equal():
    table = pl.DataFrame({"a": [1], "b": [2]})
    plan = (
        "slice",
        ("sort", ("group", ("filter", ("scan", table), ("binary", ">", A, ("i64", 0))), [B], [("agg", "sum", A)]), [A], [True]),
        0,
        10,
    )
    text, self_equal = tk.plan_text(plan)
    assert text == "\n".join(
        [
            "SLICE[offset: 0, len: 10]",
            '  SORT BY [col("a")] descending: [true] nulls_last: false',
            '    AGGREGATE[maintain_order: true] [col("a").sum()] BY [col("b")] FROM',
            '      FILTER [(col("a")) > (lit(0))] FROM',
            '        DF ["a", "b"]; PROJECT */2 COLUMNS',
        ]
    )
    assert self_equal is False


def test_join_plan_text():
    left = ("scan", pl.DataFrame({"k": [1]}))
    right = ("files", "parquet", ["/data/t.parquet"])
    text, _ = tk.plan_text(("join", left, right, [("col", "k")], [("col", "k")], "left"))
    assert text.splitlines() == [
        "LEFT JOIN:",
        'LEFT PLAN ON: [col("k")]',
        '  DF ["k"]; PROJECT */1 COLUMNS',
        'RIGHT PLAN ON: [col("k")]',
        '  Parquet SCAN ["/data/t.parquet"]',
        "END LEFT JOIN",
    ]
