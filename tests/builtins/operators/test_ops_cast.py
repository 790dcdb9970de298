"""`$`: the conversion table of atoms, strings and Null, the non-strict cast
of series, lists, dictionaries and expressions."""
import datetime as dt
import math

import polars as pl
import pytest

from ops_support import B, F, I, call, err, series_of

DAY = 86_400_000_000_000
NAN = float("nan")


def cast_err(value_text, name):
    return err("Err", f"Failed to cast($) '{value_text}' to type '{name}'")


def unrecognized(name):
    return err("EvalErr", f"Failed to eval: Unrecognized data type '{name}'")


ATOMS = [
    ("u8", 300, ("u8", 44)),
    ("u8", -1, ("u8", 255)),
    ("u8", 300.7, ("u8", 255)),
    ("u8", -3.5, ("u8", 0)),
    ("u8", None, ("u8", 0)),
    ("u8", ("str", "+7"), ("u8", 7)),
    ("u8", ("str", "-1"), ("null", None)),
    ("i32", NAN, ("i32", 0)),
    ("i64", ("str", "-12"), I(-12)),
    ("i64", ("str", "12x"), ("null", None)),
    ("i64", 1e300, I(2**63 - 1)),
    ("f64", ("str", "1e3"), F(1000.0)),
    ("f64", ("str", "INF"), F(math.inf)),
    ("f64", ("str", " 1"), ("null", None)),
    ("f32", 3, ("f32", 3.0)),
    ("bool", 2, B(True)),
    ("bool", 0.0, B(False)),
    ("bool", None, B(False)),
    ("bool", NAN, B(True)),
    ("str", ("i16", 42), ("str", b"42")),
    ("str", 1.0, ("str", b"1")),
    ("str", None, ("str", b"0n")),
    ("str", ("date", 0), ("str", b"1970.01.01")),
    ("str", ("f32", 0.1), ("str", b"0.10000000149011612")),
    ("sym", ("str", "abc"), ("sym", "abc")),
    ("sym", True, ("sym", "1b")),
    ("sym", ("i16", 5), ("sym", "5h")),
    # A symbol keeps its text: repeated casts do not grow it.
    ("sym", "abc", ("sym", "abc")),
    ("str", "abc", ("str", b"abc")),
    ("cat", "abc", ("sym", "abc")),
    ("date", ("timestamp", 19724 * DAY + 10 * 3600 * 10**9), ("date", 19724)),
    # Instants before 1970 belong to the previous day and have a positive
    # time of day.
    ("date", ("datetime", -12 * 3600 * 1000), ("date", -1)),
    ("date", ("timestamp", -12 * 3600 * 10**9), ("date", -1)),
    ("time", DAY + 1, ("time", 1)),
    ("time", -1, ("time", -1)),
    ("time", ("duration", DAY + 5), ("time", 5)),
    ("datetime", None, ("datetime", 0)),
    ("timestamp", None, ("timestamp", 0)),
    ("duration", None, ("null", None)),
    ("datetime", ("date", 1), ("datetime", 86_400_000)),
    ("timestamp", ("datetime", 2), ("timestamp", 2_000_000)),
    ("datetime", ("timestamp", 2_500_000), ("datetime", 2)),
    ("duration", ("time", 5), ("duration", 5)),
    ("i16", ("date", 70000), ("i16", 70000 - 65536)),
]


@pytest.mark.parametrize("name,value,expected", ATOMS)
def test_atoms(name, value, expected):
    assert call("$", name, value) == expected


REFUSED = [
    ("bool", True, "1b"),
    ("str", ("str", "a"), '"a"'),
    ("date", ("time", 1), "00:00:00.000000001"),
    ("time", ("date", 1), "1970.01.02"),
    ("time", ("datetime", -12 * 3600 * 1000), "1969.12.31T12:00:00.000"),
    ("time", ("timestamp", 10**9 + 5), "1970.01.01D00:00:01.000000005"),
    ("datetime", ("duration", 1), "0D00:00:00.000000001"),
    ("duration", ("date", 1), "1970.01.02"),
    ("sym", None, "0n"),
    ("i64", ("matrix", [[1.0]]), "[[1]]\nshape: (1, 1)"),
    ("i64", "a", "`a"),
]


@pytest.mark.parametrize("name,value,shown", REFUSED)
def test_refused(name, value, shown):
    out = call("$", name, value)
    assert out[:2] == ("error", "Err")
    assert out[2].startswith("Failed to cast($) '") and out[2].endswith(f"' to type '{name}'")
    if "\n" not in shown:
        assert out == cast_err(shown, name)


@pytest.mark.parametrize("name", ["i8", "u16", "u32", "u64", "i128", "week", "I64"])
def test_names_refused_for_atoms_and_series(name):
    assert call("$", name, 5) == unrecognized(name)
    assert call("$", name, pl.Series([1])) == unrecognized(name)


def test_argument_check():
    assert call("$", 5, 1) == err("Err", "Expect data type 'str | sym' for '1' argument , got 'i64'.")
    assert call("$", b"i64", 2.5) == I(2)


def test_lists_dictionaries_and_empty_lists():
    assert call("$", "i64", [b"1", 2.5]) == ("list", [I(1), I(2)])
    assert call("$", "i64", [b"1", "a"]) == cast_err("`a", "i64")
    assert call("$", "i64", {"b": 2.5, "a": b"3"}) == ("dict", [("b", I(2)), ("a", I(3))])
    assert call("$", "i64", {"b": 2.5, "a": True}) == cast_err("1b", "i64")
    empty = series_of("$", "i8", [])
    assert empty.dtype == pl.Int8 and empty.name == "i8" and empty.len() == 0
    assert series_of("$", "sym", []).dtype == pl.Categorical


def test_series_cast_is_not_strict():
    assert call("$", "u8", pl.Series("a", [1, 300, -1, None]))[1:] == ("u8s", [1, None, None, None], "a")
    assert call("$", "i64", pl.Series(["1", "x", None]))[2] == [1, None, None]
    assert call("$", "i32", pl.Series([1.5, NAN, 1e20]))[2] == [1, None, None]
    assert call("$", "f64", pl.Series([1, 2]))[1] == "f64s"
    assert call("$", "sym", pl.Series(["a", "b"]))[1] == "syms"
    assert call("$", "str", pl.Series([1, None]))[2] == ["1", None]
    assert call("$", "date", pl.Series([dt.datetime(2024, 1, 2, 10)]))[2] == [dt.date(2024, 1, 2)]
    out = call("$", "date", pl.Series([[1]]))
    assert out[:2] == ("error", "Err") and out[2].startswith("Failed to cast series to 'date', ")


def test_expressions():
    assert call("$", "i8", ("col", "a"))[0] == "expr"
    assert "year" in call("$", "year", ("col", "a"))[1]
    assert call("$", "week", ("col", "a")) == unrecognized("week")
    assert call("$", "year", ("date", 1)) == unrecognized("year")
