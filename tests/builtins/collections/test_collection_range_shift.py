"""range and shift on atoms, series, lists and in queries."""
import datetime

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

from collection_eval import error, ev

BAD_RANGE = "Requires i64 or i64s(size 2) or dates(size 2) for 'range'"


@pytest.mark.parametrize(
    "source, expected",
    [
        ("range 3", [0, 1, 2]),
        ("range 0", []),
        ("range 1b", [0]),
        ("range 0x03", [0, 1, 2]),
        ("range 2 5", [2, 3, 4]),
        ("range 5 5", []),
        ("range -2 1", [-2, -1, 0]),
        ("range i", [2, 3, 4]),
        ("range u", [0, 1, 2]),
        # a value too large for i64 becomes null and counts as 0, as does a null
        ("range big", [0, 1]),
        ("range nul", [0, 1, 2]),
    ],
)
def test_integer_ranges(source, expected):
    got = ev(source, i=pl.Series([2, 5], dtype=pl.Int32), u=pl.Series([0, 3], dtype=pl.UInt8),
             big=pl.Series([2**64 - 1, 2], dtype=pl.UInt64), nul=pl.Series([None, 3], dtype=pl.Int64))
    assert_series_equal(got, pl.Series("", expected, dtype=pl.Int64))


def test_date_ranges_include_the_end_date():
    got = ev("range 2024.01.30 2024.02.02")
    assert got.dtype == pl.Date and got.name == ""
    assert got.to_list() == [datetime.date(2024, 1, 30) + datetime.timedelta(days=k) for k in range(4)]
    assert ev("range 2024.01.30 2024.01.30").to_list() == [datetime.date(2024, 1, 30)]


@pytest.mark.parametrize(
    "source, message",
    [
        ("range -1", "Requires a positive int for 'range'"),
        ("range 5 2", "Requires stop '2' >= '5' for 'range'"),
        ("range 2024.02.02 2024.01.30",
         "Requires start date '2024.02.02' >= end date '2024.01.30' for 'range'"),
        ("range 1 2 3", BAD_RANGE),
        ("range 1.0 2.0", BAD_RANGE),
        ("range 2024.01.01", BAD_RANGE),
        ("range (1;`a)", BAD_RANGE),
        ("range 0n", BAD_RANGE),
        ("range 3.0", BAD_RANGE),
        # a count no machine could hold is refused instead of exhausting memory
        ("range 9223372036854775807", "Not enough memory for the result"),
        ("range -9223372036854775807 9223372036854775807", "Not enough memory for the result"),
    ],
)
def test_range_errors(source, message):
    assert error(source)[1] == message


@pytest.mark.parametrize(
    "n, expected",
    [
        ("1", [None, 1, "a"]),
        ("-1", ["a", 3, None]),
        ("0", [1, "a", 3]),
        ("3", [None, None, None]),
        ("-5", [None, None, None]),
        ("1b", [None, 1, "a"]),
        ("-9223372036854775807", [None, None, None]),
    ],
)
def test_shift_lists(n, expected):
    assert ev(f"shift[{n};(1;`a;3)]") == expected


@pytest.mark.parametrize("n", [0, 1, 2, -1, -2, 3, -7])
def test_shift_series_matches_polars(n):
    s = pl.Series("x", [4, None, 6], dtype=pl.Int64)
    assert_series_equal(ev(f"shift[{n};s]", s=s), s.shift(n))


def test_shift_of_a_chunked_series():
    s = pl.concat([pl.Series("x", [1, 2]), pl.Series("x", [3, 4])], rechunk=False)
    assert ev("shift[1;s]", s=s).to_list() == [None, 1, 2, 3]
    assert ev("shift[-3;s]", s=s).to_list() == [4, None, None, None]


@pytest.mark.parametrize(
    "source, message",
    [
        ("shift[1;`a`b!1 2]", "Unsupported unary op 'shift' for 'dict'"),
        ("shift[1;5]", "Unsupported unary op 'shift' for 'i64'"),
        ("shift[1;0n]", "Unsupported unary op 'shift' for 'null'"),
        ("shift[1.0;(1;2)]", "Expect data type 'bool | int' for '1' argument , got 'f64'."),
        ("shift[1 2;(1;2)]", "Expect data type 'bool | int' for '1' argument , got 'i64s'."),
    ],
)
def test_shift_errors(source, message):
    assert error(source)[1] == message


def test_shift_in_queries_matches_polars():
    t = pl.DataFrame({"a": [1, 2, 3, 4], "g": ["x", "y", "x", "y"]})
    got = ev("select p: shift[1;a], q: shift[-2;a] from t", t=t)
    assert_frame_equal(got, t.select(pl.col("a").shift(1).alias("p"), pl.col("a").shift(-2).alias("q")))
    by_group = ev("select p: shift[1;a] by g from t", t=t)
    assert by_group.sort("g")["p"].to_list() == [[None, 1], [None, 2]]
