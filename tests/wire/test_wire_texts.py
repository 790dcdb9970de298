"""Text columns on the q wire: a general list of char vectors, written and
read a column (and a slice of rows) at a time. The bytes are what any q
client writes and reads item by item; nulls travel as empty texts; texts
that are not UTF-8, even when only their concatenation is, are refused;
and the tables travel unchanged between engines and from a raw q client."""
import socket
import struct

import polars as pl
import pyarrow as pa
import pytest

import corehost
import corehost_testkit as tk
from net_support import QClient, engine_pair, recv_exact  # noqa: F401 (fixture)
from wire_support import plain, u32

TEXTS = ["", "a", "ümlaut", "日本語", "x" * 40, "🎉 emoji", "end"]
LONG = "y" * 70_000 + "ß"


def char_list(texts):
    """A general list of char vectors, as a third-party q client writes it."""
    parts = [bytes([0, 0]) + u32(len(texts))]
    for t in texts:
        b = t if isinstance(t, bytes) else t.encode()
        parts.append(bytes([10, 0]) + u32(len(b)) + b)
    return b"".join(parts)


def column_texts(rows):
    """Short texts of every kind, and one longer than a read of a socket."""
    texts = [TEXTS[k % len(TEXTS)] if k % 5 else f"t{k}" for k in range(rows)]
    if rows > 2:
        texts[rows // 2] = LONG
    return texts


@pytest.mark.parametrize("arrow_type", [pa.string(), pa.large_string(), pa.string_view()])
@pytest.mark.parametrize("rows", [0, 1, 16_383, 40_000])
def test_text_series_are_written_as_char_vectors(arrow_type, rows):
    texts = column_texts(rows)
    with_nulls = [None if k % 11 == 3 else t for k, t in enumerate(texts)]
    # Several chunks, one of them a slice, so offsets do not start at zero.
    whole = pa.array(with_nulls, arrow_type)
    cut = rows // 3
    chunks = [whole.slice(0, cut), whole.slice(cut)] if rows else [whole]
    got = tk.q_encode(("series", pa.chunked_array(chunks, arrow_type)))
    assert got == char_list([t or "" for t in with_nulls])
    table = tk.q_encode(("df", pa.table({"t": pa.chunked_array(chunks, arrow_type)})))
    assert table.endswith(char_list([t or "" for t in with_nulls]))


def test_polars_texts_over_many_buffers_are_written_as_char_vectors():
    # polars keeps texts as views into several data buffers, short ones
    # inside the view itself; nulls and the last row included.
    texts = [None if k % 11 == 3 else f"{'long text ' * (k % 5)}{k}" for k in range(60_000)] + ["end"]
    frame = pl.DataFrame({"t": texts})
    assert frame.to_arrow(compat_level=pl.CompatLevel.newest()).column(0).type == pa.string_view()
    assert tk.q_encode(("df", frame)).endswith(char_list([t or "" for t in texts]))


@pytest.mark.parametrize("threads", [False, True])
@pytest.mark.parametrize("rows", [1, 1000, 300_001])
def test_char_vectors_are_read_as_one_text_column(rows, threads):
    texts = column_texts(rows)
    desc, end = tk.q_decode(char_list(texts), 0, False, threads)
    assert desc[0] == "series" and pa.chunked_array(desc[2]).to_pylist() == texts
    assert end == len(char_list(texts))


def spoilt(texts, rows):
    """Long lists with the bad item past every slice boundary."""
    good = [f"ok{k}" for k in range(rows)]
    return good[: rows - len(texts)] + texts


@pytest.mark.parametrize("rows", [3, 300_001])
@pytest.mark.parametrize("bad", [
    [b"\xff"],
    [b"ab\x80"],
    # each half is bad though the two together are one character
    ["caf".encode() + b"\xc3", b"\xa9"],
    [b"\xe6\x97", b"\xa5"],
], ids=["not utf-8", "stray continuation", "split in two", "split three bytes"])
def test_texts_that_are_not_utf8_each_are_refused(rows, bad):
    for threads in (False, True):
        got = tk.q_decode(char_list(spoilt(bad, rows)), 0, False, threads)
        assert got[0] == "err!" and got[2] == "q list of char vectors: invalid UTF-8", got


@pytest.mark.parametrize("items", [
    char_list(["ab", "cd"])[1:-1],                        # the last text cut short
    bytes([0]) + u32(2) + char_list(["ab"])[6:] + bytes([10, 0]),  # a head cut short
    bytes([0]) + u32(1_000_000) + char_list(["a"])[6:],   # far more items than bytes
    bytes([0]) + u32(2) + char_list(["ab"])[6:] + bytes([7, 0]) + u32(1) + bytes(8),  # chars, then longs
])
def test_a_damaged_list_of_char_vectors_is_refused_as_its_extent_is(items):
    # A column's bytes read on their own get the refusal of the walk that
    # finds where the list ends.
    got, extent = tk.q_vector(items, 0, True), tk.q_extent(items, 0, 0)
    assert got[0] == "err!" and extent[0] == "err!"
    assert got[1:] == extent[1:]


def table_of_lists(columns):
    """A q table body whose columns are given as their bytes, named c0, c1, ..."""
    names = b"".join(f"c{i}".encode() + b"\x00" for i in range(len(columns)))
    head = bytes([98, 0, 99, 11, 0]) + u32(len(columns)) + names + bytes([0, 0]) + u32(len(columns))
    return head + b"".join(columns), len(head)


DAMAGED = {
    "text cut short": char_list(["ab", "cd"])[:-1],
    "head cut short": bytes([0, 0]) + u32(2) + char_list(["ab"])[6:] + bytes([10, 0]),
    "more items than bytes": bytes([0, 0]) + u32(1_000_000) + char_list(["a"])[6:],
    "chars, then longs": bytes([0, 0]) + u32(2) + char_list(["ab"])[6:] + bytes([7, 0]) + u32(1) + bytes(8),
}


@pytest.mark.parametrize("threads", [False, True])
@pytest.mark.parametrize("damage", DAMAGED, ids=list(DAMAGED))
def test_a_damaged_text_column_of_a_table_is_refused_as_its_extent_is(damage, threads):
    # After a good text column: the refusal names the same bytes of the
    # body as the walk that finds where the column ends.
    good = char_list(["x", "yz"])
    body, first = table_of_lists([good, DAMAGED[damage]])
    got, extent = tk.q_decode(body, 0, False, threads), tk.q_extent(body, first + len(good) + 1, 0)
    assert got[0] == "err!" and extent[0] == "err!"
    assert got[1:] == extent[1:]


def test_a_bad_text_before_a_column_cut_short_is_refused_as_cut_short():
    # Where every column ends is found before any text is checked.
    body, first = table_of_lists([char_list([b"\xff"]), bytes([7, 0]) + u32(3) + bytes(8)])
    got = tk.q_decode(body, 0, False, False)
    assert got[0] == "err!" and got[1] == "DeserializationErr" and "truncated" in got[2], got


def test_a_list_of_chars_then_other_vectors_is_read_item_by_item_unless_lists_must_be_whole():
    body = bytes([0, 0]) + u32(2) + char_list(["ab"])[6:] + bytes([7, 0]) + u32(1) + struct.pack("<q", 5)
    lenient, end = tk.q_decode(body, 0, False, False)
    assert end == len(body) and lenient[0] == "list", lenient
    assert plain(lenient[1][1])[0] == "series"
    strict = tk.q_decode(body, 0, True, False)
    assert strict[0] == "err!" and strict[1] == "NotSupportedKMixedListErr", strict


def text_table(rows):
    texts = column_texts(rows)
    return pl.DataFrame({
        "name": texts,
        "px": [float(k) for k in range(rows)],
        "note": [None if k % 4 == 0 else texts[(k * 7) % rows] for k in range(rows)],
        "size": list(range(rows)),
    })


@pytest.mark.parametrize("rows", [5, 12_000, 250_003])
def test_text_tables_travel_between_engines(engine_pair, rows):
    server, port, client = engine_pair
    sent = text_table(rows)
    server.set_var("t", sent)
    client.eval(f'h: .handle.open("q://127.0.0.1:{port}")', "")
    got = client.eval('h("t")', "")
    assert got.columns == sent.columns
    assert got["name"].to_list() == sent["name"].to_list()
    # q has no null text: a null arrives as an empty one
    assert got["note"].to_list() == sent["note"].fill_null("").to_list()
    assert got["size"].to_list() == sent["size"].to_list()


def test_a_raw_q_client_sends_and_fetches_a_text_table(engine_pair):
    server, port, _ = engine_pair
    rows = 3000
    texts = column_texts(rows)
    # set[`fed; table], written byte by byte as a q client would
    table = (bytes([98, 0, 99, 11, 0]) + u32(2) + b"name\x00n\x00" + bytes([0, 0]) + u32(2)
             + char_list(texts) + bytes([7, 0]) + u32(rows) + b"".join(struct.pack("<q", k) for k in range(rows)))
    call = bytes([0, 0]) + u32(3) + bytes([245]) + b"set\x00" + bytes([245]) + b"fed\x00" + table
    c = QClient(port)
    c.sock.sendall(bytes([1, 1, 0, 0]) + u32(8 + len(call)) + call)
    head = recv_exact(c.sock, 8)
    recv_exact(c.sock, struct.unpack("<I", head[4:8])[0] - 8)
    assert server.eval("fed", "")["name"].to_list() == texts
    # and the answer to "fed" is the same bytes, item by item
    c.sock.sendall(bytes([1, 1, 0, 0]) + u32(8 + 6 + 3) + bytes([10, 0]) + u32(3) + b"fed")
    head = recv_exact(c.sock, 8)
    answer = recv_exact(c.sock, struct.unpack("<I", head[4:8])[0] - 8)
    assert answer == table
    c.sock.close()
