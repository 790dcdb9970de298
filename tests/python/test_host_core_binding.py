"""The HostCore class: construction, argument binding and the small slots."""
import os
import sys

import datetime as dt

import polars as pl
import pytest

import corehost


@pytest.mark.parametrize(
    "call, exc, text, note",
    [
        (lambda h: h.eval("1"), TypeError, "HostCore.eval() missing 1 required positional argument: 'src_path'", None),
        (lambda h: h.eval(), TypeError, "HostCore.eval() missing 2 required positional arguments: 'source' and 'src_path'", None),
        (lambda h: h.insert(), TypeError, "HostCore.insert() missing 3 required positional arguments: 'id', 'value' and 'by'", None),
        (lambda h: h.eval("1", "", 3), TypeError, "HostCore.eval() takes 2 positional arguments but 3 were given", None),
        (lambda h: h.tick(1, 2, 3), TypeError, "HostCore.tick() takes from 0 to 2 positional arguments but 3 were given", None),
        (lambda h: h.tick(x=1), TypeError, "HostCore.tick() got an unexpected keyword argument 'x'", None),
        (lambda h: h.tick(1, index=2), TypeError, "HostCore.tick() got multiple values for argument 'index'", None),
        (lambda h: h.tick(-1), OverflowError, None, "while processing 'index'"),
        (lambda h: h.tick(0, 2**63), OverflowError, None, "while processing 'inc'"),
        (lambda h: h.set_pre_eval_hook(3), TypeError, "'int' object is not an instance of 'str'", "while processing 'name'"),
        (lambda h: h.set_pre_eval_hook(None), TypeError, "'None' is not an instance of 'str'", "while processing 'name'"),
        (lambda h: h.set_jobs_deactivate_on_error(1), TypeError, "'int' object is not an instance of 'bool'", "while processing 'enabled'"),
        (lambda h: h.stats(1), TypeError, None, None),
        # a single name where a list of names is wanted
        (lambda h: h.insert("t", [1], "sym"), TypeError,
         "'by' takes a list of str, not a str: pass ['sym'] for a single name", "while processing 'by'"),
        (lambda h: h.start_tcp_listener(0, users="ann"), TypeError,
         "'users' takes a list of str, not a str: pass ['ann'] for a single name", "while processing 'users'"),
    ],
)
def test_argument_errors(engine, call, exc, text, note):
    with pytest.raises(exc) as info:
        call(engine)
    if text is not None:
        assert str(info.value) == text
    if note is not None:
        assert info.value.__notes__ == [note]


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"debug": 1}, TypeError, "debug"),
        ({"job_interval": -1}, OverflowError, "job_interval"),
        ({"memory_limit": "x"}, TypeError, "memory_limit"),
    ],
)
def test_constructor_argument_errors(kwargs, exc, param):
    with pytest.raises(exc) as info:
        corehost.HostCore(**kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_constructor_positional_errors_name_the_first_parameter():
    with pytest.raises(TypeError) as info:
        corehost.HostCore(1, 2)
    assert info.value.__notes__ == ["while processing 'debug'"]
    with pytest.raises(TypeError, match=r"HostCore.__new__\(\) takes from 0 to 5 positional arguments but 6 were given"):
        corehost.HostCore(False, False, False, 0, 0.0, 1)


def test_flags_from_the_constructor():
    plain = corehost.HostCore()
    assert plain.is_repl_use_brumo_syntax() is True
    assert plain.is_lazy_mode() is False
    other = corehost.HostCore(False, True, True, 0, 0.0)
    assert other.is_repl_use_brumo_syntax() is False
    assert other.is_lazy_mode() is True


def test_tick_counters(engine):
    assert engine.tick() == 1
    assert engine.get_tick_count() == 1
    assert engine.set_tick_count(5, -7) == -7
    assert engine.tick(5, -1) == -8
    assert engine.tick(1023) == 1
    assert engine.set_tick_count(index=2, value=2**63 - 1) == 2**63 - 1
    assert engine.tick(2) == -(2**63)
    with pytest.raises(corehost.BrumoError, match=r"^Handle number 1024 out of range, allowed range is 0\.\.1024$"):
        engine.tick(1024)


HOOKS = ["pre_eval", "post_eval", "on_conn_open", "on_conn_close", "on_bad_msg"]


@pytest.mark.parametrize("hook", HOOKS)
def test_hook_slots(engine, hook):
    get = getattr(engine, f"get_{hook}_hook")
    assert get() is None
    getattr(engine, f"set_{hook}_hook")("audit")
    assert get() == "audit"
    others = [getattr(engine, f"get_{h}_hook")() for h in HOOKS if h != hook]
    assert others == [None] * 4
    getattr(engine, f"set_{hook}_hook")("")
    assert get() is None
    getattr(engine, f"set_{hook}_hook")(name="again")
    getattr(engine, f"clear_{hook}_hook")()
    assert get() is None


def test_settings(engine):
    engine.set_eval_timeout_ms(-5)
    assert engine.eval_timeout_ms() == 0
    engine.set_eval_timeout_ms(250)
    assert engine.eval_timeout_ms() == 250
    engine.set_subscriber_queue_max(-1)
    assert engine.jobs_deactivate_on_error() is False
    engine.set_jobs_deactivate_on_error(True)
    assert engine.jobs_deactivate_on_error() is True


def test_fifty_methods_with_text_signatures():
    methods = [n for n, v in vars(corehost.HostCore).items() if callable(v) and not n.startswith("__")]
    assert len(methods) == 50
    assert corehost.HostCore.tick.__text_signature__ == "($self, index=0, inc=1)"
    assert corehost.HostCore.eval.__text_signature__ == "($self, source, src_path)"


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_is_refused():
    engine = corehost.HostCore()
    parent = os.getpid()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # child
        try:
            try:
                engine.eval("1", "")
                message = "no error"
            except RuntimeError as e:
                message = str(e)
            engine.shutdown()  # allowed in any process
            os.write(write_end, message.encode())
        finally:
            os._exit(0)
    os.close(write_end)
    os.waitpid(pid, 0)
    message = os.read(read_end, 4096).decode()
    assert message == (
        f"HostCore is not fork-safe. Created in PID {parent} but running in PID {pid}. "
        "Use multiprocessing.get_context('spawn') instead of 'fork', or create a new HostCore in each child process."
    )


UTC = dt.timezone.utc


@pytest.mark.parametrize(
    "value, back",
    [
        (True, True),
        (7, 7),
        (2.5, 2.5),
        ("sym", "sym"),
        (b"text", b"text"),
        (None, None),
        (dt.date(2024, 2, 29), dt.date(2024, 2, 29)),
        (dt.timedelta(days=-2, seconds=5), dt.timedelta(days=-2, seconds=5)),
        (dt.time(9, 30), dt.time(9, 30, tzinfo=UTC)),
        (dt.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=UTC), dt.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=UTC)),
        ((1, "a"), [1, "a"]),
        ({"a": [1, {"b": None}]}, {"a": [1, {"b": None}]}),
    ],
)
def test_set_then_get_var(engine, value, back):
    engine.set_var("v", value)
    got = engine.get_var("v")
    assert got == back and type(got) is type(back)


def test_polars_values_through_variables(engine):
    frame = pl.DataFrame({"sym": ["a", "b"], "px": [1.5, 2.5]})
    engine.set_var("t", frame)
    assert engine.get_var("t").equals(frame)
    series = pl.Series("qty", [1, None, 3])
    engine.set_var("s", series)
    assert engine.get_var("s").equals(series)


def test_variable_lifecycle(engine):
    assert engine.has_var("nope") is False
    assert engine.del_var("nope") is None
    with pytest.raises(corehost.NameError, match=r"^Name 'nope' is not defined$"):
        engine.get_var("nope")
    engine.set_var("x", 1)
    assert engine.del_var("x") == 1
    assert not engine.has_var("x")


def test_conversion_failure_leaves_the_engine_untouched(engine):
    with pytest.raises(corehost.BrumoError, match="Unsupported Python type for brumo conversion: set"):
        engine.set_var("x", {1})
    assert not engine.has_var("x")
    with pytest.raises(TypeError) as info:
        engine.fn_call("f", (1,))
    assert info.value.__notes__ == ["while processing 'args'"]


def test_fn_call_of_a_non_function(engine):
    engine.set_var("x", 1.5)
    with pytest.raises(corehost.BrumoEvalError, match=r"^Failed to eval: Not able to call 'f64'$"):
        engine.fn_call("x", [])
    with pytest.raises(corehost.NameError):
        engine.fn_call("missing", [])


def test_sources(engine):
    assert engine.get_source(0) == ("", "")
    first = engine.set_source("a.trv", "1+2")
    assert first == 1
    assert engine.set_source("a.trv", "1+2") == first
    assert engine.set_source("a.trv", "1+3") == first + 1
    assert engine.get_source(first) == ("a.trv", "1+2")
    assert engine.get_source(2**64 - 1) == ("", "")
    assert engine.parse_cache_len() == 0


def test_stats_on_a_fresh_engine():
    stats = corehost.HostCore().stats()
    assert list(stats) == [
        "lazy_mode", "repl_lang", "partitioned_df_count", "parse_cache_len", "partitioned_df_paths",
        "handle_count", "handle_nums", "queue_depth_by_handle", "queue_depth_total",
        "process_memory_rss_bytes", "vars_len", "topic_count",
    ]
    assert stats["repl_lang"] == b"bru"
    assert stats["handle_count"] == 0 and stats["queue_depth_total"] == 0 and stats["topic_count"] == 0
    assert corehost.HostCore(tarvik=True).stats()["repl_lang"] == b"trv"


def test_drain_errors(engine):
    with pytest.raises(corehost.NameError, match=r"^Name 'q' is not defined$"):
        engine.drain("q")
    engine.set_var("q", 1)
    with pytest.raises(corehost.BrumoError, match="^drain only supports dataframe variables$"):
        engine.drain("q")


def test_drain_resets_to_an_empty_frame(engine):
    frame = pl.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    engine.set_var("t", frame)
    assert engine.drain("t").equals(frame)
    again = engine.drain("t")
    assert again.height == 0 and again.schema == frame.schema


def test_drain_lets_go_of_the_rows(engine):
    # The emptied table holds none of the rows' memory, symbols included;
    # rows appended after it still come out whole.
    import pyarrow as pa

    pool = pa.default_memory_pool()
    engine.set_var("b", pl.DataFrame({"sym": ["a", "b", "c", "d"] * 250, "px": [1.5] * 1000}))
    before = pool.bytes_allocated()
    for _ in range(300):
        engine.eval("upsert(`t, b)", "")
    grown = pool.bytes_allocated() - before
    assert engine.drain("t").height == 300000
    assert pool.bytes_allocated() - before < grown / 10
    engine.eval("upsert(`t, b)", "")
    assert engine.drain("t").equals(engine.get_var("b"))


@pytest.mark.parametrize(
    "limit, record",
    [
        (512, ("info", "brumo_core::corehost", "memory limit 512.00 MB is below minimum 1024 MB, rounding up to 1024 MB")),
        (1.5, ("info", "brumo_core::corehost", "memory limit   1.50 MB is below minimum 1024 MB, rounding up to 1024 MB")),
        (2048.5, None),
        (-3, None),
        (0, None),
    ],
)
def test_memory_limit_rounding_record(limit, record):
    # An engine with a limit starts a watchdog that runs until its process
    # ends: the engine is made in a process of its own.
    import subprocess
    import sys

    script = (
        "import corehost, corehost_testkit as tk\n"
        "tk.sidefx_logs()\n"
        f"corehost.HostCore(memory_limit={limit!r})\n"
        "print([r for r in tk.sidefx_logs() if 'memory limit' in r[2]])\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == repr([record] if record else [])


def test_concurrent_evaluations_on_one_engine():
    import threading

    engine = corehost.HostCore(tarvik=True)
    engine.eval("f:{[n] $[n<1;0;n+f[n - 1]]}", "")
    results, errors = {}, []

    def work(i):
        try:
            for _ in range(50):
                results[i] = engine.eval(f"f {i % 30}", "")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == {i: (i % 30) * (i % 30 + 1) // 2 for i in range(8)}


def test_lazy_frame_values_reach_python_as_polars_lazy_frames(engine):
    tk = pytest.importorskip("corehost_testkit")
    from polars.testing import assert_frame_equal

    frame = pl.DataFrame({"g": ["a", "b", "a"], "x": [1, 2, 3]})
    plan = ("group", ("scan", frame.to_arrow()), [("col", "g")], [("agg", "sum", ("col", "x"), [])])
    tk.set_lazy_var(engine, "lf", plan)
    expected = frame.group_by("g", maintain_order=True).agg(pl.col("x").sum())
    for got in (engine.get_var("lf"), engine.eval("lf", "")):
        assert isinstance(got, pl.LazyFrame)
        assert_frame_equal(got.collect(), expected)


def test_a_lazy_frame_that_fails_to_run_raises_the_engine_error(engine):
    tk = pytest.importorskip("corehost_testkit")
    plan = ("select", ("scan", pl.DataFrame({"a": [1]}).to_arrow()), [("col", "nope")])
    tk.set_lazy_var(engine, "bad", plan)
    with pytest.raises(corehost.BrumoError, match='unable to find column "nope"'):
        engine.get_var("bad")
