"""Message-log files on disk: file handles opening, classifying and repairing
them, rotation, the durable flush, and the two broker checks."""
import gzip
import os
import struct

import pytest

import corehost_testkit as tk

HEADER = bytes([0xFF, 0, 0, 0, 0, 0, 0, 0])


def record(n):
    return tk.brumo_encode(("list", [("sym", "upd"), ("sym", "t"), ("i64", n)]), False)


def frame(payload, stamp=1):
    return struct.pack("<QQ", len(payload), stamp) + payload


def log_bytes(count, tail=b""):
    return HEADER + b"".join(frame(record(i)) for i in range(count)) + tail


pytestmark = pytest.mark.kit_engine


def run(engine, source):
    return tk.engine_eval(engine, source)


def ok(engine, source):
    value = run(engine, source)
    assert not (isinstance(value, tuple) and value[0] == "err"), value
    return value


def error_text(engine, source):
    value = run(engine, source)
    assert isinstance(value, tuple) and value[0] == "err", value
    return value[2].rsplit("\n^\n", 1)[-1]


def kinds(engine):
    return tk.net_handle_kinds(engine)


def test_a_new_file_becomes_a_log_or_a_text_file(engine, tmp_path):
    log, text = tmp_path / "a.log", tmp_path / "b.txt"
    assert ok(engine, f'.handle.open("file://{log}")') == 4
    assert ok(engine, f'.handle.open("file://{text}")') == 5
    assert kinds(engine) == ["New", "New"]
    ok(engine, 'h: 4; h([`upd, `t, 0])')
    ok(engine, 'h: 5; h("one line")')
    assert kinds(engine) == ["Sequence", "File"]
    assert log.read_bytes()[:8] == HEADER
    assert struct.unpack("<Q", log.read_bytes()[8:16])[0] == len(record(0))
    assert log.read_bytes()[24:] == record(0)
    assert text.read_bytes() == b"one line\n"
    # Reopened, each file keeps its kind and a log its frame count.
    ok(engine, ".handle.close(4); .handle.close(5)")
    assert ok(engine, f'.handle.open("file://{log}")') == 4
    assert ok(engine, f'.handle.open("file://{text}")') == 5
    assert kinds(engine) == ["Sequence", "File"]
    assert tk.log_tick_count(engine, 4) == 1


def test_opening_cuts_a_torn_tail_and_appends_after_the_last_frame(engine, tmp_path):
    path = tmp_path / "torn.log"
    path.write_bytes(log_bytes(3, b"x" * 10))
    assert ok(engine, f'.handle.open("file://{path}")') == 4
    assert tk.log_tick_count(engine, 4) == 3
    assert path.read_bytes() == log_bytes(3)
    ok(engine, 'h: 4; h([`upd, `t, 3])')
    ok(engine, ".handle.fsync(4)")
    data = path.read_bytes()
    assert data[: len(log_bytes(3))] == log_bytes(3)
    assert data[len(log_bytes(3)) + 16:] == record(3)
    assert ok(engine, f'.broker.validateSeqStrict("{path}", true)') == 4


def test_a_zero_length_frame_cuts_everything_after_it(engine, tmp_path):
    path = tmp_path / "zero.log"
    good = log_bytes(2)
    path.write_bytes(good + struct.pack("<QQ", 0, 1) + frame(record(9)))
    assert error_text(engine, f'.broker.validateSeqStrict("{path}", false)') == (
        f"zero-length frame at offset {len(good)}")
    ok(engine, f'.handle.open("file://{path}")')
    assert tk.log_tick_count(engine, 4) == 2
    assert path.read_bytes() == good


def strict(engine, path, must_deserialize):
    flag = "true" if must_deserialize else "false"
    return run(engine, f'.broker.validateSeqStrict("{path}", {flag})')


@pytest.mark.parametrize(
    "tail, must_deserialize, strict_error, repaired",
    [
        # stray bytes after the last frame
        (b"x" * 10, False, "failed to read frame header at offset {end}: failed to fill whole buffer", 3),
        # a payload that is not a record: counted unless it must decode
        (frame(b"\x99" * 16), False, None, 4),
        (frame(b"\x99" * 16), True, "corrupt frame at offset {end} (message #3): ", 3),
        # a length far beyond the file: no buffer of that size, a clean stop
        (struct.pack("<QQ", 1 << 60, 1) + b"abc", True,
         "truncated frame payload at offset {end} (expected 1152921504606846976 bytes): failed to fill whole buffer", 3),
        (struct.pack("<QQ", 1 << 60, 1) + b"abc", False,
         "truncated frame payload at offset {end} (expected 1152921504606846976 bytes, got 3)", 3),
    ],
)
def test_checks_of_a_damaged_log(engine, tmp_path, tail, must_deserialize, strict_error, repaired):
    path = tmp_path / "damaged.log"
    path.write_bytes(log_bytes(3, tail))
    end = len(log_bytes(3))
    result = strict(engine, path, must_deserialize)
    if strict_error is None:
        assert result == 4
    else:
        assert result[0] == "err" and result[2].rsplit("\n^\n", 1)[-1].startswith(strict_error.format(end=end)), result
    assert path.read_bytes() == log_bytes(3, tail)  # the strict check never writes
    flag = "true" if must_deserialize else "false"
    assert ok(engine, f'.broker.validateSeq("{path}", {flag})') == repaired
    assert path.read_bytes() == (log_bytes(3) if repaired == 3 else log_bytes(3, tail))


def test_file_kinds_by_content(engine, tmp_path):
    text = tmp_path / "five.txt"
    text.write_bytes(b"hello")
    ok(engine, f'.handle.open("file://{text}")')
    assert kinds(engine) == ["File"]
    assert error_text(engine, f'.broker.validateSeq("{text}", false)') == f"not a sequence file '{text}'"
    # Four header bytes are enough for opening and repairing, not for the strict check.
    loose = tmp_path / "loose.log"
    loose.write_bytes(b"\xff\x00\x00\x00ABCD" + frame(record(0)))
    assert ok(engine, f'.broker.validateSeq("{loose}", true)') == 1
    assert error_text(engine, f'.broker.validateSeqStrict("{loose}", true)') == "not a sequence file"
    ok(engine, f'.handle.open("file://{loose}")')
    assert kinds(engine) == ["File", "Sequence"]


def test_missing_files(engine, tmp_path):
    path = tmp_path / "missing.log"
    message = error_text(engine, f'.broker.validateSeqStrict("{path}", true)')
    assert message.startswith(f"failed to open file '{path}': No such file or directory")
    assert not path.exists()
    assert ok(engine, f'.broker.validateSeq("{path}", true)') == 0
    assert path.exists() and path.read_bytes() == b""
    assert error_text(engine, '.broker.validateSeq(1, true)').startswith("Expect data type 'str | sym'")


def test_gzip_logs_are_read_but_never_written(engine, tmp_path):
    path = tmp_path / "z.log.gz"
    # Ends inside a frame head: a clean end for a compressed log.
    path.write_bytes(gzip.compress(log_bytes(3, b"\x05\x00")))
    before = path.read_bytes()
    for source in [f'.broker.validateSeqStrict("{path}", true)', f'.broker.validateSeq("{path}", true)']:
        assert ok(engine, source) == 3
    assert path.read_bytes() == before
    ok(engine, f'.handle.open("file://{path}")')
    assert kinds(engine) == ["Sequence"]
    assert tk.log_tick_count(engine, 4) == 3
    assert "Bad file descriptor" in error_text(engine, 'h: 4; h([`upd, `t, 1])')
    assert path.read_bytes() == before
    # Members written one after another read as one log, as gzip reads them.
    joined = tmp_path / "joined.gz"
    whole = log_bytes(5)
    joined.write_bytes(gzip.compress(whole[:40]) + gzip.compress(whole[40:]))
    assert ok(engine, f'.broker.validateSeqStrict("{joined}", true)') == 5
    # A corrupt stream is an error, never a crash.
    data = gzip.compress(log_bytes(200))
    half = len(data) // 2
    broken = tmp_path / "broken.gz"
    broken.write_bytes(data[:half] + bytes(b ^ 0xFF for b in data[half:half + 20]) + data[half + 20:])
    assert "gzip" in error_text(engine, f'.broker.validateSeqStrict("{broken}", true)')
    assert 0 < ok(engine, f'.broker.validateSeq("{broken}", true)') < 200


def test_the_repairing_check_leaves_a_file_being_written_alone(engine, tmp_path):
    path = tmp_path / "live.log"
    path.write_bytes(log_bytes(2))
    ok(engine, f'.handle.open("file://{path}")')
    with open(path, "ab") as f:  # a frame halfway through its write
        f.write(struct.pack("<Q", 100))
    assert ok(engine, f'.broker.validateSeq("{path}", false)') == 2
    assert len(path.read_bytes()) == len(log_bytes(2)) + 8
    ok(engine, ".handle.close(4)")
    assert ok(engine, f'.broker.validateSeq("{path}", false)') == 2
    assert path.read_bytes() == log_bytes(2)


def test_rotation(engine, tmp_path):
    first, second = tmp_path / "one.log", tmp_path / "two.log"
    first.write_bytes(log_bytes(2))
    ok(engine, f'.handle.open("file://{first}")')
    assert tk.log_tick_count(engine, 4) == 2
    # The uri of an open handle: nothing happens.
    assert ok(engine, f'.handle.rotate(4, "file://{first}")') is None
    assert ok(engine, f'.handle.rotate(4, "file://{second}")') is None
    assert kinds(engine) == ["New"]
    assert tk.log_tick_count(engine, 4) == 0
    ok(engine, 'h: 4; h([`upd, `t, 0])')
    assert second.read_bytes()[:8] == HEADER
    assert first.read_bytes() == log_bytes(2)
    assert ok(engine, f'.handle.rotate(4, "file://{first}")') is None
    assert tk.log_tick_count(engine, 4) == 2
    assert error_text(engine, '.handle.rotate(4, "q://x:1")') == (
        "Failed to eval: invalid file uri format, expected 'file://path', got 'q://x:1'")
    assert error_text(engine, f'.handle.rotate(9, "file://{tmp_path}/n.log")') == "Invalid Handle err 9"
    assert "out of range" in error_text(engine, f'.handle.rotate(2000, "file://{tmp_path}/m.log")')
