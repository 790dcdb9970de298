"""Flat operator chains of any length: generated code such as a sum of many
columns parses, converts, evaluates and is freed without deep recursion in
both syntaxes, keeping each syntax's fold direction and evaluation order;
only brackets, blocks and function literals count towards the nesting limit."""
import gc

import polars as pl
import pytest

import corehost

N = 100_000


def chain(op, operands):
    return f" {op} ".join(operands)


@pytest.mark.parametrize(
    "tarvik, source, expected",
    [
        # tarvik folds from the right: 1-(1-(1-...)) is 0 for an even count
        (True, chain("-", ["1"] * N), 0),
        (True, chain("-", ["1"] * (N + 1)), 1),
        # brumo folds from the left: 1-1-1-... is 2-n
        (False, chain("-", ["1"] * N) + ";", 2 - N),
        (True, "a: 3; " + chain("+", ["a"] * N), 3 * N),
        (False, "a: 3; " + chain("+", ["a"] * N) + ";", 3 * N),
        (True, "f: {[x] " + chain("+", ["x"] * N) + "}; f 2", 2 * N),
        (False, "f: function(x) {" + chain("+", ["x"] * N) + "}; f(2);", 2 * N),
        # mixed kinds leave the scalar path and take the general one
        (True, chain("+", ["1", "1.5"] * (N // 2)), 1.25 * N),
        (False, "count(" + chain("++", ["1"] * N) + ");", N),
        (True, "count " + chain("++", ["`a"] * N), N),
    ],
    ids=["tarvik right fold even", "tarvik right fold odd", "brumo left fold", "tarvik globals",
         "brumo globals", "tarvik function body", "brumo function body", "mixed numbers", "brumo append chain",
         "tarvik symbol append chain"],
)
def test_long_chains_evaluate(tarvik, source, expected):
    engine = corehost.HostCore(tarvik=tarvik)
    assert engine.eval(source, "") == expected
    # the same source again comes from the parse cache
    assert engine.eval(source, "") == expected
    del engine
    gc.collect()


@pytest.mark.parametrize("tarvik", [True, False])
def test_operands_of_a_chain_run_left_to_right_once_each(tarvik):
    engine = corehost.HostCore(tarvik=tarvik)
    if tarvik:
        engine.eval("f: {[x] .log: .log ++ x; x}; .log: ()", "")
        total = engine.eval(chain("+", [f"f[{i}]" for i in range(1, 301)]), "")
    else:
        engine.eval("f: function(x) {.log: .log ++ x; x}; .log: [];", "")
        total = engine.eval(chain("+", [f"f({i})" for i in range(1, 301)]) + ";", "")
    assert total == sum(range(1, 301))
    assert list(engine.eval(".log", "")) == list(range(1, 301))


@pytest.mark.parametrize("tarvik", [True, False])
def test_error_deep_in_a_long_chain_is_located(tarvik):
    engine = corehost.HostCore(tarvik=tarvik)
    operands = ["1"] * N
    operands[N // 2] = "([] a: 1 2)" if tarvik else "([] a: 1 2, b: 3 4)"
    source = chain("+", operands) + ("" if tarvik else ";")
    with pytest.raises(corehost.BrumoError) as info:
        engine.eval(source, "")
    assert "-->" in str(info.value) and "Unsupported binary op '+'" in str(info.value)
    assert engine.eval("1 + 1" + ("" if tarvik else ";"), "") == 2


def test_long_expression_chains_in_queries_stop_at_the_nesting_limit():
    # column expressions are evaluated by recursion, so a chain of them is
    # held to the nesting limit rather than allowed to exhaust the stack
    engine = corehost.HostCore(tarvik=True)
    engine.eval("t: ([] a: 1 2 3)", "")
    ok = engine.eval("select x: " + chain("+", ["a"] * 500) + " from t", "")
    assert ok["x"].to_list() == [500, 1000, 1500]
    with pytest.raises(corehost.BrumoEvalError, match="nesting too deep"):
        engine.eval("select x: " + chain("+", ["a"] * N) + " from t", "")


def test_brackets_still_count_towards_the_nesting_limit():
    engine = corehost.HostCore(tarvik=True)
    with pytest.raises(corehost.BrumoEvalError, match="nesting too deep"):
        engine.eval("(1 + " * 600 + "1" + ")" * 600, "")
    # a bracketed long chain is one level
    assert engine.eval("(" + chain("+", ["1"] * N) + ")", "") == N


def test_appending_in_a_loop_keeps_series_chunks_few():
    engine = corehost.HostCore()
    out = engine.eval("x: []; i: 0; while (i < 5000) {x: x ++ i; i: i + 1;} x", "")
    assert isinstance(out, pl.Series)
    assert out.to_list() == list(range(5000))
    assert out.n_chunks() <= 24
