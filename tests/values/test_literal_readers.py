"""Literal texts into values, with the readers' exact error texts."""
import math

import pytest

import corehost_testkit as tk


@pytest.mark.parametrize("reader,text,value", [
    ("time", "23:59:59.999999999", ("time", 86399999999999)),
    ("time", "09:30:00.5", ("time", 34200500000000)),
    ("duration", "1D", ("duration", 86400000000000)),
    ("duration", "-1D", ("duration", -86400000000000)),
    ("duration", "-1D12:00:00", ("duration", -129600000000000)),
    ("duration", "-0D00:00:01", ("duration", -1000000000)),
    ("datetime", "2024.02.29T12:00:00.1234", ("datetime", 1709208000123)),
    ("timestamp", "2024.02.29D12:00:00.123456789", ("timestamp", 1709208000123456789)),
])
def test_temporal_literals(reader, text, value):
    assert tk.read_literal(reader, text) == value


@pytest.mark.parametrize("reader,text,message", [
    ("time", "25:00:00", "Parser err: Not a valid time, 25:00:00"),
    ("time", "24:00:00", "Parser err: Not a valid time, 24:00:00"),
    ("time", "12:60:00", "Parser err: Not a valid time, 12:60:00"),
    ("duration", "1D25:00:00", "Parser err: Not a valid duration, 1D25:00:00"),
    ("duration", "12", "Parser err: Not a valid duration, 12"),
    # A day count whose nanoseconds overflow 64 bits.
    ("duration", "106752D", "Parser err: Not a valid duration, 106752D"),
    ("duration", "-9223372036854775808D", "Parser err: Not a valid duration, -9223372036854775808D"),
    ("datetime", "2023.02.29T12:00:00", "Parser err: Not a valid datetime, 2023.02.29T12:00:00"),
    ("datetime", "2024.01.15T", "Parser err: Not a valid datetime, 2024.01.15T"),
    ("timestamp", "2024.01.15D", "Parser err: Not a valid datetime, 2024.01.15D"),
    # Beyond the 64-bit nanosecond range: refused, never the epoch.
    ("timestamp", "2300.01.01D00:00:00", "Parser err: Not a valid datetime, 2300.01.01D00:00:00"),
    ("timestamp", "1600.01.01D00:00:00", "Parser err: Not a valid datetime, 1600.01.01D00:00:00"),
])
def test_temporal_literal_errors(reader, text, message):
    assert tk.read_literal(reader, text) == ("err!", "ParserErr", message)


def test_float_vectors():
    kind, name, type_name, cells = tk.read_literal("f64s", "1.5 0n -0w")
    assert (kind, name, type_name) == ("series", "", "f64s")
    assert cells[:2] == [("f64", 1.5), ("null",)] and cells[2][1] == -math.inf
    assert tk.read_literal("f32s", "0.1 0w")[2:] == ("f32s", [("f32", pytest.approx(0.1)), ("f32", math.inf)])
    assert tk.read_literal("f64s", "") == ("series", "", "f64s", [])


@pytest.mark.parametrize("reader,text,type_name,cells", [
    ("u8s", "1 -1 300", "u8s", [("u8", 1), ("null",), ("null",)]),
    ("i16s", "-32768 32768 0n", "i16s", [("i16", -32768), ("null",), ("null",)]),
    ("i32s", "7", "i32s", [("i32", 7)]),
    ("i64s", "-9223372036854775808 x", "i64s", [("i64", -2**63), ("null",)]),
])
def test_integer_vectors(reader, text, type_name, cells):
    assert tk.read_literal(reader, text) == ("series", "", type_name, cells)


@pytest.mark.parametrize("reader,text,value", [
    ("i16?", "40000", ("null",)), ("i16?", "", ("null",)), ("i16?", "12a", ("null",)),
    ("i16?", "+7", ("i16", 7)), ("i16?", "-", ("null",)),
    ("u8?", "-0", ("null",)), ("u8?", "255", ("u8", 255)),
    ("i32?", "-2147483648", ("i32", -2**31)), ("i64?", "9223372036854775808", ("null",)),
])
def test_integer_or_null(reader, text, value):
    assert tk.read_literal(reader, text) == value
