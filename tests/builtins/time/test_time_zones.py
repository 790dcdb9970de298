"""tz, utc, local and setz."""
import datetime as dt

import polars as pl
import pytest

import corehost
from engine_support import fails


pytestmark = pytest.mark.tarvik


UTC = dt.timezone.utc


@pytest.mark.parametrize(
    "source, expected",
    [
        ('utc[2024.01.15T12:00:00.000; "Europe/Berlin"]', dt.datetime(2024, 1, 15, 11, 0, tzinfo=UTC)),
        ('local[2024.07.01D00:00:00.000; `Asia/Kolkata]', dt.datetime(2024, 7, 1, 5, 30, tzinfo=UTC)),
        ('tz[2024.07.01D12:00:00.000; "America/New_York"; "Asia/Tokyo"]', dt.datetime(2024, 7, 2, 1, 0, tzinfo=UTC)),
    ],
)
def test_readings_move_between_zones(engine, source, expected):
    assert engine.eval(source, "") == expected


def test_units_are_kept_exactly(engine):
    assert engine.eval('type tz[2024.01.15T12:00:00.123; "UTC"; "Asia/Kolkata"]', "") == "datetime"
    assert engine.eval('tz[2024.01.15T12:00:00.123; "UTC"; "Asia/Kolkata"] = 2024.01.15T17:30:00.123', "") is True
    assert engine.eval('type tz[2024.01.15D12:00:00.123456789; "UTC"; "Asia/Kolkata"]', "") == "timestamp"
    assert engine.eval('tz[2024.01.15D12:00:00.123456789; "UTC"; "Asia/Kolkata"] = 2024.01.15D17:30:00.123456789',
                       "") is True
    # before 1970: the earlier day, kept to the millisecond
    assert engine.eval('tz[1969.12.31T23:59:59.999; "UTC"; "UTC"] = 1969.12.31T23:59:59.999', "") is True


@pytest.mark.parametrize(
    "reading, message",
    [
        ("2024.03.10D02:30:00.000", "No such local time"),
        ("2045.03.12D02:29:00.000", "No such local time"),
        ("2024.11.03D01:30:00.000",
         "Ambiguous local time, ranging from 2024-11-03T01:30:00EDT to 2024-11-03T01:30:00EST"),
        ("2024.11.03D01:30:00.250",
         "Ambiguous local time, ranging from 2024-11-03T01:30:00.250EDT to 2024-11-03T01:30:00.250EST"),
        ("2024.11.03D01:30:00.000001",
         "Ambiguous local time, ranging from 2024-11-03T01:30:00.000001EDT to 2024-11-03T01:30:00.000001EST"),
        ("2061.11.06D01:00:00.000000007",
         "Ambiguous local time, ranging from 2061-11-06T01:00:00.000000007EDT to 2061-11-06T01:00:00.000000007EST"),
    ],
)
def test_skipped_and_repeated_readings_fail(engine, reading, message):
    assert fails(engine, f'tz[{reading}; "America/New_York"; "UTC"]').endswith("\n" + message)


def test_unknown_zones(engine):
    assert "not a valid timezone: utc" in fails(engine, 'utc[2024.01.15D12:00:00.000; "utc"]')
    assert "not a valid timezone: " in fails(engine, 'setz[""; 2024.01.15D12:00:00.000]')


@pytest.mark.parametrize("unit", ["ms", "us", "ns"])
@pytest.mark.parametrize(
    "call, first, last",
    [
        ('utc[s; "Europe/Berlin"]', dt.datetime(2024, 1, 15, 11, 0, 0, 123000), dt.datetime(2200, 6, 30, 22)),
        ('tz[s; `Europe/Berlin; "UTC"]', dt.datetime(2024, 1, 15, 11, 0, 0, 123000), dt.datetime(2200, 6, 30, 22)),
        ('local[s; "Asia/Tokyo"]', dt.datetime(2024, 1, 15, 21, 0, 0, 123000), dt.datetime(2200, 7, 1, 9)),
    ],
)
def test_series_come_out_as_timestamps_with_their_nulls(engine, unit, call, first, last):
    s = pl.Series("t", [dt.datetime(2024, 1, 15, 12, 0, 0, 123000), None, dt.datetime(2200, 7, 1)],
                  dtype=pl.Datetime(unit))
    engine.set_var("s", s)
    out = engine.eval(call, "")
    assert out.name == "t" and out.dtype == pl.Datetime("ns")
    assert engine.eval(f"type {call}", "") == "timestamps"
    assert out.to_list() == [first, None, last]


def test_a_zoned_series_is_converted_from_its_stored_readings(engine):
    s = pl.Series("t", [dt.datetime(2024, 1, 15, 12)], dtype=pl.Datetime("ms", "UTC")).dt.convert_time_zone("Asia/Tokyo")
    engine.set_var("s", s)
    out = engine.eval('utc[s; "Europe/Berlin"]', "")
    # the stored instant 12:00 UTC read as a Berlin wall clock
    assert out.dtype == pl.Datetime("ns") and out.to_list() == [dt.datetime(2024, 1, 15, 11)]


def test_setz_attaches_a_zone(engine):
    out = engine.eval('setz["Asia/Tokyo"; 2024.01.15D12:00:00.000000000]', "")
    assert isinstance(out, pl.Series) and out.dtype == pl.Datetime("ns", "Asia/Tokyo")
    assert out[0] == dt.datetime(2024, 1, 15, 21, tzinfo=out[0].tzinfo)
    text = fails(engine, 'setz["UTC"; 1]')
    assert "Expect data type 'datetime(s) | timestamp(s)' for '2' argument , got 'i64'." in text


def test_class_checks(engine):
    assert "Expect data type" in fails(engine, 'utc[1; "UTC"]')
    assert "Expect data type" in fails(engine, "utc[2024.01.15D12:00:00.000; 1]")


TABLE = pl.DataFrame(
    {
        "t": pl.Series([dt.datetime(2024, 1, 15, 12), dt.datetime(2024, 7, 1, 0), None], dtype=pl.Datetime("ms")),
        "z": ["Europe/Berlin", "Asia/Kolkata", "UTC"],
    }
)


def test_zone_expressions_in_queries(engine):
    engine.set_var("q", TABLE)
    out = engine.eval('select u:utc[t; "Europe/Berlin"], l:local[t; z] from q', "")
    # query columns keep their unit, unlike series given to the built-ins
    assert out.schema["u"] == pl.Datetime("ms") and out.schema["l"] == pl.Datetime("ms")
    assert out["u"].to_list() == [dt.datetime(2024, 1, 15, 11), dt.datetime(2024, 6, 30, 22), None]
    # a zone per row
    assert out["l"].to_list() == [dt.datetime(2024, 1, 15, 13), dt.datetime(2024, 7, 1, 5, 30), None]
    zoned = engine.eval('select s:setz["Asia/Tokyo"; t] from q', "")
    assert zoned.schema["s"] == pl.Datetime("ms", "Asia/Tokyo")


def test_zone_expression_errors_show_when_the_plan_runs(engine):
    engine.set_var("q", TABLE)
    engine.set_var("two", pl.Series("z", ["UTC", "UTC"]))
    with pytest.raises(corehost.BrumoError, match="mismatched lengths, datetime has length '3', from_tz has length '2'"):
        engine.eval("select x:tz[t; two; `UTC] from q", "")
    engine.set_var("n", pl.DataFrame({"t": TABLE["t"], "k": [1, 2, 3]}))
    with pytest.raises(corehost.BrumoError, match="requires string/categorical timezones"):
        engine.eval("select x:utc[t; k] from n", "")
