"""concat(sep, left, right): texts, symbols, their series and query columns."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from ops_support import call, err, series_of

tk = pytest.importorskip("corehost_testkit")

AB = pl.Series("r", ["a", "b"])


def cls_err(pos, cls, got):
    return err("Err", f"Expect data type '{cls}' for '{pos}' argument , got '{got}'.")


@pytest.mark.parametrize(
    "args, expected",
    [
        ((b"-", b"a", b"b"), ("str", b"a-b")),
        ((b"", b"a", b"b"), ("str", b"ab")),
        ((b"-", "a", b"b"), ("sym", "a-b")),
        ((b"-", b"a", "b"), ("str", b"a-b")),
        ((5, b"a", b"b"), err("MismatchedTypeErr", "Failed to refer str from i64")),
        ((5, 6, 7), err("MismatchedTypeErr", "Failed to refer str from i64")),  # the separator first
        (("-", b"a", b"b"), cls_err(1, "str", "sym")),
        ((b"-", 5, b"b"), cls_err(2, "str(s) | sym(s)", "i64")),
        ((b"-", b"a", 1.5), cls_err(3, "str(s) | sym(s)", "f64")),
    ],
)
def test_atoms_and_errors(args, expected):
    assert call("concat", *args) == expected


@pytest.mark.parametrize(
    "left, right, kind, values",
    [
        (b"x", AB, "strs", ["x-a", "x-b"]),
        (b"x", AB.cast(pl.Categorical), "strs", ["x-a", "x-b"]),
        ("x", AB, "syms", ["x-a", "x-b"]),
        (AB, b"z", "strs", ["a-z", "b-z"]),
        (AB.cast(pl.Categorical), b"z", "syms", ["a-z", "b-z"]),
        (AB.cast(pl.Categorical), "z", "syms", ["a-z", "b-z"]),
        (AB, pl.Series(["1", "2"]), "strs", ["a-1", "b-2"]),
        (AB, pl.Series(["1"]), "strs", ["a-1", "b-1"]),
        (pl.Series(["1"]), AB, "strs", ["1-a", "1-b"]),
        (pl.Series("l", ["p", None, "q"]), pl.Series(["1", "2", None]), "strs", ["p-1", None, None]),
        (AB.cast(pl.Categorical), AB.cast(pl.Categorical), "syms", ["a-a", "b-b"]),
    ],
)
def test_series(left, right, kind, values):
    out = call("concat", b"-", left, right)
    assert out[1] == kind and out[2] == values, out
    if kind == "syms":
        assert series_of("concat", b"-", left, right).dtype == pl.Categorical


def test_series_of_different_lengths_fail():
    out = call("concat", b"-", AB, pl.Series(["1", "2", "3"]))
    assert out[:2] == ("error", "Err") and "2" in out[2] and "3" in out[2]


T = pl.DataFrame({"a": ["x", None, "z"], "b": ["1", "2", "3"]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


@pytest.mark.parametrize(
    "source, expected",
    [
        ('select c:concat["-";a;b] from t', pl.concat_str(["a", "b"], separator="-")),
        ('select c:concat[`_;a;"!"] from t', pl.concat_str([pl.col("a"), pl.lit("!")], separator="_")),
        ('select c:concat["";"<";b] from t', pl.concat_str([pl.lit("<"), pl.col("b")])),
    ],
)
def test_query_columns_match_polars(engine, source, expected):
    assert_frame_equal(engine.eval(source, ""), T.select(expected.alias("c")))


def test_query_form_checks_the_separator_first():
    assert call("concat", 5, ("col", "a"), b"x") == err("MismatchedTypeErr", "Failed to refer str from i64")
    # a symbol separator passes in the query form, which tests no classes
    assert tk.builtin_expr("concat", [("sym", "-"), ("x", ("col", "a")), ("str", "x")])[0] == "expr"
