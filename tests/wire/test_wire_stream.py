"""Large q table answers are decoded while they arrive and sent while they
are encoded: whatever the pace of the bytes, a handle gets exactly the value
(or the refusal) that decoding the whole body at once gives, and a slow
reader gets exactly the bytes of the encoding."""
import random
import socket
import struct
import threading
import time

import numpy as np
import polars as pl
import pyarrow as pa
import pytest

import corehost
import corehost_testkit as tk
from net_support import QClient, free_port, recv_exact

RESPONSE = 2


def big_table(rows, long_symbols=False):
    rng = np.random.default_rng(3)
    if long_symbols:
        syms = [f"{'long' * (k % 40)}-{k % 97}" for k in range(rows)]
    else:
        syms = [f"s{k % 101}" for k in range(rows)]
    return pl.DataFrame({
        "sym": pl.Series(syms, dtype=pl.Categorical).scatter([0, rows - 1], None),
        "time": pl.Series(np.arange(rows, dtype=np.int64) * 1_000_003 + 1_700_000_000_000_000_000)
        .cast(pl.Datetime("ns")).scatter([1, rows // 2], None),
        "px": pl.Series(rng.random(rows)).scatter([2], None),
        "size": pl.Series(rng.integers(-9, 9, rows)),
        "name": pl.Series([f"n{k % 13}" for k in range(rows)]),  # a general list of char vectors
        "qty": pl.Series(rng.integers(0, 100, rows), dtype=pl.Int32),
    })


def answer_of(df):
    """The q answer message of the table, as a local peer gets it."""
    return tk.q_message(("df", df), RESPONSE, True)


def reference(message):
    """What decoding the whole body at once gives: ("ok", frame) or ("err", text)."""
    read = tk.q_read_message(message)
    if read[0] == "err!":
        return "err", read[2]
    kind, desc = read
    assert kind == RESPONSE
    return "ok", pl.from_arrow(pa.table(desc[1]))


def dribbling_q_peer(reply, pieces, stay=True):
    """A q peer on a free port that answers the first request with `reply`,
    cut into pieces of the given sizes with a short pause after each (or
    (size, pause) pairs), and closes after the last piece: once the client
    is done reading, or at once when not `stay`."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        conn, _ = listener.accept()
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while recv_exact(conn, 1) != b"\x00":
                pass
            conn.sendall(b"\x06")
            head = recv_exact(conn, 8)
            recv_exact(conn, struct.unpack("<I", head[4:8])[0] - 8)
            at = 0
            for piece in pieces:
                size, pause = piece if isinstance(piece, tuple) else (piece, 0.002)
                conn.sendall(reply[at:at + size])
                at += size
                time.sleep(pause)
            conn.sendall(reply[at:])
            # Stay until the client is done reading.
            conn.settimeout(10 if stay else 0)
            try:
                conn.recv(1)
            except OSError:
                pass
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def fetch(port):
    e = corehost.HostCore()
    try:
        e.eval(f'h: .handle.open("q://127.0.0.1:{port}")', "")
        try:
            return "ok", e.eval('h("t")', "")
        except Exception as err:  # noqa: BLE001
            return "err", str(err)
    finally:
        e.shutdown()


def same(got, want):
    assert got[0] == want[0], (got, want)
    if want[0] == "err":
        assert got[1].endswith(want[1]), (got[1], want[1])
        return
    a, b = got[1], want[1]
    assert a.columns == b.columns
    for name in a.columns:
        x, y = a[name], b[name]
        if x.dtype == pl.Categorical or y.dtype == pl.Categorical:
            x, y = x.cast(pl.String), y.cast(pl.String)
        assert x.to_list() == y.to_list(), name


def paces(size):
    """Ways to cut a message: at once, in small steps (inside every vector
    head and symbol), at random points, and with long stalls."""
    rng = random.Random(size)
    cuts = []
    left = size
    while left > 0:
        cuts.append(rng.randint(1, 300_000))
        left -= cuts[-1]
    return {
        "at once": [],
        "small steps": [9, 1, 6, 5, 4096] * 12 + [65_537, 1] * 8,
        "random": cuts,
        # Pauses long enough for the waiting decoders to give up.
        "stalling": [(200_000, 0.1), (300_001, 0.1), (5, 0.1)],
    }


@pytest.mark.parametrize("pace", ["at once", "small steps", "random", "stalling"])
@pytest.mark.parametrize("long_symbols", [False, True])
def test_a_table_arriving_at_any_pace_decodes_as_a_whole_body(pace, long_symbols):
    message = answer_of(big_table(45_001, long_symbols))
    assert len(message) > 1 << 20  # large enough to be decoded as it arrives
    port = dribbling_q_peer(message, paces(len(message))[pace])
    same(fetch(port), reference(message))


def every_fixed_type(rows):
    """One column of each fixed-width type a received column may be
    converted in place, with nulls (and the integers' infinities) in the
    first row, in the middle and in the last row (past any whole block):
    far enough apart that each is alone among the rows received together."""
    rng = np.random.default_rng(5)
    spots = [0, rows // 2, rows - 1]

    def ints(dtype, lo, hi):
        values = rng.integers(-1000, 1000, rows).astype(dtype)
        values[spots[0]], values[spots[1]], values[spots[2]] = lo, lo + 1, hi
        return pl.Series(values)

    floats = rng.random(rows)
    floats[spots] = np.nan
    stamps = np.arange(rows, dtype=np.int64) * 1_000_003 + 1_700_000_000_000_000_000
    stamps[rows // 3] = 946_684_800_000_000_000 + 123_456_789  # patched below to overflow
    return pl.DataFrame({
        "short": ints(np.int16, -(2**15), 2**15 - 1),
        "int": ints(np.int32, -(2**31), 2**31 - 1),
        "long": ints(np.int64, -(2**63), 2**63 - 1),
        "real": pl.Series(floats.astype(np.float32)),
        "float": pl.Series(floats),
        "byte": pl.Series(rng.integers(0, 255, rows), dtype=pl.UInt8),
        "stamp": pl.Series(stamps).cast(pl.Datetime("ns")).scatter(spots, None),
        "date": pl.Series(rng.integers(-5000, 20000, rows), dtype=pl.Int32).cast(pl.Date).scatter(spots, None),
        "datetime": pl.Series(stamps // 1_000_000).cast(pl.Datetime("ms")).scatter(spots, None),
        "span": pl.Series(rng.integers(-10**12, 10**12, rows)).cast(pl.Duration("ns")).scatter(spots, None),
    })


@pytest.mark.parametrize("pace", ["at once", "small steps", "random"])
def test_fixed_columns_received_in_place_decode_as_a_whole_body(pace):
    message = answer_of(every_fixed_type(200_003))
    # A q timestamp past the last one an epoch shift can reach saturates.
    at = message.index((123_456_789).to_bytes(8, "little"))
    message = message[:at] + (2**63 - 2).to_bytes(8, "little") + message[at + 8:]
    assert len(message) > 1 << 20
    port = dribbling_q_peer(message, paces(len(message))[pace])
    same(fetch(port), reference(message))


def with_column_type(message, column, new_type):
    """The message with the type byte of one column replaced."""
    body = bytearray(message)
    names = struct.unpack("<I", body[8 + 5:8 + 9])[0]
    at = 8 + 9
    for _ in range(names):
        at = body.index(0, at) + 1
    at += 6
    for _ in range(column):
        kind = body[at]
        n = struct.unpack("<I", body[at + 2:at + 6])[0]
        if kind == 11:
            end = at + 6
            for _ in range(n):
                end = body.index(0, end) + 1
            at = end
        else:
            at += 6 + n * {12: 8, 9: 8, 7: 8, 6: 4}[kind]
    body[at] = new_type
    return bytes(body)


def bad_utf8_in_last_symbol(message):
    """A symbol near the end of the first column made invalid UTF-8."""
    body = bytearray(message)
    at = body.index(b"s100\x00", len(body) // 20)
    body[at + 1] = 0xFE
    return bytes(body)


@pytest.mark.parametrize(
    "spoil",
    [
        lambda m: with_column_type(m, 3, 13),  # a month column, which is refused
        lambda m: with_column_type(m, 1, 11),  # a timestamp column read as symbols
        lambda m: with_column_type(m, 2, 99),  # not a vector at all
        bad_utf8_in_last_symbol,
        lambda m: m[:8] + m[8:].replace(b"\x00\x00time\x00", b"\x00\x00tim\x00\x00", 1),  # names short of a NUL
    ],
    ids=["month column", "symbols where longs are", "dictionary as a column", "bad UTF-8 symbol", "names cut"],
)
def test_a_spoilt_table_is_refused_as_a_whole_body_is(spoil):
    columns = big_table(45_001).select("sym", "time", "px", "size", "qty")
    message = spoil(answer_of(columns))
    port = dribbling_q_peer(message, paces(len(message))["random"])
    same(fetch(port), reference(message))


def test_a_peer_that_stops_halfway_through_a_table_is_an_error_not_a_hang():
    message = answer_of(big_table(45_001))
    port = dribbling_q_peer(message[: len(message) * 2 // 3], [], stay=False)
    got = fetch(port)
    assert got[0] == "err" and got[1].endswith("failed to fill whole buffer")


def test_a_table_whose_names_fill_the_first_read_still_decodes():
    # Column names longer than the first read: the body is read whole first.
    n = 300
    df = pl.DataFrame({f"{'c' * 400}{k}": pl.Series(np.arange(4000, dtype=np.int64) + k) for k in range(n)})
    message = answer_of(df)
    assert len(message) > 1 << 20
    port = dribbling_q_peer(message, paces(len(message))["random"])
    same(fetch(port), reference(message))


@pytest.mark.parametrize("rows", [0, 1, 16_383, 16_384, 200_003])
def test_a_slow_reader_gets_the_table_answer_byte_for_byte(rows):
    # The answer is sent as columns complete; a reader that drains the
    # socket slowly makes the sends stop part way, and not a byte may be
    # lost or repeated.
    server = corehost.HostCore()
    port = free_port()
    server.start_tcp_listener(port)
    # The largest answer is more than a socket buffers.
    sent = big_table(max(rows, 8), long_symbols=True).head(rows)
    server.set_var("t", sent)
    raw = QClient(port)
    try:
        raw.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
        raw.send(("str", "t"))
        time.sleep(0.05)
        head = recv_exact(raw.sock, 8)
        (total,) = struct.unpack("<I", head[4:8])
        got = bytearray(head)
        while len(got) < total:
            got += raw.sock.recv(min(65_536, total - len(got)))
            if len(got) < 1_000_000:
                time.sleep(0.001)
        assert bytes(got) == answer_of(sent)
    finally:
        raw.close()
        server.shutdown()


def text_first_table(rows):
    """Text columns (general lists of char vectors) before and between the
    others, with non-ASCII, empty and null texts, and one text longer than
    a read step."""
    texts = ["", "ümlaut", "日本語", "x" * 300, "🎉", "end"]
    names = [texts[k % len(texts)] if k % 3 else f"n{k}" for k in range(rows)]
    names[rows // 2] = "z" * 400_000 + "ß"
    df = big_table(rows).select("time", "px", "size")
    return df.with_columns(
        pl.Series("name", names),
        pl.Series("note", [None if k % 5 == 0 else names[(k * 7) % rows] for k in range(rows)]),
    ).select("name", "time", "note", "px", "size")


@pytest.mark.parametrize("pace", ["at once", "small steps", "random", "stalling"])
def test_text_columns_arriving_at_any_pace_decode_as_a_whole_body(pace):
    message = answer_of(text_first_table(45_001))
    assert len(message) > 1 << 20
    port = dribbling_q_peer(message, paces(len(message))[pace])
    same(fetch(port), reference(message))


def split_character_between_texts(message):
    """Two neighbouring texts of the first column made to hold the two halves
    of one character: their concatenation is UTF-8, each alone is not."""
    body = bytearray(message)
    at = body.index(b"\x0a\x00\x03\x00\x00\x00end", len(body) // 10)
    body[at + 6 + 2] = 0xC3  # the last byte of "end" starts a character
    nxt = at + 6 + 3
    assert body[nxt] == 10 and body[nxt + 2] > 0
    body[nxt + 6] = 0xA9  # which the next text's first byte ends
    return bytes(body)


@pytest.mark.parametrize("pace", ["at once", "random"])
def test_a_character_split_between_two_texts_is_refused_as_a_whole_body_is(pace):
    message = split_character_between_texts(answer_of(text_first_table(45_001)))
    want = reference(message)
    assert want == ("err", "q list of char vectors: invalid UTF-8")
    port = dribbling_q_peer(message, paces(len(message))[pace])
    same(fetch(port), want)
