"""Aggregates by group of row-wise functions (text matching, rewriting,
rounding, date parts), which are evaluated once over the table rather than
group by group, against polars on the same frame."""
import datetime

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

N = 5000
RNG = np.random.default_rng(32)
TEXTS = ["", None, "https://google.com/a/b", "http://погода.рф/x", "a/b/c/d", "ééé/", "plain", "//"]


def pick(values):
    return [values[i] for i in RNG.integers(0, len(values), N)]


T = pl.DataFrame({
    "k": RNG.integers(0, 700, N),
    "s": pick(TEXTS),
    "c": pl.Series(pick(TEXTS), dtype=pl.Categorical),
    "x": pick([1.25, None, -3.5, 2.0]),
    "ts": pick([datetime.datetime(2013, 7, 1, 10, 5), datetime.datetime(2013, 7, 2, 23, 59), None]),
})

pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


def ordered(df):
    return df.sort(df.columns, nulls_last=True)


@pytest.mark.parametrize(
    "query, want",
    [
        ('select n: count i, l: mean match[s; "/"] by k from t',
         [pl.len().alias("n"), pl.col("s").str.count_matches("/", literal=True).mean().alias("l")]),
        ('select l: sum match[c; "/"], m: max match[c; "é"] by k from t',
         [pl.col("c").cast(pl.String).str.count_matches("/", literal=True).sum().cast(pl.Int64).alias("l"),
          pl.col("c").cast(pl.String).str.count_matches("é", literal=True).max().alias("m")]),
        ('select g: sum s like "google", n: count i by k from t where s != ""',
         [pl.col("s").str.contains("google").sum().cast(pl.Int64).alias("g"), pl.len().alias("n")]),
        ('select h: max replace[s; "^https?://([^/]+)/.*$"; "$1"] by k from t',
         [pl.col("s").str.replace("^https?://([^/]+)/.*$", "$1").max().alias("h")]),
        ('select r: sum floor x, a: mean abs x by k from t',
         [pl.col("x").floor().sum().alias("r"), pl.col("x").abs().mean().alias("a")]),
        ('select m: min `minute$ts, n: count i by k from t',
         [pl.col("ts").dt.minute().min().alias("m"), pl.len().alias("n")]),
    ],
)
def test_aggregates_of_row_functions_match_polars(engine, query, want):
    frame = T.filter(pl.col("s") != "") if "where" in query else T
    expected = frame.group_by("k").agg(want)
    got = engine.eval(query, "")
    assert_frame_equal(ordered(got), ordered(expected.select(got.columns)), check_dtypes=False)


@pytest.mark.parametrize("where, keep", [("k < 0", pl.col("k") < 0), ("k >= 0", pl.col("k") >= 0)])
def test_empty_and_full_selections(engine, where, keep):
    got = engine.eval(f'select l: mean match[s; "/"] by c from t where {where}', "")
    expected = T.filter(keep).group_by("c").agg(pl.col("s").str.count_matches("/", literal=True).mean().alias("l"))
    assert got.height == expected.height
    if got.height:
        assert_frame_equal(ordered(got.with_columns(pl.col("c").cast(pl.String))),
                           ordered(expected.with_columns(pl.col("c").cast(pl.String))), check_dtypes=False)


def test_a_bad_pattern_by_group_fails(engine):
    with pytest.raises(Exception, match="regex error"):
        engine.eval('select g: sum s like "(" by k from t', "")
