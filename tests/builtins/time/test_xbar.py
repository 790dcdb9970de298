"""xbar: buckets of atoms, series and query columns, checked against
polars' floor division where polars is the reference."""
import datetime as dt

import polars as pl
import pyarrow as pa
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

from ops_support import call, err, length_err, series_of

tk = pytest.importorskip("corehost_testkit")

MIN5 = 300 * 10**9  # five minutes in ns
HOUR = 3600 * 10**9
DAY = 86400 * 10**9
T = 1_700_000_123_456  # a datetime in ms


def type_msg(bar, values):
    return err("Err", f"'xbar' requires numeric/temporal bar size and series, got '{bar}' and '{values}'")


@pytest.mark.parametrize(
    "bar, value, expected",
    [
        (5, 17, ("i64", 15)),
        (5, -7, ("i64", -10)),
        (5, 15, ("i64", 15)),
        (-5, 7, ("i64", 10)),
        (5, ("i32", 17), ("i32", 15)),
        (5.0, 8.0, ("f64", 10.0)),  # nearest multiple on atoms
        (2, 7.5, ("f64", 8.0)),
        (2.0, -3.0, ("f64", -4.0)),  # halves away from zero
        (("f32", 2.5), ("f32", 2.5), ("f64", 2.5)),
        (True, 7, ("i64", 7)),
        (5, True, ("bool", False)),
        (7, ("date", -3), ("date", -7)),
        (("duration", MIN5), ("datetime", T), ("datetime", T - T % 300_000)),
        (("duration", MIN5), ("timestamp", T * 10**6), ("timestamp", (T - T % 300_000) * 10**6)),
        (("duration", HOUR), ("time", 5 * HOUR + 17), ("time", 5 * HOUR)),
        (("time", MIN5), ("datetime", T), ("datetime", T - T % 300_000)),
        # A bar of zero has no buckets; a bar under one ms is zero for a datetime.
        (0, 17, ("null", None)),
        (("duration", 999_999), ("datetime", T), ("null", None)),
    ],
    ids=repr,
)
def test_atoms(bar, value, expected):
    assert call("xbar", bar, value) == expected


@pytest.mark.parametrize(
    "bar, value, kind",
    [
        (2**63 - 1, -(2**63), "i64"),
        (2**40, ("i32", -7), "i32"),  # -2^40 would come back as its low 32 bits
        (-300, ("u8", 250), "u8"),
        (2**40, ("date", -1), "date"),
    ],
    ids=["i64", "i32", "u8", "date"],
)
def test_atom_bucket_beyond_the_values_kind_is_an_error(bar, value, kind):
    out = call("xbar", bar, value)
    assert out[:2] == ("error", "Err") and out[2].endswith(f"does not fit {kind}"), out


@pytest.mark.parametrize(
    "bar, values, expected",
    [
        (5, [1, 7, -7, None, 15], [0, 5, -10, None, 15]),
        (5.0, [8.0], [5.0]),  # floor on series, not nearest
        (2.5, [1, 4, 7], [0.0, 2.5, 5.0]),  # integers meet a float bar as floats
        (pl.Series([5]), [1, 7, 12, 13, 20], [0, 5, 10, 10, 20]),  # one bar for every row
        (pl.Series([2, 0, 5]), [3, 4, 11], [2, None, 10]),  # a zero bar gives null
        (0.0, [1.0, 0.0], [float("nan"), float("nan")]),
    ],
    ids=["ints", "float-floor", "int-values-float-bar", "one-row-bar", "zero-bar-row", "zero-float-bar"],
)
def test_numeric_series(bar, values, expected):
    out = series_of("xbar", bar, pl.Series("v", values))
    assert out.name == "v"
    assert_series_equal(out, pl.Series("v", expected, dtype=out.dtype))
    vals = pl.Series("v", values)
    bars = bar if isinstance(bar, pl.Series) else pl.Series([bar])
    if vals.dtype.is_integer() and bars.dtype.is_integer():
        reference = pl.DataFrame({"v": vals}).select((pl.col("v") // bars) * bars).to_series()
        assert out.to_list() == reference.to_list()


def test_series_types_follow_the_values():
    assert series_of("xbar", 2.0, pl.Series("v", [3.0], dtype=pl.Float32)).dtype == pl.Float32
    assert series_of("xbar", 2, pl.Series("v", [3], dtype=pl.Int16)).dtype == pl.Int16
    assert series_of("xbar", 2.5, pl.Series("v", [3])).dtype == pl.Float64


def test_datetime_series_by_one_hour():
    stamps = pl.Series("t", [dt.datetime(2024, 3, 1, 10, 59, 59), None, dt.datetime(1969, 12, 31, 23, 30)],
                       dtype=pl.Datetime("ms"))
    out = series_of("xbar", ("duration", HOUR), stamps)
    assert out.dtype == pl.Datetime("ms")
    assert_series_equal(out, stamps.dt.truncate("1h"))


def test_date_series_by_seven_days():
    dates = pl.Series("d", [dt.date(1970, 1, 1), dt.date(1970, 1, 13), dt.date(1969, 12, 31), None])
    out = series_of("xbar", 7, dates)
    assert out.dtype == pl.Date
    days = dates.cast(pl.Int32)
    assert_series_equal(out, ((days // 7) * 7).cast(pl.Date))
    assert out.to_list()[2] == dt.date(1969, 12, 25)


def test_date_series_with_a_day_duration_bar_gives_nulls():
    # One day in ns does not fit the 32-bit day count that dates bucket by.
    out = series_of("xbar", ("duration", DAY), pl.Series("d", [dt.date(2024, 1, 2)]))
    assert out.to_list() == [None]


def test_atom_against_series():
    out = series_of("xbar", pl.Series("b", [2, 5]), 17)
    assert out.to_list() == [16, 15]


@pytest.mark.parametrize(
    "bar, values, expected",
    [
        (pl.Series([1, 2, 3]), pl.Series([1, 2, 3, 4, 5]), length_err(3, 5)),
        (pl.Series([1, 2]), pl.Series([1]), None),  # one row is broadcast
        (5, b"x", err("Err", "Expect data type 'bool(s) | int(s) | float(s) | temporal(s)' for '2' argument , got 'str'.")),
        ([1, 2], 5, err("Err", "Expect data type 'bool(s) | int(s) | float(s) | temporal(s)' for '1' argument , got 'list'.")),
        (pl.Series([True]), 5, type_msg("bool", "i64")),
        (5, pl.Series([True, False]), type_msg("i64", "bool")),
        (5, None, type_msg("i64", "null")),
        (pl.Series([], dtype=pl.Int64), pl.Series([1, 2, 3, 4, 5]), "length"),
    ],
    ids=["lengths-3-5", "one-row-values", "str-values", "list-bar", "bool-bar", "bool-values", "null-values",
         "empty-bar"],
)
def test_errors(bar, values, expected):
    out = call("xbar", bar, values)
    if expected is None:
        assert out[0] == "s"
    elif expected == "length":
        assert out[:2] == ("error", "Err") and "5" in out[2]
    else:
        assert out == expected


# ---- query columns: the expression form runs xbar_series through XbarUdf ----

FRAME = pl.DataFrame({
    "x": [1, 7, -7, None, 15],
    "b": [2, 5, 0, 5, 4],
    "s": ["a", "b", "c", "d", "e"],
    "t": pl.Series([dt.datetime(2024, 3, 1, 10, 59), dt.datetime(2024, 3, 1, 11, 1), None,
                    dt.datetime(1969, 12, 31, 23, 30), dt.datetime(2000, 1, 1)], dtype=pl.Datetime("us")),
})
SCAN = ("scan", FRAME.to_arrow())
LF = FRAME.lazy()


def collect(args, how="select"):
    return tk.builtin_collect("xbar", args, SCAN, how)


@pytest.mark.parametrize(
    "args, expected",
    [
        ([("i64", 5), ("x", ("col", "x"))], LF.select((pl.col("x") // 5) * 5)),
        ([("x", ("col", "b")), ("x", ("col", "x"))], LF.select((pl.col("x") // pl.col("b")) * pl.col("b"))),
        # The values come first even when only the bar is a column.
        ([("x", ("col", "b")), ("i64", 17)],
         LF.select(((pl.lit(17) // pl.col("b")) * pl.col("b")).alias("literal"))),
        ([("duration", HOUR), ("x", ("col", "t"))], LF.select(pl.col("t").dt.truncate("1h"))),
        ([("duration", MIN5), ("x", ("col", "t"))], LF.select(pl.col("t").dt.truncate("5m"))),
    ],
    ids=["atom-bar", "column-bar", "atom-values", "us-datetimes-hour", "us-datetimes-5m"],
)
def test_query_columns(args, expected):
    assert_frame_equal(collect(args), expected.collect())


def test_query_column_alongside_others():
    out = collect([("i64", 10), ("x", ("alias", ("col", "x"), "bucket"))], "with")
    assert_frame_equal(out, LF.with_columns(((pl.col("x") // 10) * 10).alias("bucket")).collect())


def test_expression_form_builds_without_checking():
    # Any other argument turns into a literal; problems surface when the query runs.
    assert tk.builtin_expr("xbar", [("str", "a"), ("x", ("col", "x"))]) == ("expr", 'xbar(col("x"), lit("a"))', "x")
    assert tk.builtin_expr("xbar", [("x", ("col", "b")), ("i64", 17)]) == ("expr", 'xbar(lit(17), col("b"))', "literal")
    out = collect([("i64", 5), ("x", ("col", "s"))])
    assert out == ("err!", "Err", "'xbar' requires numeric/temporal bar size and series, got 'i64' and 'str'")


def test_expression_form_refuses_values_without_literal():
    out = tk.builtin_expr("xbar", [("list", [("i64", 1)]), ("x", ("col", "x"))])
    assert out == ("err!", "UnsupportedQueryValueTypeErr", "Unsupported value type 'list' as query expression")


# ---- the column-function objects themselves ----

@pytest.mark.parametrize("kind", ["xbar", "tz", "setz"])
def test_output_field_is_the_first_inputs(kind):
    fields = [("t", pa.timestamp("ns")), ("z", pa.string()), ("w", pa.string())]
    assert tk.column_fn_field(kind, fields) == ("t", "timestamp[ns]")
    out = tk.column_fn_field(kind, [])
    assert out[:2] == ("err!", "Err")


@pytest.mark.parametrize(
    "kind, inputs, message",
    [("tz", 3, "requires datetime/timestamp, got 'i64'"), ("setz", 2, "not a valid timezone: 1")],
)
def test_zone_objects_check_their_columns(kind, inputs, message):
    columns = [pl.Series([1])] * inputs
    assert tk.column_fn_apply(kind, columns) == ("err!", "Err", message)


def test_column_function_with_too_few_inputs_is_refused():
    out = tk.column_fn_apply("xbar", [pl.Series([1])])
    assert out[:2] == ("err!", "Err")


def test_query_bars_as_group_keys():
    out = tk.builtin_collect("xbar", [("i64", 5), ("x", ("col", "x"))], SCAN, "group",
                             [("agg", "len", ("col", "s")), ("alias", ("agg", "max", ("col", "b")), "mb")])
    expected = LF.group_by((pl.col("x") // 5) * 5, maintain_order=True).agg(
        pl.col("s").len(), pl.col("b").max().alias("mb"))
    assert_frame_equal(out, expected.collect())
