"""Running plans (collect) over real tables, compared with polars running
the same plan on the same data."""
import datetime as dt

import polars as pl
import pyarrow as pa
import pytest
from polars.testing import assert_frame_equal

tk = pytest.importorskip("corehost_testkit")

DATA = {
    "g": ["a", "b", "a", "c", "b", "a"],
    "x": [1, 2, 3, None, 5, 6],
    "y": [1.5, 2.5, None, 4.0, 5.0, -1.0],
    "s": ["p", "q", "r", None, "p", "q"],
}
FRAME = pl.DataFrame(DATA)
SCAN = ("scan", FRAME.to_arrow())


def col(name):
    return ("col", name)


def i64(n):
    return ("i64", n)


def agg(name, e, **options):
    return ("agg", name, e, list(options.items()))


def fn(name, inputs, **options):
    return ("fn", name, inputs, list(options.items()))


def alias(e, name):
    return ("alias", e, name)


def binop(op, left, right):
    return ("binary", op, left, right)


def collect(desc):
    out = tk.lazy_collect(desc)
    if isinstance(out, tuple):
        raise AssertionError(f"collect failed: {out}")
    return out


def collect_err(desc):
    out = tk.lazy_collect(desc)
    assert isinstance(out, tuple) and out[0] == "err!", out
    return out[1], out[2]


LF = FRAME.lazy()

# (id, our plan, the same plan in polars)
PLANS = [
    ("select-star", ("select", SCAN, [("all",)]), LF.select(pl.all())),
    ("select-broadcasts-literal", ("select", SCAN, [col("x"), i64(7)]), LF.select("x", pl.lit(7, dtype=pl.Int64))),
    ("select-literal-only-one-row", ("select", SCAN, [alias(i64(7), "k")]), LF.select(pl.lit(7, dtype=pl.Int64).alias("k"))),
    (
        "select-aggregations-one-row",
        ("select", SCAN, [agg("sum", col("x")), agg("mean", col("y")), alias(agg("count", col("x")), "n")]),
        LF.select(pl.col("x").sum(), pl.col("y").mean(), pl.col("x").count().alias("n")),
    ),
    (
        "select-aggregation-broadcast-to-column",
        ("select", SCAN, [col("x"), alias(agg("max", col("x")), "m")]),
        LF.select("x", pl.col("x").max().alias("m")),
    ),
    (
        "with-columns-replaces-in-place-appends-new",
        ("with", SCAN, [alias(binop("*", col("x"), i64(2)), "x"), alias(binop("+", col("x"), col("y")), "z")]),
        LF.with_columns((pl.col("x") * 2).alias("x"), (pl.col("x") + pl.col("y")).alias("z")),
    ),
    ("filter-null-is-false", ("filter", SCAN, binop(">", col("x"), i64(1))), LF.filter(pl.col("x") > 1)),
    ("filter-literal-false", ("filter", SCAN, ("bool", False)), LF.filter(pl.lit(False))),
    (
        "filter-and-or",
        ("filter", SCAN, binop("or", binop("and", binop(">", col("x"), i64(1)), binop("<", col("y"), ("f64", 5.0))),
                               binop("==", col("g"), ("str", "c")))),
        LF.filter(((pl.col("x") > 1) & (pl.col("y") < 5.0)) | (pl.col("g") == "c")),
    ),
    (
        "filter-by-negations-drops-null-rows",
        ("filter", SCAN, binop("and", ("unary", "not", binop(">", col("x"), i64(2))),
                               ("unary", "not", binop("==v", col("g"), ("str", "b"))))),
        LF.filter(~(pl.col("x") > 2) & ~pl.col("g").eq_missing("b")),
    ),
    (
        "group-by-aggregations-and-lists",
        ("group", SCAN, [col("g")], [
            alias(agg("sum", col("x")), "sx"),
            alias(agg("mean", col("y")), "my"),
            alias(agg("count", col("x")), "cx"),
            alias(agg("len", col("x")), "n"),
            alias(agg("n_unique", col("s")), "us"),
            alias(agg("first", col("y")), "fy"),
            alias(agg("last", col("x")), "lx"),
            alias(agg("min", col("s")), "mins"),
            col("y"),
        ]),
        LF.group_by("g", maintain_order=True).agg(
            pl.col("x").sum().alias("sx"), pl.col("y").mean().alias("my"), pl.col("x").count().alias("cx"),
            pl.col("x").len().alias("n"), pl.col("s").n_unique().alias("us"), pl.col("y").first().alias("fy"),
            pl.col("x").last().alias("lx"), pl.col("s").min().alias("mins"), pl.col("y")),
    ),
    (
        "group-by-dispersion",
        ("group", SCAN, [col("g")], [
            alias(agg("std", col("y"), ddof=0), "s0"), alias(agg("var", col("y")), "v1"),
            alias(agg("median", col("x")), "med"), alias(agg("quantile", col("x"), quantile=0.5), "q"),
        ]),
        LF.group_by("g", maintain_order=True).agg(
            pl.col("y").std(ddof=0).alias("s0"), pl.col("y").var().alias("v1"), pl.col("x").median().alias("med"),
            pl.col("x").quantile(0.5).alias("q")),
    ),
    (
        "group-by-last-of-every-other-column",
        ("group", SCAN, [col("g")], [agg("last", ("all",))]),
        LF.group_by("g", maintain_order=True).agg(pl.all().last()),
    ),
    (
        "group-by-expression-key-and-null-key",
        ("group", SCAN, [alias(("binary", "floor_div", col("x"), i64(2)), "k")], [agg("sum", col("y"))]),
        LF.group_by((pl.col("x") // 2).alias("k"), maintain_order=True).agg(pl.col("y").sum()),
    ),
    (
        "group-by-two-keys-list-functions",
        ("select", ("group", SCAN, [col("g"), col("s")], [col("x")]), [
            col("g"), col("s"), alias(fn("list.sum", [col("x")]), "sum"), alias(fn("list.len", [col("x")]), "len"),
            alias(fn("list.max", [col("x")]), "max"),
            alias(fn("list.get", [col("x")], index=-1, null_on_oob=True), "last"),
        ]),
        LF.group_by("g", "s", maintain_order=True).agg("x").select(
            "g", "s", pl.col("x").list.sum().alias("sum"), pl.col("x").list.len().alias("len"),
            pl.col("x").list.max().alias("max"), pl.col("x").list.get(-1, null_on_oob=True).alias("last")),
    ),
    (
        "window-aggregation-broadcasts-per-group",
        ("with", SCAN, [alias(("over", agg("sum", col("x")), [col("g")]), "gs"),
                        alias(("over", binop("-", col("y"), agg("mean", col("y"))), [col("g")]), "dev")]),
        LF.with_columns(pl.col("x").sum().over("g").alias("gs"),
                        (pl.col("y") - pl.col("y").mean()).over("g").alias("dev")),
    ),
    (
        "sort-multi-key-descending-nulls-last",
        ("sort", SCAN, [col("g"), col("x")], [False, True], True),
        LF.sort(["g", "x"], descending=[False, True], nulls_last=True),
    ),
    ("sort-nulls-first", ("sort", SCAN, [col("y")], [False]), LF.sort("y", nulls_last=False)),
    ("slice-head", ("slice", SCAN, 0, 2), LF.slice(0, 2)),
    ("slice-tail", ("slice", SCAN, -2, 2), LF.slice(-2, 2)),
    ("slice-to-end", ("slice", SCAN, 4, None), LF.slice(4)),
    ("slice-past-end", ("slice", SCAN, 10, 3), LF.slice(10, 3)),
    ("slice-negative-beyond-start", ("slice", SCAN, -100, 3), LF.slice(-100, 3)),
    (
        "distinct-subset-keeps-first",
        ("distinct", SCAN, ["g"]),
        LF.unique(subset=["g"], keep="first", maintain_order=True),
    ),
    ("drop", ("drop", SCAN, ["x", "s"]), LF.drop("x", "s")),
    ("rename", ("rename", SCAN, ["x", "g"], ["xx", "gg"]), LF.rename({"x": "xx", "g": "gg"})),
    ("concat", ("concat", [SCAN, ("slice", SCAN, 0, 2)]), pl.concat([LF, LF.slice(0, 2)])),
    (
        "when-then-otherwise",
        ("with", SCAN, [alias(("when", [(binop(">", col("x"), i64(2)), binop("*", col("x"), i64(10))),
                                         (binop("==", col("g"), ("str", "b")), i64(-1))], col("x")), "x")]),
        LF.with_columns(pl.when(pl.col("x") > 2).then(pl.col("x") * 10).when(pl.col("g") == "b").then(-1)
                        .otherwise(pl.col("x")).alias("x")),
    ),
    (
        "when-null-otherwise-for-new-column",
        ("with", SCAN, [alias(("when", [(binop(">", col("x"), i64(2)), col("y"))], ("null",)), "w")]),
        LF.with_columns(pl.when(pl.col("x") > 2).then(pl.col("y")).otherwise(None).alias("w")),
    ),
    (
        "comparisons-and-null-aware-equality",
        ("select", SCAN, [alias(binop("==v", col("x"), col("y")), "eqv"), alias(binop("!=", col("x"), i64(2)), "ne"),
                          alias(binop("<=", col("x"), i64(3)), "le"), alias(binop(">=", col("y"), i64(2)), "ge")]),
        LF.select(pl.col("x").eq_missing(pl.col("y")).alias("eqv"), (pl.col("x") != 2).alias("ne"),
                  (pl.col("x") <= 3).alias("le"), (pl.col("y") >= 2).alias("ge")),
    ),
    (
        "arithmetic",
        ("select", SCAN, [alias(binop("-", col("x"), col("y")), "d"), alias(binop("/", col("x"), i64(4)), "q"),
                          alias(binop("floor_div", col("x"), i64(-4)), "f"), alias(("unary", "neg", col("x")), "n")]),
        LF.select((pl.col("x") - pl.col("y")).alias("d"), (pl.col("x") / 4).alias("q"),
                  (pl.col("x") // -4).alias("f"), (-pl.col("x")).alias("n")),
    ),
    (
        "regex-and-exclude-selectors",
        ("select", SCAN, [("regex", "^(x|y)$"), ("exclude", ("all",), ["x", "y"])]),
        LF.select(pl.col("^(x|y)$"), pl.all().exclude("x", "y")),
    ),
    (
        "selector-inside-an-aggregation",
        ("select", SCAN, [agg("max", ("cols", ["x", "y"]))]),
        LF.select(pl.col("x", "y").max()),
    ),
    (
        "horizontal-and-fill-null",
        ("select", SCAN, [alias(fn("max_horizontal", [col("x"), col("y")]), "hi"),
                          alias(fn("min_horizontal", [col("x"), col("y")]), "lo"),
                          alias(fn("fill_null", [col("x"), i64(0)]), "f")]),
        LF.select(pl.max_horizontal("x", "y").alias("hi"), pl.min_horizontal("x", "y").alias("lo"),
                  pl.col("x").fill_null(0).alias("f")),
    ),
    (
        "row-index",
        ("with", SCAN, [alias(fn("int_range", [i64(0), fn("len", [])], step=1, dtype="i64"), "i")]),
        LF.with_columns(pl.int_range(0, pl.len(), dtype=pl.Int64).alias("i")),
    ),
    (
        "unique-gather-slice-in-groups",
        ("group", SCAN, [col("g")], [
            alias(fn("unique", [col("s")], maintain_order=True), "u"),
            alias(fn("gather", [col("x"), i64(-1)], returns_scalar=False, null_on_oob=True), "gx"),
            alias(fn("slice", [col("y"), i64(0), i64(2)]), "sy"),
        ]),
        LF.group_by("g", maintain_order=True).agg(
            pl.col("s").unique(maintain_order=True).alias("u"), pl.col("x").gather([-1]).alias("gx"),
            pl.col("y").slice(0, 2).alias("sy")),
    ),
    (
        "cast-non-strict-and-strict",
        ("select", SCAN, [alias(("cast", col("y"), pa.int32(), False), "yi"),
                          alias(("cast", col("x"), pa.float64(), True), "xf")]),
        LF.select(pl.col("y").cast(pl.Int32, strict=False).alias("yi"), pl.col("x").cast(pl.Float64).alias("xf")),
    ),
    (
        "native-column-function",
        ("with", SCAN, [alias(("colfn", [col("x"), col("y"), ("f64", 1.0)]), "t")]),
        LF.with_columns((pl.col("x") + pl.col("y") + 1.0).alias("t")),
    ),
    (
        "any-all-in-groups",
        ("group", SCAN, [col("g")], [alias(agg("any", binop(">", col("x"), i64(2)), ignore_nulls=True), "an"),
                                      alias(agg("all", binop(">", col("x"), i64(0)), ignore_nulls=True), "al")]),
        LF.group_by("g", maintain_order=True).agg((pl.col("x") > 2).any().alias("an"),
                                                  (pl.col("x") > 0).all().alias("al")),
    ),
]


@pytest.mark.parametrize("ours, theirs", [p[1:] for p in PLANS], ids=[p[0] for p in PLANS])
def test_plans_match_polars(ours, theirs):
    assert_frame_equal(collect(ours), theirs.collect())


def test_group_by_on_an_empty_table_keeps_the_columns():
    empty = ("slice", SCAN, 0, 0)
    out = collect(("group", empty, [col("g")], [agg("sum", col("x")), col("y")]))
    expected = LF.slice(0, 0).group_by("g").agg(pl.col("x").sum(), pl.col("y")).collect()
    assert_frame_equal(out, expected)


def test_list_functions_over_a_list_column():
    frame = pl.DataFrame({"l": [[3, 1, 2], [], None, [5, None, 4]]})
    scan = ("scan", frame.to_arrow())
    out = collect(("select", scan, [
        alias(fn("list.sum", [col("l")]), "sum"), alias(fn("list.mean", [col("l")]), "mean"),
        alias(fn("list.min", [col("l")]), "min"),
        alias(fn("list.sort", [col("l")], descending=True, nulls_last=False), "desc"),
        alias(fn("list.diff", [col("l")], n=1), "diff"), alias(fn("list.median", [col("l")]), "median"),
        alias(fn("list.std", [col("l")], ddof=1), "std"), alias(fn("list.var", [col("l")], ddof=0), "var"),
        alias(fn("list.get", [col("l")], index=0, null_on_oob=True), "first"),
        alias(fn("concat_list", [col("l"), i64(9)]), "cat"),
    ]))
    l = pl.col("l")
    expected = frame.select(
        l.list.sum().alias("sum"), l.list.mean().alias("mean"), l.list.min().alias("min"),
        l.list.sort(descending=True, nulls_last=False).alias("desc"), l.list.diff(1).alias("diff"),
        l.list.median().alias("median"), l.list.std(ddof=1).alias("std"), l.list.var(ddof=0).alias("var"),
        l.list.get(0, null_on_oob=True).alias("first"), pl.concat_list(l, pl.lit(9)).alias("cat"))
    assert_frame_equal(out, expected)


def test_temporal_parts():
    frame = pl.DataFrame({"t": [dt.datetime(2024, 2, 29, 13, 45, 30, 123456), dt.datetime(1999, 12, 31, 0, 0, 1),
                                None]}).with_columns(pl.col("t").dt.cast_time_unit("ns"))
    scan = ("scan", frame.to_arrow())
    parts = ["year", "quarter", "month", "weekday", "day", "hour", "minute", "second", "ms", "ns", "month_start",
             "month_end"]
    out = collect(("select", scan, [alias(fn("dt." + p, [col("t")]), p) for p in parts]))
    t = pl.col("t").dt
    expected = frame.select(
        t.year().alias("year"), t.quarter().alias("quarter"), t.month().alias("month"),
        t.weekday().alias("weekday"), t.day().alias("day"), t.hour().alias("hour"), t.minute().alias("minute"),
        t.second().alias("second"), t.millisecond().alias("ms"), t.nanosecond().alias("ns"),
        t.month_start().dt.date().alias("month_start"), t.month_end().dt.date().alias("month_end"))
    assert_frame_equal(out, expected, check_dtypes=False)
    assert out.schema["month_start"] == pl.Date


LEFT = pl.DataFrame({"k": [1, 2, 2, None, 4], "v": ["a", "b", "c", "d", "e"], "w": [10, 20, 30, 40, 50]})
RIGHT = pl.DataFrame({"k": [2, 4, 5, None], "w": [200, 400, 500, 600], "r": [True, False, True, None]})


@pytest.mark.parametrize("how", ["inner", "left", "full", "semi", "anti"])
def test_key_joins_match_polars(how):
    desc = ("join", ("scan", LEFT.to_arrow()), ("scan", RIGHT.to_arrow()), [col("k")], [col("k")], how)
    expected = LEFT.join(RIGHT, on="k", how=how, coalesce=True, maintain_order="left_right" if how != "full" else "left_right")
    assert_frame_equal(collect(desc), expected, check_row_order=how != "full")


def test_full_join_puts_right_only_rows_last_with_their_keys():
    desc = ("join", ("scan", LEFT.to_arrow()), ("scan", RIGHT.to_arrow()), [col("k")], [col("k")], "full")
    out = collect(desc)
    assert out["k"].to_list() == [1, 2, 2, None, 4, 5, None]
    assert out["w_right"].to_list() == [None, 200, 200, None, 400, 500, 600]


def test_cross_join_and_custom_suffix():
    desc = ("join", ("scan", LEFT.to_arrow()), ("scan", RIGHT.to_arrow()), [], [], "cross", "_r")
    assert_frame_equal(collect(desc), LEFT.join(RIGHT, how="cross", suffix="_r"))


def test_join_on_two_keys_of_different_integer_widths():
    left = pl.DataFrame({"a": [1, 1, 2], "b": ["x", "y", "x"], "v": [1, 2, 3]})
    right = pl.DataFrame({"a": pl.Series([1, 2], dtype=pl.Int32), "b": ["y", "x"], "u": [7, 8]})
    desc = ("join", ("scan", left.to_arrow()), ("scan", right.to_arrow()), [col("a"), col("b")],
            [col("a"), col("b")], "left")
    assert collect(desc).to_dict(as_series=False) == {"a": [1, 1, 2], "b": ["x", "y", "x"], "v": [1, 2, 3],
                                                       "u": [None, 7, 8]}


ASOF_LEFT = pl.DataFrame({"s": ["a", "a", "b", "a", "b"], "t": [0, 1, 3, 5, 10], "v": [1, 2, 3, 4, 5]})
ASOF_RIGHT = pl.DataFrame({"s": ["a", "b", "a", "b"], "t": [1, 3, 4, 8], "p": [10.0, 20.0, 30.0, 40.0]})


@pytest.mark.parametrize("how, exact", [("asof", True), ("asof_strict", False)])
def test_asof_join_backward_with_exact_keys(how, exact):
    desc = ("join", ("scan", ASOF_LEFT.to_arrow()), ("scan", ASOF_RIGHT.to_arrow()), [col("s"), col("t")],
            [col("s"), col("t")], how)
    expected = ASOF_LEFT.join_asof(ASOF_RIGHT.sort("t"), on="t", by="s", strategy="backward",
                                   allow_exact_matches=exact, check_sortedness=False)
    assert_frame_equal(collect(desc), expected)


def test_asof_join_on_the_key_alone_skips_equal_keys_when_strict():
    left = pl.DataFrame({"t": [dt.date(2024, 1, d) for d in (1, 3, 5)]})
    right = pl.DataFrame({"t": [dt.date(2024, 1, d) for d in (1, 3)], "p": [1, 2]})
    desc = ("join", ("scan", left.to_arrow()), ("scan", right.to_arrow()), [col("t")], [col("t")], "asof_strict")
    assert collect(desc)["p"].to_list() == [None, 1, 2]


def test_symbol_columns_group_sort_and_concat_across_dictionaries():
    one = pa.table({"c": pa.array(["x", "y", "x"]).dictionary_encode(), "n": [1, 2, 3]})
    two = pa.table({"c": pa.array(["z", "y"]).dictionary_encode(), "n": [4, 5]})
    both = ("concat", [("scan", one), ("scan", two)])
    out = collect(("sort", ("group", both, [col("c")], [agg("sum", col("n"))]), [col("c")], [True]))
    assert out.to_dict(as_series=False) == {"c": ["z", "y", "x"], "n": [4, 7, 4]}
    assert out.schema["c"] == pl.Categorical


@pytest.mark.parametrize("fmt, write", [
    ("parquet", lambda df, p: df.write_parquet(p)),
    ("ipc", lambda df, p: df.write_ipc(p)),
    ("csv", lambda df, p: df.write_csv(p)),
    ("json", lambda df, p: df.write_ndjson(p)),
])
def test_file_scans_concatenate_several_files(tmp_path, fmt, write):
    part = pl.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    paths = []
    for i in range(2):
        path = str(tmp_path / f"p{i}.{fmt}")
        write(part.with_columns(pl.col("a") + 10 * i), path)
        paths.append(path)
    out = collect(("filter", ("files", fmt, paths), binop(">", col("a"), i64(1))))
    assert out.to_dict(as_series=False) == {"a": [2, 11, 12], "b": ["y", "x", "y"]}


ERRORS = [
    ("missing-column", ("select", SCAN, [col("nope")]), "Err", 'unable to find column "nope"'),
    ("unknown-function", ("select", SCAN, [fn("no_such_fn", [col("x")])]), "NotYetImplemented", "no_such_fn"),
    ("unknown-aggregation", ("select", SCAN, [agg("mode", col("x"))]), "NotYetImplemented", "mode"),
    ("unknown-operator", ("select", SCAN, [binop("<<", col("x"), i64(2))]), "NotYetImplemented", "<<"),
    ("drop-is-strict", ("drop", SCAN, ["x", "zz"]), "Err", '"zz"'),
    ("rename-is-strict", ("rename", SCAN, ["zz"], ["a"]), "Err", '"zz"'),
    ("filter-needs-booleans", ("filter", SCAN, col("x")), "Err", "Boolean"),
    ("strict-cast-fails", ("select", SCAN, [("cast", col("s"), pa.int64(), True)]), "Err", ""),
    ("cross-join-with-keys", ("join", SCAN, SCAN, [col("x")], [col("x")], "cross"), "Err",
     "a 'cross' join doesn't expect any join keys"),
    ("join-without-keys", ("join", SCAN, SCAN, [], [], "inner"), "Err", "expected join keys/predicates"),
    ("join-key-types", ("join", SCAN, SCAN, [col("x")], [col("g")], "inner"), "Err", "datatypes of join keys"),
    ("concat-different-columns", ("concat", [SCAN, ("drop", SCAN, ["x"])]), "Err", "different columns"),
    ("missing-file", ("files", "parquet", ["/nonexistent/x.parquet"]), "Err", "x.parquet"),
    ("lengths-differ", ("select", SCAN, [col("x"), ("series", pa.chunked_array([[1, 2]]))]), "Err", "lengths"),
]


@pytest.mark.parametrize("desc, variant, text", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_failures_are_errors(desc, variant, text):
    got_variant, message = collect_err(desc)
    assert got_variant == variant
    assert text in message


def test_a_cross_join_too_large_for_memory_is_an_error():
    big = ("scan", pa.table({"a": pa.array(range(1_000_000))}))
    assert collect_err(("join", big, big, [], [], "cross")) == ("Err", "Not enough memory for the result")


def test_collect_leaves_the_source_table_unchanged():
    source = FRAME.to_arrow()
    collect(("with", ("scan", source), [alias(i64(0), "x")]))
    assert pl.from_arrow(source).equals(FRAME)


TYPED = pl.DataFrame({
    "g": [1, 2, 1, 3, 2, 1],
    "i8": pl.Series([1, -2, 127, None, 5, 127], dtype=pl.Int8),
    "i32": pl.Series([2**31 - 1, 2, 1, None, None, 0], dtype=pl.Int32),
    "u64": pl.Series([1, 2, 3, None, 2**64 - 1, 4], dtype=pl.UInt64),
    "f32": pl.Series([0.5, None, 1.5, None, 2.0, float("nan")], dtype=pl.Float32),
})


@pytest.mark.parametrize("name", ["sum", "mean", "min", "max", "count", "len", "first", "last"])
def test_group_and_window_aggregations_keep_polars_result_types(name):
    columns = ["i8", "i32", "u64", "f32"]
    scan = ("scan", TYPED.to_arrow())
    grouped = collect(("group", scan, [col("g")], [agg(name, col(c)) for c in columns]))
    windowed = collect(("select", scan, [("over", agg(name, col(c)), [col("g")]) for c in columns]))
    # An element-wise expression inside the aggregation is grouped the same.
    shifted = collect(("group", scan, [col("g")], [alias(agg(name, binop("+", col("i32"), i64(0))), "e")]))
    lazy = TYPED.lazy()
    exprs = [getattr(pl.col(c), name)() for c in columns]
    assert_frame_equal(grouped, lazy.group_by("g", maintain_order=True).agg(exprs).collect())
    assert_frame_equal(windowed, lazy.select([e.over("g") for e in exprs]).collect())
    expected = lazy.group_by("g", maintain_order=True).agg(getattr(pl.col("i32") + pl.lit(0, dtype=pl.Int64), name)().alias("e")).collect()
    assert_frame_equal(shifted, expected)
