"""Whole programs through HostCore.eval: syntax choice by source path and
engine flag, the parse cache, syntax-error reports, the call-depth limit and
the arity rule that depends on the engine's syntax flag."""
import polars as pl
import pytest

import corehost
from corehost import BrumoError, BrumoEvalError, NameError as BrumoNameError, TypeMismatchError
from engine_support import plain_run, raised


BRUMO_ADD = "f: function(x, y) {x + y}; f(1, 2)"
TARVIK_ADD = "f: {[x;y] x+y}; f[1;2]"


@pytest.mark.parametrize(
    "flag, source, path, ok",
    [
        (False, BRUMO_ADD, "", True),
        (False, TARVIK_ADD, "", False),
        (True, TARVIK_ADD, "", True),
        (True, BRUMO_ADD, "", False),
        # a named source follows its own extension, whatever the flag
        (True, BRUMO_ADD, "lib/prog.bru", True),
        (True, TARVIK_ADD, "lib/prog.bru", False),
        (False, TARVIK_ADD, "lib/prog.trv", True),
        (False, BRUMO_ADD, "lib/prog.trv", False),
        # every name not ending in ".bru" is read as tarvik
        (False, TARVIK_ADD, "prog.q", True),
        (False, TARVIK_ADD, "prog.bru.txt", True),
    ],
)
def test_source_path_and_flag_choose_the_syntax(flag, source, path, ok):
    engine = corehost.HostCore(tarvik=flag)
    if ok:
        assert plain_run(engine, source, path) == 3
    else:
        cls, text = raised(engine, source, path)
        assert cls is BrumoEvalError and text.startswith("Failed to eval: ")


@pytest.mark.parametrize(
    "flag, source, path",
    [
        (False, "1 +", ""),
        (False, "x: if (1) {2}", ""),
        (False, "if (1) {2;};", "p.bru"),
        (False, "z: 1;; 2", ""),
        (False, '{"a": 1}', ""),
        (False, "", ""),
        (False, "function(in) {1}", ""),
        (True, "a;;b", ""),
        (True, "{42}", ""),
        (True, "f[1][2]", ""),
        (True, "x[]: 3", ""),
        (True, "(;1)", ""),
        (True, "function", ""),
        (True, "select a from t limit 5 where x", ""),
    ],
)
def test_syntax_errors_are_eval_errors(flag, source, path):
    cls, text = raised(corehost.HostCore(tarvik=flag), source, path)
    assert cls is BrumoEvalError
    assert text.startswith("Failed to eval: ")


@pytest.mark.parametrize(
    "flag, source, path, name, detail",
    [
        (False, "1 +", "", "repl.bru:1:4", "found end of input syntax error"),
        (True, "1 +", "", "repl.trv:1:4", "found end of input syntax error"),
        (True, "1 +", "dir/job.bru", "dir/job.bru:1:4", "found end of input syntax error"),
        (True, "x[]: 3", "", "repl.trv:1:2", "required at least one index for indices assignment"),
        (False, "function(in) {1}", "", "repl.bru:1:10", "built-in functions cannot be used as parameter name"),
    ],
)
def test_syntax_error_report_names_the_source_and_the_fault(flag, source, path, name, detail):
    _, text = raised(corehost.HostCore(tarvik=flag), source, path)
    assert name in text
    assert detail in text


def test_empty_source_is_null_in_tarvik_and_an_error_in_brumo(brumo, tarvik):
    assert plain_run(tarvik, "") is None
    assert plain_run(brumo, "", "x.trv") is None
    assert raised(brumo, "")[0] is BrumoEvalError
    assert raised(tarvik, "", "x.bru")[0] is BrumoEvalError


class TestParseCache:
    def test_same_text_and_path_parse_once(self, brumo):
        assert brumo.parse_cache_len() == 0
        assert plain_run(brumo, "x: 1; x + 1") == 2
        assert plain_run(brumo, "x: 1; x + 1") == 2
        assert brumo.parse_cache_len() == 1
        # the key is (path, text): the same text under a path is a new entry
        plain_run(brumo, "x: 1; x + 1", "a.bru")
        plain_run(brumo, "x: 1; x + 1", "a.bru")
        assert brumo.parse_cache_len() == 2

    def test_the_same_text_under_two_paths_is_read_in_each_syntax(self, tarvik):
        assert plain_run(tarvik, "2 * 3 + 1") == 8
        assert plain_run(tarvik, "2 * 3 + 1", "p.bru") == 7
        assert tarvik.parse_cache_len() == 2

    @pytest.mark.parametrize("path", ["", "bad.bru"])
    def test_syntax_errors_are_not_cached(self, brumo, path):
        plain_run(brumo, "1")
        for _ in range(3):
            assert raised(brumo, "1 +", path)[0] is BrumoEvalError
        assert brumo.parse_cache_len() == 1

    def test_runtime_errors_do_not_stop_caching(self, brumo):
        for _ in range(2):
            assert raised(brumo, "undefined_name")[0] is BrumoNameError
        assert brumo.parse_cache_len() == 1

    def test_capacity_is_256(self, brumo):
        for i in range(257):
            assert plain_run(brumo, f"v: {i}; v") == i
        assert brumo.parse_cache_len() == 256
        for i in range(300):
            plain_run(brumo, f"w: {i}")
        assert brumo.parse_cache_len() == 256
        assert brumo.stats()["parse_cache_len"] == 256

    def test_cached_program_runs_again_with_fresh_state(self, brumo):
        program = "n: n + 1; n"
        plain_run(brumo, "n: 0")
        assert [plain_run(brumo, program) for _ in range(3)] == [1, 2, 3]


class TestCallDepth:
    BRUMO = "r: function(n) {if (n = 0) {return 0;} 1 + r(n - 1)};"
    TARVIK = "r: {[n] $[n = 0; 0; 1 + r[n - 1]]};"

    @pytest.mark.parametrize("flag, define, call", [(False, BRUMO, "r({})"), (True, TARVIK, "r {}")])
    def test_36_nested_calls_run_and_the_37th_fails(self, flag, define, call):
        engine = corehost.HostCore(tarvik=flag)
        plain_run(engine, define)
        # r(35) nests 36 calls of r
        assert plain_run(engine, call.format(35)) == 35
        cls, text = raised(engine, call.format(36))
        assert cls is BrumoError
        assert text.endswith("\nFailed to eval: Stack overflow reached")
        # one located report per call level that the error passed
        assert text.count("-->") == 37
        assert text.startswith("--> :1:1\n\n" + call.format(36) + "\n^\n")

    def test_the_limit_resets_after_an_overflow(self, brumo):
        plain_run(brumo, self.BRUMO)
        raised(brumo, "r(50)")
        assert plain_run(brumo, "r(35)") == 35

    def test_overflow_caught_by_try(self, brumo):
        plain_run(brumo, self.BRUMO)
        text = plain_run(brumo, "m: `none; try {r(36);} catch (e) {m: e;} m")
        assert text.endswith(b"Failed to eval: Stack overflow reached")

    def test_report_of_a_named_source_carries_its_path(self, brumo):
        plain_run(brumo, self.BRUMO)
        _, text = raised(brumo, "r(36)", "deep.bru")
        assert text.startswith("--> deep.bru:1:1\n")


@pytest.mark.parametrize(
    "flag, path, program, expected",
    [
        # the tarvik flag lets a call give fewer arguments: a projection
        (True, "p.bru", "f: function(x, y) {x - y}; p: f(10); p(3)", 7),
        (True, "", "f: {[x;y] x - y}; p: f[10]; p[3]", 7),
        (True, "", "f: {[x;y] x - y}; p: f[]; p[10; 4]", 6),
        (True, "", "f: {[x;y;z] x - y - z}; p: f[10]; q: p[5]; q 1", 6),
        (True, "", "f: {[x;y;z] x - y - z}; p: f[10]; p[5; 1]", 6),
        # an explicit empty slot is a projection under both settings
        (False, "", "f: function(x, y) {x - y}; p: f(, 3); p(10)", 7),
        (False, "", "f: function(x, y) {x - y}; p: f(10, ); p(3)", 7),
        (False, "", "f: function(a, b, c) {a - b - c}; p: f(10, , ); q: p(5, ); q(1)", 4),
        (False, "p.trv", "f: {[x;y] x - y}; p: f[;3]; p 10", 7),
    ],
)
def test_projection(flag, path, program, expected):
    assert plain_run(corehost.HostCore(tarvik=flag), program, path) == expected


@pytest.mark.parametrize(
    "flag, program, path, message",
    [
        (False, "f: function(x, y) {x - y}; f(10)", "", "Expect 2 argument(s), 1 given"),
        (False, "f: {[x;y] x - y}; f[10]", "p.trv", "Expect 2 argument(s), 1 given"),
        (False, "f: {[x;y] x - y}; f 10", "p.trv", "Expect 2 argument(s), 1 given"),
        (False, "f: function(x, y) {x}; f(1, 2, 3)", "", "Expect 2 argument(s), 3 given"),
        (True, "f: {[x;y] x}; f[1;2;3]", "", "Expect 2 argument(s), 3 given"),
        (True, "k: {[] 7}; k 1", "", "Expect 0 argument(s), 1 given"),
        (False, "k: function() {7}; k(, )", "", "Expect 0 argument(s), 2 given"),
    ],
)
def test_argument_count_errors(flag, program, path, message):
    assert raised(corehost.HostCore(tarvik=flag), program, path) == (TypeMismatchError, message)


def test_projection_prints_as_a_wrapping_function(tarvik):
    assert plain_run(tarvik, "f: {[x;y] x+y}; f[1]") == "function(y)\n{\n  {[x;y] x+y}\n}"
    assert plain_run(tarvik, "f[]") == "function(x, y)\n{\n  {[x;y] x+y}\n}"


@pytest.mark.parametrize(
    "program, expected",
    [
        ("k: function() {7}; k()", 7),
        ("k: function() {7}; k([])", 7),
        ("k: function() {7}; k({})", 7),
    ],
)
def test_no_parameter_function_accepts_empty_collections(brumo, program, expected):
    assert plain_run(brumo, program) == expected


def test_program_state_persists_between_evaluations(brumo):
    # inside a function only a dotted name is global
    plain_run(brumo, ".counter: 0; bump: function() {.counter: .counter + 1; counter: 99; .counter};")
    assert [plain_run(brumo, "bump()") for _ in range(3)] == [1, 2, 3]
    assert brumo.get_var(".counter") == 3
    assert not brumo.has_var("counter")


def test_first_failing_statement_stops_and_keeps_earlier_globals(brumo):
    assert raised(brumo, "a: 1; missing; b: 2")[0] is BrumoNameError
    assert plain_run(brumo, "a") == 1
    assert raised(brumo, "b") == (BrumoNameError, "Name 'b' is not defined")


@pytest.mark.parametrize(
    "flag, program, expected",
    [
        (True, 'eval["1 + 2"]', 3),
        (True, 'eval[""]', None),
        (True, 'eval["2 * 3 + 1"]', 8),
        (False, 'eval("2 * 3 + 1")', 7),
        (True, 'f: {[x] eval["g: 5"]; 0}; f 1; g', 5),
        (True, "each[{[x] x * 2}; 1 2 3]", ("", "Int64", [2, 4, 6])),
        (True, "each[{[x] x}; ()]", []),
        (True, "each[{[x] $[x > 1; `big; 0]}; 1 2]", [0, "big"]),
        (True, "each[{[k;v] v * 10}; {a: 1; b: 2}]", [10, 20]),
        (True, "over[{[x] x * 2}; 3; 1]", 8),
        (True, "over[{[x] x * 2}; 0; 5]", 5),
    ],
)
def test_iteration_and_eval_builtins(flag, program, expected):
    assert plain_run(corehost.HostCore(tarvik=flag), program) == expected


@pytest.mark.parametrize(
    "program, message",
    [
        ("over[{[x;y] x + y}; 0; 1 2 3]", "Not yet implemented 'over for f2'"),
        ("scan[{[x;y] x}; 0; 1 2]", "Not yet implemented 'scan'"),
        ("over[{[x] x}; -1; 0]", "Failed to eval: Requires non-negative loop times, got -1"),
        ('eval["1 +"]', "Failed to eval: "),
    ],
)
def test_iteration_and_eval_builtin_errors(tarvik, program, message):
    cls, text = raised(tarvik, program)
    assert cls is BrumoError
    assert text.startswith("--> :1:1\n\n" + program + "\n^\n" + message)
