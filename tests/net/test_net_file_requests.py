"""Synchronous requests on file handles: text lines, log frames, and the
kind a new file takes from its first message. The handles here keep their
bytes in memory, standing in for files."""
import struct
import time

import pytest

import corehost_testkit as tk

HEADER = bytes([0xFF, 0, 0, 0, 0, 0, 0, 0])
ROW = ("list", [("sym", "upd"), ("i64", 7)])


pytestmark = pytest.mark.kit_engine


def frame_parts(data):
    length, stamp = struct.unpack("<QQ", data[:16])
    return length, stamp, data[16:16 + length], data[16 + length:]


def test_a_first_text_makes_a_text_file(engine):
    h = tk.net_memory_handle(engine, "New")
    assert tk.net_sync_call(engine, h, ("str", "hello")) == ("i64", 5)
    assert tk.net_sync_call(engine, h, ("sym", "again")) == ("i64", 5)
    assert tk.net_memory_bytes(engine, h) == b"hello\nagain\n"
    assert tk.net_handle_kinds(engine) == ["File"]
    assert tk.net_sync_call(engine, h, ROW) == ("MismatchedTypeErr", "Failed to refer sym|str from list")


def test_a_first_list_makes_a_message_log(engine):
    h = tk.net_memory_handle(engine, "New")
    before = time.time_ns()
    record = tk.brumo_encode(ROW, False)
    assert tk.net_sync_call(engine, h, ROW) == ("i64", len(record))
    assert tk.net_handle_kinds(engine) == ["Sequence"]
    assert tk.net_sync_call(engine, h, ROW) == ("i64", len(record))
    data = tk.net_memory_bytes(engine, h)
    assert data[:8] == HEADER
    length, stamp, payload, rest = frame_parts(data[8:])
    assert (length, payload) == (len(record), record)
    assert before <= stamp <= time.time_ns()
    length, _, payload, rest = frame_parts(rest)  # the second frame has no header
    assert (payload, rest) == (record, b"")
    assert tk.net_sync_call(engine, h, ("str", "x")) == ("MismatchedTypeErr", "Failed to refer mixedList from str")


@pytest.mark.parametrize(
    "kind, desc, error",
    [
        ("New", ("i64", 1), "Failed to refer sym|str from i64"),
        ("File", ROW, "Failed to refer sym|str from list"),
        ("Sequence", ("sym", "a"), "Failed to refer mixedList from sym"),
    ],
)
def test_refused_messages_write_nothing(engine, kind, desc, error):
    h = tk.net_memory_handle(engine, kind)
    assert tk.net_sync_call(engine, h, desc) == ("MismatchedTypeErr", error)
    assert tk.net_memory_bytes(engine, h) == b""
    assert tk.net_handle_kinds(engine) == [kind]


def test_a_failed_header_leaves_the_file_new(engine):
    h = tk.net_memory_handle(engine, "New", 4)
    kind, text = tk.net_sync_call(engine, h, ROW)
    assert "No space left on device" in text
    assert tk.net_handle_kinds(engine) == ["New"]


def test_a_torn_frame_keeps_the_header_and_the_log_kind(engine):
    h = tk.net_memory_handle(engine, "New", 8 + 16)
    kind, text = tk.net_sync_call(engine, h, ROW)
    assert "No space left on device" in text
    assert tk.net_handle_kinds(engine) == ["Sequence"]
    assert tk.net_memory_bytes(engine, h)[:8] == HEADER


def test_a_failed_line_leaves_the_file_new(engine):
    h = tk.net_memory_handle(engine, "New", 3)
    kind, text = tk.net_sync_call(engine, h, ("str", "hello"))
    assert "No space left on device" in text
    assert tk.net_handle_kinds(engine) == ["New"]
