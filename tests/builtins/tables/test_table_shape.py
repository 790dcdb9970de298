"""cols, schema, flip, collect, extend, vstack, hstack, explode, xrename
and xreorder."""
import datetime as dt

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
import corehost_testkit as tk
from engine_support import fails, run


pytestmark = pytest.mark.tarvik


ABC = pl.DataFrame({"a": [1, 2], "b": ["x", "y"], "c": [1.5, 2.5]})


def test_cols(engine):
    names = run(engine, "cols t", t=ABC)
    assert names.to_list() == ["a", "b", "c"] and names.name == "" and names.dtype == pl.Categorical
    assert run(engine, "cols t", t=pl.DataFrame()).to_list() == []


def test_schema_names_types_and_order(engine):
    t = pl.DataFrame(
        {
            "a": [1, 2, 3],
            "b": ["z", "y", "x"],
            "c": pl.Series([1, 2, 3]).cast(pl.Datetime("ms")),
            "d": pl.Series([3, 2, 1]).cast(pl.Datetime("ns")),
            "e": pl.Series(["p", "q", "p"], dtype=pl.Categorical),
            "f": [[1], [2], []],
            "g": [1, None, 2],
            "h": pl.Series([1, 2, 3]).cast(pl.Datetime("us")),
        }
    )
    out = run(engine, "schema t", t=t)
    assert out.columns == ["column", "datatype", "flag"]
    types = ["i64", "str", "datetime", "timestamp", "sym", "list", "i64", "unknown"]
    # values in order are not marked: the engine knows the order only of what it sorted
    assert out.rows() == [(name, kind, "") for name, kind in zip(t.columns, types)]
    assert run(engine, "schema xasc[`a; t]")["flag"].to_list()[0] == "asc"
    assert run(engine, "schema xdesc[`b; t]")["flag"].to_list()[:2] == ["", "desc"]
    assert run(engine, "schema t", t=pl.DataFrame()).shape == (0, 3)


def test_flip(engine):
    out = run(engine, "flip d", d={"a": pl.Series("x", [1, 2, 3]), "b": pl.Series("y", ["p", "q", "r"])})
    assert_frame_equal(out, pl.DataFrame({"a": [1, 2, 3], "b": ["p", "q", "r"]}))
    assert run(engine, "flip d", d={}).shape == (0, 0)
    text = fails(engine, "flip d", d={"a": pl.Series("x", [1]), "b": 1})
    assert "Expected series, got i64" in text
    fails(engine, "flip d", d={"a": pl.Series("x", [1]), "b": pl.Series("y", [1, 2])})


def test_collect_leaves_the_lazy_frame_usable(engine):
    tk.set_lazy_var(engine, "lf", ("scan", ABC))
    first = run(engine, "collect lf")
    assert_frame_equal(first, ABC)
    assert_frame_equal(run(engine, "collect lf"), first)


@pytest.mark.parametrize("op", ["extend", "vstack"])
def test_rows_appended(engine, op):
    bottom = pl.DataFrame({"a": [3], "b": ["z"], "c": [3.5]})
    out = run(engine, f"{op}[t; u]", t=ABC, u=bottom)
    assert_frame_equal(out, pl.concat([ABC, bottom]))
    assert_frame_equal(run(engine, "t"), ABC)  # the first argument is unchanged


@pytest.mark.parametrize("op", ["extend", "vstack"])
@pytest.mark.parametrize(
    "bottom",
    [
        pl.DataFrame({"a": [3], "b": ["z"]}),  # width
        pl.DataFrame({"a": [3], "x": ["z"], "c": [3.5]}),  # name
        pl.DataFrame({"a": [3], "b": [1], "c": [3.5]}),  # type
    ],
)
def test_rows_refused_when_the_tables_differ(engine, op, bottom):
    fails(engine, f"{op}[t; u]", t=ABC, u=bottom)
    assert_frame_equal(run(engine, "t"), ABC)


def test_symbols_append_across_tables(engine):
    top = pl.DataFrame({"s": pl.Series(["a", "b"], dtype=pl.Categorical)})
    bottom = pl.DataFrame({"s": pl.Series(["c", "a"], dtype=pl.Categorical)})
    for op in ("extend", "vstack"):
        assert run(engine, f"{op}[t; u]", t=top, u=bottom)["s"].cast(pl.String).to_list() == ["a", "b", "c", "a"]


def test_vstack_onto_an_empty_table_gives_the_second(engine):
    assert_frame_equal(run(engine, "vstack[t; u]", t=pl.DataFrame(), u=ABC), ABC)
    fails(engine, "extend[t; u]", t=pl.DataFrame(), u=ABC)


def test_hstack(engine):
    out = run(engine, "hstack[t; s]", t=ABC, s=pl.Series("d", [True, False]))
    assert out.columns == ["a", "b", "c", "d"]
    out = run(engine, "hstack[t; u]", t=ABC, u=pl.DataFrame({"d": [1, 2], "e": [3, 4]}))
    assert out.columns == ["a", "b", "c", "d", "e"]
    fails(engine, "hstack[t; s]", t=ABC, s=pl.Series("a", [1, 2]))
    fails(engine, "hstack[t; s]", t=ABC, s=pl.Series("d", [1, 2, 3]))


def test_explode(engine):
    t = pl.DataFrame({"k": ["p", "q", "r"], "v": [[1, 2], [], None], "w": [["a", "b"], [], None]})
    out = run(engine, "explode[t; `v]", t=t.drop("w"))
    assert out.rows() == [("p", 1), ("p", 2), ("q", None), ("r", None)]
    both = run(engine, "explode[t; `v`w]", t=t)
    assert both.rows() == [("p", 1, "a"), ("p", 2, "b"), ("q", None, None), ("r", None, None)]
    fails(engine, "explode[t; `v`w]", t=pl.DataFrame({"v": [[1, 2]], "w": [["a"]]}))
    fails(engine, "explode[t; `k]", t=t)
    fails(engine, "explode[t; `nope]", t=t)


def test_xrename(engine):
    assert run(engine, "xrename[`x; t]", t=ABC).columns == ["x", "b", "c"]
    assert run(engine, "xrename[`x`y; t]", t=ABC).columns == ["x", "y", "c"]
    assert run(engine, "xrename[`z; s]", s=pl.Series("a", [1])).name == "z"
    text = fails(engine, "xrename[n; s]", n=pl.Series(["x"], dtype=pl.Categorical), s=pl.Series("a", [1]))
    assert "xrename" in text and "syms" in text and "i64s" in text
    fails(engine, "xrename[`b; t]", t=ABC)  # two columns named b
    fails(engine, "xrename[`p`q`r`s; t]", t=ABC)


def test_xreorder(engine):
    assert run(engine, "xreorder[`c; t]", t=ABC).columns == ["c", "a", "b"]
    assert run(engine, "xreorder[`b`a; t]", t=ABC).columns == ["b", "a", "c"]
    fails(engine, "xreorder[`nope; t]", t=ABC)
    fails(engine, "xreorder[`a`a; t]", t=ABC)


@pytest.mark.parametrize(
    "source, values",
    [
        ("cols 1", {}),
        ('explode[t; "v"]', {"t": ABC}),
        ("xreorder[c; t]", {"c": pl.Series(["a"]), "t": ABC}),
        ("flip 1", {}),
        ("collect t", {"t": ABC}),
    ],
)
def test_argument_classes_are_checked(engine, source, values):
    assert "Expect data type" in fails(engine, source, **values)


@pytest.mark.parametrize(
    "op, b, a",
    [
        ("xasc", [None, 1, 1, 2], ["z", "y", "w", "x"]),
        ("xdesc", [None, 2, 1, 1], ["z", "x", "y", "w"]),
    ],
)
def test_sorts_put_nulls_first_and_keep_ties_in_order(engine, op, b, a):
    t = pl.DataFrame({"b": [2, 1, None, 1], "a": ["x", "y", "z", "w"]})
    out = run(engine, f"{op}[`b; t]", t=t)
    assert out["b"].to_list() == b and out["a"].to_list() == a
    assert_frame_equal(run(engine, "t"), t)


def test_xdesc_sorts_every_key_descending(engine):
    t = pl.DataFrame({"a": [1, 2, 1, 2], "b": [1, 2, 3, 4]})
    assert run(engine, "xdesc[`a`b; t]", t=t).rows() == [(2, 4), (2, 2), (1, 3), (1, 1)]


@pytest.mark.parametrize("op", ["xasc", "xdesc"])
def test_sorts_of_a_table_in_pieces_match_polars(engine, op):
    """Keys in many pieces sort as one: nulls first, ties in row order,
    symbols by their texts."""
    import random
    rnd = random.Random(op)
    n = 30_000
    t = pl.DataFrame({
        "f": [None if rnd.random() < 0.02 else rnd.choice([0.5, -1.0, 2.25, 7.0]) for _ in range(n)],
        "s": pl.Series([rnd.choice(["b", "a", "c", None]) for _ in range(n)]).cast(pl.Categorical),
        "i": [rnd.randrange(50) for _ in range(n)],
        "row": range(n),
    })
    cuts = [0]
    while cuts[-1] < n:
        cuts.append(min(n, cuts[-1] + rnd.randrange(1, 2000)))
    pieces = pl.concat([t.slice(a, b - a) for a, b in zip(cuts, cuts[1:])], rechunk=False)
    assert pieces.n_chunks() > 10
    want = t.with_columns(pl.col("s").cast(pl.String)).sort(
        ["f", "s", "i"], descending=op == "xdesc", nulls_last=False, maintain_order=True)
    got = run(engine, f"{op}[`f`s`i; t]", t=pieces)
    assert_frame_equal(got.with_columns(pl.col("s").cast(pl.String)), want)


def test_sort_refusals(engine):
    assert "Expect data type" in fails(engine, 'xasc["a"; t]', t=ABC)
    assert "Failed to eval: " in fails(engine, "xasc[`nope; t]", t=ABC)


LONG = pl.DataFrame({"d": ["d2", "d1", "d1", "d2"], "k": ["x", "x", "y", "x"], "v": [3, 1, 2, 5]})


@pytest.mark.parametrize(
    "agg, x, y",
    [
        ("sum", [8, 1], [None, 2]),
        ("first", [3, 1], [None, 2]),
        ("last", [5, 1], [None, 2]),
        ("min", [3, 1], [None, 2]),
        ("max", [5, 1], [None, 2]),
        ("len", [2, 1], [None, 1]),
        ("count", [2, 1], [None, 1]),
        ("mean", [4.0, 1.0], [None, 2.0]),
        ("median", [4.0, 1.0], [None, 2.0]),
    ],
)
def test_pivot_aggregations(engine, agg, x, y):
    out = run(engine, f"pivot[t; `d; `k; `v; `{agg}]", t=LONG)
    assert out.columns == ["d", "x", "y"]
    # rows in the order index values first appear
    assert out["d"].to_list() == ["d2", "d1"] and out["x"].to_list() == x and out["y"].to_list() == y


def test_pivot_min_and_max_let_nan_through_and_count_counts_nulls(engine):
    t = pl.DataFrame({"d": [1, 1, 1], "k": ["x", "x", "x"], "v": [1.0, float("nan"), None]})
    assert math_isnan(run(engine, "pivot[t; `d; `k; `v; `min]", t=t)["x"][0])
    assert math_isnan(run(engine, "pivot[t; `d; `k; `v; `max]", t=t)["x"][0])
    assert run(engine, "pivot[t; `d; `k; `v; `count]", t=t)["x"].to_list() == [3]


def math_isnan(x):
    return x != x


def test_pivot_without_an_aggregation_takes_single_values(engine):
    t = pl.DataFrame({"d": [1, 1, 2], "k": ["x", "y", "x"], "v": [1, 2, 3]})
    assert run(engine, "pivot[t; `d; `k; `v; `]", t=t).rows() == [(1, 1, 2), (2, 3, None)]
    assert "several values" in fails(engine, "pivot[t; `d; `k; `v; `]", t=LONG)


def test_pivot_names_columns_after_values_and_on_value(engine):
    t = pl.DataFrame({"d": [1], "k": ["x"], "a": [1], "b": [2]})
    assert run(engine, "pivot[t; `d; `k; `a`b; `sum]", t=t).columns == ["d", "a_x", "b_x"]


def test_pivot_names_columns_after_symbol_values(engine):
    out = run(engine, "t: ([] d: `d1`d1`d2; k: `x`y`x; v: 1 2 3); pivot[t; `d; `k; `v; `sum]")
    assert out.columns == ["d", "x", "y"] and out.rows() == [("d1", 1, 2), ("d2", 3, None)]


def test_pivot_names_columns_after_categorical_values(engine):
    t = pl.DataFrame({"d": [1, 1, 2], "k": pl.Series(["x", "y", "x"], dtype=pl.Categorical), "v": [1, 2, 3]})
    assert run(engine, "pivot[t; `d; `k; `v; `sum]", t=t).columns == ["d", "x", "y"]


def test_pivot_refuses_unknown_aggregations(engine):
    text = fails(engine, "pivot[t; `d; `k; `v; `avg]", t=LONG)
    assert "Expect 'min', 'max', 'first', 'last', 'sum', 'mean', 'median', 'len', got 'avg'" in text


def test_unpivot(engine):
    t = pl.DataFrame({"id": [1, 2], "a": [10, 20], "b": [30, 40]})
    out = run(engine, "unpivot[t; `id; `a`b]", t=t)
    assert out.columns == ["id", "variable", "value"]
    assert out.rows() == [(1, "a", 10), (2, "a", 20), (1, "b", 30), (2, "b", 40)]
    engine.set_var("none", pl.Series("", [], dtype=pl.Categorical))
    assert run(engine, "unpivot[t; `id; none]").rows() == out.rows()
    mixed = pl.DataFrame({"id": [1], "a": ["s"], "b": [2]})
    assert "common type" in fails(engine, "unpivot[t; `id; `a`b]", t=mixed)
    widened = run(engine, "unpivot[t; `id; `a`b]", t=pl.DataFrame({"id": [1], "a": [1], "b": [2.5]}))
    assert widened["value"].to_list() == [1.0, 2.5]


def describe_rows(out, column):
    return dict(zip(out["statistic"].to_list(), out[column].to_list()))


def test_describe_numeric_columns(engine):
    out = run(engine, "describe t", t=pl.DataFrame({"a": [1, 2, 3, 4], "s": list("wxyz"), "f": [1.0, 2.0, 3.0, 4.0]}))
    assert out.columns == ["statistic", "a", "f"] and out.schema["a"] == pl.Float64
    a = describe_rows(out, "a")
    assert a == {"count": 4, "null_count": 0, "mean": 2.5, "std": pytest.approx(1.2909944487358056), "min": 1,
                 "10%": 1, "25%": 1, "50%": 2, "75%": 3, "90%": 3, "max": 4}
    f = describe_rows(out, "f")
    assert [f[k] for k in ("10%", "25%", "50%", "75%", "90%")] == [1.5, 1.5, 2.5, 3.5, 3.5]


def test_describe_nulls_empty_and_temporal(engine):
    a = describe_rows(run(engine, "describe t", t=pl.DataFrame({"a": [1, None, 3]})), "a")
    assert a["count"] == 2 and a["null_count"] == 1 and a["mean"] == 2.0
    empty = describe_rows(run(engine, "describe t", t=pl.DataFrame({"a": pl.Series([], dtype=pl.Int64)})), "a")
    assert empty["count"] == 0 and empty["null_count"] == 0 and all(empty[k] is None for k in list(empty)[2:])
    d = describe_rows(run(engine, "describe t", t=pl.DataFrame({"d": [dt.date(2024, 1, 1), dt.date(2024, 1, 3)]})), "d")
    assert d["min"] == "2024-01-01" and d["max"] == "2024-01-03" and d["count"] == "2"
    assert float(d["std"]) == pytest.approx(1.4142135623730951)


def test_describe_series_and_refusals(engine):
    assert run(engine, "describe s", s=pl.Series("b", [True])) is None
    out = run(engine, "describe s", s=pl.Series("x", [1.0], dtype=pl.Float32))
    assert out.columns == ["statistic", "x"]
    assert run(engine, "describe t", t=pl.DataFrame({"s": ["a"]})).columns == ["statistic"]
    assert "statistic" in fails(engine, "describe t", t=pl.DataFrame({"statistic": [1]}))
