"""Conversions of values into series, items, texts, keys and expressions."""
import datetime as dt

import polars as pl
import pyarrow as pa
import pytest

import corehost_testkit as tk


def convert(desc, op):
    return tk.convert(desc, op)


def column(values, type):
    return ("series", pa.chunked_array([pa.array(values, type)]))


@pytest.mark.parametrize("desc,type_name,cells", [
    (("null",), "nulls", [("null",)]),
    (("datetime", 0), "datetimes", [("datetime", 0)]),
    (("timestamp", -1), "timestamps", [("timestamp", -1)]),
    (("date", 5), "dates", [("date", 5)]),
    (("time", 1), "times", [("time", 1)]),
    (("duration", -7), "durations", [("duration", -7)]),
    (("u8", 200), "u8s", [("u8", 200)]),
    (("bool", True), "bools", [("bool", True)]),
    (("f32", 0.5), "f32s", [("f32", 0.5)]),
    (("str", "a"), "strs", [("str", "a")]),
    (("sym", "a"), "syms", [("sym", "a")]),
])
def test_atom_to_series(desc, type_name, cells):
    assert convert(desc, "atom_to_series") == ("series", "", type_name, cells)
    assert convert(desc, "to_series") == ("series", "", type_name, cells)


@pytest.mark.parametrize("desc,type_name", [(("list", []), "list"), (("dict", []), "dict"), (("lazy",), "LazyFrame")])
def test_non_atoms_are_not_series(desc, type_name):
    err = convert(desc, "atom_to_series")
    assert err[:2] == ("err!", "MismatchedTypeErr")
    assert err[2].startswith("Failed to refer series from ")


def test_series_conversions_keep_the_series():
    s = ("series", pl.Series([1, 2]), "px")
    assert convert(s, "to_series") == ("series", "px", "i64s", [("i64", 1), ("i64", 2)])
    assert convert(s, "into_series")[1] == "px"
    assert convert(("i64", 1), "into_series") == ("err!", "Err", "Not Series - I64(1)")
    assert convert(("str", 'a"'), "into_column") == ("err!", "Err", 'Not Series - String("a\\"")')
    assert convert(("null",), "into_df") == ("err!", "Err", "Not DataFrame - Null")
    assert convert(("lazy",), "into_df") == ("err!", "Err", "Not DataFrame - LazyFrame(...)")


@pytest.mark.parametrize("items,type_name", [
    ([("i32", 1), ("i32", 2)], "i32s"),
    ([("bool", True), ("bool", False)], "bools"),
    ([("u8", 1), ("u8", 255)], "u8s"),
    ([("f32", 1.5), ("f32", 2.0)], "f32s"),
    ([("datetime", 0), ("datetime", -1)], "datetimes"),
    ([("timestamp", 1), ("timestamp", 2)], "timestamps"),
    ([("str", "a"), ("str", "b")], "strs"),
    ([("sym", "a"), ("sym", "b"), ("sym", "a")], "syms"),
])
def test_mixed_list_to_series(items, type_name):
    assert convert(("list", items), "mixed_list_to_series") == ("series", "", type_name, items)


@pytest.mark.parametrize("desc,shown", [
    (("list", [("i32", 1), ("i64", 2)]), "(\n  1i; \n  2\n)"),
    (("list", []), "()"),
    (("list", [("i64", 1), ("list", [])]), "(\n  1; \n  ( `list: 0)\n)"),
    (("i64", 1), "1"),
])
def test_mixed_list_refusals(desc, shown):
    assert convert(desc, "mixed_list_to_series") == (
        "err!", "EvalErr", f"Failed to eval: Not a unified data type mixed list, '{shown}'")


def test_to_items():
    assert convert(("i64", 1), "to_items") == [("i64", 1)]
    assert convert(("list", [("sym", "a"), ("null",)]), "to_items") == [("sym", "a"), ("null",)]
    assert convert(column([1, None], pa.int64()), "to_items") == [("i64", 1), ("null",)]
    assert convert(column([0, -1], pa.timestamp("ms")), "to_items") == [("datetime", 0), ("datetime", -1)]
    assert convert(("series", pl.Series(["a", None], dtype=pl.Categorical)), "to_items") == [("sym", "a"), ("null",)]
    assert convert(("dict", []), "to_items") == ("err!", "MismatchedTypeErr", "Failed to refer mixed list from dict")


@pytest.mark.parametrize("type,shown", [
    (pa.timestamp("us"), "datetime[μs]"), (pa.duration("ms"), "duration[ms]"),
    (pa.uint16(), "u16"), (pa.int8(), "i8"), (pa.binary(), "binary"),
])
def test_to_items_refuses_series_without_atoms(type, shown):
    assert convert(column([None], type), "to_items") == (
        "err!", "EvalErr", f"Failed to eval: Not support series type '{shown}' as value list")


def test_to_str_list():
    assert convert(("sym", "a"), "to_str_list") == ["a"]
    assert convert(("str", "b"), "to_str_list") == ["b"]
    assert convert(("list", []), "to_str_list") == []
    assert convert(("list", [("sym", "a"), ("str", "b")]), "to_str_list") == ["a", "b"]
    assert convert(column(["x", None], pa.string()), "to_str_list") == ["x", ""]
    assert convert(("series", pl.Series(["a", None, "b"], dtype=pl.Categorical)), "to_str_list") == ["a", "", "b"]
    refused = ("err!", "MismatchedTypeErr", "Failed to refer sym | syms from {}")
    assert convert(("list", [("sym", "a"), ("list", [])]), "to_str_list") == tuple(refused[:2]) + (
        refused[2].format("list"),)
    assert convert(column([1], pa.int64()), "to_str_list")[2] == refused[2].format("i64s")
    assert convert(("i64", 1), "to_str_list")[2] == refused[2].format("i64")
    assert convert(("list", [("null",), ("sym", "a")]), "opt_str_items") == [None, "a"]


def test_partition_keys():
    assert convert(("i32", 7), "to_par_values") == [7]
    assert convert(("date", 19000), "to_par_values") == [19000]
    assert convert(("i64", 2024), "to_par_values") == [2024]
    assert convert(column([1, None], pa.int32()), "to_par_values") == [1, -2**31]
    assert convert(column([2024, None], pa.int64()), "to_par_values") == [2024, -2**31]
    assert convert(("series", pl.Series([dt.date(1970, 1, 2)])), "to_par_values") == [1]
    # A key beyond 32 bits is refused rather than cut to its low bits.
    assert convert(("i64", 2**32 + 1), "to_par_values") == ("err!", "Err", "4294967297 is not valid partition")
    assert convert(column([1, 2**32 + 1], pa.int64()), "to_par_values") == (
        "err!", "Err", "4294967297 is not valid partition")
    assert convert(("str", "x"), "to_par_values") == ("err!", "Err", '"x" is not valid partition')
    assert convert(("sym", "x"), "to_par_values") == ("err!", "Err", "`x is not valid partition")


@pytest.mark.parametrize("desc,text", [
    (("sym", "a"), 'lit("a")'), (("str", "a"), 'lit("a")'), (("i32", 1), "lit(1[int32])"),
    (("null",), "lit(null)"), (("col", "a"), 'col("a")'),
])
def test_literal_expressions(desc, text):
    assert convert(desc, "to_lit_expr") == text


def test_literal_expression_refusals_and_lists():
    assert convert(("dict", []), "to_lit_expr") == (
        "err!", "UnsupportedQueryValueTypeErr", "Unsupported value type 'dict' as query expression")
    assert convert(("list", [("i64", 1), ("col", "b")]), "to_exprs") == [convert(("i64", 1), "to_lit_expr"), 'col("b")']
    assert convert(("list", [("i64", 1), ("fn", ["x"])]), "to_exprs")[2] == \
        "Unsupported value type 'fn' as query expression"
    assert convert(("f64", 0.5), "to_exprs") == [convert(("f64", 0.5), "to_lit_expr")]


def test_time_zone_relabelling_keeps_the_stored_values():
    ms = pa.chunked_array([pa.array([1, 2], pa.timestamp("ms"))])
    assert tk.relabel_time_zone(ms, "Asia/Tokyo") == ("timestamp[ms, tz=Asia/Tokyo]", True)
    zoned = pa.chunked_array([pa.array([1], pa.timestamp("ns", "UTC"))])
    assert tk.relabel_time_zone(zoned, None) == ("timestamp[ns]", True)
    assert tk.relabel_time_zone(pa.chunked_array([pa.array([1])]), "UTC") == ("int64", True)
