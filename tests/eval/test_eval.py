"""The evaluator over hand-built node programs (see src/testkit/engine_nodes.cpp
for the tuple forms): assignment, calls and projections, control flow,
try/catch, recursion limits, located reports, and the index built-in."""
import polars as pl
import pytest

import corehost_testkit as tk


def lit(v):
    return ("lit", v)


def idn(name, pos=None):
    return ("id", name, pos) if pos else ("id", name)


def call(f, *args, pos=None):
    return ("call", f, list(args), pos) if pos else ("call", f, list(args))


def add(a, b, pos=None):
    return ("bin", "+", a, b, pos) if pos else ("bin", "+", a, b)


def less(a, b):
    return ("bin", "<", a, b)


def fn(params, body, text="function(){}", pos=(0, 0)):
    return ("fn", params, body, text, pos)


PLUS2 = fn(["a", "b"], [add(idn("a"), idn("b"))], "function(a, b){a+b}")


pytestmark = pytest.mark.kit_engine


def run(engine, *nodes, path="", text=""):
    return tk.engine_run(engine, list(nodes), path, text)


def test_assignment_value_and_global(engine):
    assert run(engine, ("assign", "x", lit(41)), add(idn("x"), lit(1))) == 42
    assert tk.engine_op(engine, "get_var", "x") == 41


def test_first_failing_statement_stops_the_run_and_keeps_earlier_effects(engine):
    result = run(engine, ("assign", "a", lit(1)), idn("missing"), ("assign", "b", lit(2)))
    assert result == ("err", "NameErr", "Name 'missing' is not defined")
    assert tk.engine_op(engine, "get_var", "a") == 1
    assert not tk.engine_op(engine, "has_var", "b")


@pytest.mark.parametrize(
    "tarvik, args, expected",
    [
        (True, [lit(1)], ("fn", 1, [1])),
        (False, [lit(1)], ("err", "MismatchedArgNumErr", "Expect 2 argument(s), 1 given")),
        (False, [lit(1), ("delayed",)], ("fn", 1, [1])),
        (True, [], ("fn", 2, [0, 1])),
        (True, [lit(1), lit(2), lit(3)], ("err", "MismatchedArgNumErr", "Expect 2 argument(s), 3 given")),
        (False, [lit(1), lit(2), lit(3)], ("err", "MismatchedArgNumErr", "Expect 2 argument(s), 3 given")),
        (False, [lit(1), lit(2)], 3),
    ],
)
def test_arity_rule_depends_on_the_syntax_flag(tarvik, args, expected):
    engine = tk.engine_new(tarvik)
    assert run(engine, ("assign", "f", PLUS2), call(idn("f"), *args)) == expected


def test_projection_fills_missing_positions_in_order(engine):
    f3 = fn(["a", "b", "c"], [add(add(idn("a"), idn("b")), idn("c"))])
    run(engine, ("assign", "f", f3), ("assign", "p", call(idn("f"), lit(100), ("delayed",), ("delayed",))))
    assert run(engine, call(idn("p"), lit(10), ("delayed",))) == ("fn", 1, [2])
    assert run(engine, call(idn("p"), lit(10), lit(1))) == 111
    assert run(engine, call(call(idn("p"), lit(10), ("delayed",)), lit(2))) == 112


@pytest.mark.parametrize(
    "args, expected",
    [
        ([], 7),
        ([("delayed",)], 7),
        ([lit([])], 7),
        ([lit({})], 7),
        ([lit(1)], ("err", "MismatchedArgNumErr", "Expect 0 argument(s), 1 given")),
        ([("delayed",), ("delayed",)], ("err", "MismatchedArgNumErr", "Expect 0 argument(s), 2 given")),
    ],
)
def test_function_without_parameters(engine, args, expected):
    run(engine, ("assign", "k", fn([], [lit(7)])))
    assert run(engine, call(idn("k"), *args)) == expected


def test_locals_inside_functions_and_dotted_globals(engine):
    body = [("assign", "x", lit(1)), ("assign", ".g", lit(2)), idn("x")]
    assert run(engine, ("assign", "f", fn([], body)), call(idn("f"))) == 1
    assert not tk.engine_op(engine, "has_var", "x")
    assert tk.engine_op(engine, "get_var", ".g") == 2


def test_index_assignment_inside_a_function_stores_a_local(engine):
    tk.engine_set_var(engine, "d", {"a": 1})
    body = [("iassign", "d", [lit(b"b")], lit(2)), idn("d")]
    assert run(engine, ("assign", "f", fn([], body)), call(idn("f"))) == {"a": 1, "b": 2}
    assert tk.engine_op(engine, "get_var", "d") == {"a": 1}
    assert run(engine, ("iassign", "d", [lit(("sym", "a"))], lit(9))) is None
    assert tk.engine_op(engine, "get_var", "d") == {"a": 9}


def test_return_from_if_inside_while_ends_the_function(engine):
    loop = ("while", lit(True), [("if", lit(True), [("ret", lit(5))], lit(None)), ("assign", ".after", lit(1))])
    assert run(engine, ("assign", "f", fn([], [loop, lit(99)])), call(idn("f"))) == 5
    assert not tk.engine_op(engine, "has_var", ".after")
    # At top level a return is just the statement's value; later statements run.
    assert run(engine, ("ret", lit(1)), lit(2)) == 2


def test_nested_try_catch(engine):
    inner = ("try", [("raise", lit(b"boom"))], "e1", [("raise", add(idn("e1"), lit(1)))])
    outer = ("try", [inner], "e2", [])
    assert run(engine, outer) is None
    assert tk.engine_op(engine, "get_var", "e1") == b'Err: "boom"'
    assert "Unsupported binary op '+' between 'str' and 'i64'" in tk.engine_op(engine, "get_var", "e2").decode()


def test_try_inside_function_binds_dotted_error_name_locally(engine):
    body = [("try", [idn("nope")], ".err", []), idn(".err")]
    assert run(engine, ("assign", "f", fn([], body)), call(idn("f"))) == b"Name 'nope' is not defined"
    assert not tk.engine_op(engine, "has_var", ".err")


@pytest.mark.parametrize(
    "nodes, expected",
    [
        ([], None),
        ([lit(3)], 3),
        ([lit(False), lit(1)], None),
        ([lit(False), lit(1), lit(2)], 2),
        ([lit(0), lit(1), lit(True), lit(2), lit(3)], 2),
        ([idn("never"), lit(1), lit(2), lit(3)], ("err", "EvalErr", "Failed to eval: if else nodes must be odd number")),
        ([lit(b"x"), lit(1), lit(2)], ("err", "MismatchedTypeErr", "Failed to refer bool from str")),
    ],
)
def test_if_else_expression(engine, nodes, expected):
    assert run(engine, ("ifelse", nodes)) == expected


def counter_fn(limit):
    # c(n): n < limit ? c(n + 1) : n
    recurse = call(idn("c", (0, 20)), add(idn("n"), lit(1)), pos=(0, 20))
    return fn(["n"], [("ifelse", [less(idn("n"), lit(limit)), recurse, idn("n")])],
              "function(n){ if n < L: c(n+1) }", (0, 0))


def test_thirty_six_nested_calls_run_and_the_thirty_seventh_fails(engine):
    run(engine, ("assign", "c", counter_fn(36)))
    assert run(engine, call(idn("c"), lit(1))) == 36
    result = run(engine, call(idn("c", (0, 0)), lit(0)))
    assert result[0] == "err" and result[1] == "Err"
    assert result[2].endswith("Failed to eval: Stack overflow reached")
    # One report per call level, each pointing into the function's text.
    assert result[2].count("function(n){ if n < L: c(n+1) }") == 36


def test_deep_expression_nesting_fails_with_an_error(engine):
    assert tk.engine_run_nested(engine, 200)[0] != "err"
    result = tk.engine_run_nested(engine, 100000)
    assert result == ("err", "EvalErr", "Failed to eval: Stack overflow reached")


def test_located_report_in_a_registered_source(engine):
    text = "x: 1\ny: x + `a"
    sid = tk.engine_op(engine, "set_source", "demo.bru", text)
    result = run(engine, add(lit(1), lit(b"a"), pos=(sid, 10)))
    assert result == (
        "err",
        "Err",
        "--> demo.bru:2:6\n\ny: x + `a\n     ^\nUnsupported binary op '+' between 'i64' and 'str'",
    )


def test_error_inside_function_reaches_try_as_located_report(engine):
    f = fn([], [add(lit(1), lit(b"s"), pos=(0, 13))], "function(){1+\"s\"}", (0, 0))
    body = ("try", [call(idn("f", (0, 0)))], "e", [])
    run(engine, ("assign", "f", f), body, text="try f() catch e")
    err = tk.engine_op(engine, "get_var", "e")
    assert err == (
        b"--> :1:1\n\ntry f() catch e\n^\n"
        b"--> :1:14\n\nfunction(){1+\"s\"}\n             ^\nUnsupported binary op '+' between 'i64' and 'str'"
    )


def test_raise_and_name_lookups(engine):
    assert run(engine, ("raise", lit(1))) == ("err", "RaiseErr", "Err: 1")
    assert run(engine, idn("this.h")) == ("err", "NameErr", "Name 'this.h' is not defined")
    assert run(engine, ("assign", "f", fn([], [idn("this.h")])), call(idn("f"))) == 0
    tk.engine_op(engine, "add_par_df", "trades", "/db/trades")
    assert run(engine, idn("trades"))[:2] == ("other", "par_df")


def test_literals(engine):
    tk.engine_set_var(engine, "s", pl.Series("named", [3, 4]))
    table = ("table", [lit(pl.Series("", [1, 2])), idn("s"), ("col", "z", lit(pl.Series("", [5, 6])))])
    assert run(engine, table) == ("df", ["col00", "s", "z"], [[1, 3, 5], [2, 4, 6]])
    assert run(engine, ("table", [lit(1)])) == ("err", "EvalErr",
                                                "Failed to eval: column 0 - Failed to refer series from i64")
    uneven = ("table", [lit(pl.Series("", [1, 2])), lit(pl.Series("", [1]))])
    assert run(engine, uneven)[:2] == ("err", "EvalErr")
    assert run(engine, ("dict", ["a", "b", "a"], [lit(1), lit(2), lit(3)])) == {"a": 3, "b": 2}
    assert run(engine, ("list", [lit(1), lit(2)])) == ("series", "", "i64s", [1, 2])
    assert run(engine, ("list", [lit(1), lit(b"x")])) == [1, b"x"]
    assert run(engine, ("col", "v", lit(1))) == ("series", "v", "i64s", [1])
    assert run(engine, ("col", "v", lit([1, b"x"])))[1] == "MismatchedTypeErr"


def test_matrix_literal(engine):
    ok = ("matrix", [lit(pl.Series("", [1, 2])), lit(pl.Series("", [True, False]))])
    assert run(engine, ok)[:2] == ("other", "matrix")
    text = ("matrix", [lit(pl.Series("", ["a"]))])
    assert run(engine, text) == ("err", "Err", "Requires numeric data type, got 'strs'")


@pytest.mark.parametrize(
    "target, args, expected",
    [
        ([10, 20, 30], [-1], None),
        ([10, 20, 30], [1], 20),
        ([10, 20, 30], [pl.Series("", [0, 2, 5])], [10, 30, None]),
        ([10, 20, 30], [1.5], ("err", "EvalErr", "Failed to eval: indices must be integer")),
        ([10, b"x"], [0, 1], ("err", "NotYetImplemented",
                             "Not yet implemented 'Unsupported multidimensional indices for mixed list, got '2D' indices'")),
        ({"a": 1}, [("sym", "a")], 1),
        # A number is a handle: 7 sends synchronously, -7 asynchronously on 7.
        (7, [b"q"], ("err", "InvalidHandleErr", "Invalid Handle err 7")),
        (-7, [b"q"], ("err", "InvalidHandleErr", "Invalid Handle err 7")),
        (7, [1], ("err", "MismatchedTypeErr", "Failed to refer sym|str|mixedList from i64")),
        (2.5, [1], ("err", "NotYetImplemented", "Not yet implemented 'fn call for 'f64': 2.5'")),
    ],
)
def test_application_of_values(engine, target, args, expected):
    assert run(engine, call(lit(target), *[lit(a) for a in args])) == expected


SERIES = pl.Series("s", [10, 20, 30])
TABLE = pl.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]})


@pytest.mark.parametrize(
    "collection, index, expected",
    [
        (SERIES, -1, 30),
        (SERIES, 3, None),
        (SERIES, -4, None),
        (SERIES, pl.Series("", [0, 3, -1]), ("series", "s", "i64s", [10, None, 30])),
        (SERIES, pl.Series("", [True, False, True]), ("series", "s", "i64s", [20, 10, 20])),
        (SERIES, True, ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'i64s' and 'bool'")),
        ([1, b"x", 2.5], -3, 1),
        ([1, b"x", 2.5], 3, None),
        ([1, 2, 3], pl.Series("", [0, 2]), [1, 3]),
        ({"a": 1, "b": 2}, ("sym", "b"), 2),
        ({"a": 1, "b": 2}, b"zz", None),
        ({"a": 1, "b": 2}, pl.Series(["b", "a"], dtype=pl.Categorical), ("series", "", "i64s", [2, 1])),
        ({"a": 1, "b": 2}, pl.Series(["b", "c"], dtype=pl.Categorical), [2, None]),
        ({"a": 1}, pl.Series([], dtype=pl.Categorical), []),
        ({"a": 1}, 0, ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'dict' and 'i64'")),
        (TABLE, 1, ("df", ["a", "b"], [[2, 5]])),
        (TABLE, True, ("df", ["a", "b"], [[2, 5]])),
        (TABLE, 3, ("df", ["a", "b"], [[None, None]])),
        (TABLE, pl.Series("", [-1, 0]), ("df", ["a", "b"], [[3, 6], [1, 4]])),
        (TABLE, ("sym", "b"), ("series", "b", "i64s", [4, 5, 6])),
        (TABLE, pl.Series(["b", "a"], dtype=pl.Categorical), ("df", ["b", "a"], [[4, 1], [5, 2], [6, 3]])),
        (TABLE, b"zz", ("err", "Err", 'not found: "zz" not found')),
        (TABLE, pl.Series(["a", "a"], dtype=pl.Categorical), ("err", "Err", "duplicate: column with name 'a' has more than one occurrence")),
        (TABLE, 1.5, ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'df' and 'f64'")),
        (SERIES, ("date", 1), ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'i64s' and 'date'")),
        (1, 0, ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'i64' and 'i64'")),
        (b"abc", 0, ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'str' and 'i64'")),
        (None, 0, ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'null' and 'i64'")),
        (SERIES, [0, ("sym", "a")], ("err", "UnsupportedBinaryOpErr", "Unsupported binary op '@' between 'i64s' and 'list'")),
    ],
)
def test_index_builtin(collection, index, expected):
    assert tk.index_at(collection, index) == expected


def test_index_builtin_through_the_engine(engine):
    tk.engine_set_var(engine, "t", TABLE)
    assert run(engine, ("bin", "@", idn("t"), lit(("sym", "a")))) == ("series", "a", "i64s", [1, 2, 3])


@pytest.mark.parametrize(
    "current, key, expected",
    [
        ({"a": 1, "b": 2}, b"a", {"a": 9, "b": 2}),
        ({"a": 1}, ("sym", "c"), {"a": 1, "c": 9}),
        ({"a": 1}, 1, ("err", "MismatchedTypeErr", "Failed to refer str from i64")),
        (5, b"a", ("err", "EvalErr", "Failed to eval: Not support index assignment for '5'")),
    ],
)
def test_index_assign(current, key, expected):
    result = tk.index_assign_value(current, 9, key)
    assert result == expected
    if isinstance(expected, dict):
        assert list(result) == list(expected)


def test_redefined_operator_takes_effect_inside_a_running_loop(engine):
    # The new `+` adds its right argument twice, through the old one.
    twice = fn(["a", "b"], [call(idn("plus"), call(idn("plus"), idn("a"), idn("b")), idn("b"))])
    body = [
        ("assign", "i", add(idn("i"), lit(1))),
        ("assign", "s", add(idn("s"), idn("i"))),
        ("if", less(idn("i"), lit(2)), [("assign", "+", twice)], lit(None)),
    ]
    program = [("assign", "plus", idn("+")), ("assign", "s", lit(10)), ("assign", "i", lit(0)),
               ("while", less(idn("i"), lit(3)), body), idn("s")]
    # s: 10+1, then i: 1+2*1 and s: 11+2*3.
    assert run(engine, *program) == 17
    assert run(engine, add(lit(1), lit(2))) == 5


def test_operator_in_a_function_body_follows_each_redefinition(engine):
    # The body's `+` node is evaluated again after every change of `+`.
    g = fn(["x"], [add(idn("x"), lit(1))])
    twice = fn(["a", "b"], [call(idn("plus"), call(idn("plus"), idn("a"), idn("b")), idn("b"))])
    assert run(engine, ("assign", "g", g), ("assign", "plus", idn("+")), call(idn("g"), lit(5))) == 6
    assert run(engine, ("assign", "+", twice), call(idn("g"), lit(5))) == 7
    assert run(engine, ("assign", "+", idn("plus")), call(idn("g"), lit(5))) == 6


def test_local_named_like_an_operator_shadows_it_only_inside_its_function(engine):
    first = fn(["a", "b"], [idn("a")])
    f = fn(["x"], [("assign", "+", first), add(idn("x"), lit(1))])
    assert run(engine, ("assign", "r", call(f, lit(5))), add(idn("r"), add(lit(5), lit(1)))) == 11
    assert run(engine, add(lit(1), lit(1)), call(f, lit(5))) == 5


@pytest.mark.parametrize(
    "source, name",
    [
        ("([] a: 1 2; a: 3 4)", "a"),
        ("([] a: 1 2; b: 3 4; b: 5 6)", "b"),
        # the second name comes from the variable holding the column
        ("([] a: 1 2; a)", "a"),
        # an unnamed column is named by its position, which a given name can repeat
        ("([] col01: 1 2; 3 4)", "col01"),
    ],
)
def test_a_table_literal_with_a_repeated_column_name_is_refused(source, name):
    import corehost

    e = corehost.HostCore(tarvik=True)
    e.set_var("a", pl.Series("a", [5, 6]))
    with pytest.raises(corehost.BrumoEvalError) as info:
        e.eval(source, "")
    assert str(info.value).endswith(f"Failed to eval: column with name '{name}' has more than one occurrence")
    with pytest.raises(corehost.BrumoEvalError):
        e.eval(f"t: {source}", "")
    with pytest.raises(corehost.NameError):
        e.get_var("t")
