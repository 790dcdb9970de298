"""Literal tokens into values: suffixes, vectors, range checks and the
located reports of literals that do not read."""
import math
import re

import pytest

import pyarrow as pa

import corehost_testkit as tk

ANSI = re.compile(r"\x1b\[[0-9;]*m")
T = "t.trv"


def value(source):
    nodes = tk.lower(T, source)
    assert isinstance(nodes, list), ANSI.sub("", str(nodes))
    assert len(nodes) == 1 and nodes[0][0] == "Lit", nodes
    return nodes[0][1]


def failure(result):
    """(message line, location line) of a ParserErr located report."""
    assert result[:2] == ("err!", "ParserErr"), result
    text = ANSI.sub("", result[2])
    assert text.startswith("Parser err: Error: "), text
    lines = text.split("\n")
    return lines[0][len("Parser err: Error: "):], lines[1].strip()


@pytest.mark.parametrize("source, expected", [
    ("42", ("i64", 42)),
    ("42i", ("i32", 42)),
    ("42h", ("i16", 42)),
    ("42u8", ("u8", 42)),
    ("42i16", ("i16", 42)),
    ("42i32", ("i32", 42)),
    ("42i64", ("i64", 42)),
    ("-129i", ("i32", -129)),
    ("255u8", ("u8", 255)),
    ("-32768h", ("i16", -32768)),
    ("9223372036854775807", ("i64", 9223372036854775807)),
    ("-9223372036854775808", ("i64", -9223372036854775808)),
    ("1.5", ("f64", 1.5)),
    ("1.5e", ("f32", 1.5)),
    ("1.5f", ("f64", 1.5)),
    ("1.5f32", ("f32", 1.5)),
    ("2.25f64", ("f64", 2.25)),
    ("1.5e5", ("f64", 150000.0)),
    ("1e5", ("f64", 100000.0)),
    ("0x1f", ("u8", 31)),
    ("0xFF", ("u8", 255)),
    ("1b", ("bool", True)),
    ("0b", ("bool", False)),
    ("true", ("bool", True)),
    ("false", ("bool", False)),
    ("0n", ("null",)),
    ("0n 0n", ("null",)),
    ("2024.01.15", ("date", 19737)),
    ("09:30:00.5", ("time", 34_200_500_000_000)),
    ("23:59:59.999999999", ("time", 86_399_999_999_999)),
    ("2024.02.29T12:00:00.1234", ("datetime", 1_709_208_000_123)),
    ("2024.01.15D09:30:00.5", ("timestamp", 1_705_311_000_500_000_000)),
    ("-1D12:00:00", ("duration", -129_600_000_000_000)),
    ("2D", ("duration", 172_800_000_000_000)),
    ("`a", ("sym", "a")),
    ("`", ("sym", "")),
    ('"a\\nb"', ("str", "a\\nb")),
    ("'a'", ("expr", 'col("a")')),
])
def test_atoms(source, expected):
    assert value(source) == expected


@pytest.mark.parametrize("source, expected", [
    ("0w", math.inf), ("-0w", -math.inf), ("0we", math.inf), ("-0wf64", -math.inf), ("0wf32", math.inf),
])
def test_infinities_keep_the_suffix_type(source, expected):
    kind, x = value(source)
    assert kind == ("f32" if source.endswith(("e", "f32")) else "f64")
    assert x == expected


@pytest.mark.parametrize("source, type_name, cells", [
    ("1 2 3", "i64s", [("i64", 1), ("i64", 2), ("i64", 3)]),
    ("1 2 3h", "i16s", [("i16", 1), ("i16", 2), ("i16", 3)]),
    ("1 2i", "i32s", [("i32", 1), ("i32", 2)]),
    ("1 0n 3", "i64s", [("i64", 1), ("null",), ("i64", 3)]),
    ("1 2 300u8", "u8s", [("u8", 1), ("u8", 2), ("null",)]),
    ("1.5 0n -0w", "f64s", [("f64", 1.5), ("null",), ("f64", -math.inf)]),
    ("1 2e", "f32s", [("f32", 1.0), ("f32", 2.0)]),
    ("0x0102", "u8s", [("u8", 1), ("u8", 2)]),
    ("10b", "bools", [("bool", True), ("bool", False)]),
    ("`a`b`c", "syms", [("sym", "a"), ("sym", "b"), ("sym", "c")]),
    ("`a``", "syms", [("sym", "a"), ("sym", ""), ("sym", "")]),
    ("2024.01.02 2024.01.03", "dates", [("date", 19724), ("date", 19725)]),
    ("09:30:00 10:00:00.5", "times", [("time", 34_200_000_000_000), ("time", 36_000_500_000_000)]),
    ("1D -0D00:00:01", "durations", [("duration", 86_400_000_000_000), ("duration", -1_000_000_000)]),
])
def test_vectors(source, type_name, cells):
    kind, name, actual_type, actual_cells = value(source)
    assert (kind, name) == ("series", "")
    assert actual_type == type_name
    assert actual_cells == cells


def test_instant_vectors_keep_their_units():
    _, _, _, datetimes = value("2024.01.15T09:30:00.5 2024.01.15T09:30:00.25")
    _, _, _, timestamps = value("2024.01.15D09:30:00.5 2024.01.15D09:30:00.000000001")
    assert datetimes == [("datetime", 1_705_311_000_500), ("datetime", 1_705_311_000_250)]
    assert timestamps == [("timestamp", 1_705_311_000_500_000_000), ("timestamp", 1_705_311_000_000_000_001)]


@pytest.mark.parametrize("source, arrow_type, items", [
    ("1 -1 2u16", pa.uint16(), [1, None, 2]),
    ("1 70000 -5u32", pa.uint32(), [1, 70000, None]),
    ("1 18446744073709551615u64", pa.uint64(), [1, 18446744073709551615]),
    ("-128 128i8", pa.int8(), [-128, None]),
    ("1 -5 2i128", None, [1, -5, 2]),
    # held as decimal128(38, 0): 38 digits fit, more read as null
    ("99999999999999999999999999999999999999 -99999999999999999999999999999999999999i128", None,
     [10**38 - 1, -(10**38 - 1)]),
    ("1 100000000000000000000000000000000000000 170141183460469231731687303715884105727i128", None,
     [1, None, None]),
])
def test_vectors_of_the_wider_suffixes(source, arrow_type, items):
    column = pa.chunked_array(tk.literal_data(T, source))
    if arrow_type is not None:
        assert column.type == arrow_type
    assert [None if x is None else int(x) for x in column.to_pylist()] == items


def test_an_ending_no_suffix_names_stays_on_the_last_item():
    # the lexer splits "3x" off; the token text alone still converts
    assert tk.convert_literal("Int", "1 2 3x")[2:] == ("i64s", [("i64", 1), ("i64", 2), ("null",)])


@pytest.mark.parametrize("source, message", [
    ("300u8", "number too large to fit in target type"),
    ("256u8", "number too large to fit in target type"),
    ("-1u8", "invalid digit found in string"),
    ("40000h", "number too large to fit in target type"),
    ("-32769h", "number too small to fit in target type"),
    ("2147483648i", "number too large to fit in target type"),
    ("9223372036854775808", "number too large to fit in target type"),
    ("-9223372036854775809", "number too small to fit in target type"),
    ("5u16", "invalid digit found in string"),
    ("7i8", "invalid digit found in string"),
    ("1\t2", "invalid digit found in string"),
    ("1.5f7", "invalid float literal"),
    ("0nf", "invalid float literal"),
    ("0xabc", "Invalid hex string: 0xabc"),
    ("2024.02.30", "Parser err: Not a valid date, 2024.02.30"),
    ("2023.02.29T12:00:00", "Parser err: Not a valid datetime, 2023.02.29T12:00:00"),
    ("2024.01.15D", "Parser err: Not a valid datetime, 2024.01.15D"),
    ("24:00:00", "Parser err: Not a valid time, 24:00:00"),
    ("12:60:00", "Parser err: Not a valid time, 12:60:00"),
    ("2024.01.02 2024.02.30", "Parser err: Not a valid date, 2024.02.30"),
    ("09:30:00 25:00:00", "Parser err: Not a valid time, 25:00:00"),
])
def test_literals_that_do_not_read(source, message):
    got, location = failure(tk.lower(T, source))
    assert got == message
    assert location == "--> t.trv:1:1"


def test_the_report_stands_at_the_literal():
    _, location = failure(tk.lower(T, "x: 1 + 300u8"))
    assert location == "--> t.trv:1:8"
    text = ANSI.sub("", tk.lower("s.bru", "y = 1;\nz = 0xabc;")[2])
    assert "--> s.bru:2:5" in text and "z = 0xabc;" in text


@pytest.mark.parametrize("kind, text, message", [
    ("Int", "", "cannot parse integer from empty string"),
    ("Int", "12a", "invalid digit found in string"),
    ("Int", "+", "invalid digit found in string"),
    ("Int", "0nh", "invalid digit found in string"),
    ("Float", "", "cannot parse float from empty string"),
    ("Float", "e", "cannot parse float from empty string"),
    ("Hex", "0xzz", "invalid digit found in string"),
    ("Id", "x", 'Unexpected rule for ombra obj: Id("x")'),
    ("Op", "+", 'Unexpected rule for ombra obj: Op("+")'),
])
def test_token_texts_the_lexer_does_not_make(kind, text, message):
    got, _ = failure(tk.convert_literal(kind, text))
    assert got == message


@pytest.mark.parametrize("kind, text, expected", [
    ("Int", "+7h", ("i16", 7)),
    ("Bool", "b", ("series", "", "bools", [])),
    ("Bool", "0110b", ("series", "", "bools", [("bool", False), ("bool", True), ("bool", True), ("bool", False)])),
    ("Hex", "0x", ("series", "", "u8s", [])),
    ("Null", "0n 0n 0n", ("null",)),
    ("Column", "*", ("expr", 'col("*")')),
])
def test_token_texts_at_the_edges(kind, text, expected):
    assert tk.convert_literal(kind, text) == expected
