"""in: items of a collection among the items of values, by `=` or the column kernel."""
import datetime

import polars as pl
import pytest
from polars.testing import assert_frame_equal

from collection_eval import error, ev, typed

V = dict(
    s=pl.Series("s", [1, 2, 3]),
    n=pl.Series("n", [1, None, 3]),
    f=pl.Series("f", [1.5, 2.5]),
    y=pl.Series("y", ["a", "b"], dtype=pl.Categorical),
    txt=pl.Series("txt", ["a", "b"]),
    d=pl.Series("d", [datetime.date(2024, 1, 2)]),
    dt=pl.Series("dt", [datetime.datetime(2024, 1, 2)], dtype=pl.Datetime("ms")),
    du=pl.Series("du", [datetime.timedelta(seconds=1)], dtype=pl.Duration("ns")),
    e=pl.Series("e", [], dtype=pl.Int64),
)


@pytest.mark.parametrize(
    "source, expected",
    [
        ("in[2;s]", True),
        ("in[4;s]", False),
        # the values are cast to the atom's type first: 1.5 becomes 1
        ("in[1;f]", True),
        ("in[1.5;s]", False),
        ("in[0n;n]", True),
        ("in[0n;s]", False),
        # a Null item is never equal to anything by `=`
        ("in[0n;(1;0n)]", False),
        ("in[2;(1;2;`a)]", True),
        ("in[`b;y]", True),
        ("in[`c;y]", False),
        ('in["a";txt]', True),
        ("in[`b;txt]", True),
        ("in[1;`a`b!(3;1)]", True),
        ("in[`a;`a`b!(3;1)]", False),
        ("in[2024.01.02;dt]", True),
        ("in[2024.01.02D00:00:00;d]", True),
        ("in[1b;s]", True),
    ],
)
def test_atom_in_values(source, expected):
    kind, got = typed(source, **V)
    assert kind == "bool" and got is expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("in[2;2]", True),
        ("in[2;3.0]", False),
        ("in[0n;1]", None),
        ("in[`a;`a]", True),
    ],
)
def test_two_atoms_answer_as_equality(source, expected):
    assert ev(source) is expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("in[s;2]", [False, True, False]),
        ("in[s;3 1]", [True, False, True]),
        ("in[(1;`a;3);(`a;3)]", [False, True, True]),
        ("in[n;(0n;3)]", [False, False, True]),
        ("in[e;1]", []),
        ("in[();1]", []),
        # lists compared with `=` give lists, never true
        ("in[((1;2);(3;4));((1;2);5)]", [False, False]),
    ],
)
def test_series_and_list_collections_give_bool_series(source, expected):
    got = ev(source, **V)
    assert isinstance(got, pl.Series) and got.dtype == pl.Boolean and got.name == ""
    assert got.to_list() == expected


def test_dict_collection_keeps_its_keys_and_tests_only_values():
    assert ev("in[`b`a!(1;`b);(`b;2)]") == {"b": False, "a": True}
    assert ev("in[`x`y!(1;2);`x`z!(2;9)]") == {"x": False, "y": True}


@pytest.mark.parametrize(
    "source, left, right",
    [
        ("in[2024.01.02;du]", "date", "durations"),
        ("in[f1;s]", "fn", "i64s"),
        ("in[f1;(1;2)]", "fn", "i64s"),
        ("in[s;f1]", "i64s", "fn"),
        ("in[t;1]", "df", "i64"),
        ("in[2 2#1 2 3 4f;1]", "matrix", "i64"),
        ("in[1;t]", "i64", "df"),
        ("in[s;t]", "i64s", "df"),
    ],
)
def test_unsupported_pairs(source, left, right):
    variables = dict(V, t=pl.DataFrame({"a": [1]}))
    got = error("f1: {[x] x}; " + source, **variables)
    assert got[1] == f"Unsupported binary op 'in' between '{left}' and '{right}'"


def test_in_inside_queries_matches_polars_is_in_with_nulls_equal():
    t = pl.DataFrame({"a": [1, None, 3, 4], "b": [3, None, 1, 1]})
    got = ev("select x: in[a;1 3], y: in[a;b] from t", t=t)
    expected = t.select(
        pl.col("a").is_in([1, 3], nulls_equal=True).alias("x"),
        pl.col("a").is_in(pl.col("b").implode(), nulls_equal=True).alias("y"))
    assert_frame_equal(got, expected)
    assert ev("select from t where in[a;1 4]", t=t)["a"].to_list() == [1, 4]
