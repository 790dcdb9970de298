"""Operators reached the way users reach them: by name through fn_call, and
in source text of both syntaxes."""
import math

import polars as pl
import pytest

import corehost


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize(
    "op, args, expected",
    [
        ("=", [1, 1.0], True),
        ("=", [None, 1], None),
        ("=", [float("nan"), float("nan")], False),
        ("=", [[1, 2], 1], [True, False]),
        ("=", [{"a": 1, "b": 2}, 2], {"a": False, "b": True}),
        ("<", [[1, [2, 3]], 2], [True, [False, False]]),
        ("~", [[1, "a"], [1, "a"]], True),
        ("~", [{"a": 1, "b": 2}, {"b": 2, "a": 1}], True),
        ("$", ["u8", 300], 44),
        ("$", ["u8", 300.7], 255),
        ("$", ["i64", b"12x"], None),
        ("+", [2**63 - 1, 1], -(2**63)),
        ("+", [b"a", 1], b"a1"),
        ("div", [-7, 2], -3),
        ("div", [-7.0, 2], -4.0),
        ("/", [1, 0], math.inf),
        ("++", [{"a": 1}, {"b": 2}], {"a": 1, "b": 2}),
        ("!", [["a", "b"], [1, 2]], {"a": 1, "b": 2}),
    ],
)
def test_fn_call_results(engine, op, args, expected):
    assert engine.fn_call(op, args) == expected


def test_series_with_names_match_by_content(engine):
    assert engine.fn_call("~", [pl.Series("a", [1, 2]), pl.Series("b", [1, 2])]) is True
    out = engine.fn_call("<", [pl.Series([1, 2, 3]), 2])
    assert out.to_list() == [True, False, False]
    out = engine.fn_call("#", [-5, pl.Series([1, 2, 3])])
    assert out.to_list() == [2, 3, 1, 2, 3]


@pytest.mark.parametrize(
    "op, args, exc, text",
    [
        ("=", [[1], [1]], corehost.BrumoError, "Unsupported binary op '=' between 'list' and 'list'"),
        ("$", ["bool", True], corehost.BrumoError, "Failed to cast($) '1b' to type 'bool'"),
        (".", [[1, 2], []], corehost.BrumoEvalError, "Failed to eval: Unsupported 0-D indices"),
        ("<", [pl.Series([1, 2, 3]), pl.Series([1, 2])], corehost.BrumoError,
         "cannot operate on series of different lengths: got 3 and 2"),
        ("+", [1], None, None),
    ],
)
def test_fn_call_errors(engine, op, args, exc, text):
    if exc is None:  # too few arguments: a projection, shown as text
        assert isinstance(engine.fn_call(op, args), str)
        return
    with pytest.raises(exc) as info:
        engine.fn_call(op, args)
    assert str(info.value) == text


@pytest.mark.parametrize(
    "source, path, expected",
    [
        ("1 + 2 * 3", "t.trv", 7),
        ("1 + 2 * 3;", "t.bru", 9),
        ("10 - 4 - 3", "t.trv", 9),
        ("10 - 4 - 3;", "t.bru", 3),
        ("`a`b!1 2", "t.trv", {"a": 1, "b": 2}),
        ("(1 2 3 + 1) = 2 3 4", "t.trv", [True, True, True]),
        ("\"u8\" $ 300", "t.trv", 44),
    ],
)
def test_operators_in_source(engine, source, path, expected):
    out = engine.eval(source, path)
    if isinstance(out, pl.Series):
        out = out.to_list()
    assert out == expected
