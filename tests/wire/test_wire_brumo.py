"""Brumo value records and brumo messages: exact bytes, round trips of
every kind of value, compression of large columnar payloads, and refusal
of damaged input."""
import datetime as dt
import os
import random
import subprocess
import sys

import polars as pl
import pyarrow as pa
import pytest

import corehost_testkit as tk
from wire_support import plain, same_atom, u32, u64, i32, i64

ALIGN = 8


def enc(desc, compress=False):
    out = tk.brumo_encode(desc, compress)
    assert isinstance(out, bytes), out
    assert len(out) % ALIGN == 0
    return out


def dec(data, pos=0):
    out = tk.brumo_decode(data, pos)
    assert out[0] != "err!", out
    return plain(out[0]), out[1]


def refused(result, kind, message=None):
    assert result[0] == "err!", result
    assert result[1] == kind, result
    if message is not None:
        assert result[2] == message


# ---- exact bytes -------------------------------------------------------------

@pytest.mark.parametrize("desc, expected", [
    (("bool", True), "ff00000001000000"),
    (("bool", False), "ff00000000000000"),
    (("u8", 200), "fe000000c8000000"),
    (("i16", -2), "fd000000feffffff"),
    (("i32", -2), "fc000000feffffff"),
    (("date", 1), "fa00000001000000"),
    (("i64", 1), "fb00000000000000" "0100000000000000"),
    (("timestamp", -1), "f700000000000000" "ffffffffffffffff"),
    (("null",), "0000000000000000"),
    (("str", "abc"), "f300000003000000" "6162630000000000"),
    (("str", ""), "f300000000000000"),
    (("sym", "abcdefgh"), "f200000008000000" "6162636465666768"),
    (("list", []), "5a00000000000000"),
    (("dict", []), "5b00000000000000"),
    (("fn", "x+1", 1), "9a00000001000000" "0300000000000000" "782b310000000000"),
])
def test_small_records_have_exact_bytes(desc, expected):
    assert enc(desc).hex() == expected


def test_int64_series_is_a_fixed_array_record():
    out = enc(("series", pa.chunked_array([[1, 2]])))
    assert out == bytes([5]) + bytes(7) + u64(24) + u64(2) + i64(1) + i64(2)


def test_int8_series_is_filled_to_eight_bytes():
    out = enc(("series", pa.chunked_array([[1, 2, 3]], pa.int8())))
    assert len(out) == 32
    assert out[8:16] == u64(16) and out[16:24] == u64(3) and out[24:] == bytes([1, 2, 3, 0, 0, 0, 0, 0])


def test_string_series_has_offsets_then_texts():
    out = enc(("series", pa.chunked_array([["ab", "", "c"]])))
    assert len(out) == 64
    assert out[:8] == bytes([13]) + bytes(7)
    assert out[8:16] == u64(48) and out[16:24] == u64(3)
    assert out[24:56] == u64(0) + u64(2) + u64(2) + u64(3)
    assert out[56:] == b"abc" + bytes(5)


def test_boolean_series_keeps_its_bit_offset():
    bools = pa.array([True, False, True, True, False, False, True, False, True, True, False, True, False])
    out = enc(("series", pa.chunked_array([bools.slice(3, 10)])))
    assert out[8:16] == u64(24) and out[16:24] == u64(3) and out[24:32] == u64(10)
    assert len(out) == 32 + 8
    back, _ = dec(out)
    assert back[2].to_pylist() == bools.slice(3, 10).to_pylist()


def test_empty_boolean_series_has_no_bitmap():
    empty = pa.array([True, False]).slice(2, 0)
    assert enc(("series", pa.chunked_array([empty], pa.bool_()))) == bytes([1]) + bytes(7) + u64(16) + u64(0) + u64(0)


def test_dictionary_key_block_has_end_offsets_and_fill():
    out = enc(("dict", [("a", ("i64", 1)), ("bc", ("null",))]))
    assert out[:8] == bytes([91, 0, 0, 0]) + u32(2)
    k = int.from_bytes(out[16:24], "little")
    assert k == 16
    assert out[24:40] == u32(1) + u32(3) + b"abc" + bytes(5)
    v = int.from_bytes(out[40:48], "little")
    assert v == 24 and int.from_bytes(out[8:16], "little") == k + v + 16


def test_series_with_nulls_and_other_units_travel_as_arrow_records():
    for column in (pa.chunked_array([[1, None]]),
                   pa.chunked_array([[1]], pa.timestamp("us")),
                   pa.chunked_array([[1]], pa.duration("ms"))):
        out = enc(("series", column))
        assert out[0] == 93


def test_datetime_series_with_zone_is_written_without_it():
    column = pa.chunked_array([[1, 2]], pa.timestamp("ms", tz="Asia/Tokyo"))
    out = enc(("series", column))
    assert out[0] == 8
    back, _ = dec(out)
    assert back[2].type == pa.timestamp("ms")


# ---- round trips -------------------------------------------------------------

ATOMS = [
    ("bool", True), ("u8", 255), ("i16", -32768), ("i32", 2**31 - 1), ("i64", -2**63),
    ("date", -719162), ("time", 90_000_000_000_000), ("datetime", -1), ("timestamp", 2**63 - 1),
    ("duration", -5), ("f32", 1.5), ("f64", float("nan")), ("f64", -0.0),
    ("str", "héllo ✓"), ("sym", "sym bol"), ("null",),
]


@pytest.mark.parametrize("desc", ATOMS, ids=[a[0] for a in ATOMS])
def test_atoms_round_trip(desc):
    back, pos = dec(enc(desc))
    assert same_atom(back, desc)
    assert pos == len(enc(desc))


SERIES = [
    pa.array([True, False, True]),
    pa.array([0, 255], pa.uint8()), pa.array([-128, 127], pa.int8()),
    pa.array([-1, 2], pa.int16()), pa.array([-1, 2], pa.int32()), pa.array([-(2**63), 2**63 - 1], pa.int64()),
    pa.array([0, 65535], pa.uint16()), pa.array([0, 2**32 - 1], pa.uint32()), pa.array([0, 2**64 - 1], pa.uint64()),
    pa.array([1.5, -2.0], pa.float32()), pa.array([1.5, float("inf")], pa.float64()),
    pa.array([dt.date(1969, 12, 31), dt.date(2024, 2, 29)]),
    pa.array([0, 86_399_999_999_999], pa.time64("ns")),
    pa.array([-1, 1], pa.timestamp("ms")), pa.array([-1, 1], pa.timestamp("ns")),
    pa.array([-1, 1], pa.duration("ns")),
    pa.array(["", "ab", "ü"]), pa.array(["x", "y"], pa.large_string()),
    pa.array([1, None, 3], pa.int64()), pa.array([None, True]), pa.array(["a", None]),
    pa.array([1, 2], pa.timestamp("us")), pa.array([1, 2], pa.duration("ms")),
    pa.array([b"\x00\x01", b""], pa.binary()), pa.array([[1, 2], [], None], pa.list_(pa.int64())),
    pa.array([__import__("decimal").Decimal("1.25"), None], pa.decimal128(10, 2)), pa.array([None, None], pa.null()),
    pa.array([], pa.int64()), pa.array([], pa.bool_()), pa.array([], pa.string()),
]


@pytest.mark.parametrize("array", SERIES, ids=[f"{a.type}-{a.null_count}-{len(a)}" for a in SERIES])
def test_series_round_trip_with_their_values(array):
    named = ("series", pa.chunked_array([array]), "col")
    back, _ = dec(enc(named))
    assert back[0] == "series"
    column = back[2]
    # Plain array records carry no name; Arrow records keep it.
    assert back[1] == ("col" if enc(named)[0] == 93 else "")
    if pa.types.is_string(array.type) or pa.types.is_large_string(array.type):
        assert column.to_pylist() == array.to_pylist()
    elif pa.types.is_binary(array.type):
        # Arrow records carry binaries with 64-bit offsets.
        assert column.equals(pa.chunked_array([array.cast(pa.large_binary())]))
    else:
        assert column.equals(pa.chunked_array([array]))


def test_chunked_series_reads_back_as_one_array():
    column = pa.chunked_array([[1, 2], [], [3]], pa.int32())
    back, _ = dec(enc(("series", column)))
    assert back[2].to_pylist() == [1, 2, 3]


@pytest.mark.parametrize("with_null", [False, True])
def test_categorical_series_reads_back_as_symbols(with_null):
    values = ["b", "a", "b"] + ([None] if with_null else [])
    s = pl.Series("s", values, dtype=pl.Categorical)
    out = enc(("series", s, "s"))
    assert out[0] == (93 if with_null else 14)
    back, _ = dec(out)
    assert pa.types.is_dictionary(back[2].type)
    assert back[2].to_pylist() == values


def test_frames_round_trip_with_names_types_and_nulls():
    df = pl.DataFrame({
        "i": [1, None, 3],
        "s": ["a", None, "c"],
        "c": pl.Series(["u", "v", None], dtype=pl.Categorical),
        "t": [dt.datetime(2020, 1, 1), None, dt.datetime(1960, 5, 5, 1, 2, 3)],
        "l": [[1], [], None],
    })
    back, _ = dec(enc(("df", df)))
    table = back[1]
    assert table.column_names == df.columns
    assert pl.DataFrame(table).equals(df)


def test_frame_without_rows_or_columns_round_trips():
    back, _ = dec(enc(("df", pl.DataFrame())))
    assert back[1].num_columns == 0 and back[1].num_rows == 0


def test_nested_lists_and_dicts_round_trip():
    desc = ("list", [("i64", 1), ("list", []), ("dict", [("k", ("list", [("str", "x"), ("null",)]))]),
                     ("series", pa.chunked_array([[1.5, None]])), ("fn", "{[x] x}", 0)])
    back, pos = dec(enc(desc))
    assert back[0] == "list" and len(back[1]) == 5
    assert back[1][:3] == [("i64", 1), ("list", []), ("dict", [("k", ("list", [("str", "x"), ("null",)]))])]
    assert back[1][3][2].to_pylist() == [1.5, None]
    assert back[1][4] == ("fn", "{[x] x}", 0, True)


@pytest.mark.parametrize("desc, kind", [
    (("proj", "f"), "fn"), (("matrix", 1, 1, [1.0]), "matrix"), (("col", "a"), "expr"),
    (("lazy",), "lf"), (("err", "boom"), "err"), (("list", [("i64", 1), ("col", "a")]), "expr"),
    (("dict", [("a", ("matrix", 1, 1, [1.0]))]), "matrix"),
])
def test_values_without_a_record_are_refused(desc, kind):
    refused(tk.brumo_encode(desc), "NotAbleToSerializeErr", f"Not able to serialize not support ombra obj type {kind}")


# ---- compression -------------------------------------------------------------

def frame_of_rows(n):
    return pl.DataFrame({"x": pl.Series([7] * n, dtype=pl.Int64)})


def test_compression_starts_above_one_mebibyte():
    exactly = enc(("df", frame_of_rows(131072)), compress=True)  # 1048576 bytes in memory
    above = enc(("df", frame_of_rows(131073)), compress=True)
    assert len(exactly) > 1048576
    assert len(above) < 100_000
    assert len(enc(("df", frame_of_rows(131073)), compress=False)) > 1048576
    back, _ = dec(above)
    assert back[1].column("x").to_pylist() == [7] * 131073


def test_compression_applies_inside_lists():
    out = enc(("list", [("series", pl.Series("x", [1, None] * 100_000), "x")]), compress=True)
    assert len(out) < 100_000
    back, _ = dec(out)
    assert back[1][0][2].null_count == 100_000


@pytest.mark.parametrize("value, tier", [
    (None, ("zstd", 487)), (b"1000", ("zstd", 487)), (b"0", ("zstd", 487)), (b"-1", ("zstd", 487)),
    (b" 2000", ("zstd", 487)), (b"", ("zstd", 487)), (b"+", ("zstd", 487)), (b"9" * 21, ("zstd", 487)),
    (b"\xff", ("zstd", 487)), (b"1001", ("lz4", 647)), (b"+2500", ("lz4", 647)), (b"2501", ("none", 1009)),
    (b"18446744073709551615", ("none", 1009)), (b"18446744073709551616", ("zstd", 487)),
])
def test_bandwidth_chooses_the_tier(value, tier):
    assert tk.bandwidth_tier(value) == tier


def test_environment_chooses_the_codec_for_the_process():
    # The setting is read once per process: each tier in a fresh one.
    script = (
        "import corehost_testkit as tk, polars as pl;"
        "print(len(tk.brumo_encode(('df', pl.DataFrame({'x': list(range(300000))})), True)))"
    )
    sizes = {}
    for bandwidth in ("1000", "2000", "3000"):
        env = dict(os.environ, BRUMO_NETWORK_BANDWIDTH=bandwidth)
        run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        sizes[bandwidth] = int(run.stdout)
    assert sizes["3000"] > 300000 * 8
    assert sizes["1000"] < sizes["2000"] < sizes["3000"]


# ---- the reader's edge cases and refusals ------------------------------------

def test_reader_takes_the_documented_forms():
    assert dec(bytes.fromhex("ff00000002000000"))[0] == ("bool", False)
    assert dec(bytes.fromhex("fd000000feffffff"))[0] == ("i16", -2)
    bits = bytes([1]) + bytes(7) + u64(24) + u64(3) + u64(10) + bytes([0b10101000, 0b00011111]) + bytes(6)
    back, pos = dec(bits)
    assert back[2].to_pylist() == [True, False, True, False, True, True, True, True, True, True]
    assert pos == len(bits)
    strings = bytes([13]) + bytes(7) + u64(48) + u64(3) + u64(0) + u64(2) + u64(2) + u64(3) + b"abc" + bytes(5)
    assert dec(strings)[0][2].to_pylist() == ["ab", "", "c"]
    symbols = bytes([14]) + strings[1:]
    back = dec(symbols)[0][2]
    assert pa.types.is_dictionary(back.type) and back.to_pylist() == ["ab", "", "c"]


def test_list_position_follows_its_length_not_its_items():
    items = enc(("i64", 1)) + enc(("null",))
    record = bytes([90, 0, 0, 0]) + u32(2) + u64(len(items) + 16) + items + bytes(16) + enc(("str", "z"))
    back, pos = dec(record)
    assert back == ("list", [("i64", 1), ("null",)])
    assert pos == 16 + len(items) + 16
    assert dec(record, pos)[0] == ("str", "z")


def test_repeated_dictionary_key_keeps_first_place_and_last_value():
    keys = u32(1) + u32(2) + u32(3) + b"aba" + bytes(1)
    values = enc(("i64", 1)) + enc(("i64", 2)) + enc(("i64", 3))
    record = bytes([91, 0, 0, 0]) + u32(3) + u64(len(keys) + len(values) + 16) + u64(len(keys)) + keys
    record += u64(len(values)) + values
    back, pos = dec(record)
    assert back == ("dict", [("a", ("i64", 3)), ("b", ("i64", 2))])
    assert pos == len(record)


def truncated(start, end, length):
    return f"serde9: truncated frame: need {start}..{end} but buffer length is {length}"


@pytest.mark.parametrize("data, kind, message", [
    (b"", "DeserializationErr", truncated(0, 1, 0)),
    (bytes([0xF3, 0, 0, 0, 10, 0, 0, 0, 0x61, 0x62, 0, 0]), "DeserializationErr", truncated(8, 18, 12)),
    (bytes([5]) + bytes(7) + u64(16) + u64(3) + i64(1), "DeserializationErr", truncated(8, 32, 16)),
    (bytes([0x9A, 0, 0, 0, 2, 0, 0, 0]) + u64(0), "Err", "invalid language value: 2"),
    (bytes([94]) + bytes(15), "NotAbleToDeserializeErr", "Not able to deserialize type code '94'"),
    (bytes([100]) + bytes(7), "NotAbleToDeserializeErr", "Not able to deserialize type code '100'"),
    (bytes([0x80, 0, 0, 0, 4, 0, 0, 0]) + b"boom" + bytes(4), "Err", "boom"),
    (bytes([0xF3, 0, 0, 0, 2, 0, 0, 0, 0xC3, 0x28]) + bytes(6), "DeserializationErr", None),
    (bytes([90, 0, 0, 0]) + u32(0xFFFFFFFF) + u64(8) + bytes(8), "DeserializationErr", truncated(0, 34359738360, 8)),
    (bytes([13]) + bytes(7) + u64(40) + u64(2) + u64(0) + u64(2) + u64(1) + b"ab" + bytes(6),
     "DeserializationErr", None),
    (bytes([5]) + bytes(7) + u64(2**64 - 1), "DeserializationErr", truncated(16, 2**64 - 1, 16)),
    (bytes([1]) + bytes(7) + u64(24) + u64(0) + u64(2**64 - 1) + bytes(8), "DeserializationErr", None),
    (bytes([13]) + bytes(7) + u64(24) + u64(2**64 - 1) + bytes(16), "DeserializationErr", None),
])
def test_damaged_records_are_refused(data, kind, message):
    refused(tk.brumo_decode(data), kind, message)


def test_position_at_the_end_is_refused():
    data = enc(("i64", 5))
    refused(tk.brumo_decode(data, len(data)), "DeserializationErr", truncated(16, 17, 16))


def test_series_record_without_a_column_is_refused():
    frame = enc(("df", pl.DataFrame()))
    refused(tk.brumo_decode(bytes([93]) + frame[1:]), "DeserializationErr")


def test_deep_nesting_is_refused_not_a_crash():
    record = enc(("null",))
    for _ in range(5000):
        record = bytes([90, 0, 0, 0]) + u32(1) + u64(len(record)) + record
    refused(tk.brumo_decode(record), "DeserializationErr")


RICH = ("list", [
    ("i64", 1), ("str", "text"), ("fn", "f", 1),
    ("dict", [("a", ("sym", "s")), ("bb", ("series", pa.chunked_array([["x", "yz"]])))]),
    ("series", pa.chunked_array([[True, False] * 5])),
    ("series", pa.chunked_array([[1, None, 3]])),
    ("df", pl.DataFrame({"a": [1, 2], "b": ["u", None]})),
])


def test_every_truncation_is_refused():
    data = enc(RICH)
    assert dec(data)[1] == len(data)
    for cut in range(len(data)):
        result = tk.brumo_decode(data[:cut])
        assert result[0] == "err!", cut
        assert result[1] in ("DeserializationErr", "Err"), (cut, result)


def test_corrupted_bytes_never_crash():
    data = enc(RICH)
    rng = random.Random(6)
    for _ in range(3000):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.choice([0, 0xFF, 0x7F, 0x80, rng.randrange(256)])
        tk.brumo_decode(bytes(damaged))


# ---- messages ----------------------------------------------------------------

def test_message_header_announces_the_payload():
    out = tk.brumo_message(("str", "abcdefghi"), 0)
    assert out[:16] == bytes.fromhex("0100000000000000" "1800000000000000")
    assert len(out) == 16 + 24
    assert tk.brumo_read_message(out) == (0, ("str", "abcdefghi"))


def test_message_round_trips_a_compressed_frame():
    df = frame_of_rows(200_000)
    out = tk.brumo_message(("df", df), 2, True)
    assert out[1] == 2 and len(out) < 100_000
    kind, value = tk.brumo_read_message(out)
    assert kind == 2 and pl.DataFrame(pa.table(value[1])).equals(df)


@pytest.mark.parametrize("text, expected", [
    (b"abc", "0102000000000000" "1000000000000000" "8000000003000000" "6162630000000000"),
    (b"", "0102000000000000" "0800000000000000" "8000000000000000"),
])
def test_error_response_bytes(text, expected):
    assert tk.brumo_error_response(text).hex() == expected


def test_error_response_reads_back_as_the_error():
    assert tk.brumo_read_message(tk.brumo_error_response("no such name".encode())) == ("err!", "Err", "no such name")


def test_header_fields_beyond_type_and_length_are_not_examined():
    payload = enc(("i64", 3))
    header = bytes([0, 1, 9, 9, 9, 9, 9, 9]) + u64(len(payload))
    assert tk.brumo_read_message(header + payload) == (1, ("i64", 3))


def test_unknown_message_type_is_refused():
    payload = enc(("i64", 3))
    refused(tk.brumo_read_message(bytes([1, 3]) + bytes(6) + u64(len(payload)) + payload), "DeserializationErr")


def test_payload_longer_than_its_record_decodes():
    payload = enc(("i64", 3)) + bytes(24)
    assert tk.brumo_read_message(bytes([1, 0]) + bytes(6) + u64(len(payload)) + payload) == (0, ("i64", 3))


@pytest.mark.parametrize("announced", [100, 2**40, 2**64 - 1])
def test_stream_ending_inside_the_payload_is_an_io_error(announced):
    payload = enc(("i64", 3))
    refused(tk.brumo_read_message(bytes([1, 0]) + bytes(6) + u64(announced) + payload), "Err",
            "failed to fill whole buffer")


def frame_record(table):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    stream = sink.getvalue().to_pybytes()
    stream += bytes(-len(stream) % 8)
    return bytes([92]) + bytes(7) + u64(len(stream)) + stream


@pytest.mark.parametrize("codes, valid", [
    ([0, 1, 2, 1], True),
    ([0, 3, 1, 0], False),     # one past the last entry
    ([0, -1, 1, 0], False),    # below the first
    ([0, None, 2, 1], True),   # a null row is no code
    ([0, None, 7, 1], False),
])
@pytest.mark.parametrize("code_type", [pa.int32(), pa.uint32()])  # polars writes unsigned codes
def test_symbol_codes_outside_their_dictionary_are_refused(codes, valid, code_type):
    # A peer's codes index its own dictionary: any that point outside it
    # refuse the whole frame, whether the payload is copied or shared.
    if code_type == pa.uint32():
        codes = [c % 2**32 if c is not None else None for c in codes]
    indices = pa.array(codes, code_type)
    column = pa.DictionaryArray.from_arrays(indices, pa.array(["a", "b", "c"]), safe=False)
    payload = frame_record(pa.table({"s": column, "x": pa.array(range(len(codes)), pa.int64())}))
    message = bytes([1, 2]) + bytes(6) + u64(len(payload)) + payload
    copied, shared = tk.brumo_decode(payload), tk.brumo_read_message(message)
    if valid:
        want = [None if c is None else "abc"[c] for c in codes]
        assert pl.DataFrame(pa.table(copied[0][1]))["s"].cast(pl.String).to_list() == want
        assert pl.DataFrame(pa.table(shared[1][1]))["s"].cast(pl.String).to_list() == want
    else:
        assert copied[0] == "err!" and shared[0] == "err!"
        assert copied == shared and "column 0" in copied[2], copied


# ---- frames in a row -------------------------------------------------------------
# Small frames that follow one another with one schema, as a subscriber gets
# them, are each read as what they hold: their own symbols, rows and nulls.

def ipc_bytes(table, **options):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema, options=pa.ipc.IpcWriteOptions(**options)) as writer:
        for batch in table.to_batches():
            writer.write_batch(batch)
    return sink.getvalue().to_pybytes()


def stream_record(stream):
    return bytes([92]) + bytes(7) + u64(len(stream)) + stream + bytes(-len(stream) % 8)


def symbols_frame(syms, first=0):
    return pa.table({
        "seq": pa.array(range(first, first + len(syms)), pa.int64()),
        "sym": pa.array(syms, pa.string()).dictionary_encode(),
    })


def growing_frame(syms, first=0):
    # Batches of two rows, each one's dictionary the last one's and the
    # symbols new to it: written with deltas, each batch after the first
    # follows a delta of its new symbols.
    batches, known = [], []
    for at in range(0, len(syms), 2):
        part = syms[at:at + 2]
        known += [x for x in part if x is not None and x not in known]
        codes = pa.array([None if x is None else known.index(x) for x in part], pa.int32())
        batches.append(pa.record_batch({
            "seq": pa.array(range(first + at, first + at + len(part)), pa.int64()),
            "sym": pa.DictionaryArray.from_arrays(codes, pa.array(list(known), pa.string())),
        }))
    return pa.Table.from_batches(batches, symbols_frame([]).schema)


def frames_in_a_row():
    rng = random.Random(7)
    words = ["a", "b", "ccc", "", "é", "long text " * 20]
    for k in range(60):
        syms = [rng.choice(words + [None]) for _ in range(rng.randrange(0, 9))]
        if k % 7 == 3:
            # another schema between them, and more of them than are kept
            yield ipc_bytes(pa.table({f"x{k % 6}": pa.array(range(k), pa.int64())}))
        elif k % 5 == 4:
            yield ipc_bytes(growing_frame(syms, k), emit_dictionary_deltas=True)
        elif k % 3 == 1:
            buf = pa.BufferOutputStream()
            pl.from_arrow(symbols_frame(syms, k)).write_ipc_stream(buf, compression="uncompressed")
            yield buf.getvalue().to_pybytes()
        else:
            yield ipc_bytes(symbols_frame(syms, k))


def test_frames_in_a_row_each_read_as_they_hold():
    for stream in frames_in_a_row():
        want = pa.ipc.open_stream(stream).read_all()
        got = pa.table(dec(stream_record(stream))[0][1])
        assert got.column_names == want.column_names
        assert [c.to_pylist() for c in got.columns] == [c.to_pylist() for c in want.columns]


def messages_of(table, **options):
    reader = pa.ipc.MessageReader.open_stream(ipc_bytes(table, **options))
    return [(message.type, message.serialize().to_pybytes()) for message in reader]


END = bytes([0xFF] * 4 + [0] * 4)


@pytest.mark.parametrize("before", ["whole", "without its batch"])
@pytest.mark.parametrize("lacking", ["no dictionary", "a delta first"])
def test_a_frame_without_its_own_dictionary_is_refused_after_one_with_it(before, lacking):
    # A peer's frame whose batch uses a dictionary it never sent whole is
    # refused, whatever frame of the same schema came before it.
    first = messages_of(symbols_frame(["a", "b"]))
    # schema, dictionary, batch, delta, batch
    second = messages_of(growing_frame(["q", "r", "s", "t"], 2), emit_dictionary_deltas=True)
    assert [kind for kind, _ in second] == ["schema", "dictionary", "record batch", "dictionary", "record batch"]
    kept = [0, 2, 4] if lacking == "no dictionary" else [0, 3, 4]
    alone = b"".join(second[k][1] for k in kept) + END
    refusal = tk.brumo_decode(stream_record(alone))
    assert refusal[0] == "err!"
    earlier = b"".join(m for kind, m in first if before == "whole" or kind != "record batch") + END
    assert dec(stream_record(earlier))[0][1].num_rows == (2 if before == "whole" else 0)
    assert tk.brumo_decode(stream_record(alone)) == refusal
    got = pa.table(dec(stream_record(ipc_bytes(symbols_frame(["q", "r", "s"], 2))))[0][1])
    assert got["sym"].to_pylist() == ["q", "r", "s"]


# ---- the Arrow stream of a frame -------------------------------------------------
# A frame travels as the stream Arrow's own writer makes of it, byte for
# byte, whether it is written as one batch with a schema message made once
# per schema or cut into several batches.

def stream_of_record(record):
    n = int.from_bytes(record[8:16], "little")
    return record[16:16 + n]


def rewritten_by_arrow(stream):
    table = pa.ipc.open_stream(stream).read_all()
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    return sink.getvalue().to_pybytes()


def frames_to_write():
    syms = pl.Series(["a", "b", None, "a"], dtype=pl.Categorical)
    yield pl.DataFrame({"seq": [1, 2, 3, 4], "sym": syms, "px": [1.5, None, 2.5, 3.0]})
    yield pl.DataFrame({"seq": [5, 6, 7, 8], "sym": pl.Series(["c", "c", "d", "é"], dtype=pl.Categorical),
                        "px": [0.0, 1.0, 2.0, 3.0]})  # the same schema again, other dictionaries
    yield pl.DataFrame({"seq": [1.0], "sym": pl.Series(["x"], dtype=pl.Categorical), "px": [1.0]})
    yield pl.DataFrame({"t": pl.Series([0, None], dtype=pl.Datetime("ns", "Asia/Tokyo")), "s": ["x", None],
                        "l": [[1, 2], None], "st": [{"a": 1, "b": "u"}, {"a": None, "b": None}]})
    yield pl.concat([pl.DataFrame({"a": [1], "s": ["x"]}), pl.DataFrame({"a": [2], "s": ["y"]})], rechunk=False)
    yield pl.DataFrame({"a": pl.Series([], dtype=pl.Int64), "s": pl.Series([], dtype=pl.Categorical)})
    yield pa.table({"a": pa.array([1, 2])}).replace_schema_metadata({"k": "v"})
    yield pa.table({"a": pa.array([3, 4])}).replace_schema_metadata({"k": "w"})


def test_frames_travel_as_the_streams_arrow_writes():
    for frame in list(frames_to_write()) * 2:
        record = enc(("df", frame))
        stream = stream_of_record(record)
        want = rewritten_by_arrow(stream)
        assert stream[:len(want)] == want and stream[len(want):] == bytes(len(stream) - len(want))
        if isinstance(frame, pa.Table):
            assert pa.ipc.open_stream(stream).schema.metadata == frame.schema.metadata
        assert pl.DataFrame(pa.table(dec(record)[0][1])).equals(pl.DataFrame(frame))
