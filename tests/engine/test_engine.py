"""The engine instance: variables and listings, sources and the parse cache,
the evaluation entry, tick counters and statistics."""
import threading

import polars as pl
import pytest

import corehost_testkit as tk

INT64_MAX = 2**63 - 1


pytestmark = pytest.mark.kit_engine


def op(engine, name, *args):
    return tk.engine_op(engine, name, *args)


def test_fresh_engine_state(engine):
    assert op(engine, "get_source", 0) == ("", "")
    assert op(engine, "set_source", "", "") == 0
    assert op(engine, "get_source", 99) == ("", "")
    assert op(engine, "get_tick", 1023) == 0
    assert op(engine, "parse_cache_len") == 0
    # Built-ins with side effects are ordinary globals; the key of the
    # job-after row differs from its function's own name.
    for name in ("eval", "evali", "tick", ".job.addAfter", ".broker.list", "rbin", "par"):
        assert op(engine, "get_var", name)[0] == "fn"
    assert not op(engine, "has_var", ".job.add_after")


def test_stats_of_a_fresh_engine(engine):
    stats = op(engine, "stats")
    assert list(stats) == [
        "lazy_mode", "repl_lang", "partitioned_df_count", "parse_cache_len", "partitioned_df_paths",
        "handle_count", "handle_nums", "queue_depth_by_handle", "queue_depth_total",
        "process_memory_rss_bytes", "vars_len", "topic_count",
    ]
    assert stats["lazy_mode"] is False and stats["repl_lang"] == b"bru"
    assert stats["partitioned_df_paths"] == ("series", "path", "strs", [])
    assert stats["handle_nums"] == ("series", "handle", "i64s", [])
    assert stats["queue_depth_by_handle"] == ("series", "queue_depth", "i64s", [])
    assert stats["process_memory_rss_bytes"] > 0
    assert stats["vars_len"] >= 57
    assert op(tk.engine_new(True), "stats")["repl_lang"] == b"trv"


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("tick", (1023, 5), 5),
        ("tick", (1024, 1), ("err", "HandleOutOfRangeErr", "Handle number 1024 out of range, allowed range is 0..1024")),
        ("get_tick", (1024,), ("err", "HandleOutOfRangeErr", "Handle number 1024 out of range, allowed range is 0..1024")),
        ("set_tick", (2000, 1), ("err", "HandleOutOfRangeErr", "Handle number 2000 out of range, allowed range is 0..1024")),
        ("tick", (-1, 1), None),
    ],
)
def test_tick_index_range(engine, name, args, expected):
    result = op(engine, name, *args)
    if expected is None:
        assert result[:2] == ("err", "HandleOutOfRangeErr")
    else:
        assert result == expected


def test_tick_counters_wrap_and_stay_separate(engine):
    assert op(engine, "set_tick", 7, INT64_MAX) == INT64_MAX
    assert op(engine, "tick", 7, 1) == -(2**63)
    assert op(engine, "tick", 7, -1) == INT64_MAX
    assert op(engine, "tick", 7, 0) == INT64_MAX
    assert op(engine, "get_tick", 6) == 0 and op(engine, "get_tick", 8) == 0


def test_concurrent_ticks_are_never_lost(engine):
    program = [("call", ("id", "tick"), [("lit", 3), ("lit", 1)])] * 500
    threads = [threading.Thread(target=tk.engine_run, args=(engine, program)) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert op(engine, "get_tick", 3) == 4000


def test_tick_builtins(engine):
    run = lambda *nodes: tk.engine_run(engine, list(nodes))
    assert run(("call", ("id", "tock"), [("lit", 2), ("lit", 10)])) == 10
    assert run(("call", ("id", "tick"), [("lit", 2), ("lit", True)])) == 11
    assert run(("call", ("id", "tick"), [("lit", 1.0), ("lit", 1)])) == ("err", "Err", "Failed to refer i64 from f64")


def test_variables(engine):
    assert op(engine, "del_var", "nothing") is None
    tk.engine_set_var(engine, "t1", pl.DataFrame({"a": [1, 2, 3]}))
    tk.engine_set_var(engine, "t2", pl.DataFrame({"b": [1]}))
    tk.engine_set_var(engine, "s", pl.Series("", [1]))
    names = op(engine, "table_names", "")
    assert names[:3] == ("series", "table_names", "strs") and sorted(names[3]) == [b"t1", b"t2"]
    assert op(engine, "table_names", "t1") == ("series", "table_names", "strs", [b"t1"])
    assert op(engine, "table_names", "zz") == ("series", "table_names", "strs", [])
    assert op(engine, "del_var", "eval")[0] == "fn"
    assert not op(engine, "has_var", "eval")


def test_drain(engine):
    tk.engine_set_var(engine, "t", pl.DataFrame({"a": [1, 2, 3]}))
    assert op(engine, "drain", "t") == ("df", ["a"], [[1], [2], [3]])
    assert op(engine, "get_var", "t") == ("df", ["a"], [])
    assert op(engine, "drain", "t") == ("df", ["a"], [])
    tk.engine_set_var(engine, "n", 1)
    assert op(engine, "drain", "n") == ("err", "Err", "drain only supports dataframe variables")
    assert op(engine, "drain", "missing") == ("err", "NameErr", "Name 'missing' is not defined")


@pytest.mark.parametrize("tarvik, text", [(True, "f[a; b]"), (False, "f(a, b)")])
def test_displayed_vars(tarvik, text):
    engine = tk.engine_new(tarvik)
    body = [("bin", "+", ("id", "a"), ("id", "b"))]
    tk.engine_run(engine, [("assign", "f", ("fn", ["a", "b"], body, "f", (0, 0))),
                           ("assign", "p", ("call", ("id", "f"), [("lit", 1), ("delayed",)]))])
    shown = op(engine, "displayed_vars")
    assert shown["f"] == text
    assert "p" not in shown
    assert shown["eval"] == ("eval[fn_args]" if tarvik else "eval(fn_args)")


def test_list_vars(engine):
    tk.engine_set_var(engine, "ztab", pl.DataFrame({"a": [1], "b": [2]}))
    tk.engine_set_var(engine, "ztally", 3)
    op(engine, "add_par_df", "ztpart", "/db/ztpart")
    names, rows = op(engine, "list_vars", "zt")[1:]
    assert names == ["name", "display", "type", "columns", "is_built_in"]
    by_name = {r[0]: r for r in rows}
    assert by_name[b"ztab"][2:] == [b"df", b"a|b", False]
    assert by_name[b"ztally"][1:] == [b"3", b"i64", b"", False]
    assert rows[-1] == [b"ztpart", b"([] `par_df ztpart, ByDate)", b"par_df", b"", False]
    assert op(engine, "list_vars", "zzz") == ("df", names, [])
    evals = op(engine, "list_vars", "evalc")[2]
    assert evals == [[b"evalc", evals[0][1], b"fn", b"", True]]


def test_sources_are_registered_once_per_pair(engine):
    a = op(engine, "set_source", "a.bru", "x")
    assert a == 1
    assert op(engine, "set_source", "a.bru", "x") == a
    assert op(engine, "set_source", "b.bru", "x") == 2
    assert op(engine, "get_source", 2) == ("b.bru", "x")


def test_per_request_sources_stay_bounded():
    kept, transient, readable = tk.source_flood(20000, 50)
    assert kept == 1
    assert transient < 3000
    assert readable == 50


def test_failed_parse_is_not_cached_but_registers_its_source(engine):
    for _ in range(2):
        assert op(engine, "parse", "bad.bru", "x +")[0] == "err"
    assert op(engine, "parse_cache_len") == 0
    assert op(engine, "sources_len") == 2
    assert op(engine, "parse", "", "x +")[0] == "err"
    assert op(engine, "sources_len") == 2


def test_parse_cache_keeps_the_most_recent_256():
    puts = [("put", "", f"text {i}") for i in range(257)]
    hits, size = tk.parse_cache_trace(256, puts + [("get", "", "text 0"), ("get", "", "text 1"), ("get", "", "text 256")])
    assert size == 256 and hits == [False, True, True]


def test_parse_cache_lookup_promotes_and_keys_by_path():
    ops = [("put", "", "a"), ("put", "", "b"), ("get", "", "a"), ("put", "", "c"),
           ("get", "", "a"), ("get", "", "b"), ("get", "x.bru", "a"), ("put", "", "a"), ("get", "", "a")]
    assert tk.parse_cache_trace(2, ops) == ([True, True, False, False, True], 2)


@pytest.mark.parametrize(
    "request_, expected",
    [
        ([], None),
        (5, ("err", "EvalErr", "Failed to eval: Unable to eval 'i64'")),
        (pl.Series("", [1, 2]), ("err", "EvalErr", "Failed to eval: Unable to eval 'i64s'")),
        (("sym", "v"), 10),
        (("sym", "nope"), ("err", "NameErr", "Name 'nope' is not defined")),
        ([("sym", "add2"), 3, 4], 7),
        ([("sym", "nope"), 1], ("err", "NameErr", "Name 'nope' is not defined")),
        ([1.5, 1], ("err", "EvalErr", "Failed to eval: Not able to eval a list with first item '1.5'")),
        ([3, b"x"], ("err", "InvalidHandleErr", "Invalid Handle err 3")),
        # A series of symbols is taken as a list: its head names the number 10,
        # so the whole list goes to handle 10.
        (pl.Series(["v"], dtype=pl.Categorical), ("err", "InvalidHandleErr", "Invalid Handle err 10")),
    ],
)
def test_eval_requests(engine, request_, expected):
    tk.engine_set_var(engine, "v", 10)
    body = [("bin", "+", ("id", "a"), ("id", "b"))]
    tk.engine_run(engine, [("assign", "add2", ("fn", ["a", "b"], body, "add2", (0, 0)))])
    assert tk.engine_eval(engine, request_) == expected


def test_eval_of_text_reports_the_parse_failure_as_an_eval_error(engine):
    assert tk.engine_eval(engine, "1 + 2", "x.bru") == 3
    result = tk.engine_eval(engine, "1 +", "x.bru")
    assert result[:2] == ("err", "EvalErr") and result[2].startswith("Failed to eval: ")


def test_fn_call(engine):
    body = [("bin", "+", ("id", "a"), ("id", "b"))]
    tk.engine_run(engine, [("assign", "add2", ("fn", ["a", "b"], body, "add2", (0, 0)))])
    assert tk.engine_fn_call(engine, "add2", [1, 2]) == 3
    assert tk.engine_fn_call(engine, "add2", [1]) == ("fn", 1, [1])
    tk.engine_set_var(engine, "t", pl.DataFrame({"a": [1]}))
    assert tk.engine_fn_call(engine, "t", []) == ("err", "EvalErr", "Failed to eval: Not able to call 'df'")
    assert tk.engine_fn_call(engine, "nope", []) == ("err", "NameErr", "Name 'nope' is not defined")
    tk.engine_set_var(engine, "h", 4)
    assert tk.engine_fn_call(engine, "h", [b"q"]) == ("err", "InvalidHandleErr", "Invalid Handle err 4")


def test_variable_builtins(engine):
    run = lambda f, *args: tk.engine_run(engine, [("call", ("id", f), [("lit", a) for a in args])])
    assert run("set", ("sym", "k"), 5) == "k"
    assert run("get", b"k") == 5
    assert run("get", b"never") is None
    assert run("del", b"never") is None
    assert run("set", 1, 2) == ("err", "Err", "Failed to refer str from i64")
    assert run("par", b"nope") == ("err", "Err", "partitioned table 'nope' not found")
    listing = run("list", b"ev")
    assert [r[0] for r in listing[2]] == [b"eval", b"evalc", b"evali"]
