"""reverse, shuffle, unique, flatten, transpose and value."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost_testkit as tk
from collection_eval import engine, error, ev


@pytest.mark.parametrize(
    "source, expected",
    [
        ("reverse (1;`a;3)", [3, "a", 1]),
        ("reverse ()", []),
        ("reverse `a`b!(1;`x)", {"b": "x", "a": 1}),
        ("reverse 7", 7),
        ("reverse 0n", None),
        ("unique (1;`a;1;`a;2)", [1, "a", 2]),
        # `=` of a Null item is Null, never true: both stay
        ("unique (0n;0n)", [None, None]),
        ("unique 2.5", 2.5),
        ("value `b`a!(1;`x)", [1, "x"]),
        ("value ()!()", []),
        ("shuffle 2.5", 2.5),
        ("shuffle 0n", None),
    ],
)
def test_values(source, expected):
    assert ev(source) == expected


def test_reverse_keeps_dict_key_order_reversed():
    assert list(ev("reverse `a`b`c!1 2 3").keys()) == ["c", "b", "a"]


def test_reverse_of_series_and_matrix():
    assert_series_equal(ev("reverse s", s=pl.Series("x", [1, None, 3])), pl.Series("x", [3, None, 1]))
    kind, rows = tk.call_builtin("reverse", [("matrix", [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])])
    assert kind == "matrix" and rows == [[5.0, 6.0], [3.0, 4.0], [1.0, 2.0]]
    assert tk.call_builtin("reverse", [("matrix", [])]) == ("matrix", [])


@pytest.mark.parametrize(
    "source, message",
    [
        ('reverse "ab"', "Unsupported unary op 'reverse' for 'str'"),
        ("reverse `a", "Unsupported unary op 'reverse' for 'sym'"),
        ("reverse t", "Unsupported unary op 'reverse' for 'df'"),
        ("shuffle `a`b!1 2", "Unsupported unary op 'shuffle' for 'dict'"),
        ("shuffle `a", "Unsupported unary op 'shuffle' for 'sym'"),
        ("unique `a", "Unsupported unary op 'unique' for 'sym'"),
        ("unique `a`b!1 2", "Unsupported unary op 'unique' for 'dict'"),
        ("unique 2 2#1 2 3 4f", "Unsupported unary op 'unique' for 'matrix'"),
        ("flatten 1", "Not yet implemented 'flatten for I64(1)'"),
        ("flatten 0n", "Not yet implemented 'flatten for Null'"),
        ("transpose (1;`a)", "Expect data type 'dataframe | matrix' for '1' argument , got 'list'."),
        ("value s", "Expect data type 'dict' for '1' argument , got 'i64s'."),
    ],
)
def test_refusals(source, message):
    assert error(source, t=pl.DataFrame({"a": [1]}), s=pl.Series([1]))[1] == message


def test_shuffle_of_series_is_a_permutation_with_its_own_seed_per_call():
    s = pl.Series("x", list(range(200)), dtype=pl.Int32)
    e = engine(s=s)
    first, second = e.eval("shuffle s", ""), e.eval("shuffle s", "")
    for got in (first, second):
        assert got.name == "x" and got.dtype == pl.Int32 and sorted(got.to_list()) == s.to_list()
    assert first.to_list() != second.to_list() != s.to_list()


def test_shuffle_of_lists_matrices_and_frames_keeps_every_item_once():
    got = ev("shuffle (1;`a;3;4)")
    assert sorted(map(str, got)) == ["1", "3", "4", "a"]
    assert ev("shuffle ()") == []
    t = pl.DataFrame({"a": list(range(30)), "b": [float(k) for k in range(30)]})
    assert_frame_equal(ev("shuffle t", t=t).sort("a"), t)
    kind, rows = tk.call_builtin("shuffle", [("matrix", [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])])
    assert kind == "matrix" and sorted(rows) == [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]


def test_shuffle_expression_carries_one_seed_so_each_evaluation_agrees():
    t = pl.DataFrame({"a": list(range(50))})
    e = engine(t=t)
    e.eval("q: shuffle col `a", "")
    once, again = e.eval("select x: q from t", ""), e.eval("select x: q, y: a from t", "")
    assert sorted(once["x"].to_list()) == t["a"].to_list() and once["x"].to_list() != t["a"].to_list()
    assert once["x"].to_list() == again["x"].to_list()


@pytest.mark.parametrize(
    "s",
    [
        pl.Series("x", [3, 1, 3, 2, 1]),
        pl.Series("x", [None, 2.5, None, 2.5, 1.0]),
        pl.Series("x", ["b", "a", "b"]),
        pl.Series("x", ["b", "a", "b"], dtype=pl.Categorical),
        pl.Series("x", [], dtype=pl.Int64),
    ],
    ids=str,
)
def test_unique_of_series_keeps_first_occurrences_in_order(s):
    got = ev("unique s", s=s)
    assert got.name == "x"
    assert got.cast(pl.String if s.dtype == pl.Categorical else s.dtype).to_list() == \
        s.unique(maintain_order=True).cast(pl.String if s.dtype == pl.Categorical else s.dtype).to_list()


def test_unique_of_list_uses_equality_and_keeps_unequal_kinds():
    # two equal series are compared element-wise, which is not a Boolean: both stay
    assert len(ev("unique (s;s)", s=pl.Series([1, 2]))) == 2


def test_unique_of_dataframe_keeps_the_first_copy_in_place():
    t = pl.DataFrame({"a": [1, 2, 1, 3], "b": ["x", "y", "x", "z"]})
    assert_frame_equal(ev("unique t", t=t), t.unique(maintain_order=True))


def test_transpose():
    kind, rows = tk.call_builtin("transpose", [("matrix", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])])
    assert kind == "matrix" and rows == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    assert ev("type transpose 2 3#1 2 3 4 5 6f") == "matrix"
    for t in (pl.DataFrame({"a": [1, 2], "b": [3, 4]}), pl.DataFrame({"a": [1, 2], "b": [3.5, 4.0]})):
        assert_frame_equal(ev("transpose t", t=t), t.transpose())
    assert error("transpose t", t=pl.DataFrame({"a": [1], "b": ["x"]}))[1].startswith(
        "failed to determine supertype")


def test_reordering_expressions_in_queries_match_polars():
    t = pl.DataFrame({"a": [3, 1, 3, 2], "l": [[1, 2], [], None, [3]]})
    got = ev("select r: reverse a from t", t=t)
    assert_frame_equal(got, t.select(pl.col("a").reverse().alias("r")))
    got = ev("select u: unique a from t", t=t)
    assert_frame_equal(got, t.select(pl.col("a").unique(maintain_order=True).alias("u")))
    # every list element a row; an empty or missing list one null row
    assert ev("select f: flatten l from t", t=t)["f"].to_list() == [1, 2, None, None, 3]
    assert ev("select f: flatten a from t", t=t)["f"].to_list() == [3, 1, 3, 2]


def test_text_columns_from_polars_reorder_and_deduplicate():
    s = pl.Series("x", ["b", None, "a", "b"])
    assert ev("reverse s", s=s).to_list() == ["b", "a", None, "b"]
    assert sorted(ev("shuffle s", s=s).to_list(), key=str) == sorted(s.to_list(), key=str)
    assert ev("unique s", s=s).to_list() == ["b", None, "a"]
