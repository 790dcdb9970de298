"""The built-ins with side effects: the table, iteration, parallel, timing,
and process exit."""
import json
import subprocess
import sys
import textwrap

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from corehost import BrumoError
from timeout_support import scaled

pytestmark = pytest.mark.tarvik


@pytest.fixture(autouse=True)
def helper_functions(engine):
    engine.eval("id:{[x] x}; pair:{[x] (x;x)}; two:{[a;b] (a;b)}", "")


# Every built-in an engine holds beyond the plain table's, called with as
# many arguments as it has parameters, in a child process of its own
# folder (`exit` left out: it would end the child).
CALL_ENGINE_BUILT_INS = """
import json
import corehost, corehost_testkit as tk
engine = corehost.HostCore(tarvik=True)
plain = {name for name, _, _, _ in tk.built_in_entries()}
listing = engine.list_vars("")
shown = engine.get_displayed_vars()
out = []
for name, built_in in zip(listing["name"].to_list(), listing["is_built_in"].to_list()):
    if not built_in or name in plain or name == "exit":
        continue
    params = shown[name][len(name) + 1:-1]
    arity = len(params.split("; ")) if params else 0
    try:
        engine.fn_call(name, [None] * arity)
        outcome = "value"
    except corehost.BrumoError:
        outcome = "error"
    out.append([name, outcome])
print(json.dumps(out))
"""


def test_every_engine_built_in_is_called_through_its_parameters(tmp_path):
    done = subprocess.run([sys.executable, "-c", CALL_ENGINE_BUILT_INS], cwd=tmp_path, capture_output=True,
                          text=True, timeout=scaled(300))
    assert done.returncode == 0, done.stderr
    rows = dict(json.loads(done.stdout.splitlines()[-1]))
    assert {"eval", "each", ".handle.open", ".fn.select", ".job.addAfter", "par", "rbin", ".broker.publish"} <= set(rows)
    assert set(rows.values()) <= {"value", "error"}


def test_the_job_added_after_an_interval_is_named_as_it_was():
    shown = corehost.HostCore().get_displayed_vars()
    assert ".job.addAfter" in shown and ".job.add_after" not in shown


@pytest.mark.parametrize(
    "src, expected",
    [
        ("each[id; 1 2 3]", pl.Series("", [1, 2, 3])),
        ("each[id; (1;`a)]", [1, "a"]),
        ("each[id; ()]", []),
        ("each[pair; (1;2)]", [pl.Series("", [1, 1]), pl.Series("", [2, 2])]),
        ("each[two[1]; 5 6]", [pl.Series("", [1, 5]), pl.Series("", [1, 6])]),
        ("each[l; 0 1]", pl.Series("", [10, 20])),  # any value that applies
        ("over[pair; 0; 1]", 1),
        ("over[id; 3; 1]", 1),
        ("over[pair; 2; 1]", [pl.Series("", [1, 1]), pl.Series("", [1, 1])]),
        ("parallel[id; 5]", [5]),
        ("parallel[id; ()]", []),
        ("parallel[`id; (1;`a;2.5;3)]", [1, "a", 2.5, 3]),
        ('parallel["pair"; 1 2]', [pl.Series("", [1, 1]), pl.Series("", [2, 2])]),
    ],
)
def test_iteration(engine, src, expected):
    engine.set_var("l", [10, 20])
    got = engine.eval(src, "")
    if isinstance(expected, pl.Series):
        assert got.to_list() == expected.to_list()
    elif isinstance(expected, list) and expected and isinstance(expected[0], pl.Series):
        assert [s.to_list() for s in got] == [s.to_list() for s in expected]
    else:
        assert got == expected


def test_each_over_a_dictionary_gets_keys_as_symbols(engine):
    engine.set_var("d", {"a": 1, "b": 2})
    assert engine.eval("each[two; d]", "") == [["a", 1], ["b", 2]]
    assert engine.eval("each[{[k;v] v}; d]", "") == [1, 2]  # never unified into a series


@pytest.mark.parametrize(
    "src, message",
    [
        ("each[id; 0n]", "Not yet implemented 'each for ombra object type 'null''"),
        ("each[id; 5]", "each for ombra object type 'i64'"),
        ('each[{[x] raise "in f"}; 1 2]', 'Err: "in f"'),
        ("over[5; 1; 1]", "unexpected ombra object type for binary iter exp: i64"),
        ("over[two; 1b; 1]", "Not yet implemented 'over for f2'"),
        ("over[id; -1; 1]", "Requires non-negative loop times, got -1"),
        ("over[id; 1b; 1]", "Unexpected 'over' iter exp, requires\n" + " " * 20 + "- over[f1; times; var]\n"),
        ("over[id; 1.5; 1]", "- over[f2; init; list]\n" + " " * 20 + "- over[f2; f1; list]"),
        ("over[{[a;b;c] a}; 1; 1]", "Unexpected 'over' iter exp"),
        ("scan[id; 1; 1]", "Not yet implemented 'scan'"),
        ("parallel[id; d]", "dict"),
        ('parallel[{[x] raise "bad item"}; 1 2 3]', 'Err: "bad item"'),
        ("parallel[nope; 1 2]", "Name 'nope' is not defined"),
        ("parallel[5.5; 1 2]", "Not able to eval a list with first item '5.5'"),
        ('timeit["raise 7"; 2]', "Err: 7"),
    ],
)
def test_iteration_errors(engine, src, message):
    engine.set_var("d", {"a": 1})
    with pytest.raises(Exception) as err:
        engine.eval(src, "")
    assert message in str(err.value)


def test_each_over_a_query_column_takes_lists_and_says_so_of_anything_else(engine):
    engine.set_var("t", pl.DataFrame({"s": [[1, 2], [3]], "w": ["ab", "cde"], "b": [b"ab", b"c"]}))
    assert engine.eval("select n: count each s, m: max each s from t", "").to_dict(as_series=False) == {
        "n": [2, 1], "m": [2, 3]}
    for column, dtype in [("w", "str"), ("b", "binary")]:
        with pytest.raises(BrumoError) as err:
            engine.eval(f"select n: count each {column} from t", "")
        assert str(err.value) == f"Failed to eval: each over a query column needs a column of lists: '{column}' is a column of {dtype}"


def test_parallel_keeps_item_order_and_nests_without_deadlock(engine):
    workers = tk.sidefx_pool_size()
    engine.eval("inner:{[y] parallel[`id; (y;y;y)]}; outer:{[x] parallel[`inner; (x;x)]}", "")
    items = list(range(4 * workers + 3))
    engine.set_var("items", pl.Series("", items))
    got = engine.eval("parallel[`outer; items]", "")
    assert got == [[[i] * 3, [i] * 3] for i in items]


def test_parallel_resolves_names_in_a_copy_of_the_callers_frame(engine):
    engine.eval("run:{[xs] g:pair; parallel[`g; xs]}", "")
    assert [s.to_list() for s in engine.eval("run[1 2]", "")] == [[1, 1], [2, 2]]
    assert not engine.has_var("g")


def test_parallel_first_error_wins_and_stops_unstarted_items(engine):
    engine.eval('f:{[x] tick[0; 1]; raise "stop"}', "")
    n = 50 * tk.sidefx_pool_size()
    engine.set_var("items", pl.Series("", list(range(n))))
    with pytest.raises(BrumoError, match="stop"):
        engine.eval("parallel[`f; items]", "")
    assert 1 <= engine.get_tick_count(0) < n


def test_timeit_counts(engine):
    engine.eval("count:{[] tick[1; 1]}", "")
    for times, runs in [(0, 0), (-3, 0), (3, 3), (1.5, 1), ("x", 1)]:
        engine.set_tick_count(1, 0)
        engine.set_var("times", times)
        seconds = engine.eval('timeit["count[]"; times]', "")
        assert isinstance(seconds, float) and seconds >= 0
        assert engine.get_tick_count(1) == runs


@pytest.mark.parametrize("code, expected", [("3", 3), ("4294967299", 3), ("1b", 1)])
def test_exit_ends_the_process_with_the_code(code, expected):
    script = textwrap.dedent(
        f"""
        import corehost, sys, threading
        sys.stdout.write("before")
        h = corehost.HostCore(tarvik=True)
        t = threading.Thread(target=lambda: h.eval("exit[{code}]", ""))
        t.start(); t.join()
        print("not reached")
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(60))
    assert run.returncode == expected
    assert "not reached" not in run.stdout


def test_exit_with_a_bad_code_ends_nothing(engine):
    with pytest.raises(Exception, match="i64"):
        engine.eval("exit[1.5]", "")
    assert engine.eval("1", "") == 1


def test_import_built_in_uses_the_callers_source_path(engine, tmp_path):
    (tmp_path / "dep.trv").write_text("`dep")
    main = tmp_path / "main.trv"
    main.write_text('import["./dep.trv"]')
    assert engine.import_source_path("", str(main)) == "dep"
    with pytest.raises(Exception, match="failed to locate '/nowhere.trv'"):
        engine.eval('import["/nowhere.trv"]', "")
    with pytest.raises(Exception, match="i64"):
        engine.eval("import[5]", "")
