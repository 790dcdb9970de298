"""Brumo programs through HostCore.eval: globals, literals, functions,
control flow, try/catch and raise, indexing with @ and indexed assignment."""
import datetime as dt

import pytest

import corehost
from corehost import BrumoError, BrumoEvalError, NameError as BrumoNameError, TypeMismatchError

from engine_support import plain_run, raised

UTC = dt.timezone.utc


@pytest.mark.parametrize(
    "source, expected",
    [
        ("42", 42),
        ("-1", -1),
        ("5 - 1", 4),
        ("1.5", 1.5),
        ("1e3", 1000.0),
        ("0w", float("inf")),
        ("1b", True),
        ("true", True),
        ("0n", None),
        ("0x1f", 31),
        ('"text"', b"text"),
        ("`sym", "sym"),
        ("2024.01.02", dt.date(2024, 1, 2)),
        ("12:34:56.789", dt.time(12, 34, 56, 789000, tzinfo=UTC)),
        ("2024.01.02D12:00:00", dt.datetime(2024, 1, 2, 12, tzinfo=UTC)),
        ("2024.01.02T12:00:00", dt.datetime(2024, 1, 2, 12, tzinfo=UTC)),
        ("1D02:00:00", dt.timedelta(days=1, hours=2)),
        ("1 2 3", ("", "Int64", [1, 2, 3])),
        ("1 2 3h", ("", "Int16", [1, 2, 3])),
        ("1.5 2.5", ("", "Float64", [1.5, 2.5])),
        ("101b", ("", "Boolean", [True, False, True])),
        ("0x0102", ("", "UInt8", [1, 2])),
        ("`a`b", ("", "Categorical", ["a", "b"])),
        ("[1, 2, 3]", ("", "Int64", [1, 2, 3])),
        ("[1, 2,]", ("", "Int64", [1, 2])),
        ("[1, `a, 2.5]", [1, "a", 2.5]),
        ("[1, 0n]", [1, None]),
        ("[]", []),
        ("([])", []),
        ("{a: 1, b: `x}", {"a": 1, "b": "x"}),
        ("{a: 1, a: 2, b: 3}", {"a": 2, "b": 3}),
        ("{}", {}),
        ("([] a: 1 2, b: 3 4)", (["a", "b"], [(1, 3), (2, 4)])),
        ("([] 1 2, 3 4)", (["col00", "col01"], [(1, 3), (2, 4)])),
        ("[[1 2, 3 4]]", "[[1, 2],\n [3, 4]]\nshape: (2, 2)"),
        ("1 + 2 * 3", 9),
        ("10 - 2 - 3", 5),
    ],
)
def test_literals_and_left_folded_chains(engine, source, expected):
    assert plain_run(engine, source) == expected


def test_globals_assignment_and_reading(engine):
    assert plain_run(engine, "x: 1") == 1
    assert plain_run(engine, "x + 2") == 3
    assert plain_run(engine, "x: y: 3; x + y") == 6
    assert engine.get_var("y") == 3
    assert plain_run(engine, "x: 1; y: 2") == 2
    assert raised(engine, "nope") == (BrumoNameError, "Name 'nope' is not defined")


@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: function(x, y) {x + y}; f(1, 2)", 3),
        ("f: function(x) {x + 1}; f(1)", 2),
        # a body whose last statement ends in ";" yields null
        ("f: function(x) {x + 1;}; f(1)", None),
        ("f: function() {}; f()", None),
        ("f: function() {return 1}; f()", 1),
        ("f: function(x) {y: x * 2}; f(4)", 8),
        ("(function(x) {x * 3})(4)", 12),
        ("f: function() {g: function(n) {n + 1}; g(1)}; f()", 2),
        ("f: function(n) {if (n < 2) {return 1;} n * f(n - 1)}; f(5)", 120),
        ("x: 1; f: function() {x: 2; x}; [f(), x]", ("", "Int64", [2, 1])),
        ("f: function() {.x: 2; 0}; f(); .x", 2),
        ("f: function(a, b) {a}; f", "function(a, b) {a}"),
    ],
)
def test_functions(engine, program, expected):
    assert plain_run(engine, program) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        ("x: 0; if (1 > 2) {x: 1;} else {x: 2;} x", 2),
        ("x: 0; if (1) {x: 1;} else {x: 2;} x", 1),
        ("x: 0; if (0) {x: 1;} x", 0),
        ("x: 0; if (0) {x: 1;} else if (0) {x: 2;} else {x: 3;} x", 3),
        ("x: 0; if (0) {x: 1;} else if (1) {x: 2;} else {x: 3;} x", 2),
        ("x: 0; if (0) {x: 1;} else if (0) {x: 2;} x", 0),
        ("i: 0; s: 0; while (i < 5) {s: s + i; i: i + 1;} s", 10),
        ("i: 0; while (0) {i: 1;} i", 0),
        ("if {0; 10; 20}", 20),
        ("if {1; 10; 20}", 10),
        ("if {1 > 2; `a; 3 > 2; `b; `c}", "b"),
        ("if {0; 2}", None),
    ],
)
def test_conditionals_and_loops(engine, program, expected):
    assert plain_run(engine, program) == expected


def test_else_if_chain_inside_a_function(engine):
    plain_run(engine, "f: function(n) {if (n = 0) {return `a;} else if (n = 1) {return `b;} "
                "else if (n = 2) {return `c;} else {return `d;}};")
    assert plain_run(engine, "[f(0), f(1), f(2), f(3)]") == ("", "Categorical", ["a", "b", "c", "d"])


@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: function(n) {i: 0; while (1) {if (i > n) {return i * 10;} i: i + 1;} 99}; f(3)", 40),
        ("f: function() {i: 0; while (i < 10) {i: i + 1; if (i = 3) {return i;}} -1}; f()", 3),
        ("f: function() {try {return 1;} catch (e) {return 2;} 3}; f()", 1),
        ("f: function() {try {raise 0;} catch (e) {return 2;} 3}; f()", 2),
        ("f: function(x) {if (x) {return `yes;} else {return `no;}}; [f(1), f(0)]",
         ("", "Categorical", ["yes", "no"])),
        # at top level a return does not end the run
        ("x: 0; return 5; x: 1; x", 1),
        ("while (1) {return 7;}", 7),
    ],
)
def test_return_from_nested_blocks(engine, program, expected):
    assert plain_run(engine, program) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        ("try {raise `boom;} catch (e) {r: e;} r", b"Err: `boom"),
        ("try {raise 1;} catch (e) {r: e;} r", b"Err: 1"),
        ('try {raise "s";} catch (e) {r: e;} r', b'Err: "s"'),
        ("try {try {raise 1;} catch (e) {raise e;}} catch (e2) {r: e2;} r", b'Err: "Err: 1"'),
        ("try {try {raise 1;} catch (e) {r: `inner;}} catch (e2) {r: `outer;} r", "inner"),
        ("try {y: undefinedname;} catch (e) {r: e;} r", b"Name 'undefinedname' is not defined"),
        ("r: 0; try {r: 1; raise 2; r: 3;} catch (e) {1;} r", 1),
        ("try {1;} catch (e) {2;}", None),
        ("f: function() {try {raise 5;} catch (e) {r: e;} r}; f()", b"Err: 5"),
        ("f: function(x) {raise x;}; try {f(1);} catch (e) {r: e;} r",
         b"--> :1:33\n\nf: function(x) {raise x;}; try {f(1);} catch (e) {r: e;} r\n"
         b"                                ^\nErr: 1"),
    ],
)
def test_try_catch_and_raise(engine, program, expected):
    assert plain_run(engine, program) == expected


def test_catch_name_is_local_inside_a_function(engine):
    assert plain_run(engine, "f: function() {try {raise 5;} catch (.e) {r: .e;} r}; f()") == b"Err: 5"
    assert not engine.has_var(".e")


@pytest.mark.parametrize(
    "program, error",
    [
        ("raise 1", (BrumoError, "Err: 1")),
        ("raise `x;", (BrumoError, "Err: `x")),
        ("if (`a) {1;}", (TypeMismatchError, "Failed to refer bool from sym")),
        ("while ([1, 2]) {1;}", (TypeMismatchError, "Failed to refer bool from i64s")),
        ("if {1; 2; 3;}", (BrumoEvalError, "Failed to eval: if else nodes must be odd number")),
        ("x: 5; x(`a): 1", (BrumoEvalError, "Failed to eval: Not support index assignment for '5'")),
    ],
)
def test_runtime_errors(engine, program, error):
    assert raised(engine, program) == error


@pytest.fixture
def data(engine):
    plain_run(engine, "s: 10 20 30; l: [1, `a, 2.5]; d: {a: 1, b: 2}; t: ([] a: 1 2 3, b: 4 5 6);")
    return engine


@pytest.mark.parametrize(
    "source, expected",
    [
        ("s @ 0", 10),
        ("s @ -1", 30),
        ("s @ 3", None),
        ("s @ -4", None),
        ("@(s, 1)", 20),
        ("s @ [0, 3, -1]", ("", "Int64", [10, None, 30])),
        ("s @ 101b", ("", "Int64", [20, 10, 20])),
        ("l @ 1", "a"),
        ("l @ -1", 2.5),
        ("l @ 3", None),
        ("l @ [0, 2]", [1, 2.5]),
        ("d @ `a", 1),
        ('d @ "b"', 2),
        ("d @ `z", None),
        ("d @ `a`b", ("", "Int64", [1, 2])),
        ("d @ `a`z", [1, None]),
        ("t @ 0", (["a", "b"], [(1, 4)])),
        ("t @ -1", (["a", "b"], [(3, 6)])),
        ("t @ 3", (["a", "b"], [(None, None)])),
        ("t @ 1b", (["a", "b"], [(2, 5)])),
        ("t @ [2, 0]", (["a", "b"], [(3, 6), (1, 4)])),
        ("t @ `b", ("b", "Int64", [4, 5, 6])),
        ("t @ `b`a", (["b", "a"], [(4, 1), (5, 2), (6, 3)])),
        # applying a collection to one argument
        ("l(0)", 1),
        ("l(-1)", None),
        ("l(5)", None),
        ("d(`b)", 2),
        ("t(`a)", ("a", "Int64", [1, 2, 3])),
    ],
)
def test_index(data, source, expected):
    assert plain_run(data, source) == expected


@pytest.mark.parametrize(
    "source, error",
    [
        ("s @ 1b", (BrumoError, "Unsupported binary op '@' between 'i64s' and 'bool'")),
        ("l @ 1b", (BrumoError, "Unsupported binary op '@' between 'list' and 'bool'")),
        ("d @ 0", (BrumoError, "Unsupported binary op '@' between 'dict' and 'i64'")),
        ("t @ 1.5", (BrumoError, "Unsupported binary op '@' between 'df' and 'f64'")),
        ("s @ 2024.01.01", (BrumoError, "Unsupported binary op '@' between 'i64s' and 'date'")),
        ("1 @ 0", (BrumoError, "Unsupported binary op '@' between 'i64' and 'i64'")),
        ('"abc" @ 0', (BrumoError, "Unsupported binary op '@' between 'str' and 'i64'")),
        ("t @ `z", (BrumoError, 'not found: "z" not found')),
        ("l(1.5)", (BrumoEvalError, "Failed to eval: indices must be integer")),
        ("l(1, 2)", (BrumoError, "Not yet implemented 'Unsupported multidimensional indices for mixed list, got '2D' indices'")),
        ("d(`a, `b)", (BrumoError, "Not yet implemented 'Unsupported multidimensional indices for dict, got '2D' indices'")),
    ],
)
def test_index_errors(data, source, error):
    cls, text = raised(data, source)
    # operator failures carry the located report before the message
    assert (cls, text.rsplit("\n", 1)[-1]) == error


def test_indexed_assignment(data):
    assert plain_run(data, "d(`a): 10") is None
    assert plain_run(data, "d") == {"a": 10, "b": 2}
    plain_run(data, "d(`c): 3")
    assert list(plain_run(data, "d").items()) == [("a", 10), ("b", 2), ("c", 3)]
    plain_run(data, 'd("a"): 0')
    assert list(plain_run(data, "d").items()) == [("a", 0), ("b", 2), ("c", 3)]
    cls, text = raised(data, "s(0): 5")
    assert cls is BrumoEvalError and text.startswith("Failed to eval: Not support index assignment for 'Series")
    assert raised(data, "d(0): 5") == (TypeMismatchError, "Failed to refer str from i64")
    assert plain_run(data, "s") == ("", "Int64", [10, 20, 30])


def test_indexed_assignment_inside_a_function_makes_a_local(data):
    assert plain_run(data, "f: function(x) {d(`a): x; d}; f(9)") == {"a": 9, "b": 2}
    assert plain_run(data, "d") == {"a": 1, "b": 2}
