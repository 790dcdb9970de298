"""join and split: the separator first; texts, symbols, their series, series
of lists and query columns."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from ops_support import call, err, series_of

tk = pytest.importorskip("corehost_testkit")


def cls_err(pos, cls, got):
    return err("Err", f"Expect data type '{cls}' for '{pos}' argument , got '{got}'.")


ANB = pl.Series("s", ["a", None, "b"])


@pytest.mark.parametrize(
    "args, expected",
    [
        ((b",", ANB), ("str", b"a,b")),
        ((b",", ANB.cast(pl.Categorical)), ("sym", "a,b")),
        (("-", ANB), ("str", b"a-b")),  # a symbol separator
        ((b",", pl.Series([], dtype=pl.String)), ("str", b"")),
        ((b",", pl.Series([None], dtype=pl.String)), ("str", b"")),
        ((b",", b"x"), ("str", b"x")),
        ((b",", "x"), ("sym", "x")),
        ((b",", 5), err("UnsupportedUnaryOpErr", "Unsupported unary op 'join' for 'i64'")),
        ((b",", pl.Series([1, 2])), err("UnsupportedUnaryOpErr", "Unsupported unary op 'join' for 'i64s'")),
        ((b",", [b"a", b"b"]), err("UnsupportedUnaryOpErr", "Unsupported unary op 'join' for 'list'")),
        ((5, ANB), cls_err(1, "str | sym", "i64")),
    ],
)
def test_join(args, expected):
    assert call("join", *args) == expected


def test_join_lists_of_texts_per_row():
    lists = pl.Series("l", [["a", "b"], [], None, ["c", None, "d"]])
    assert_series_equal(series_of("join", b"-", lists), pl.Series("l", ["a-b", "", None, "c-d"]))
    assert_series_equal(series_of("join", b"-", lists), lists.list.join("-"))


def test_join_lists_of_symbols_is_refused():
    lists = pl.Series("l", [["a", "b"]], dtype=pl.List(pl.Categorical))
    out = call("join", b"-", lists)
    assert out[:2] == ("error", "Err")


@pytest.mark.parametrize(
    "sep, text, pieces",
    [
        (b",", "a,,b,", ["a", "", "b", ""]),
        (b",", ",a", ["", "a"]),
        (b",", "abc", ["abc"]),
        (b",", "", [""]),
        (b"", "abc", ["", "a", "b", "c", ""]),
        (b"", "äö", ["", "ä", "ö", ""]),
        (b"ab", "aaba", ["a", "a"]),
        (b"aa", "aaaaa", ["", "", "a"]),
    ],
)
def test_split_atoms(sep, text, pieces):
    out = series_of("split", sep, text.encode())
    assert_series_equal(out, pl.Series("", pieces, dtype=pl.String))
    sym = series_of("split", sep, text)
    assert sym.dtype == pl.Categorical and sym.cast(pl.String).to_list() == pieces


@pytest.mark.parametrize("cat", [False, True], ids=["str", "sym"])
def test_split_series_gives_lists(cat):
    s = pl.Series("s", ["a b", None, "c"])
    out = series_of("split", b" ", s.cast(pl.Categorical) if cat else s)
    assert_series_equal(out, pl.Series("s", [["a", "b"], None, ["c"]]))


@pytest.mark.parametrize(
    "args, expected",
    [
        (("-", b"a"), cls_err(1, "str", "sym")),
        ((b"-", 5), cls_err(2, "str(s) | sym(s)", "i64")),
        ((b"-", pl.Series([["a"]])), cls_err(2, "str(s) | sym(s)", "list")),
    ],
)
def test_split_class_errors(args, expected):
    out = call("split", *args)
    assert out[:2] == expected[:2] and out[2].startswith(expected[2][:40])


T = pl.DataFrame({"s": ["a,b", None, "c,,d", ""], "l": [["x", "y"], ["z"], None, []]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


@pytest.mark.parametrize(
    "source, expected",
    [
        ('select p:split[",";s] from t', pl.col("s").str.split(",").alias("p")),
        ('select j:join[",";l] from t', pl.col("l").list.join(",").alias("j")),
        ('select j:join["-";split[",";s]] from t', pl.col("s").str.split(",").list.join("-").alias("j")),
    ],
)
def test_query_columns_match_polars(engine, source, expected):
    assert_frame_equal(engine.eval(source, ""), T.select(expected))
