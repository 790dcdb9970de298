"""Float texts and the decimal readers under the printer and literal readers."""
import math

import pytest

import corehost_testkit as tk


@pytest.mark.parametrize("value,width,text", [
    (1.0, 64, "1"), (0.1, 64, "0.1"), (0.1, 32, "0.1"), (1e20, 64, "1" + "0" * 20),
    (1e-7, 64, "0.0000001"), (-0.0, 64, "-0"), (-0.0, 32, "-0"), (math.nan, 64, "NaN"),
    (math.inf, 64, "inf"), (-math.inf, 32, "-inf"), (123.456, 64, "123.456"),
    (0.30000000000000004, 64, "0.30000000000000004"), (-2.5e-3, 64, "-0.0025"),
    (3.4028234663852886e38, 32, "34028235" + "0" * 31), (5e-324, 64, "0." + "0" * 323 + "5"),
])
def test_float_text_is_shortest_and_positional(value, width, text):
    assert tk.float_text(value, width) == text


@pytest.mark.parametrize("kind,text,value", [
    ("i8", "-128", -128), ("i8", "128", None), ("i8", "+127", 127),
    ("u8", "255", 255), ("u8", "256", None), ("u8", "-0", None), ("u8", "+0", 0),
    ("i64", "-9223372036854775808", -2**63), ("i64", "9223372036854775808", None),
    ("u64", "18446744073709551615", 2**64 - 1), ("u64", "18446744073709551616", None),
    ("i128", "-" + str(2**127), -2**127), ("i128", str(2**127), None),
    ("i32", "007", 7), ("i32", "", None), ("i32", "-", None), ("i32", "+", None),
    ("i32", " 1", None), ("i32", "1 ", None), ("i32", "12a", None), ("i32", "1e3", None),
])
def test_decimal_reader(kind, text, value):
    assert tk.read_decimal(kind, text) == value


@pytest.mark.parametrize("text,value", [
    ("1.5", 1.5), ("+1.5", 1.5), ("1.", 1.0), (".5", 0.5), ("1E3", 1000.0), ("1e-2", 0.01),
    ("inf", math.inf), ("-Infinity", -math.inf), ("1e400", math.inf), ("-1e400", -math.inf),
    ("1e-400", 0.0), (".", None), ("1e", None), ("0x10", None), ("0n", None), ("", None),
    ("nan(1)", None), (" 1", None), ("1_0", None),
])
def test_float_reader(text, value):
    got = tk.read_float(text, 64)
    assert got == value
    if value == 0.0 and got is not None:
        assert math.copysign(1, tk.read_float("-" + text, 64)) == -1


def test_float_reader_rounds_at_its_own_width():
    assert tk.read_float("3.5e38", 32) == math.inf
    assert tk.read_float("0.1", 32) == pytest.approx(0.1, rel=1e-7) and tk.read_float("0.1", 32) != 0.1
    assert math.isnan(tk.read_float("NaN", 32))


@pytest.mark.parametrize("kind,text,dtype,cells", [
    ("f64", "1.5 0n -0w", "f64", ["1.5", "null", "-inf"]),
    ("f32", "0.1 0w x", "f32", ["0.1", "inf", "null"]),
    ("f64", "", "f64", []),
    ("f64", " \t1\u3000\u00a02\u2028 ", "f64", ["1", "2"]),
    ("u8", "1 -1 300", "u8", ["1", "null", "null"]),
    ("i8", "-128 128 0n", "i8", ["-128", "null", "null"]),
    ("u64", "18446744073709551615 -0", "u64", ["18446744073709551615", "null"]),
    ("i16", "+7 12a", "i16", ["7", "null"]),
])
def test_vector_literal_items(kind, text, dtype, cells):
    assert tk.read_vector(kind, text) == (dtype, cells)
