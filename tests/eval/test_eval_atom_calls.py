"""Calls on atoms inside expressions: a built-in called on numbers and a
list read by a position give what the ordinary call gives, whatever the
names are bound to at the time."""
import math

import pytest

import corehost

I64_MIN = -(2**63)


pytestmark = pytest.mark.tarvik


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    if not isinstance(a, (int, float, str, type(None))):
        return type(a) is type(b) and str(a) == str(b)
    return (type(a), a) == (type(b), b)


UNARY = ["abs", "neg", "not", "sqrt", "exp", "ln", "floor", "ceil", "sin", "atanh", "sign", "max", "min", "sum",
         "mean", "median", "count", "first"]
UNARY_ARGS = ["-3", "3.5", "-0.0", "0", "1b", "0b", "7i", "-4h", "0n", str(I64_MIN), "2024.01.02", "12:00:00"]
BINARY = ["*", "/", "div", "|", "&", "<=", "!=", "~", "pow", "mod", "log", "round"]
BINARY_ARGS = ["7;2", "-7;2", "7;0", "7.5;2", "1b;3", f"{I64_MIN};-1", "2;0.5", "3i;2h", "0n;1"]


def outcome(engine, source):
    try:
        return "value", engine.eval(source, "")
    except Exception as exc:  # noqa: BLE001 - the error's kind is compared
        return "error", type(exc).__name__


@pytest.mark.parametrize("name, args", [(n, a) for n in UNARY for a in UNARY_ARGS] +
                         [(n, a) for n in BINARY for a in BINARY_ARGS])
def test_built_in_inside_an_expression_matches_the_plain_call(engine, name, args):
    # `name[args]` as a statement of its own is the ordinary call; inside an
    # assignment and an operator it is worked out in place when it can be.
    plain_kind, plain = outcome(engine, f"{name}[{args}]")
    inner_kind, inner = outcome(engine, f"r: 0 + {name}[{args}]; r")
    direct_kind, direct = outcome(engine, f"{name}[{args}] + 0")
    if plain_kind == "error":
        assert (inner_kind, direct_kind) == ("error", "error")
        return
    assert inner_kind == direct_kind
    if inner_kind == "value" and isinstance(plain, (int, float)) and not isinstance(plain, bool):
        assert same(inner, direct)
    in_assignment = outcome(engine, f"r: {name}[{args}]; r")
    assert in_assignment[0] == "value" and same(in_assignment[1], plain)


INFIX = ["+", "-", "*", "/", "|", "&", "<", ">", "=", "<=", ">=", "!=", "~"]
INFIX_ARGS = BINARY_ARGS + ["7;2.5", "1b;0b", "2024.01.02;3", "12:00:00;1", "0n;0n"]


@pytest.mark.parametrize("op, args", [(o, a) for o in INFIX for a in INFIX_ARGS])
def test_operator_on_atoms_matches_the_plain_call(engine, op, args):
    x, y = args.split(";")
    engine.eval(f"x: {x}; y: {y}", "")
    plain_kind, plain = outcome(engine, f"{op}[x; y]")
    for form in (f"r: x {op} y; r", f"f: {{[a; b] r: a {op} b; r}}; f[x; y]", f"r: 0 + (x {op} y); r"):
        kind, value = outcome(engine, form)
        assert kind == plain_kind, form
        if kind == "value" and "0 +" not in form:
            assert same(value, plain), form


def test_error_of_a_built_in_on_an_atom_keeps_its_located_report(engine):
    with pytest.raises(corehost.BrumoError) as err:
        engine.eval("f: {[x] s: 1 + abs[x]; s}; f[`a]", "")
    text = str(err.value)
    assert "Unsupported unary op 'abs' for 'sym'" in text
    # The caret points at the call inside the function's text.
    assert "{[x] s: 1 + abs[x]; s}\n            ^" in text


@pytest.mark.parametrize("source, expected", [
    # a local list shadows the built-in of that name
    ("f: {[abs] s: 0 + abs[1]; s}; f[(5; 6; `x)]", 6),
    # a local function of a built-in's name is called as itself
    ("f: {[abs] s: 0 + abs[-2]; s}; f[{[x] x * 10}]", -20),
    # a global redefinition takes effect on the next pass of a loop
    ("i: 0; s: 0; while[i < 3; s: s + abs[-1]; abs: {[x] 10}; i: i + 1]; s", 21),
    # a user function replaced by a built-in during a loop, and the other way
    ("g: {[x] x + 1}; i: 0; s: 0; while[i < 3; s: s + g[-5]; g: abs; i: i + 1]; s", 6),
    ("g: {[x] x + 1}; f: {[] i: 0; s: 0; while[i < 3; s: s + g[-5]; g: abs; i: i + 1]; s}; f[]", 6),
    # a local of the name made during a loop takes over from then on
    ("f: {[] i: 0; s: 0; while[i < 3; s: s + abs[1]; abs: (7; 8.5); i: i + 1]; s}; f[]", 18.0),
    # a global list under a built-in's name is indexed
    ("sqrt: (10; 20.5); r: 1 + sqrt[1]; r", 21.5),
    # a projection is no plain call
    ("p: mod[;3]; r: 0 + p[10]; r", 1),
    # the same for a built-in applied by juxtaposition, on an atom and on an item
    ("f: {[count] s: 0 + count 1; s}; f[(5; 6; `x)]", 6),
    ("w: (`ab; (1; 2; 3)); i: 0; s: 0; while[i < 3; s: s + count w[1]; count: {[x] 10}; i: i + 1]; s", 23),
    ("w: (`ab; (1; 2; 3)); f: {[v] i: 0; s: 0; while[i < 3; s: s + count v[1]; count: {[x] 10}; i: i + 1]; s}; f[w]",
     23),
    ("w: (`ab; (1; 2; 3)); f: {[v] count v[1]}; f[w]", 3),
])
def test_names_resolve_as_the_ordinary_call_does(engine, source, expected):
    assert engine.eval(source, "") == expected


LIST = "(10; 2.5; `a; 1b; 0n; (1; 2))"
DICT = "`a`b`c`d!(10; 2.5; `x; (1; 2))"
LIST_INDICES = ["0", "1", "2", "3", "4", "5", "6", "-1", "1b", "2i", "1h", str(I64_MIN), "2024.01.02", "1.0", "0n",
                "`a", "k", "nowhere"]
DICT_INDICES = ["`a", "`b", "`c", "`d", "`e", "\"a\"", "k", "1", "0n", "`a`b", "nowhere", "2024.01.02"]


@pytest.mark.parametrize("collection, index", [(LIST, i) for i in LIST_INDICES] + [(DICT, i) for i in DICT_INDICES])
def test_item_read_anywhere_matches_the_plain_read(engine, collection, index):
    # The same read as a statement of its own at top level (the ordinary
    # call), inside an assignment, and inside a function both ways.
    engine.eval(f"w: {collection}; k: `b", "")
    expected = outcome(engine, f"w[{index}]")
    forms = [f"r: w[{index}]; r", f"f: {{[v] r: v[{index}]; r}}; f[w]", f"f: {{[v] v[{index}]}}; f[w]",
             f"f: {{[v; k] v[k]}}; f[w; {index}]"]
    for form in forms:
        got = outcome(engine, form)
        assert got[0] == expected[0], form
        if expected[0] == "value":
            assert same(got[1], expected[1]), form


@pytest.mark.parametrize("syntax, source", [
    ("tarvik", "f: {[v; n] i: 0; s: 0; while[i < n; s: s + (2 * v[i]); i: i + 1]; s}; f[w; 5]"),
    ("tarvik", "i: 0; s: 0; while[i < 5; s: s + (2 * w[i]); i: i + 1]; s"),
    ("brumo", "f: function(v, n) {i: 0; s: 0; while (i < n) {s: s + (2 * v(i)); i: i + 1;} s}; f(w, 5)"),
])
def test_loop_over_a_list_reads_every_item_and_leaves_the_list_alone(syntax, source):
    engine = corehost.HostCore(tarvik=syntax == "tarvik")
    engine.set_var("w", [1, 2.5, -3, True, 4])
    assert engine.eval(source, "") == pytest.approx(2 * (1 + 2.5 - 3 + 1 + 4))
    assert engine.get_var("w") == [1, 2.5, -3, True, 4]


@pytest.mark.parametrize("source, expected", [
    (" + ".join(["abs[-1]"] * 100_000), 100_000),
    ("abs[" + " + ".join(["-1"] * 100_000) + "]", 100_000),
    ("f: {[v] " + " + ".join(["v[1]"] * 100_000) + "}; f[(1; 2.5)]", 250_000.0),
])
def test_long_chains_of_calls_run_without_deep_recursion(engine, source, expected):
    assert engine.eval(source, "") == expected


ITEMS = '("ab"; `cd; (1; 2; 3); `a`b!(1; 2); 5; 2.5; ())'
DICT_OF_ITEMS = '`x`y`z!("ab"; (1; 2); `q)'
ITEM_BUILT_INS = ["count", "first", "last", "sum", "neg", "abs", "max", "string", "reverse"]
ITEM_READS = [("w", i) for i in ["0", "1", "2", "3", "4", "5", "6", "7", "-1", "`a", "1b"]] + \
    [("dw", k) for k in ["`x", "`y", "`z", "`none", '"x"', "0"]]


@pytest.mark.parametrize("name", ITEM_BUILT_INS)
def test_built_in_on_an_item_of_any_kind_matches_the_stepwise_call(engine, name):
    # `name v[i]` and `name[v[i]]` hand the item (a text, a list) to the
    # built-in where it lies; taking the item out into a name first is the
    # ordinary way. Both give the same value or fail alike, inside an
    # operator or as the whole right side.
    engine.eval(f"w: {ITEMS}; dw: {DICT_OF_ITEMS}", "")
    for collection, index in ITEM_READS:
        for outer in ("0 + ", ""):
            stepwise = outcome(engine, f"f: {{[v] x: v[{index}]; y: {name} x; r: {outer}y; r}}; f[{collection}]")
            forms = [f"f: {{[v] r: {outer}{name} v[{index}]; r}}; f[{collection}]",
                     f"f: {{[v; i] r: {outer}{name}[v[i]]; r}}; f[{collection}; {index}]",
                     f"f: {{[v; i] {outer}{name} v[i]}}; f[{collection}; {index}]",
                     f"r: {outer}{name} {collection}[{index}]; r"]
            for form in forms:
                got = outcome(engine, form)
                assert got[0] == stepwise[0], form
                if got[0] == "value":
                    assert same(got[1], stepwise[1]), form


@pytest.mark.parametrize("index", ["i + 1", "i - 5", "ks[i]", "ks[i + 1]", "ns[i]", "ns[9]", "w[i]", "ks[`a]"])
@pytest.mark.parametrize("collection", ["w", "dw"])
def test_item_read_by_a_worked_out_index_matches_the_stepwise_read(engine, index, collection):
    # The index is an operator tree or an item of another list (a name from
    # a list of names): read in place, alone and inside an operator, it
    # gives what reading the index into a name first gives.
    engine.eval(f"w: {ITEMS}; dw: {DICT_OF_ITEMS}; ks: (`x; `z; `nowhere; \"y\"); ns: (1; 3; 2.5)", "")
    for i in range(4):
        stepwise = outcome(engine, f"f: {{[v; i] j: {index}; r: v[j]; r}}; f[{collection}; {i}]")
        for form in (f"f: {{[v; i] r: v[{index}]; r}}; f[{collection}; {i}]",
                     f"f: {{[v; i] v[{index}]}}; f[{collection}; {i}]",
                     f"i: {i}; r: {collection}[{index}]; r"):
            got = outcome(engine, form)
            assert got[0] == stepwise[0], form
            if got[0] == "value":
                assert same(got[1], stepwise[1]), form
        summed = outcome(engine, f"f: {{[v; i] r: 0 + v[{index}]; r}}; f[{collection}; {i}]")
        plain = outcome(engine, f"f: {{[v; i] j: {index}; x: v[j]; r: 0 + x; r}}; f[{collection}; {i}]")
        assert summed[0] == plain[0]
        if summed[0] == "value":
            assert same(summed[1], plain[1])
