"""The q IPC encoding: exact bytes of the encoder, the vector and object
decoders, message framing and compression, and refusal of damaged bodies."""
import datetime as dt
import math
import random
import struct

import polars as pl
import pyarrow as pa
import pytest

import corehost_testkit as tk
from wire_support import plain, same_atom, u32, i32, i64, f64

NULL64 = -(2**63)


def qenc(desc):
    out = tk.q_encode(desc)
    assert isinstance(out, bytes), out
    return out


def qdec(data, pos=0, strict=False, threads=False):
    out = tk.q_decode(data, pos, strict, threads)
    assert out[0] != "err!", out
    return plain(out[0]), out[1]


def refused(result, kind, message=None):
    assert result[0] == "err!", result
    assert result[1] == kind, result
    if message is not None:
        assert result[2] == message, result


def vec(qtype, items, n=None):
    return bytes([qtype, 0]) + u32(len(items) if n is None else n) + b"".join(items)


def chars(text):
    return vec(10, [bytes([c]) for c in text])


def series(values, type_=None):
    return ("series", pa.chunked_array([pa.array(values, type_)]))


# ---- encoder -----------------------------------------------------------------

@pytest.mark.parametrize("desc, expected", [
    (("bool", True), bytes([255, 1])),
    (("null",), bytes([101, 0])),
    (("i16", -2), bytes([251, 254, 255])),
    (("u8", 7), bytes([252, 7])),
    (("i32", 1), bytes([250]) + i32(1)),
    (("i64", 1), bytes([249]) + i64(1)),
    (("f32", 1.5), bytes([248]) + struct.pack("<f", 1.5)),
    (("f64", 1.5), bytes([247]) + f64(1.5)),
    (("date", 10957), bytes([242]) + i32(0)),
    (("date", 0), bytes([242]) + i32(-10957)),
    (("date", -2**31), bytes([242]) + i32(-2**31)),
    (("time", 1_500_000_000), bytes([237]) + i32(1500)),
    (("time", 999_999), bytes([237]) + i32(0)),
    (("datetime", 946684800000 + 86400000), bytes([241]) + f64(1.0)),
    (("timestamp", NULL64), bytes([244]) + i64(NULL64)),
    (("timestamp", 0), bytes([244]) + i64(-946684800000000000)),
    (("duration", 5), bytes([240]) + i64(5)),
    (("str", ""), bytes([10, 0, 0, 0, 0, 0])),
    (("str", "ab"), bytes([10, 0, 2, 0, 0, 0]) + b"ab"),
    (("sym", "ab"), bytes([245]) + b"ab\x00"),
    (("err", "bad"), bytes([128]) + b"bad\x00"),
    (("list", []), bytes(6)),
    (("list", [("i64", 1), ("sym", "a")]), bytes([0, 0, 2, 0, 0, 0, 249]) + i64(1) + bytes([245, 97, 0])),
    (("dict", [("a", ("i64", 1))]), bytes([99, 11, 0, 1, 0, 0, 0, 97, 0, 0, 0, 1, 0, 0, 0, 249]) + i64(1)),
])
def test_atoms_and_containers_have_exact_bytes(desc, expected):
    assert qenc(desc) == expected


def test_table_bytes():
    out = qenc(("df", pl.DataFrame({"x": [1, 2]})))
    assert out == (bytes([98, 0, 99, 11, 0]) + u32(1) + b"x\x00" + bytes([0, 0]) + u32(1)
                   + bytes([7, 0]) + u32(2) + i64(1) + i64(2))


def test_table_without_columns():
    assert qenc(("df", pl.DataFrame())) == bytes([98, 0, 99, 11, 0]) + u32(0) + bytes([0, 0]) + u32(0)


@pytest.mark.parametrize("desc, expected", [
    (series([1, None], pa.int32()), vec(6, [i32(1), i32(-2**31)])),
    (series([1, None], pa.int16()), vec(5, [struct.pack("<h", 1), struct.pack("<h", -32768)])),
    (series([1, None], pa.uint32()), vec(7, [i64(1), i64(NULL64)])),
    (series([None], pa.float32()), vec(8, [bytes.fromhex("0000c07f")])),
    (series([1.0, None]), vec(9, [f64(1.0), bytes.fromhex("000000000000f87f")])),
    (series(["ab", None]), vec(0, [bytes([10, 0, 2, 0, 0, 0]) + b"ab", bytes([10, 0, 0, 0, 0, 0])])),
    (series([True, None]), vec(1, [b"\x01", b"\x00"])),
    (series([dt.date(2000, 1, 2), None]), vec(14, [i32(1), i32(-2**31)])),
    (series([0, None], pa.timestamp("us")), vec(12, [i64(-946684800000000000), i64(NULL64)])),
    (series([946684800000, None], pa.timestamp("ms")), vec(15, [f64(0.0), bytes.fromhex("000000000000f87f")])),
    (series([946684800000000000], pa.timestamp("ns", tz="UTC")), vec(12, [i64(0)])),
    (series([2**62], pa.timestamp("us")), vec(12, [i64(2**63 - 1 - 946684800000000000)])),
    (series([-(2**62)], pa.timestamp("us")), vec(12, [i64(NULL64)])),
    (series([3, None], pa.duration("ns")), vec(16, [i64(3), i64(NULL64)])),
    (series([3, None], pa.duration("us")), vec(16, [i64(3000), i64(NULL64)])),
    (series([2**62], pa.duration("ms")), vec(16, [i64(2**63 - 1)])),
    (series([1_500_000_000, None], pa.time64("ns")), vec(19, [i32(1500), i32(-2**31)])),
    (series([b"0123456789abcdef", None]), vec(2, [b"0123456789abcdef", bytes(16)])),
    (series([[1, None], [], None], pa.list_(pa.int64())),
     vec(0, [vec(7, [i64(1), i64(NULL64)]), vec(7, []), vec(7, [])])),
    (series([[True, False, True]], pa.list_(pa.bool_(), 3)), vec(0, [vec(1, [b"\x01", b"\x00", b"\x01"])])),
    (series([], pa.null()), bytes(6)),
])
def test_series_items_and_nulls(desc, expected):
    assert qenc(desc) == expected


def test_categorical_nulls_are_empty_symbols():
    s = pl.Series(["a", None, "bc"], dtype=pl.Categorical)
    assert qenc(("series", s)) == vec(11, [b"a\x00", b"\x00", b"bc\x00"])


@pytest.mark.parametrize("index", [pa.int8(), pa.uint8(), pa.int16(), pa.uint16(), pa.int32(), pa.uint32(),
                                   pa.int64(), pa.uint64()])
@pytest.mark.parametrize("with_null", [True, False])
def test_symbols_encode_alike_whatever_their_code_width(index, with_null):
    # Texts shorter and longer than a 16-byte block, empty and null, the
    # long ones also last, where a whole block would run past the end.
    words = ["", "a", "fifteen-bytes..", "sixteen-bytes...", "y" * 40]
    codes = [k * 7 % 5 for k in range(23)] + [4, None if with_null else 1, 2, 3, 4]
    column = pa.DictionaryArray.from_arrays(pa.array(codes, index), pa.array(words))
    want = vec(11, [(words[c] if c is not None else "").encode() + b"\x00" for c in codes])
    assert qenc(("series", pa.chunked_array([column]))) == want


def test_chunks_encode_like_one_array():
    chunked = pa.chunked_array([[1, 2], [], [3]], pa.int64())
    assert qenc(("series", chunked)) == qenc(series([1, 2, 3], pa.int64()))


def test_list_rows_are_written_completely():
    values = pa.array([1, 2, 3, 4, 5], pa.int32())
    lists = pa.ListArray.from_arrays(pa.array([0, 3, 5], pa.int32()), values)
    assert qenc(("series", pa.chunked_array([lists]))) == vec(0, [vec(6, [i32(1), i32(2), i32(3)]),
                                                                  vec(6, [i32(4), i32(5)])])


def test_list_of_bytes_and_booleans_keep_stored_values():
    out = qenc(series([[1, 2], [3]], pa.list_(pa.uint8())))
    assert out == vec(0, [vec(4, [b"\x01", b"\x02"]), vec(4, [b"\x03"])])


@pytest.mark.parametrize("desc, kind, message", [
    (("dict", []), "Err", "Not supported empty dictionary"),
    (("list", [("dict", [])]), "Err", "Not supported empty dictionary"),
    (("dict", [("a", ("dict", []))]), "Err", "Not supported empty dictionary"),
    (("fn", "f"), "NotAbleToSerializeErr", "Not able to serialize fn"),
    (("matrix", 1, 1, [1.0]), "NotAbleToSerializeErr", "Not able to serialize matrix"),
    (("list", [("col", "a")]), "NotAbleToSerializeErr", "Not able to serialize expr"),
    (series([b"0123456789abcdefghij"]), "Err", "Only support 16 fixed size binary as guid"),
    (series([None], pa.binary()), "Err", "Only support 16 fixed size binary as guid"),
    (series([], pa.binary()), "Err", "Only support 16 fixed size binary as guid"),
    (series([None], pa.null()), "NotSupportedSeriesTypeErr", None),
    (series([1], pa.uint64()), "NotSupportedSeriesTypeErr", None),
    (series([1], pa.int8()), "NotSupportedSeriesTypeErr", None),
    (series([1], pa.uint16()), "NotSupportedSeriesTypeErr", None),
    (series([["a"]], pa.list_(pa.string())), "NotSupportedSeriesTypeErr", None),
    (series([[1, 2]], pa.list_(pa.int64(), 2)), "NotSupportedNestedListTypeErr", None),
    (series([["a"]], pa.list_(pa.string(), 1)), "NotSupportedSeriesTypeErr", None),
    (("df", pl.DataFrame({"a": [1], "b": pl.Series([1], dtype=pl.UInt64)})), "NotSupportedSeriesTypeErr", None),
])
def test_refusals(desc, kind, message):
    refused(tk.q_encode(desc), kind, message)


# ---- vector decoder ----------------------------------------------------------

def column(desc):
    assert desc[0] == "series", desc
    return desc[1], desc[2]


def test_char_vector_as_text_and_as_column():
    data = bytes([0]) + u32(3) + b"abc"
    assert tk.q_vector(data, 10, False) == ("str", "abc")
    name, values = column(plain(tk.q_vector(data, 10, True)))
    assert name == "char" and values.to_pylist() == ["a", "b", "c"]
    for as_column in (False, True):
        name, values = column(plain(tk.q_vector(bytes([0]) + u32(0), 10, as_column)))
        assert name == "char" and values.to_pylist() == [] and pa.types.is_string(values.type)


def test_char_bytes_that_are_no_text():
    data = bytes([0]) + u32(1) + b"\xe9"
    assert tk.q_vector(data, 10, False) == ("str", "\ufffd")
    refused(tk.q_vector(data, 10, True), "DeserializationErr")


@pytest.mark.parametrize("qtype, items, name, arrow_type, expected", [
    (4, [b"\x07", b"\x09"], "byte", pa.uint8(), [7, 9]),
    (7, [i64(1), i64(NULL64), i64(2**63 - 1), i64(NULL64 + 1)], "long", pa.int64(), [1, None, None, None]),
    (6, [i32(-2**31), i32(5)], "int", pa.int32(), [None, 5]),
    (5, [struct.pack("<h", 32767)], "short", pa.int16(), [None]),
    (9, [f64(float("nan")), f64(2.5)], "float", pa.float64(), [None, 2.5]),
    (1, [b"\x01", b"\x02", b"\x00"], "boolean", pa.bool_(), [True, False, False]),
    (19, [i32(-1), i32(86400000), i32(-2**31)], "time", pa.time64("ns"), [0, 86399999999999, None]),
    (17, [i32(1500)], "minute", pa.time64("ns"), [86399999999999]),
    (18, [i32(2**31 - 1)], "second", pa.time64("ns"), [86399999999999]),
    (14, [i32(-2**31), i32(2**31 - 1), i32(-2**31 + 1)], "date", pa.date32(), [None, 95026601, -96465658]),
    (15, [f64(0.5), f64(float("nan")), f64(float("inf")), f64(float("-inf"))], "datetime", pa.timestamp("ns"),
     [946728000000000000, None, 2**63 - 1, -(2**63 - 1)]),
    (12, [i64(NULL64), i64(2**63 - 1), i64(0)], "timestamp", pa.timestamp("ns"),
     [None, 2**63 - 1, 946684800000000000]),
    (16, [i64(NULL64), i64(-1)], "timespan", pa.duration("ns"), [None, -1]),
])
def test_vectors(qtype, items, name, arrow_type, expected):
    got_name, values = column(plain(tk.q_vector(bytes([0]) + u32(len(items)) + b"".join(items), qtype, True)))
    assert got_name == name and values.type == arrow_type
    if arrow_type == pa.date32():
        values = values.cast(pa.int32())
    elif pa.types.is_temporal(arrow_type):
        values = values.cast(pa.int64())
    assert values.to_pylist() == expected


def test_guid_and_symbol_vectors():
    name, values = column(plain(tk.q_vector(bytes([0]) + u32(2) + bytes(range(32)), 2, True)))
    assert name == "guid" and values.to_pylist() == [bytes(range(16)), bytes(range(16, 32))]
    data = bytes([0]) + u32(2) + b"a\x00b\x00"
    name, values = column(plain(tk.q_vector(data, 11, True)))
    assert name == "symbol" and pa.types.is_dictionary(values.type) and values.to_pylist() == ["a", "b"]
    name, values = column(plain(tk.q_vector(data, 11, False)))
    assert pa.types.is_string(values.type) and values.to_pylist() == ["a", "b"]


@pytest.mark.parametrize("qtype, name, arrow_type", [
    (0, "", pa.null()), (1, "boolean", pa.bool_()), (2, "guid", pa.binary()), (4, "byte", pa.uint8()),
    (9, "float", pa.float64()), (11, "symbol", None), (12, "timestamp", pa.timestamp("ns")),
    (15, "datetime", pa.timestamp("ns")), (14, "date", pa.date32()), (16, "timespan", pa.duration("ns")),
    (17, "minute", pa.time64("ns")),
])
def test_empty_vectors(qtype, name, arrow_type):
    got_name, values = column(plain(tk.q_vector(bytes([0]) + u32(0), qtype, True)))
    assert got_name == name and len(values) == 0
    if arrow_type is not None:
        assert values.type == arrow_type


@pytest.mark.parametrize("qtype", [3, 13])
@pytest.mark.parametrize("n", [0, 1])
def test_month_and_type_three_vectors_are_refused(qtype, n):
    refused(tk.q_vector(bytes([0]) + u32(n) + bytes(4 * n), qtype, True), "NotSupportedKListErr",
            f"Not supported k list - k type {qtype}.")


def test_general_list_of_long_vectors_is_a_list_series():
    body = vec(0, [vec(7, [i64(1), i64(NULL64)]), vec(7, [i64(2**63 - 1)])])
    value, pos = qdec(body)
    assert pos == len(body)
    name, values = column(value)
    assert name == "long" and values.type == pa.list_(pa.field("long", pa.int64()))
    assert values.to_pylist() == [[1, None], [2**63 - 1]]


def test_general_list_of_char_vectors_is_a_string_series():
    name, values = column(qdec(vec(0, [vec(10, [b"a", b"b"]), vec(10, [])]))[0])
    assert name == "char" and values.to_pylist() == ["ab", ""]


@pytest.mark.parametrize("body, kind, message", [
    (vec(0, [vec(7, [i64(1)]), vec(5, [struct.pack("<h", 1)])]), "NotSupportedKMixedListErr",
     "Not supported mixed list - expected k type 7, but got 5."),
    (vec(0, [vec(11, [b"a\x00"])]), "NotSupportedKNestedListErr", "Not supported nested list - k type 11."),
])
def test_general_lists_that_form_no_series(body, kind, message):
    refused(tk.q_extent(body, 1, 0), kind, message)
    refused(tk.q_decode(body, 0, True), kind, message)


# ---- object decoder ----------------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    (bytes([246, 0x61]), ("str", "a")),
    (bytes([246, 0xE9]), ("str", "\ufffd")),
    (bytes([244]) + i64(NULL64), ("timestamp", -8276687236854775808)),
    (bytes([244]) + i64(2**63 - 1), ("timestamp", 2**63 - 1)),
    (bytes([243]) + i32(0), ("date", 10957)),
    (bytes([243]) + i32(-1), ("date", 10926)),
    (bytes([243]) + i32(13), ("date", 11354)),
    (bytes([242]) + i32(2**31 - 1), ("date", 2**31 - 1)),
    (bytes([242]) + i32(-2**31), ("date", -2**31 + 10957)),
    (bytes([241]) + f64(0.5), ("datetime", 946728000000)),
    (bytes([241]) + f64(-0.00000001), ("datetime", 946684800000)),
    (bytes([241]) + f64(float("nan")), ("datetime", 946684800000)),
    (bytes([239]) + i32(1500), ("time", 90000000000000)),
    (bytes([238]) + i32(-1), ("time", -1000000000)),
    (bytes([237]) + i32(2**31 - 1), ("time", (2**31 - 1) * 1000000)),
    (bytes([249]) + i64(NULL64), ("i64", NULL64)),
    (bytes([251]) + struct.pack("<h", -32768), ("i16", -32768)),
    (bytes([255, 2]), ("bool", False)),
    (bytes([252, 9]), ("u8", 9)),
    (bytes([248]) + struct.pack("<f", 2.5), ("f32", 2.5)),
    (bytes([245]) + b"sym\x00", ("sym", "sym")),
    (bytes([101, 0]), ("null",)),
    (chars(b"hi"), ("str", "hi")),
    (vec(0, [bytes([249]) + i64(1), bytes([249]) + i64(2)]), ("list", [("i64", 1), ("i64", 2)])),
    (vec(0, []), ("list", [])),
])
def test_objects(data, expected):
    value, pos = qdec(data)
    assert value == expected
    assert pos == len(data)


def test_bytes_after_the_object_are_not_read():
    assert qdec(bytes([249]) + i64(3) + b"\xff") == (("i64", 3), 9)


def test_empty_list_in_strict_mode_is_an_empty_null_series():
    name, values = column(qdec(vec(0, []), strict=True)[0])
    assert values.type == pa.null() and len(values) == 0


def test_general_list_of_a_vector_and_a_string():
    value, _ = qdec(vec(0, [vec(7, [i64(1)]), chars(b"x")]))
    assert value[0] == "list" and value[1][1] == ("str", "x")
    assert value[1][0][2].to_pylist() == [1]


@pytest.mark.parametrize("data, kind, message", [
    (bytes([101, 5]), "NotSupportedKOperatorErr", "Not supported k operator - k value 5."),
    (bytes([128]) + b'ty"pe\x00', "ServerErr", 'Internal Server Error - "ty\\"pe"'),
    (bytes([254]) + bytes(16), "NotSupportedKTypeErr", "Not supported k type 254."),
    (bytes([20]), "NotSupportedKTypeErr", "Not supported k type 20."),
    (bytes([100]), "NotSupportedKTypeErr", "Not supported k type 100."),
    (bytes([243]) + i32(-2**31), "DeserializationErr", None),
    (vec(13, [i32(1)]), "NotSupportedKListErr", "Not supported k list - k type 13."),
    (bytes([99, 7, 0]) + u32(1) + i64(1) + vec(7, [i64(1)]), "Err",
     "Only support symbol keys dictionary or keyed table, got k type 7"),
    (bytes([99]) + vec(11, [b"a\x00"]) + bytes([249]) + i64(1), "Err", "Not support k type 249 values in dictionary"),
    (bytes([99]) + vec(11, [b"a\x00"]) + chars(b"x"), "Err", "Not support k type 10 values in dictionary"),
    (bytes([245]) + b"\xff\x00", "DeserializationErr", None),
    (bytes([128]) + b"no end", "DeserializationErr", None),
])
def test_object_refusals(data, kind, message):
    refused(tk.q_decode(data), kind, message)


def test_dictionary_pairs_keys_with_values():
    body = bytes([99]) + vec(11, [b"a\x00", b"b\x00", b"c\x00"]) + vec(7, [i64(1), i64(NULL64)])
    assert qdec(body) == (("dict", [("a", ("i64", 1)), ("b", ("null",))]), len(body))
    body = bytes([99]) + vec(11, [b"a\x00", b"a\x00"]) + vec(7, [i64(1), i64(2)])
    assert qdec(body)[0] == ("dict", [("a", ("i64", 2))])
    body = bytes([99]) + vec(11, [b"a\x00"]) + vec(0, [chars(b"x"), bytes([249]) + i64(1)])
    assert qdec(body)[0] == ("dict", [("a", ("str", "x"))])


def table_bytes(columns):
    names = b"".join(n.encode() + b"\x00" for n, _ in columns)
    return (bytes([98, 0, 99, 11, 0]) + u32(len(columns)) + names + bytes([0, 0]) + u32(len(columns))
            + b"".join(c for _, c in columns))


def test_table_columns_take_their_names():
    body = table_bytes([("a", vec(7, [i64(1), i64(2)])), ("s", vec(11, [b"x\x00", b"y\x00"])),
                        ("c", vec(0, [vec(10, [b"h", b"i"]), vec(10, [])]))])
    for threads in (False, True):
        value, pos = qdec(body, threads=threads)
        table = value[1]
        assert pos == len(body)
        assert table.column_names == ["a", "s", "c"]
        assert table.column("a").to_pylist() == [1, 2]
        assert pa.types.is_dictionary(table.column("s").type) and table.column("s").to_pylist() == ["x", "y"]
        assert table.column("c").to_pylist() == ["hi", ""]


def test_keyed_table_joins_key_and_value_columns():
    body = bytes([99]) + table_bytes([("k", vec(11, [b"a\x00", b"b\x00"]))]) + table_bytes([("v", vec(9, [f64(1), f64(2)]))])
    value, pos = qdec(body)
    assert pos == len(body) and value[1].column_names == ["k", "v"]
    assert value[1].column("v").to_pylist() == [1.0, 2.0]


@pytest.mark.parametrize("body, kind", [
    (table_bytes([("a", vec(7, [i64(1), i64(2)])), ("b", vec(7, [i64(1), i64(2), i64(3)]))]), "Err"),
    (table_bytes([("a", vec(7, [i64(1)])), ("a", vec(7, [i64(2)]))]), "Err"),
    (table_bytes([("a", bytes([20, 0]) + u32(0))]), "NotSupportedKListErr"),
    (table_bytes([("a", vec(0, [vec(7, [i64(1)]), vec(6, [i32(1)])]))]), "NotSupportedKMixedListErr"),
    (table_bytes([("a", chars(b"\xe9"))]), "DeserializationErr"),
    (bytes([99]) + table_bytes([("k", vec(7, [i64(1)]))]) + table_bytes([("v", vec(7, [i64(1), i64(2)]))]), "Err"),
    (bytes([99]) + table_bytes([("k", vec(7, [i64(1)]))]) + vec(7, [i64(1)]), "Err"),
])
def test_tables_that_do_not_hold_together_are_refused(body, kind):
    refused(tk.q_decode(body), kind)


@pytest.mark.parametrize("columns, message", [
    # The first column at fault in column order is named.
    ([("a", vec(7, [i64(1)])), ("a", vec(7, [i64(2)])), ("b", vec(7, [i64(1), i64(2)]))],
     "could not create a table: column name 'a' is repeated"),
    ([("a", vec(7, [i64(1)])), ("b", vec(7, [i64(1), i64(2)])), ("a", vec(7, [i64(2)]))],
     "could not create a table: column 'b' has 2 rows but column 'a' has 1"),
    ([("a", vec(7, [i64(1)])), ("b", vec(7, [i64(1)])), ("c", vec(7, [i64(1)])), ("b", vec(7, [i64(1)])),
      ("a", vec(7, [i64(1)]))], "could not create a table: column name 'b' is repeated"),
])
def test_a_table_refusal_names_the_first_column_at_fault(columns, message):
    refused(tk.q_decode(table_bytes(columns)), "Err", message)


def test_tables_of_one_shape_after_another_keep_their_own_names_and_types():
    # A feed sends one shape again and again; a table that differs from the
    # last only in a type or a name must still get its own.
    shapes = [
        [("a", vec(7, [i64(1)])), ("b", vec(9, [f64(0.5)]))],
        [("a", vec(7, [i64(2)])), ("b", vec(9, [f64(1.5)]))],
        [("a", vec(9, [f64(2.5)])), ("b", vec(9, [f64(1.5)]))],
        [("a", vec(9, [f64(2.5)])), ("c", vec(9, [f64(1.5)]))],
        [("a", vec(9, [f64(2.5)]))],
        [("a", vec(11, [b"x\x00"])), ("c", vec(9, [f64(1.5)]))],
    ]
    for columns in shapes:
        table = qdec(table_bytes(columns))[0][1]
        assert table.column_names == [n for n, _ in columns]
        assert table.num_rows == 1
        expected = {7: pa.int64(), 9: pa.float64()}
        for (name, column), field in zip(columns, table.schema):
            if column[0] in expected:
                assert field.type == expected[column[0]], (columns, table.schema)
            else:
                assert pa.types.is_dictionary(field.type)


def test_value_part_of_keyed_table_must_be_a_table():
    body = bytes([99]) + table_bytes([("k", vec(7, [i64(1)]))]) + bytes([101, 0])
    refused(tk.q_decode(body), "Err", "Not DataFrame - Null")


# ---- round trips -------------------------------------------------------------

def test_frame_round_trips_through_q_types():
    df = pl.DataFrame({
        "b": [True, False], "u": pl.Series([1, 2], dtype=pl.UInt8), "h": pl.Series([1, None], dtype=pl.Int16),
        "i": pl.Series([None, 2], dtype=pl.Int32), "l": [1, None], "f": [0.5, None],
        "s": ["ab", "c"], "c": pl.Series(["x", "y"], dtype=pl.Categorical),
        "d": [dt.date(2020, 1, 1), None], "ts": [dt.datetime(2021, 3, 4, 5, 6, 7, 123456), None],
        "td": [dt.timedelta(seconds=1), None], "t": [dt.time(1, 2, 3, 4000), None],
    })
    value, _ = qdec(qenc(("df", df)))
    back = pl.DataFrame(value[1])
    assert back["l"].to_list() == [1, None] and back["h"].to_list() == [1, None]
    assert back["s"].to_list() == ["ab", "c"] and back["c"].to_list() == ["x", "y"]
    assert back["d"].to_list() == [dt.date(2020, 1, 1), None]
    assert back["ts"].to_list() == [dt.datetime(2021, 3, 4, 5, 6, 7, 123456), None]
    assert back["t"].to_list() == [dt.time(1, 2, 3, 4000), None]
    assert back["td"].to_list() == [dt.timedelta(seconds=1), None]
    assert back["f"].to_list() == [0.5, None] and back["b"].to_list() == [True, False]


@pytest.mark.parametrize("desc", [
    ("i64", 5), ("sym", "abc"), ("date", 12000), ("timestamp", 1_600_000_000_123_456_789),
    ("duration", -7), ("f64", float("nan")), ("null",),
    ("dict", [("a", ("i64", 1)), ("b", ("str", "txt"))]),
])
def test_values_round_trip(desc):
    value, _ = qdec(qenc(desc))
    if desc[0] == "dict":
        assert value == desc
    else:
        assert same_atom(value, desc)


# ---- compression -------------------------------------------------------------

def reference_compress(message):
    """The compression algorithm, step by step, in Python."""
    n = len(message)
    out = bytearray(n // 2)
    out[2] = 1
    out[8:12] = message[4:8]
    d = 12
    table = [0] * 256
    i, c, f, b, s0, h0 = 8, d, 0, 0, 0, 0
    while i < n:
        if b == 0:
            if d > n // 2 - 17:
                return message
            out[c] = f
            c, d, b, f = d, d + 1, 1, 0
        h, match = 0, False
        if i + 2 < n:
            h = message[i] ^ message[i + 1]
            p = table[h]
            match = p != 0 and message[p] == message[i]
        if s0:
            table[h0] = s0
        if not match:
            out[d] = message[i]
            d, s0, h0, i = d + 1, i, h, i + 1
        else:
            table[h] = i
            k = i + 2
            while k < min(i + 257, n) and message[p + k - i] == message[k]:
                k += 1
            out[d], out[d + 1] = h, k - i - 2
            d, f, s0, i = d + 2, f | b, 0, k
        b = (b << 1) & 0xFF
    out[c] = f
    out[0], out[1] = message[0], message[1]
    out[4:8] = u32(d)
    return bytes(out[:d])


def q_frame(body, kind=1):
    return bytes([1, kind, 0, 0]) + u32(len(body) + 8) + body


SAMPLES = [
    q_frame(bytes([7, 0]) + u32(500) + b"".join(i64(i % 7) for i in range(500))),
    q_frame(b"\x61" * 3000),
    q_frame(b"abcabcabd" * 200 + bytes(range(256)) * 3),
    q_frame(bytes(random.Random(3).randrange(4) for _ in range(4000))),
]


@pytest.mark.parametrize("message", SAMPLES, ids=["longs", "run", "pattern", "few-symbols"])
def test_compressor_matches_the_algorithm_and_decompresses(message):
    out = tk.q_compress(message, 0)
    assert out == reference_compress(message)
    assert out[2] == 1 and len(out) <= len(message) // 2
    assert out[4:8] == u32(len(out)) and out[8:12] == message[4:8]
    assert tk.q_inflate(out) == message[8:]


def test_run_of_one_byte_uses_overlapping_references():
    message = q_frame(chars(b"z" * 5000))
    out = tk.q_compress(message, 0)
    assert len(out) < 200
    assert tk.q_read_message(out) == (1, ("str", "z" * 5000))


def test_random_bytes_give_up():
    message = q_frame(random.Random(1).randbytes(4000))
    assert tk.q_compress(message, 0) == message


@pytest.mark.parametrize("size, compressed", [(1048575, False), (1048576, True)])
def test_threshold_is_one_mebibyte_including_the_header(size, compressed):
    message = q_frame(bytes([10, 0]) + u32(size - 14) + b"q" * (size - 14))
    assert len(message) == size
    out = tk.q_compress(message, 1048576)
    assert (out[2] == 1) is compressed


def test_large_message_to_remote_peer_is_compressed_and_reads_back():
    s = pl.Series("x", list(range(100)) * 2000)
    remote = tk.q_message(("series", s), 2, False)
    local = tk.q_message(("series", s), 2, True)
    assert local[2] == 0 and len(local) == 8 + 6 + 8 * 200000
    assert remote[2] == 1 and len(remote) <= len(local) // 2
    assert remote[4:8] == u32(len(remote)) and remote[8:12] == u32(len(local))
    kind, value = tk.q_read_message(remote)
    assert kind == 2 and pa.chunked_array(value[2]).to_pylist() == s.to_list()


def test_message_header_of_a_long():
    assert tk.q_message(("i64", 1), 0, True).hex() == "0100000011000000" "f90100000000000000"
    assert tk.q_message(("i64", 1), 1, False).hex() == "0101000011000000" "f90100000000000000"


def test_compression_byte_three_reads_as_plain():
    assert tk.q_read_message(bytes([1, 2, 3, 0]) + u32(17) + bytes([249]) + i64(4)) == (2, ("i64", 4))


def test_compressed_form_two_is_read():
    body = chars(b"w" * 400)
    message = q_frame(body)
    short = tk.q_compress(message, 0)
    stream = short[12:]
    form2 = bytes([1, 1, 2, 0]) + u32(16 + len(stream)) + struct.pack("<Q", len(message)) + stream
    assert tk.q_read_message(form2) == (1, ("str", "w" * 400))


@pytest.mark.parametrize("message, kind", [
    (bytes([1, 1, 1, 0]) + u32(10) + b"\x00\x00", "DeserializationErr"),
    (bytes([1, 1, 1, 0]) + u32(12) + u32(7), "DeserializationErr"),
    (bytes([1, 1, 1, 0]) + u32(12) + u32(8), "DeserializationErr"),
    (bytes([1, 1, 1, 0]) + u32(20) + u32(2**32 - 1) + bytes(8), "DeserializationErr"),
    (bytes([1, 1, 2, 0]) + u32(24) + struct.pack("<Q", 2**63) + bytes(8), "DeserializationErr"),
    (bytes([1, 1, 0, 0]) + u32(7), "DeserializationErr"),
    (bytes([1, 1, 0, 0]) + u32(100) + bytes(10), "Err"),
])
def test_damaged_messages_are_refused(message, kind):
    refused(tk.q_read_message(message), kind)


def test_every_truncation_of_a_compressed_stream_is_refused():
    message = q_frame(vec(0, [vec(7, [i64(i % 5) for i in range(50)]), vec(7, [i64(3)] * 40)]))
    out = tk.q_compress(message, 0)
    assert out[2] == 1
    for cut in range(12, len(out)):
        damaged = out[:4] + u32(cut) + out[8:cut]
        refused(tk.q_read_message(damaged), "DeserializationErr")


def test_corrupted_compressed_streams_never_crash():
    message = q_frame(table_bytes([("a", vec(7, [i64(i % 9) for i in range(300)])),
                                   ("s", vec(11, [b"ab\x00"] * 300))]))
    out = tk.q_compress(message, 0)
    rng = random.Random(11)
    for _ in range(2000):
        damaged = bytearray(out)
        for _ in range(rng.randint(1, 3)):
            damaged[rng.randrange(12, len(damaged))] = rng.randrange(256)
        tk.q_read_message(bytes(damaged))


# ---- damaged bodies ----------------------------------------------------------

RICH = (bytes([0, 0]) + u32(5) + table_bytes([
    ("a", vec(7, [i64(1), i64(2)])), ("s", vec(11, [b"x\x00", b"yy\x00"])), ("t", vec(12, [i64(0), i64(1)])),
    ("l", vec(0, [vec(9, [f64(1.5)]), vec(9, [])])), ("c", vec(0, [chars(b"ab"), chars(b"c")]))])
    + bytes([99]) + vec(11, [b"k\x00"]) + vec(0, [bytes([245]) + b"v\x00"])
    + bytes([245]) + b"tail\x00"
    + chars(b"text") + bytes([241]) + f64(1.25))


def test_rich_body_decodes():
    value, pos = qdec(RICH)
    assert pos == len(RICH) and value[0] == "list" and len(value[1]) == 5


def test_every_truncation_of_a_body_is_refused():
    for cut in range(len(RICH)):
        result = tk.q_decode(RICH[:cut])
        assert result[0] == "err!", cut
        assert result[1] == "DeserializationErr", (cut, result)


def test_counts_far_beyond_the_body_are_refused():
    for body in (vec(7, [i64(1)], n=2**32 - 1), vec(0, [bytes([249]) + i64(1)], n=2**32 - 1),
                 vec(11, [b"a\x00"], n=2**31), bytes([99]) + vec(11, [b"a\x00"], n=9) + vec(7, [])):
        refused(tk.q_decode(body), "DeserializationErr")


def test_deep_nesting_is_refused_not_a_crash():
    body = bytes([249]) + i64(1)
    for _ in range(20000):
        body = bytes([0, 0]) + u32(1) + body
    refused(tk.q_decode(body), "DeserializationErr")


def test_corrupted_bodies_never_crash():
    rng = random.Random(5)
    for _ in range(5000):
        damaged = bytearray(RICH)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.choice([0, 1, 11, 98, 99, 0xFF, rng.randrange(256)])
        tk.q_decode(bytes(damaged))
