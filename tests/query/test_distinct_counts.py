"""Distinct counts of whole columns (`uc` in a query and on a series): long
columns are counted by the parallel numbering that groups rows, short ones
by the ordinary kernel, and both agree with polars, nulls counting as one
value and floats as `=` compares them."""
import datetime
import math

import numpy as np
import polars as pl
import pytest

import corehost

N = 300_000  # long enough for the parallel numbering
RNG = np.random.default_rng(5)


def cycle(values, n=N):
    return [values[i] for i in RNG.integers(0, len(values), n)]


COLUMNS = {
    "ints": pl.Series(cycle([1, 2, None, -7, 2**62, 0])),
    "many_ints": pl.Series(RNG.integers(0, 200_000, N)),
    "i16": pl.Series(cycle([1, None, 3]), dtype=pl.Int16),
    "negatives": pl.Series(cycle(list(range(-500, 500)) + [None])),
    "u8": pl.Series(cycle([0, 255, 7]), dtype=pl.UInt8),
    "extremes": pl.Series(cycle([-(2**63), 2**63 - 1, None])),
    "dates": pl.Series(cycle([datetime.date(2013, 7, d) for d in range(1, 32)] + [None])),
    "times": pl.Series(cycle([datetime.datetime(2013, 7, 1, 10, m) for m in range(60)])),
    "texts": pl.Series(cycle(["", None, "a", "é", "погода", "x" * 40, "x" * 39 + "y", "a\x00"])),
    "many_texts": pl.Series([f"user {i % 150_000} é" for i in range(N)]),
    "symbols": pl.Series(cycle(["p", "", None, "q", "日本"]), dtype=pl.Categorical),
    "bools": pl.Series(cycle([True, False, None])),
    "one_value": pl.Series(["same"] * N),
    "all_null": pl.Series([None] * N, dtype=pl.Int64),
}


def distinct(values):
    return len(set(values))


@pytest.mark.parametrize("name", list(COLUMNS))
@pytest.mark.parametrize("rows", [N, 1000])
def test_distinct_count_of_a_column(name, rows):
    column = COLUMNS[name].head(rows)
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", pl.DataFrame({"v": column}))
    e.set_var("xs", column)
    want = distinct(column.to_list())
    assert e.eval("select u: uc v from t", "")["u"].to_list() == [want]
    assert e.eval("uc xs", "") == want
    assert column.n_unique() == want


def test_floats_count_one_zero_and_one_nan():
    values = [0.0, -0.0, math.nan, -math.nan, None, 1.5, float("inf")]
    column = pl.Series(cycle(values))
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", pl.DataFrame({"v": column}))
    e.set_var("xs", column)
    for rows in (N, 1000):
        assert e.eval(f"select u: uc v from {rows}#t", "")["u"].to_list() == [5]
    assert e.eval("uc xs", "") == 5


def test_distinct_count_after_a_filter_and_of_an_empty_selection():
    column = COLUMNS["many_texts"]
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", pl.DataFrame({"v": column, "k": range(N)}))
    assert e.eval("select u: uc v from t where k >= 1000", "")["u"].to_list() == [150_000]
    assert e.eval("select u: uc v from t where k < 0", "")["u"].to_list() == [0]
