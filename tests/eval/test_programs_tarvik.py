"""Tarvik programs through HostCore.eval on an engine made with tarvik=True:
right-folded chains, juxtaposition, projections, $[...] conditionals,
if/while statements, try/catch with err, return and indexing."""
import pytest

import corehost
from corehost import BrumoError, BrumoEvalError, NameError as BrumoNameError, TypeMismatchError

from engine_support import plain_run, raised


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize(
    "source, expected",
    [
        ("(1;2;3)", ("", "Int64", [1, 2, 3])),
        ("(1;2;)", ("", "Int64", [1, 2])),
        ("(1)", 1),
        ("()", []),
        ("(1;`a)", [1, "a"]),
        ("(1;2h)", [1, 2]),
        ("(0n;0n)", [None, None]),
        ("{a: 1; b: 2}", {"a": 1, "b": 2}),
        ("{a: 1; a: 2; b: 3}", {"a": 2, "b": 3}),
        ("([] a: 1 2; b: 3 4)", (["a", "b"], [(1, 3), (2, 4)])),
        ("([] 1 2; 3 4)", (["col00", "col01"], [(1, 3), (2, 4)])),
        ("([] a: 1)", (["a"], [(1,)])),
        ("[[1 2; 3 4]]", "[[1, 2],\n [3, 4]]\nshape: (2, 2)"),
        ("2 * 3 + 1", 8),
        ("10 - 2 - 3", 11),
        ("x: y: 3; x + y", 6),
        ("a: 1; b: 2; a", 1),
        ("a: 1; b: 2;", 2),
    ],
)
def test_literals_and_right_folded_chains(engine, source, expected):
    assert plain_run(engine, source) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: {[x;y] x+y}; f[1;2]", 3),
        ("h: {[x] x*2}; h 5", 10),
        ("h: {[x] x*2}; h h 5", 20),
        ("h: {[x] x*10}; a: 1; a + h 2", 21),
        ("h: {[x] x*10}; h (1;2)", ("", "Int64", [10, 20])),
        ("{[x] x + 1}[1]", 2),
        ("k: {[] 42}; k[]", 42),
        ("k: {[] 42}; k[()]", 42),
        ("f: {[x] x;}; f 1", None),
        ("f: {[x] :x + 1; 99}; f 1", 2),
        ("f: {[x] y: x * 2}; f 4", 8),
        ("fact: {[n] $[n < 2; 1; n * fact[n - 1]]}; fact 5", 120),
        ("g: {[x] y: x; y}; g 3", 3),
        ("g: {[x] .y: x; 0}; g 3; .y", 3),
        ("f: {[x;y] x - y}; p: f[10]; p 3", 7),
        ("f: {[x;y] x - y}; p: f[;10]; p 3", -7),
        ("f: {[x;y;z] x - y - z}; p: f[10]; p[5;1]", 6),
        ("f: {[x;y;z] x - y - z}; p: f[10;;1]; p 5", 6),
    ],
)
def test_functions_and_projections(engine, program, expected):
    assert plain_run(engine, program) == expected


def test_locals_do_not_leak(engine):
    plain_run(engine, "g: {[x] y: x; y}; g 3")
    assert raised(engine, "y") == (BrumoNameError, "Name 'y' is not defined")


@pytest.mark.parametrize(
    "program, expected",
    [
        ("$[1b; 10; 20]", 10),
        ("$[0b; 10; 20]", 20),
        ("$[0b; 1; 0b; 2; 3]", 3),
        ("$[0b; 1; 1b; 2; 3]", 2),
        ("$[0b; 1]", None),
        ("$[7]", 7),
        ("$[]", None),
        ("$[2024.01.01; `t; `f]", "t"),
        ("x: 0; if [1b; x: 5]; x", 5),
        ("x: 0; if [0b; x: 5]; x", 0),
        ("x: 0; if [1b; x: x + 1; x: x * 10]; x", 10),
        ("i: 0; s: 0; while [i < 5; s: s + i; i: i + 1]; s", 10),
        ("while [0b]", None),
        ("if [1b]", None),
    ],
)
def test_conditionals_and_loops(engine, program, expected):
    assert plain_run(engine, program) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: {[n] i: 0; while [1b; if [i > n; :i * 10]; i: i + 1]; 99}; f 3", 40),
        ("g: {[x] $[x; :`t; :`f]; `after}; (g 1b; g 0b)", ("", "Categorical", ["t", "f"])),
        ("g: {[x] try [raise x] catch [:err]; 0}; g 7", b"Err: 7"),
        ("g: {[x] try [:x] catch [:0]; 1}; g 7", 7),
        (":5", 5),
        ("while [1b; :7]", 7),
    ],
)
def test_return_from_nested_blocks(engine, program, expected):
    assert plain_run(engine, program) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        ("try [raise `boom] catch [r: err]; r", b"Err: `boom"),
        ("try [try [raise 1] catch [raise err]] catch [r: err]; r", b'Err: "Err: 1"'),
        ("try [try [raise 1] catch [r: `inner]] catch [r: `outer]; r", "inner"),
        ("try [nope] catch [r: err]; r", b"Name 'nope' is not defined"),
        ("f: {[x;y] x}; try [f[1;2;3]] catch [r: err]; r", b"Expect 2 argument(s), 3 given"),
        ("try [1] catch [2]", None),
    ],
)
def test_try_catch_and_raise(engine, program, expected):
    assert plain_run(engine, program) == expected


def test_err_is_local_inside_a_function(engine):
    plain_run(engine, "g: {[x] try [raise x] catch [r: err]; r}")
    assert plain_run(engine, "g 1") == b"Err: 1"
    assert not engine.has_var("err")


@pytest.mark.parametrize(
    "program, error",
    [
        ("raise 42", (BrumoError, "Err: 42")),
        ("$[1;2;3;4]", (BrumoEvalError, "Failed to eval: if else nodes must be odd number")),
        ("$[`a; 1; 2]", (TypeMismatchError, "Failed to refer bool from sym")),
        ("f: {[x;y] x}; f[1;2;3]", (TypeMismatchError, "Expect 2 argument(s), 3 given")),
        ("k: {[] 7}; k[;]", (TypeMismatchError, "Expect 0 argument(s), 2 given")),
        ("([] a: 1 2; 1 2 3)", (BrumoEvalError, "Failed to eval: Length error '2' vs '3'")),
        ("a + b: 1", (BrumoNameError, "Name 'a' is not defined")),
    ],
)
def test_runtime_errors(engine, program, error):
    assert raised(engine, program) == error


@pytest.fixture
def data(engine):
    plain_run(engine, "s: 10 20 30; l: (1;`a;2.5); d: {a: 1; b: 2}; t: ([] a: 1 2 3; b: 4 5 6);")
    return engine


@pytest.mark.parametrize(
    "source, expected",
    [
        ("s @ -1", 30),
        ("s @ 3", None),
        ("@[s; 0]", 10),
        ("s @ (0;3;-1)", ("", "Int64", [10, None, 30])),
        ("l @ -1", 2.5),
        ("l[-1]", None),
        ("l[0]", 1),
        ("d[`a]", 1),
        ("d @ `z", None),
        ("t[`b]", ("b", "Int64", [4, 5, 6])),
        ("t @ 1b", (["a", "b"], [(2, 5)])),
        ("t @ 5", (["a", "b"], [(None, None)])),
    ],
)
def test_index(data, source, expected):
    assert plain_run(data, source) == expected


def test_indexed_assignment(data):
    assert plain_run(data, "d[`b]: 20") is None
    plain_run(data, "d[`c]: 3")
    assert list(plain_run(data, "d").items()) == [("a", 1), ("b", 20), ("c", 3)]
    assert raised(data, "x: 5; x[`a]: 1") == (BrumoEvalError, "Failed to eval: Not support index assignment for '5'")
    assert plain_run(data, "x") == 5
    assert plain_run(data, "f: {[x] d[`a]: x; d}; f 9") == {"a": 9, "b": 20, "c": 3}
    assert plain_run(data, "d[`a]") == 1
