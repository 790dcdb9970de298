"""Large tables fetched from another engine over real sockets: the column
encoders and decoders that work a column at a time (and in pieces, on the
pool, for long symbol columns) give back exactly the table that was sent."""
import datetime as dt
import socket
import struct

import numpy as np
import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from net_support import QClient, engine_pair  # noqa: F401 (fixture)

ROWS = 200_003  # not a multiple of any piece size


def table(rows):
    rng = np.random.default_rng(7)
    texts = ["", "a", "ümlaut", "日本", "x" * 40, "last"]
    syms = [texts[k % len(texts)] if k % 7 else f"s{k % 5003}" for k in range(rows)]
    stamps = pl.Series(np.arange(rows, dtype=np.int64) * 1_000_003 + 1_700_000_000_000_000_000).cast(pl.Datetime("ns"))
    return pl.DataFrame({
        "sym": pl.Series(syms, dtype=pl.Categorical),
        "time": stamps.scatter([1, 5, rows // 2, rows - 1], None),
        "px": pl.Series(rng.random(rows)).scatter([0, 3], None),
        "size": pl.Series(rng.integers(-1000, 1000, rows)).scatter([2], None),
        "day": pl.Series([dt.date(2024, 1, 1) + dt.timedelta(days=k % 400) for k in range(rows)]),
        "flag": pl.Series([k % 3 == 0 for k in range(rows)]),
    })


@pytest.mark.parametrize("scheme", ["q", "brumo"])
@pytest.mark.parametrize("rows", [ROWS, 10])
def test_a_large_table_comes_back_unchanged(engine_pair, scheme, rows):
    server, port, client = engine_pair
    sent = table(rows)
    server.set_var("t", sent)
    client.eval(f'h: .handle.open("{scheme}://127.0.0.1:{port}")', "")
    got = client.eval('h("t")', "")
    assert got.columns == sent.columns
    for name in sent.columns:
        want, have = sent[name], got[name]
        if name == "sym":
            want, have = want.cast(pl.String), have.cast(pl.String)
        assert have.to_list() == want.to_list(), name


def test_symbols_that_are_not_utf8_are_refused_not_misread(engine_pair):
    # A q peer may send any bytes as a symbol: a long column with one bad
    # text is refused as a whole, as a short one is.
    server, port, _ = engine_pair
    n = 100_000
    names = b"s\x00"
    items = b"".join(b"ok\x00" for _ in range(n - 1)) + b"\xfe\x00"
    column = bytes([11, 0]) + struct.pack("<I", n) + items
    body = bytes([98, 0, 99, 11, 0]) + struct.pack("<I", 1) + names + bytes([0, 0]) + struct.pack("<I", 1) + column
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(b"\x06\x00")
    assert len(sock.recv(1)) == 1
    server.eval("got: 0", "")
    # An async `set` whose argument is the table: ("set"; `got; table).
    call = bytes([0, 0]) + struct.pack("<I", 3) + bytes([10, 0]) + struct.pack("<I", 3) + b"set" + bytes([245]) + b"got\x00" + body
    sock.sendall(bytes([1, 1, 0, 0]) + struct.pack("<I", 8 + len(call)) + call)
    head = sock.recv(8)
    assert len(head) == 8
    (total,) = struct.unpack("<I", head[4:8])
    answer = b""
    while len(answer) < total - 8:
        answer += sock.recv(total - 8 - len(answer))
    assert answer[0] == 128 and b"UTF-8" in answer  # an error answer
    assert server.eval("got", "") == 0
    sock.close()


def symbol_table_body(texts, count=None):
    column = bytes([11, 0]) + struct.pack("<I", len(texts) if count is None else count) + b"".join(
        t.encode() + b"\x00" for t in texts)
    return bytes([98, 0, 99, 11, 0]) + struct.pack("<I", 1) + b"s\x00" + bytes([0, 0]) + struct.pack("<I", 1) + column


@pytest.mark.parametrize("rows", [1, 7, 9, 70_001])
@pytest.mark.parametrize("threads", [False, True])
@pytest.mark.parametrize("longest", [20, 150])  # symbols shorter and longer than a 64-byte block
@pytest.mark.parametrize("grouped", [False, True])  # runs of one symbol, as in a column sorted by it
def test_symbol_columns_of_every_text_length_decode_alike(rows, threads, longest, grouped):
    texts = ["x" * (k % longest) + str(k % 13) * (k % 3) for k in range(rows)]
    if grouped:
        texts.sort()
    value, _ = tk.q_decode(symbol_table_body(texts), 0, False, threads)
    assert value[0] == "df"
    assert pl.DataFrame(value[1])["s"].cast(pl.String).to_list() == texts


@pytest.mark.parametrize("distinct", [2, 3000, 9000])  # up to more short texts than the quick lookup keeps
@pytest.mark.parametrize("threads", [False, True])
def test_many_distinct_short_symbols_in_turn_decode_alike(distinct, threads):
    # Each text comes back only after every other has been seen: every
    # lookup after the first round goes through the quick table or, once
    # it is full, the map behind it.
    texts = [f"{k % distinct:x}" for k in range(70_001)]
    value, _ = tk.q_decode(symbol_table_body(texts), 0, False, threads)
    assert pl.DataFrame(value[1])["s"].cast(pl.String).to_list() == texts


@pytest.mark.parametrize("rows", [9, 70_001])
@pytest.mark.parametrize("threads", [False, True])
def test_a_symbol_column_short_of_its_count_names_where_the_last_symbol_starts(rows, threads):
    texts = ["ab" * (k % 5) for k in range(rows)]
    body = symbol_table_body(texts, count=rows + 1) + b"tail"
    result = tk.q_decode(body, 0, False, threads)
    assert result[0] == "err!" and result[1] == "DeserializationErr"
    start = len(body) - len(b"tail")
    assert result[2] == f"truncated q object: need {start}..{len(body) + 1} but body length is {len(body)}"


def plain_columns(rows):
    rng = np.random.default_rng(11)
    return pl.DataFrame({
        "b": pl.Series(rng.integers(0, 255, rows), dtype=pl.UInt8),
        "h": pl.Series(rng.integers(-30000, 30000, rows), dtype=pl.Int16),
        "i": pl.Series(rng.integers(-10**9, 10**9, rows), dtype=pl.Int32),
        "j": pl.Series(rng.integers(-10**15, 10**15, rows), dtype=pl.Int64),
        "e": pl.Series(rng.random(rows), dtype=pl.Float32),
        "f": pl.Series(rng.random(rows)),
        "n": pl.Series(rng.integers(0, 10**12, rows)).cast(pl.Duration("ns")),
        "u": pl.Series(rng.integers(0, 10**9, rows)).cast(pl.Duration("us")),
        "gap": pl.Series(rng.random(rows)).scatter([rows // 2], None),
        "sym": pl.Series([f"k{k % 17}" * (1 + k % 5) for k in range(rows)], dtype=pl.Categorical).scatter(
            [1, rows // 2], None),
    })


@pytest.mark.parametrize("rows", [5, 70_001])
@pytest.mark.parametrize("shape", ["whole", "sliced", "chunked"])
def test_a_table_answer_is_byte_for_byte_the_encoding_of_the_table(engine_pair, rows, shape):
    # Plain columns go out from the table's own memory; a slice (an offset
    # into that memory) or several chunks must not shift or drop a byte.
    server, port, client = engine_pair
    whole = plain_columns(rows + 9)
    sent = {
        "whole": whole.head(rows),
        "sliced": whole.slice(9, rows),
        "chunked": pl.concat([whole.head(rows // 2), whole.slice(rows // 2, rows - rows // 2)], rechunk=False),
    }[shape]
    server.set_var("t", sent)
    raw = QClient(port)
    try:
        raw.send(("str", "t"))
        assert raw.read_raw() == tk.q_message(("df", sent), 2, True)
    finally:
        raw.close()
    client.eval(f'h: .handle.open("q://127.0.0.1:{port}")', "")
    got = client.eval('h("t")', "")
    assert got.drop("u", "sym").equals(sent.drop("u", "sym"))
    assert got["u"].cast(pl.Duration("us")).equals(sent["u"])


Q_EPOCH_NS = 946_684_800_000_000_000


def q_bytes_by_hand(df):
    """A q table body written column by column from the values alone, by
    none of the engine's code: the reference the sliced encoder must meet."""
    def items(series):
        if series.dtype == pl.Categorical:
            texts = series.cast(pl.String).fill_null("").to_list()
            return 11, b"".join(t.encode() + b"\x00" for t in texts)
        if series.dtype == pl.Datetime("ns"):
            ns = series.cast(pl.Int64)
            return 12, (ns - Q_EPOCH_NS).fill_null(-2**63).to_numpy().astype("<i8").tobytes()
        if series.dtype == pl.Float64:
            return 9, series.fill_null(float("nan")).to_numpy().astype("<f8").tobytes()
        return 7, series.fill_null(-2**63).to_numpy().astype("<i8").tobytes()

    names = b"".join(n.encode() + b"\x00" for n in df.columns)
    body = bytes([98, 0, 99, 11, 0]) + struct.pack("<I", df.width) + names + bytes([0, 0]) + struct.pack("<I", df.width)
    for name in df.columns:
        kind, data = items(df[name])
        body += bytes([kind, 0]) + struct.pack("<I", df.height) + data
    return body


def test_a_long_chunked_table_is_encoded_as_written_by_hand(engine_pair):
    # Long columns are cut into row slices written in parallel; chunks,
    # nulls and symbols of every length must land where a plain writer
    # puts them, slice and chunk edges included.
    server, port, _ = engine_pair
    rows = 150_001
    edges = [0, 32_767, 32_768, 65_536, 70_000, rows - 1]
    rng = np.random.default_rng(3)
    texts = ["", "a", "日本語", "x" * 15, "y" * 16, "z" * 70]
    whole = pl.DataFrame({
        "sym": pl.Series([texts[k % 6] if k % 11 else f"s{k % 997}" for k in range(rows)],
                         dtype=pl.Categorical).scatter(edges[1:3], None),
        "time": pl.Series(rng.integers(-10**18, 10**18, rows)).cast(pl.Datetime("ns")).scatter(edges, None),
        "px": pl.Series(rng.random(rows)).scatter(edges[2:], None),
        "size": pl.Series(rng.integers(-10**12, 10**12, rows)),
    })
    sent = pl.concat([whole.slice(0, 40_000), whole.slice(40_000, 3), whole.slice(40_003)], rechunk=False)
    server.set_var("t", sent)
    raw = QClient(port)
    try:
        raw.send(("str", "t"))
        answer = raw.read_raw()
    finally:
        raw.close()
    assert answer[8:] == q_bytes_by_hand(whole)


@pytest.mark.parametrize("shape", ["sliced", "chunked"])
def test_a_brumo_answer_of_a_sliced_or_chunked_table_comes_back_unchanged(engine_pair, shape):
    # Column buffers go out by reference and come back as views of the
    # received bytes: an offset or a chunk edge must not shift a value, and
    # the table must stay whole after the answer's buffers are released.
    server, port, client = engine_pair
    whole = plain_columns(70_010)
    sent = whole.slice(9, 70_001) if shape == "sliced" else pl.concat(
        [whole.head(30_000), whole.slice(30_000)], rechunk=False)
    server.set_var("t", sent)
    client.eval(f'hb: .handle.open("brumo://127.0.0.1:{port}")', "")
    client.eval('kept: hb("t"); 0', "")
    client.eval('hb("t"); hb("t"); 0', "")
    got = client.eval("kept", "")
    assert got.drop("sym").equals(sent.drop("sym"))
    assert got["sym"].cast(pl.String).to_list() == sent["sym"].cast(pl.String).to_list()
