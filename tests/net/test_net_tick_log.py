"""The tick-log writer `lpt`: one update logged through .tick.msgHandle,
published, and counted, with optional row stamps from tick counter 0."""
import polars as pl
import pytest

import corehost_testkit as tk

# A stand-in broker that keeps what it was given, so that the published
# update can be compared with the logged one.
BROKER = "published: 0; set(`.broker.publish, function(u, t, d) { set(`published, [u, t, d]); });"


pytestmark = pytest.mark.kit_engine


@pytest.fixture(autouse=True)
def broker_functions(engine):
    assert run(engine, BROKER) is not None


def run(engine, source):
    value = tk.engine_eval(engine, source)
    if isinstance(value, tuple) and value[0] == "err":
        return ("err", value[2].rsplit("\n^\n", 1)[-1])
    return value


def logged(path):
    """The decoded messages of a message log, via the collecting replay."""
    e = tk.engine_new()
    return tk.engine_eval(e, f'replay("{path}", 0, 1000, [], false, 0)')


def open_log(engine, path):
    assert run(engine, f'.tick.msgHandle: .handle.open("file://{path}")') == 4


def test_a_counter_index_counts_updates_of_any_value(engine, tmp_path):
    path = tmp_path / "tick.log"
    open_log(engine, path)
    assert run(engine, "lpt(`trade, 42, 5)") == 1
    assert run(engine, 'lpt("quote", 7, 5)') == 2
    assert tk.log_tick_count(engine, 5) == 2
    assert logged(path) == [["upd", "trade", 42], ["upd", b"quote", 7]]
    assert run(engine, "published") == ["upd", b"quote", 7]


def test_a_column_name_stamps_rows_from_tick_zero(engine, tmp_path):
    path = tmp_path / "stamp.log"
    open_log(engine, path)
    tk.log_set_tick_count(engine, 0, 100)
    tk.engine_set_var(engine, "rows", pl.DataFrame({"seq": [9, 9, 9], "px": [1.5, 2.5, 3.5]}))
    assert run(engine, "lpt(`trade, rows, `seq)") == 103
    # The old "seq" is replaced by the stamps, placed last.
    stamped = ("df", ["px", "seq"], [[1.5, 100], [2.5, 101], [3.5, 102]])
    assert run(engine, "published") == ["upd", "trade", stamped]
    assert logged(path) == [["upd", "trade", stamped]]
    assert run(engine, "rows") == ("df", ["seq", "px"], [[9, 1.5], [9, 2.5], [9, 3.5]])
    tk.engine_set_var(engine, "none", pl.DataFrame({"px": pl.Series([], dtype=pl.Int64)}))
    assert run(engine, "lpt(`trade, none, `seq)") == 103
    assert logged(path)[1][2] == ("df", ["px", "seq"], [])


@pytest.mark.parametrize(
    "setup, call, text",
    [
        ("", "lpt(`t, 1, 5)", "Failed to eval: lpt requires .tick.msgHandle; call .tick.createLog / init_tick first"),
        (".tick.msgHandle: null;", "lpt(`t, 1, 5)",
         "Failed to eval: lpt requires .tick.msgHandle; call .tick.createLog / init_tick first"),
        (".tick.msgHandle: 4;", "lpt(`t, 1, `seq)", "Failed to refer dataframe from i64"),
        (".tick.msgHandle: 4;", "lpt(`t, 1, 1.5)", "Failed to refer int | sym from f64"),
        (".tick.msgHandle: 4;", "lpt(1, 1, 5)", "Expect data type 'str | sym'"),
    ],
)
def test_refusals_write_nothing(engine, tmp_path, setup, call, text):
    path = tmp_path / "none.log"
    assert run(engine, f'.handle.open("file://{path}")') == 4
    if setup:
        run(engine, setup)
    result = run(engine, call)
    assert result[0] == "err" and result[1].startswith(text), result
    assert path.read_bytes() == b""
    assert tk.log_tick_count(engine, 5) == 0


def test_a_negative_base_and_an_index_out_of_range(engine, tmp_path):
    path = tmp_path / "edge.log"
    open_log(engine, path)
    tk.engine_set_var(engine, "rows", pl.DataFrame({"px": [1.5]}))
    tk.log_set_tick_count(engine, 0, -1)
    assert run(engine, "lpt(`trade, rows, `seq)") == (
        "err", "Failed to eval: lpt stamp requires a non-negative tick[0] base")
    assert path.read_bytes() == b""
    # Out of range: written and published first, then refused.
    assert run(engine, "lpt(`trade, 1, 1024)") == ("err", "Handle number 1024 out of range, allowed range is 0..1024")
    assert logged(path) == [["upd", "trade", 1]]
    assert run(engine, "published") == ["upd", "trade", 1]


def test_a_text_file_handle_refuses_the_update(engine, tmp_path):
    path = tmp_path / "text.log"
    path.write_bytes(b"some text\n")
    open_log(engine, path)
    assert run(engine, "lpt(`trade, 1, 5)")[0] == "err"
    assert run(engine, "published") == 0  # nothing published
    assert tk.log_tick_count(engine, 5) == 0


def test_a_publisher_that_writes_the_tick_log_again_gets_an_error(engine, tmp_path):
    open_log(engine, tmp_path / "again.log")
    run(engine, "set(`.broker.publish, function(u, t, d) { lpt(`inner, 1, 6); });")
    assert run(engine, "lpt(`trade, 1, 5)")[1].endswith("the tick log is already in use on this thread")
    run(engine, f'set(`.broker.publish, function(u, t, d) {{ .handle.rotate(4, "file://{tmp_path}/b.log"); }});')
    assert run(engine, "lpt(`trade, 1, 5)")[1].endswith("the tick log is already in use on this thread")
    assert run(engine, "set(`.broker.publish, function(u, t, d) { 0 }); lpt(`trade, 1, 5)") == 1
