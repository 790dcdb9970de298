"""Python objects into engine values and back."""
import datetime as dt
import decimal

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
import corehost_testkit as tk

UTC = dt.timezone.utc


@pytest.mark.parametrize(
    "obj, type_name, text",
    [
        (True, "bool", "1b"),
        (1, "i64", "1"),
        (-(2**63), "i64", "-9223372036854775808"),
        (1.5, "f64", "1.5"),
        ("abc", "sym", "`abc"),
        (b"abc", "str", '"abc"'),
        (None, "null", "0n"),
        (dt.date(1969, 12, 31), "date", "1969.12.31"),
        (dt.time(0, 0, 1, 500000, tzinfo=dt.timezone(dt.timedelta(hours=3))), "time", "00:00:01.500000000"),
        (dt.timedelta(microseconds=-1), "duration", "-0D00:00:00.000001000"),
        (dt.datetime(1970, 1, 1, 0, 0, 1, 1, tzinfo=UTC), "timestamp", "1970.01.01D00:00:01.000001000"),
        ([], "list", None),
        ((), "list", None),
        ({}, "dict", None),
    ],
)
def test_python_to_value(obj, type_name, text):
    got_type, got_text = tk.to_value(obj)
    assert got_type == type_name
    if text is not None:
        assert got_text == text


def test_nested_dict_and_list():
    got_type, _ = tk.to_value({"a": [1, "x"]})
    assert got_type == "dict"
    assert tk.roundtrip({"a": [1, "x"], "b": (2.5, None)}) == {"a": [1, "x"], "b": [2.5, None]}


@pytest.mark.parametrize(
    "obj, exc, text",
    [
        (2**63, OverflowError, None),
        (b"\xff", UnicodeDecodeError, None),
        (dt.datetime(2024, 1, 1), TypeError, "expected a datetime with non-None tzinfo"),
        (dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=2))), ValueError, "expected datetime.timezone.utc"),
        (dt.datetime(2300, 1, 1, tzinfo=UTC), OverflowError, None),
        (dt.timedelta(days=300 * 365), OverflowError, None),
        ({1: 2}, corehost.BrumoError, "Requires str as key, got <class 'int'>"),
        ([1, {2}], corehost.BrumoError, "Unsupported Python type for brumo conversion: set"),
        (bytearray(b"x"), corehost.BrumoError, "Unsupported Python type for brumo conversion: bytearray"),
        (1j, corehost.BrumoError, "Unsupported Python type for brumo conversion: complex"),
        (decimal.Decimal(1), corehost.BrumoError, "Unsupported Python type for brumo conversion: Decimal"),
        (pl.LazyFrame({"a": [1]}), corehost.BrumoError, "Unsupported Python type for brumo conversion: LazyFrame"),
    ],
)
def test_python_to_value_errors(obj, exc, text):
    with pytest.raises(exc) as info:
        tk.to_value(obj)
    if text is not None:
        assert str(info.value) == text


I64_MIN, I64_MAX = -(2**63), 2**63 - 1
ONE_MICRO = dt.timedelta(microseconds=1)
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
# The last whole microseconds inside the 64-bit nanosecond range, either way.
FIRST_DATETIME = EPOCH + dt.timedelta(microseconds=-(-I64_MIN // 1000))
LAST_DATETIME = EPOCH + dt.timedelta(microseconds=I64_MAX // 1000)


@pytest.mark.parametrize(
    "obj, nanos",
    [
        (FIRST_DATETIME, -9223372036854775000),
        (LAST_DATETIME, 9223372036854775000),
        (dt.timedelta(microseconds=-9223372036854775), -9223372036854775000),
        (dt.timedelta(microseconds=9223372036854775), 9223372036854775000),
    ],
)
def test_datetimes_and_timedeltas_at_both_ends_of_the_range_fit(obj, nanos):
    assert FIRST_DATETIME == dt.datetime(1677, 9, 21, 0, 12, 43, 145225, tzinfo=UTC)
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("x", obj)
    assert engine.eval("`i64$x", "") == nanos
    assert engine.get_var("x") == obj


@pytest.mark.parametrize(
    "obj",
    [FIRST_DATETIME - ONE_MICRO, LAST_DATETIME + ONE_MICRO,
     dt.timedelta(microseconds=-9223372036854776), dt.timedelta(microseconds=9223372036854776),
     dt.datetime(1, 1, 1, tzinfo=UTC), dt.timedelta.min, dt.timedelta.max],
)
def test_one_microsecond_past_either_end_is_refused(obj):
    with pytest.raises(OverflowError):
        tk.to_value(obj)


def test_object_with_series_attribute_goes_to_the_series_conversion():
    class Fake:
        _s = None

    with pytest.raises(AttributeError):
        tk.to_value(Fake())


@pytest.mark.parametrize(
    "kind, n, expected",
    [
        ("i64", -1, -1),
        ("u8", 255, 255),
        ("string", 0, b"abc"),
        ("symbol", 0, "abc"),
        ("date", -1, dt.date(1969, 12, 31)),
        ("date", 0, dt.date(1970, 1, 1)),
        ("time", 1_500_000_001, dt.time(0, 0, 1, 500000, tzinfo=UTC)),
        ("time", 25 * 3600 * 10**9, dt.time(1, 0, tzinfo=UTC)),
        ("time", -1, dt.time(0, 0, tzinfo=UTC)),
        ("timestamp", 0, dt.datetime(1970, 1, 1, tzinfo=UTC)),
        ("timestamp", 1_999_999_999, dt.datetime(1970, 1, 1, 0, 0, 1, 999999, tzinfo=UTC)),
        ("timestamp", -1, dt.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),
        ("timestamp", 1_700_000_000_123_456_789, dt.datetime(2023, 11, 14, 22, 13, 20, 123456, tzinfo=UTC)),
        ("datetime", 1500, dt.datetime(1970, 1, 1, 0, 0, 1, 500000, tzinfo=UTC)),
        ("duration", 90_061_000_001_000, dt.timedelta(days=1, hours=1, minutes=1, seconds=1, microseconds=1)),
        ("duration", -1_500_000_000, dt.timedelta(seconds=-1.5)),
        ("duration", -86_401_000_000_000, -dt.timedelta(days=1, seconds=1)),
        ("duration", -999, dt.timedelta(0)),
        ("duration", -(2**63), dt.timedelta(microseconds=-(2**63) // 1000 + 1)),
        ("return", 5, 5),
        ("null", 0, None),
    ],
)
def test_value_to_python(kind, n, expected):
    got = tk.from_value(kind, n)
    assert got == expected
    assert type(got) is type(expected)


def test_f32_widens_exactly():
    import struct

    assert tk.from_value("f32", 1) == struct.unpack("f", struct.pack("f", 0.1))[0]


@pytest.mark.parametrize(
    "kind, n, exc, text",
    [
        ("date", 3_000_000, ValueError, None),
        ("date", 2_000_000_000, corehost.BrumoError, "date day offset 2000000000 is out of range"),
        ("time", -1000, ValueError, None),
        ("err", 0, corehost.BrumoError, "boom"),
        ("list_err", 0, corehost.BrumoError, "inner"),
        ("datetime", 2**62, ValueError, None),
    ],
)
def test_value_to_python_errors(kind, n, exc, text):
    with pytest.raises(exc) as info:
        tk.from_value(kind, n)
    if text is not None:
        assert str(info.value) == text


def test_polars_objects_roundtrip():
    series = pl.Series("px", [1.5, None, 3.0])
    back = tk.roundtrip(series)
    assert_series_equal(back, series)
    frame = pl.DataFrame({"sym": pl.Series(["a", "b"], dtype=pl.Categorical), "t": [dt.datetime(2024, 1, 1)] * 2})
    assert_frame_equal(tk.roundtrip(frame), frame, categorical_as_str=True)


def test_matrix_reaches_python_as_text():
    assert isinstance(tk.from_value("matrix"), str)
