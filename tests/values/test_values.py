"""Values: variants, type codes and names, equality, lengths, accessors,
numeric coercions, atoms from integers and Arrow cells as values."""
import math

import polars as pl
import pyarrow as pa
import pytest

import corehost_testkit as tk


def series(values, type=None):
    return ("series", pa.chunked_array([values], type))


# Every kit function reads a value alike, plain Python as the module's own
# binding converts it: a str is a symbol, bytes a text; the engine's results
# come back the same way.
@pytest.mark.parametrize(
    "value, type_name, item",
    [
        ("a", "sym", "a"),
        (b"a", "str", b"a"),
        (("str", "a"), "str", b"a"),
        (("sym", "a"), "sym", "a"),
        (1, "i64", 1),
        (None, "null", None),
        ([b"a", "b"], "list", [b"a", "b"]),
        ({"k": "v"}, "dict", {"k": "v"}),
        (pl.Series("s", ["x"], dtype=pl.Categorical), "syms", ("series", "s", "syms", ["x"])),
    ],
)
def test_kit_functions_read_values_alike(value, type_name, item):
    assert tk.value_info(value)[2] == type_name
    assert tk.call_builtin("type", [value]) == ("sym", type_name)
    assert tk.index_at([value], 0) == item


ATOMS = [
    (("bool", True), 0, -1, "bool"),
    (("u8", 5), 1, -2, "u8"),
    (("i16", 5), 2, -3, "i16"),
    (("i32", 5), 3, -4, "i32"),
    (("i64", 5), 4, -5, "i64"),
    (("date", 5), 5, -6, "date"),
    (("time", 5), 6, -7, "time"),
    (("datetime", 5), 7, -8, "datetime"),
    (("timestamp", 5), 8, -9, "timestamp"),
    (("duration", 5), 9, -10, "duration"),
    (("f32", 1.5), 10, -11, "f32"),
    (("f64", 1.5), 11, -12, "f64"),
    (("str", "a"), 12, -13, "str"),
    (("sym", "a"), 13, -14, "sym"),
    (("col", "a"), 14, 100, "expr"),
    (("null",), 15, 0, "null"),
    (("matrix", 3, 4, [0.0] * 12), 17, 94, "matrix"),
    (("list", []), 18, 90, "list"),
    (("dict", []), 19, 91, "dict"),
    (("lazy",), 21, 100, "lf"),
    (("err", "boom"), 23, 128, "err"),
    (("return", ("i64", 1)), 24, 100, "return"),
    (("delayed",), 25, 100, "delayed_arg"),
]


@pytest.mark.parametrize("desc,variant,code,name", ATOMS)
def test_variant_numbers_codes_and_names(desc, variant, code, name):
    got_variant, got_code, got_name, _ = tk.value_info(desc)
    assert (got_variant, got_code, got_name) == (variant, code, name)


@pytest.mark.parametrize(
    "arrow_type,code,name",
    [
        (pa.bool_(), 1, "bools"),
        (pa.uint8(), 2, "u8s"),
        (pa.int16(), 3, "i16s"),
        (pa.int32(), 4, "i32s"),
        (pa.int64(), 5, "i64s"),
        (pa.date32(), 6, "dates"),
        (pa.time64("ns"), 7, "times"),
        (pa.timestamp("ms"), 8, "datetimes"),
        (pa.timestamp("ms", "Asia/Tokyo"), 8, "datetimes"),
        (pa.timestamp("ns", "UTC"), 9, "timestamps"),
        (pa.timestamp("us"), 93, "datetimes(microseconds)"),
        (pa.duration("ns"), 10, "durations"),
        (pa.duration("ms"), 93, "durations"),
        (pa.float32(), 11, "f32s"),
        (pa.float64(), 12, "f64s"),
        (pa.string(), 13, "strs"),
        (pa.large_string(), 13, "strs"),
        (pa.string_view(), 13, "strs"),
        (pa.dictionary(pa.int32(), pa.string()), 14, "syms"),
        (pa.int8(), 15, "i8s"),
        (pa.uint16(), 16, "u16s"),
        (pa.uint32(), 17, "u32s"),
        (pa.uint64(), 18, "u64s"),
        (pa.decimal128(38, 0), 93, "decimals"),
        (pa.binary(), 93, "binaries"),
        (pa.large_binary(), 93, "binary_offsets"),
        (pa.list_(pa.int64()), 93, "lists"),
        (pa.null(), 93, "nulls"),
        (pa.struct([("a", pa.int64())]), 93, "structs"),
        (pa.float16(), 93, "series"),
        (pa.list_(pa.int64(), 2), 93, "series"),
    ],
)
def test_series_codes_by_element_type(arrow_type, code, name):
    empty = pa.chunked_array([], arrow_type)
    assert tk.value_info(("series", empty))[1:3] == (code, name)


def test_polars_columns_get_their_codes():
    frame = pl.DataFrame(
        {
            "i": [1],
            "s": ["a"],
            "c": pl.Series(["a"], dtype=pl.Categorical),
            "t": pl.Series([0], dtype=pl.Datetime("ns")),
        }
    )
    codes = [tk.value_info(("series", frame[c]))[1] for c in frame.columns]
    assert codes == [5, 13, 14, 9]
    assert tk.value_info(("df", frame)) == (20, 92, "df", 1)


@pytest.mark.parametrize(
    "desc,length",
    [
        (("null",), 1),
        (("str", "abc"), 1),
        (("list", []), 0),
        (("list", [("i64", 1), ("null",)]), 2),
        (("matrix", 3, 4, [0.0] * 12), 3),
        (("dict", [("a", ("i64", 1))]), 1),
        (series([1, 2, 3]), 3),
        (("df", pl.DataFrame({"a": [1, 2], "b": [3, 4]})), 2),
    ],
)
def test_len(desc, length):
    assert tk.value_info(desc)[3] == length


NAN = float("nan")


@pytest.mark.parametrize(
    "a,b,equal",
    [
        (("f64", NAN), ("f64", NAN), False),
        (("f32", NAN), ("f32", NAN), False),
        (("f64", 0.0), ("f64", -0.0), True),
        (("i32", 1), ("i64", 1), False),
        (("str", "a"), ("sym", "a"), False),
        (("str", "a"), ("str", "a"), True),
        (("null",), ("null",), True),
        (("delayed",), ("delayed",), True),
        (("err", "x"), ("err", "x"), True),
        (("list", [("i64", 1), ("str", "a")]), ("list", [("i64", 1), ("str", "a")]), True),
        (("list", [("i64", 1)]), ("list", [("i64", 1), ("i64", 1)]), False),
        (
            ("dict", [("a", ("i64", 1)), ("b", ("str", "x"))]),
            ("dict", [("b", ("str", "x")), ("a", ("i64", 1))]),
            True,
        ),
        (("dict", [("a", ("i64", 1))]), ("dict", [("a", ("i64", 2))]), False),
        (("dict", [("a", ("i64", 1))]), ("dict", [("b", ("i64", 1))]), False),
        (("matrix", 1, 2, [1.0, 2.0]), ("matrix", 1, 2, [1.0, 2.0]), True),
        (("matrix", 1, 2, [1.0, 2.0]), ("matrix", 2, 1, [1.0, 2.0]), False),
        (("matrix", 1, 1, [NAN]), ("matrix", 1, 1, [NAN]), False),
        (("return", ("return", ("i64", 1))), ("return", ("return", ("i64", 1))), True),
        (("return", ("i64", 1)), ("return", ("i64", 2)), False),
        (("col", "a"), ("col", "a"), True),
        (("col", "a"), ("col", "b"), False),
    ],
)
def test_value_equality(a, b, equal):
    assert tk.value_eq(a, b) is equal
    assert tk.value_eq(b, a) is equal


def test_lazy_frame_is_never_equal_even_to_itself():
    assert tk.value_eq(("lazy",)) is False
    assert tk.value_eq(("lazy",), ("lazy",)) is False


@pytest.mark.parametrize(
    "a,b,equal",
    [
        # names are not compared
        (("series", pl.Series("x", [1, 2])), ("series", pl.Series("y", [1, 2])), True),
        # numbers by value across widths
        (series([1, 2], pa.int32()), series([1, 2], pa.int64()), True),
        (series([1, None]), series([1, None]), True),
        (series([1, None]), series([None, 1]), False),
        (series([1, None]), series([1, 2]), False),
        (series([1, 2]), series([1, 2, 3]), False),
        (series([NAN]), series([NAN]), True),
        (series(["a"]), series([1]), False),
        (series([0], pa.timestamp("ns", "UTC")), series([0], pa.timestamp("ns", "Asia/Tokyo")), False),
        (series([0], pa.timestamp("ns", "UTC")), series([0], pa.timestamp("ns", "UTC")), True),
        # symbols compare by text whatever their dictionaries
        (
            ("series", pl.Series(["b", "a", None], dtype=pl.Categorical)),
            ("series", pa.chunked_array([["b", "a", None]]).dictionary_encode()),
            True,
        ),
        (
            ("series", pa.chunked_array([["b", "a"]]).dictionary_encode()),
            ("series", pa.chunked_array([["b", "c"]]).dictionary_encode()),
            False,
        ),
        (("series", pl.Series(["x", "y"])), series(["x", "y"]), True),
        (
            ("series", pa.chunked_array([[1], [2, 3]])),
            ("series", pa.chunked_array([[1, 2], [3]])),
            True,
        ),
    ],
)
def test_series_equality(a, b, equal):
    assert tk.value_eq(a, b) is equal


def test_dataframe_equality_ignores_column_names_only():
    a = pl.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    assert tk.value_eq(("df", a), ("df", a.rename({"a": "z"})))
    assert not tk.value_eq(("df", a), ("df", a.select("a")))
    assert not tk.value_eq(("df", a), ("df", a.head(1)))
    assert not tk.value_eq(("df", a), ("df", a.with_columns(pl.lit(3).alias("a"))))


@pytest.mark.parametrize(
    "template,n,result",
    [
        (("bool", False), 0, ("bool", False)),
        (("bool", False), -7, ("bool", True)),
        (("u8", 0), 300, ("u8", 44)),
        (("u8", 0), -1, ("u8", 255)),
        (("i16", 0), 65537, ("i16", 1)),
        (("i16", 0), 40000, ("i16", 40000 - 65536)),
        (("i32", 0), 2**32 + 5, ("i32", 5)),
        (("i64", 0), -(2**63), ("i64", -(2**63))),
        (("date", 0), 2**31, ("date", -(2**31))),
        (("time", 0), -5, ("time", 0)),
        (("time", 0), 86400000000000, ("time", 86399999999999)),
        (("time", 0), 12, ("time", 12)),
        (("datetime", 0), -1, ("datetime", -1)),
        (("timestamp", 0), 2**63 - 1, ("timestamp", 2**63 - 1)),
        (("duration", 0), -3, ("duration", -3)),
    ],
)
def test_int_atom_like(template, n, result):
    assert tk.int_atom_like(template, n) == result


@pytest.mark.parametrize("template,name", [(("f64", 1.0), "f64"), (("str", "a"), "str"), (("null",), "null")])
def test_int_atom_like_refuses_other_templates(template, name):
    assert tk.int_atom_like(template, 1) == (
        "err!",
        "Err",
        f"Unsupported creating atom int type for '{name}'",
    )


def refused(expected, actual):
    return ("err!", "MismatchedTypeErr", f"Failed to refer {expected} from {actual}")


@pytest.mark.parametrize(
    "desc,op,result",
    [
        (("bool", True), "to_i64", 1),
        (("u8", 255), "to_i64", 255),
        (("i16", -1), "to_i64", -1),
        (("date", -1), "to_i64", -1),
        (("datetime", 1700000000123), "to_i64", 1700000000123),
        (("f64", 1.0), "to_i64", refused("i64", "f64")),
        (("f64", 1.0), "to_f32", refused("f32", "f64")),
        (("timestamp", 2**53 + 1), "to_f64", float(2**53)),
        (("f64", NAN), "to_bool", True),
        (("f64", -0.0), "to_bool", False),
        (("i64", 0), "to_bool", False),
        (("duration", 1), "to_bool", True),
        (("str", "a"), "to_bool", refused("bool", "str")),
        (("i64", 7), "as_i64", 7),
        (("i32", 7), "as_i64", refused("i64", "i32")),
        (("time", 9), "as_time", 9),
        (("datetime", 9), "as_datetime", 9),
        (("duration", 9), "as_duration", 9),
        (("timestamp", 9), "as_datetime", refused("datetime", "timestamp")),
        (("sym", "a"), "as_sym", True),
        (("str", "a"), "as_sym", refused("str", "str")),
        (("sym", "a"), "as_str", True),
        (("null",), "as_fn", refused("func", "null")),
        (("list", []), "as_dict", refused("dict", "list")),
        (("dict", []), "as_list", refused("list", "dict")),
        (("list", []), "as_matrix", refused("matrix", "list")),
        (("list", []), "as_series", refused("series", "list")),
        (("list", []), "as_df", refused("df", "list")),
    ],
)
def test_accessors_and_coercions(desc, op, result):
    assert tk.coerce(desc, op) == result


def test_to_f64_of_f32_widens_exactly():
    import struct

    nearest = struct.unpack("f", struct.pack("f", 0.1))[0]
    assert tk.coerce(("f32", 0.1), "to_f64") == nearest != 0.1


@pytest.mark.parametrize(
    "desc,dtype",
    [
        (("bool", True), "bool"),
        (("u8", 1), "uint8"),
        (("i16", 1), "int16"),
        (("date", 1), "date32[day]"),
        (("time", 1), "time64[ns]"),
        (("datetime", 1), "timestamp[ms]"),
        (("timestamp", 1), "timestamp[ns]"),
        (("duration", 1), "duration[ns]"),
        (("f32", 1.0), "float"),
        (("str", "a"), "string"),
        (("sym", "a"), "dictionary<values=string, indices=int32, ordered=0>"),
        (("list", []), "null"),
    ],
)
def test_atom_dtype(desc, dtype):
    assert tk.atom_dtype(desc) == dtype


@pytest.mark.parametrize(
    "column,cells",
    [
        (pa.chunked_array([[True, None]]), [("bool", True), ("null",)]),
        (pa.chunked_array([["a", "b"]], pa.large_string()), [("str", "a"), ("str", "b")]),
        (pa.chunked_array([[7]], pa.uint8()), [("u8", 7)]),
        (pa.chunked_array([[-7]], pa.int16()), [("i16", -7)]),
        (pa.chunked_array([[1.5]], pa.float32()), [("f32", 1.5)]),
        (pa.chunked_array([[-1]], pa.date32()), [("date", -1)]),
        (pa.chunked_array([[5]], pa.time64("ns")), [("time", 5)]),
        (pa.chunked_array([[5]], pa.timestamp("ms", "UTC")), [("datetime", 5)]),
        (pa.chunked_array([[5]], pa.timestamp("ns")), [("timestamp", 5)]),
        (pa.chunked_array([[5]], pa.duration("ns")), [("duration", 5)]),
        # coarser units are scaled to nanoseconds rather than dropped
        (pa.chunked_array([[5, None]], pa.timestamp("us")), [("timestamp", 5000), ("null",)]),
        (pa.chunked_array([[-5]], pa.timestamp("us", "UTC")), [("timestamp", -5000)]),
        (pa.chunked_array([[5]], pa.duration("ms")), [("duration", 5_000_000)]),
        (pa.chunked_array([[5]], pa.duration("us")), [("duration", 5000)]),
        (pa.chunked_array([[2]], pa.duration("s")), [("duration", 2_000_000_000)]),
        # kinds without an atom
        (pa.chunked_array([[5]], pa.uint16()), [("null",)]),
        (pa.chunked_array([[5]], pa.int8()), [("null",)]),
        (pa.chunked_array([[5]], pa.uint64()), [("null",)]),
        (pa.chunked_array([[b"x"]], pa.binary()), [("null",)]),
        (pa.chunked_array([[5]], pa.decimal128(38, 0)), [("null",)]),
        (pa.chunked_array([[{"a": 1}]]), [("null",)]),
    ],
)
def test_cells(column, cells):
    assert tk.cells(column) == cells


def test_polars_microsecond_datetimes_keep_their_instants():
    # polars' default datetime unit is microseconds
    s = pl.Series([1_700_000_000_123_456], dtype=pl.Datetime("us"))
    assert tk.cells(s) == [("timestamp", 1_700_000_000_123_456_000)]


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_out_of_range_scaling_is_an_error(unit):
    column = pa.chunked_array([[2**62]], pa.duration(unit))
    [cell] = tk.cells(column)
    assert cell[:2] == ("err!", "Err")
    assert "out of range" in cell[2]


def test_symbol_and_list_cells():
    cat = pl.Series(["b", None, "a"], dtype=pl.Categorical)
    assert tk.cells(cat) == [("sym", "b"), ("null",), ("sym", "a")]
    encoded = pa.chunked_array([["x", "y", "x"]]).dictionary_encode()
    assert tk.cells(encoded) == [("sym", "x"), ("sym", "y"), ("sym", "x")]
    lists = pa.chunked_array([[[1, 2], None, []]])
    assert tk.cells(lists) == [
        ("series", "", "i64s", [("i64", 1), ("i64", 2)]),
        ("null",),
        ("series", "", "i64s", []),
    ]


def test_cells_through_scalars():
    assert tk.scalar_cell(pa.chunked_array([[3]], pa.timestamp("us"))) == ("timestamp", 3000)
    assert tk.scalar_cell(pa.chunked_array([[None]], pa.int64())) == ("null",)
