"""Bytes a value takes in the q encoding, and the kinds it cannot send."""
import polars as pl
import pyarrow as pa
import pytest

import corehost_testkit as tk


def q_size(desc):
    return tk.convert(desc, "q_size")


def column(values, type):
    return ("series", pa.chunked_array([pa.array(values, type)]))


@pytest.mark.parametrize("desc,size", [
    (("bool", True), 2), (("u8", 1), 2), (("null",), 2), (("i16", 1), 3),
    (("i32", 1), 5), (("date", 1), 5), (("time", 1), 5), (("f32", 1.0), 5),
    (("i64", 1), 9), (("datetime", 1), 9), (("timestamp", 1), 9), (("duration", 1), 9), (("f64", 1.0), 9),
    (("str", "abc"), 9), (("sym", "abc"), 5), (("err", ""), 2),
    (("list", []), 6), (("dict", []), 13), (("df", pa.table({})), 15),
    (("list", [("i64", 1), ("str", "ab")]), 6 + 9 + 8),
    (("dict", [("ab", ("i32", 1))]), 13 + 3 + 5),
    (column([1, 2, 3], pa.uint16()), 18),
    (column([1, 2, 3], pa.int64()), 30),
    (column([True], pa.bool_()), 7),
    (column([None, None], pa.null()), 10),
    (("series", pl.Series(["a", "bb", None], dtype=pl.Categorical)), 12),
    (column([b"x" * 16, None], pa.binary()), 38),
])
def test_sizes(desc, size):
    assert q_size(desc) == size


def test_table_size_counts_names_and_columns():
    df = pa.table({"a": pa.array([1, 2], pa.int32()), "bc": pa.array([1.0, 2.0])})
    assert q_size(("df", df)) == 15 + (1 + 1 + 14) + (2 + 1 + 22)


@pytest.mark.parametrize("desc,kind,message", [
    (("list", [("i64", 1), ("fn", ["x"])]), "NotAbleToSerializeErr", "Not able to serialize fn"),
    (("matrix", 1, 1, [1.0]), "NotAbleToSerializeErr", "Not able to serialize matrix"),
    (("dict", [("a", ("lazy",))]), "NotAbleToSerializeErr", "Not able to serialize lf"),
    (("col", "a"), "NotAbleToSerializeErr", "Not able to serialize expr"),
    (column([1], pa.int8()), "NotSupportedSeriesTypeErr", "Not supported series type int8."),
    (column([["a"]], pa.list_(pa.string())), "NotSupportedSeriesTypeErr", "Not supported series type string."),
    (column([b"x" * 8], pa.binary()), "Err", "Only support 16 fixed size binary as guid"),
    # One element of another length is enough to refuse: the encoder would
    # read past it or cut it.
    (column([b"x" * 16, b"x" * 17], pa.binary()), "Err", "Only support 16 fixed size binary as guid"),
    (("df", pa.table({"a": pa.array([1], pa.uint64())})), "NotSupportedSeriesTypeErr",
     "Not supported series type uint64."),
])
def test_refusals(desc, kind, message):
    assert q_size(desc) == ("err!", kind, message)


def test_list_and_string_columns_have_estimates():
    assert q_size(column([[1, 2], [3]], pa.list_(pa.int64()))) > 0
    assert q_size(column(["ab", None], pa.string())) > 0
