"""cols, schema, flip, collect, extend, vstack, hstack, explode, xrename
and xreorder."""
import datetime as dt

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
import corehost_testkit as tk


@pytest.fixture
def engine():
    return corehost.HostCore(tarvik=True)


def run(engine, source, **values):
    for name, value in values.items():
        engine.set_var(name, value)
    return engine.eval(source, "")


def fails(engine, source, kind=corehost.BrumoError, **values):
    with pytest.raises(kind) as info:
        run(engine, source, **values)
    return str(info.value)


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
    assert out.rows() == [
        ("a", "i64", "asc"),
        ("b", "str", "desc"),
        ("c", "datetime", "asc"),
        ("d", "timestamp", "desc"),
        ("e", "sym", ""),
        ("f", "list", ""),
        ("g", "i64", ""),
        ("h", "unknown", "asc"),
    ]
    assert run(engine, "schema t", t=pl.DataFrame({"k": [7, 7]})).rows() == [("k", "i64", "asc")]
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


def test_sort_refusals(engine):
    assert "Expect data type" in fails(engine, 'xasc["a"; t]', t=ABC)
    assert "Failed to eval: " in fails(engine, "xasc[`nope; t]", t=ABC)
