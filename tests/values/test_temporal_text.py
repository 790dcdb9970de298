"""Calendar, time and duration texts, and the temporal readers' cores."""
import pytest

import corehost_testkit as tk

I64_MIN, I64_MAX = -2**63, 2**63 - 1


@pytest.mark.parametrize("kind,payload,text", [
    ("date", 0, "1970.01.01"),
    ("date", -1, "1969.12.31"),
    ("date", 19782, "2024.02.29"),
    ("date", -719528, "0000.01.01"),
    ("date", -719529, "-0001.12.31"),
    ("date", 2932897, "+10000.01.01"),
    ("date", 2147483647, "XXXX.XX.XX"),
    ("date", -2147483648, "XXXX.XX.XX"),
    ("time", 0, "00:00:00.000000000"),
    ("time", 86399999999999, "23:59:59.999999999"),
    ("time", 86400000000000, "*D**:**:**.*********"),
    ("time", -1, "*D**:**:**.*********"),
    ("datetime", 0, "1970.01.01T00:00:00.000"),
    ("datetime", -1, "1969.12.31T23:59:59.999"),
    ("datetime", I64_MAX, "****.**.**T**:**:**.***"),
    ("datetime", I64_MIN, "****.**.**T**:**:**.***"),
    ("timestamp", 0, "1970.01.01D00:00:00.000000000"),
    ("timestamp", -1, "1969.12.31D23:59:59.999999999"),
    ("timestamp", I64_MIN, "1677.09.21D00:12:43.145224192"),
    ("timestamp", I64_MAX, "2262.04.11D23:47:16.854775807"),
    ("duration", 0, "0D00:00:00.000000000"),
    ("duration", -1, "-0D00:00:00.000000001"),
    ("duration", 86400000000000 + 3723000000001, "1D01:02:03.000000001"),
    ("duration", I64_MIN, "-106751D23:47:16.854775808"),
    ("duration", I64_MAX, "106751D23:47:16.854775807"),
])
def test_temporal_texts(kind, payload, text):
    assert tk.temporal_text(kind, payload) == text


def test_calendar_range_edges():
    first = tk.read_temporal("datetime", "-262143.01.01T00:00:00")
    last = tk.read_temporal("datetime", "262142.12.31T23:59:59.999")
    assert tk.temporal_text("datetime", first) == "-262143.01.01T00:00:00.000"
    assert tk.temporal_text("datetime", last) == "+262142.12.31T23:59:59.999"
    assert tk.temporal_text("datetime", first - 1) == "****.**.**T**:**:**.***"
    assert tk.temporal_text("datetime", last + 1) == "****.**.**T**:**:**.***"
    assert tk.read_temporal("datetime", "262143.01.01T00:00:00") is None


@pytest.mark.parametrize("kind,text,value", [
    ("time", "23:59:59.999999999", 86399999999999),
    ("time", "09:30:00.5", 34200500000000),
    ("time", "09:30:00", 34200000000000),
    ("time", "24:00:00", None),
    ("time", "12:60:00", None),
    ("time", "12:00:60", None),
    ("time", "12:00", None),
    ("time", "12:00:00:99", None),
    ("time", "1:0:0:9", 3600000000000),
    ("time", "123456789", None),
    ("time", "12:00:00.1234567891", None),
    ("time", "-9223372036854775808:00:00", None),
    ("duration", "1D", 86400000000000),
    ("duration", "-1D", -86400000000000),
    ("duration", "0D", 0),
    ("duration", "-1D12:00:00", -129600000000000),
    ("duration", "-0D00:00:01", -1000000000),
    ("duration", "-0D00:00:01.5", -1500000000),
    ("duration", "1D25:00:00", None),
    ("duration", "12", None),
    ("duration", "106751D", 106751 * 86400000000000),
    ("duration", "106752D", None),
    ("duration", "-106752D", None),
    ("duration", "106751D23:47:16.854775808", None),
    ("datetime", "2024.02.29T12:00:00.1234", 1709208000123),
    ("datetime", "2023.02.29T12:00:00", None),
    ("datetime", "2024.01.15T", None),
    ("datetime", "2024.01.15T09:30:00.", None),
    ("datetime", "2024.01.15T09:30:00x", None),
    ("datetime", "2024.01.15D09:30:00", None),
    ("datetime", "1969.12.31T23:59:59.9999", -1),
    ("timestamp", "2024.01.15D09:30:00.123456789", 1705311000123456789),
    ("timestamp", "2024.01.15D09:30:00.1234567891", 1705311000123456789),
    ("timestamp", "2024.01.15D", None),
    ("timestamp", "1677.09.21D00:12:43.145224192", I64_MIN),
    ("timestamp", "1677.09.21D00:12:43.145224191", None),
    ("timestamp", "2262.04.11D23:47:16.854775807", I64_MAX),
    ("timestamp", "2300.01.01D00:00:00", None),
])
def test_temporal_readers(kind, text, value):
    assert tk.read_temporal(kind, text) == value
