"""Replaying message logs (brumo frames, plain or gzip) and q message logs
into an engine, through the replay built-ins."""
import gzip
import struct

import pytest

import corehost_testkit as tk

HEADER = bytes([0xFF, 0, 0, 0, 0, 0, 0, 0])
UPD = "total: 0; upd: function(t, x) { set(`total, total + x); };"


def message(table, n, fn="upd"):
    return ("list", [("sym", fn), ("sym", table), ("i64", n)])


def frame(payload, stamp=1):
    return struct.pack("<QQ", len(payload), stamp) + payload


def brumo_log(messages, stamps=None, tail=b""):
    stamps = stamps or [1] * len(messages)
    return HEADER + b"".join(frame(tk.brumo_encode(m, False), s) for m, s in zip(messages, stamps)) + tail


pytestmark = pytest.mark.kit_engine


@pytest.fixture(autouse=True)
def upd_function(engine):
    assert run(engine, UPD)[0] != "err"


def run(engine, source):
    value = tk.engine_eval(engine, source)
    if isinstance(value, tuple) and value[0] == "err":
        return ("err", value[1], value[2].rsplit("\n^\n", 1)[-1])
    return value


def total(engine):
    return run(engine, "total")


@pytest.fixture
def logs():
    tk.sidefx_logs()
    tk.sidefx_set_log_level("debug")
    yield lambda: [(level, text) for level, target, text in tk.sidefx_logs() if target == "brumo_core::corehost"]
    tk.sidefx_set_log_level("debug")


# ---- brumo message logs ----


@pytest.mark.parametrize("compress", [False, True])
def test_a_window_of_frames_is_collected_or_applied(engine, tmp_path, compress):
    path = tmp_path / "five.log"
    data = brumo_log([message("trade", n) for n in range(5)])
    path.write_bytes(gzip.compress(data) if compress else data)
    collected = run(engine, f'replay("{path}", 2, 4, [], false, 0)')
    assert collected == [["upd", "trade", n] for n in (2, 3)]
    assert run(engine, f'replay("{path}", 2, 4, [], true, 0)') == 2
    assert total(engine) == 5
    assert run(engine, f'replay("{path}", 0, 0, [], false, 0)') == []
    assert run(engine, f'replay("{path}", 0, -1, [], true, 0)') == 0


def test_empty_and_foreign_files(engine, tmp_path):
    empty = tmp_path / "empty.log"
    empty.write_bytes(b"")
    assert run(engine, f'replay("{empty}", 0, 10, [], false, 0)') == 0  # not an empty list
    text = tmp_path / "text.log"
    text.write_bytes(b"hello world\n")
    assert run(engine, f'replay("{text}", 0, 10, [], false, 0)')[2] == "not a sequence file"
    assert "No such file" in run(engine, f'replay("{tmp_path}/none.log", 0, 10, [], false, 0)')[2]
    assert run(engine, f'replay("{text}", 1.5, 10, [], false, 0)')[2] == (
        "expect timestamp or i64 for 'start' parameter, got 'f64'")


def test_a_start_time_skips_earlier_frames_wherever_they_are(engine, tmp_path):
    path = tmp_path / "times.log"
    path.write_bytes(brumo_log([message("trade", n) for n in (1, 2, 4, 8)], stamps=[10, 20, 5, 30]))
    assert run(engine, f'replay("{path}", 1970.01.01D00:00:00.000000015, 100, [], true, 0)') == 2
    assert total(engine) == 10


def test_a_torn_last_frame_ends_the_replay_quietly(engine, tmp_path, logs):
    path = tmp_path / "torn.log"
    whole = brumo_log([message("trade", n) for n in (1, 2, 4)])
    path.write_bytes(whole[:-3])
    assert run(engine, f'replay("{path}", 0, 100, [], true, 0)') == 3  # the torn frame counts
    assert total(engine) == 3
    assert ("warn", "torn frame at index 2: failed to fill whole buffer \u2014 stopping replay at last good frame") in logs()
    assert run(engine, f'replay("{path}", 5, 100, [], true, 0)') == 0
    assert ("warn", "torn skip at index 2 \u2014 stopping replay at last good frame") in logs()


def test_a_corrupt_frame_is_reported_and_skipped(engine, tmp_path, logs):
    path = tmp_path / "corrupt.log"
    garbage = b"\x99" * 16
    path.write_bytes(HEADER + frame(tk.brumo_encode(message("trade", 1), False)) + frame(garbage)
                     + frame(tk.brumo_encode(message("trade", 2), False)))
    run(engine, "bad: 0; onbad: function(i, t, b) { set(`bad, [i, t, b]); };")
    tk.sidefx_set_hook(engine, "bad", "onbad")
    assert run(engine, f'replay("{path}", 0, 100, [], true, 0)') == 3
    assert total(engine) == 3
    index, text, raw = run(engine, "bad")
    assert index == 1 and raw[0] != "err"
    warned = [t for level, t in logs() if level == "warn"]
    assert warned and warned[0].startswith("corrupt frame at index 1: ")


def test_the_table_filter(engine, tmp_path):
    path = tmp_path / "tables.log"
    path.write_bytes(brumo_log([message("trade", 1), message("quote", 2), ("list", [("sym", "upd")]),
                                message("trade", 4)]))
    assert run(engine, f'replay("{path}", 0, 100, `trade, true, 0)') == 4  # read, not all evaluated
    assert total(engine) == 5
    bad = tmp_path / "numbered.log"
    bad.write_bytes(brumo_log([("list", [("sym", "upd"), ("i64", 3), ("i64", 1)])]))
    assert run(engine, f'replay("{bad}", 0, 100, `trade, true, 0)')[2] == "Failed to refer str from i64"


def test_a_failing_message_ends_the_replay_unless_a_hook_takes_it(engine, tmp_path):
    path = tmp_path / "fails.log"
    path.write_bytes(brumo_log([message("trade", 1), message("trade", 2, fn="nope"), message("trade", 4)]))
    assert run(engine, f'replay("{path}", 0, 100, [], true, 0)')[0] == "err"
    assert total(engine) == 1  # applied before the failure stays
    run(engine, "hits: -1; onbad: function(i, t, b) { set(`hits, i); };")
    tk.sidefx_set_hook(engine, "bad", "onbad")
    assert run(engine, f'replay("{path}", 0, 100, [], true, 0)') == 3
    assert total(engine) == 6
    assert run(engine, "hits") == 1


# ---- q message logs ----


def q_log(tmp_path, messages, times=None, name="pub.data"):
    data = tmp_path / name
    bodies = [tk.q_encode(m) for m in messages]
    data.write_bytes(b"\x00" * 8 + b"".join(bodies))
    (tmp_path / name.replace(".data", ".size")).write_bytes(b"".join(struct.pack("<I", len(b)) for b in bodies))
    times = times or list(range(len(messages)))
    (tmp_path / name.replace(".data", ".time")).write_bytes(b"".join(struct.pack("<Q", t) for t in times))
    return data


@pytest.mark.parametrize(
    "start, end, ticks, applied, result",
    [
        (3, 5, 0, [3, 4], 5),
        (0, 100, 4, [4, 5, 6, 7, 8, 9], 6),
        (0, -1, 0, list(range(10)), 10),
        (10, 20, 0, [], 10),
        (10, 20, 12, [], 0),
        (11, 20, 0, [], 0),
        (0, 0, 0, [], 0),
    ],
)
def test_q_log_windows_and_the_tick_counter(engine, tmp_path, start, end, ticks, applied, result):
    path = q_log(tmp_path, [message("trade", n) for n in range(10)])
    tk.log_set_tick_count(engine, 7, ticks)
    assert run(engine, f'replay_q("{path}", {start}, {end}, [], 7)') == result
    assert run(engine, "total") == sum(applied)
    assert tk.log_tick_count(engine, 7) == ticks  # only read


def test_q_log_filter_and_time_start(engine, tmp_path):
    messages = [message("trade" if n % 2 == 0 else "quote", n) for n in range(6)]
    path = q_log(tmp_path, messages, times=[10, 20, 30, 40, 50, 60])
    assert run(engine, f'replay_q("{path}", 0, 100, `trade, 0)') == 3
    assert total(engine) == 0 + 2 + 4
    run(engine, "total: 0")
    # the replay starts at the last message written at or before the time
    assert run(engine, f'replay_q("{path}", 1970.01.01D00:00:00.000000035, 100, [], 0)') == 6
    assert total(engine) == 2 + 3 + 4 + 5


@pytest.mark.parametrize("start, index", [(25, 1), (20, 1), (5, 0), (35, 2)])
def test_q_log_start_index_from_a_time(engine, tmp_path, start, index):
    messages = [message("trade", n) for n in range(3)]
    path = q_log(tmp_path, messages, times=[10, 20, 30])
    run(engine, f'replay_q("{path}", 1970.01.01D00:00:00.0000000{start:02d}, 100, [], 0)')
    assert total(engine) == sum(range(index, 3))


@pytest.mark.parametrize(
    "bad, text",
    [
        (("list", [("i64", 1), ("sym", "trade"), ("i64", 1)]), "The first item is not a (symbol|string)"),
        (("list", [("sym", "upd"), ("sym", "trade")]), "Expected mixed list message with 3 items, got 2 items"),
        (("sym", "x"), "Expected mixed list message, got type 245"),
    ],
)
def test_q_log_refuses_what_is_not_an_update(engine, tmp_path, bad, text):
    path = q_log(tmp_path, [message("trade", 1), bad, message("trade", 2)])
    assert run(engine, f'replay_q("{path}", 0, 100, [], 0)')[2] == text
    assert total(engine) == 1


def test_q_log_damage_and_limits(engine, tmp_path):
    assert run(engine, f'replay_q("{tmp_path}/none.data", 0, 0, [], 0)') == 0  # touches nothing
    assert "No such file" in run(engine, f'replay_q("{tmp_path}/none.data", 0, 5, [], 0)')[2]
    path = q_log(tmp_path, [message("trade", 1), message("trade", 2)])
    assert run(engine, f'replay_q("{path}", 0, 5, [], 1024)')[2] == (
        "Handle number 1024 out of range, allowed range is 0..1024")
    # A size file that promises more than the data holds: a read error, no huge buffer.
    sizes = (tmp_path / "pub.size").read_bytes()
    (tmp_path / "pub.size").write_bytes(sizes + struct.pack("<I", 0xFFFFFFF0))
    assert run(engine, f'replay_q("{path}", 0, 5, [], 0)')[0] == "err"
    assert total(engine) == 3
    # Truncated message bytes never read past their end.
    for raw in [b"", b"\x00", b"\x00\x00\x03\x00\x00\x00", b"\x00\x00\x03\x00\x00\x00\xf5abc",
                b"\x00\x00\x03\x00\x00\x00\x0a\x00\xff\xff\xff\x7f"]:
        (tmp_path / "raw.data").write_bytes(b"\x00" * 8 + raw)
        (tmp_path / "raw.size").write_bytes(struct.pack("<I", len(raw)))
        assert run(engine, f'replay_q("{tmp_path}/raw.data", 0, 5, [], 0)')[0] == "err"


def test_sub_q_refusals(engine):
    assert run(engine, "sub_q(1.5, [])")[2] == "Failed to eval: expect symbol, string or i64, got 'f64'"
    assert run(engine, "sub_q(99, [])")[0] == "err"
