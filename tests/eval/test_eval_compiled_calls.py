"""User functions whose bodies are scalar work run in a compiled form;
whatever that form cannot do itself makes the call run again on the tree
walker. These programs sit where the two could part: redefinitions, the
call depth limit, errors and their located reports, integer and float
mixing, nulls, projections, non-atom arguments, and both syntaxes. The
expected values are the tree walker's."""
import threading

import pytest

import corehost
from both_paths import comparable, on_both_paths
from engine_support import tree_walker

FIB = "fib: {[n] $[n < 2; n; fib[n - 1] + fib[n - 2]]}; "
# Counts down to 0: one frame per step, so `r n` needs n + 1 frames.
DOWN = "r: {[n] $[n < 1; 0; 1 + r[n - 1]]}; "


def tarvik(program):
    return corehost.HostCore(tarvik=True).eval(program, "")


def brumo(program):
    return corehost.HostCore().eval(program, "")


def failure(run, program):
    with pytest.raises(corehost.BrumoError) as raised:
        run(program)
    return str(raised.value)


@pytest.mark.parametrize(
    "program, expected",
    [
        (FIB + "fib 20", 6765),
        # integers wrap; a float on either side makes a float
        ("f: {[a;b] a + b}; f[9223372036854775807; 1]", -9223372036854775808),
        ("f: {[a;b] a * b}; f[4611686018427387904; 4]", 0),
        ("f: {[a;b] a + b}; f[1; 2.5]", 3.5),
        ("f: {[a;b] a - b}; f[1.5; 2]", -0.5),
        ("f: {[a;b] a < b}; f[1; 2.5]", True),
        ("f: {[x] while[x < 10; x: x * 2]; x}; f 1.5", 12.0),
        # other plain atoms go through the operators' own callbacks
        ("f: {[x] x + 1}; f 1b", 2),
        ("f: {[x] x + 1h}; f 1i", 2),
        ("f: {[a;b] a + b}; f[0n; 1]", None),
        ("f: {[x;y] x = y}; f[0n; 0n]", None),
        ("f: {[x;y] x div y}; f[-7; 2]", -3),
        ("f: {[x;y] x mod y}; f[7; 0]", None),
        ("f: {[x] abs x}; f -3", 3),
        ("g: {[x] x div 0}; f: {[x] 1 + g[x]}; f 1", None),
        ("g: {[x] x - 2000.01.01}; f: {[x] 1 + g[x]}; f 1", __import__("datetime").date(1940, 1, 4)),
        ("f: {[x] neg x}; f 3", -3),
        # values that are not numbers: the function runs on the tree walker
        ("f: {[x] x + `a}; f 1", "1a"),
        ("g: {[x] $[x < 1; x + `a; g[x - 1]]}; f: {[x] 1 + g[x]}; f 3", "10a"),
        ("f: {[x] x + 1}; f 2000.01.01", __import__("datetime").date(2000, 1, 2)),
        # returns out of loops and branches, a body ending in an empty slot
        ("f: {[n] i: 0; while[1b; $[i > n; :i; i: i + 1]]}; f 5", 6),
        ("f: {[n] i: 0; while[1b; if[i > n; :i * 10]; i: i + 1]; 99}; f 3", 40),
        ("f: {[x] x;}; f 1", None),
        ("f: {[x;x] x}; f[1; 2]", 2),
        ("f: {[] 42}; f[]", 42),
        # a local read before the body assigns it is the global
        ("x: 10; f: {[] a: x; x: 1; a + x}; f[]", 11),
        # globals are read as they are at each call
        ("k: 5; f: {[n] n + k}; f 1; k: 7; f 1", 8),
        ("k: `a; f: {[n] n + k}; f 1", "1a"),
        # a branch with an effect is left to the tree walker when taken
        ("f: {[x] $[x > 5; raise `big; x]}; f[1] + f[2]", 3),
        ("f: {[x] $[x > 5; .seen: x; x]}; f[9]; .seen", 9),
        ("this.h: 5; f: {[x] this.h}; f 1", 0),
    ],
)
def test_values_match_the_tree_walker(program, expected):
    assert tarvik(program) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        # a projection held in a global, and one a call makes
        ("h: {[x;y] x - y}; p: h[10]; f: {[n] p[n] + 1}; f 3", 8),
        ("h: {[x;y] x - y}; f: {[n] h[n]}; g: f 3; g 1", 2),
        # a list or a series argument
        ("g: {[x] x}; f: {[n] g[n] + 1}; count f 1 2 3", 3),
        ("g: {[x] x}; f: {[n] g[n] + 1}; sum f 1 2 3", 9),
        ("f: {[v] v[1] + 1}; f (1; 2; `a)", 3),
    ],
)
def test_projections_and_non_atoms(program, expected):
    assert tarvik(program) == expected


def full_outcome(program, syntax_tarvik=True):
    """The value, or the whole text of the error with every located report,
    compiled and on the tree walker: the two must be the same."""

    def run():
        try:
            return ("value", comparable(corehost.HostCore(tarvik=syntax_tarvik).eval(program, "")))
        except corehost.BrumoError as error:
            return ("error", str(error))

    compiled = run()
    with tree_walker():
        walked = run()
    assert compiled == walked, program
    return compiled


# Projections called from compiled bodies: held by a local (called as an
# index, `p[i]`, or with several arguments) or by a global, open places
# first, in the middle or last, fixed values that are collections.
@pytest.mark.parametrize(
    "program, expected",
    [
        ("h: {[x;y] x - y}; f: {[n] p: h[; 1]; s: 0; i: 0; while[i < n; s: s + p[i]; i: i + 1]; s}; f 10",
         ("value", 35)),
        ("h: {[a;b;c] a + (10 * b) + 100 * c}; f: {[n] p: h[1; ; 3]; p[n]}; f 2", ("value", 321)),
        ("h: {[a;b;c] a + (10 * b) + 100 * c}; f: {[n] p: h[; 2; ]; p[n; 3]}; f 1", ("value", 321)),
        ("h: {[a;b;c] a + (10 * b) + 100 * c}; q: h[4; 5]; f: {[n] q[n] + q n}; f 1", ("value", 308)),
        # the fixed list is copied into each call's frame, never changed
        ("h: {[v; i] v: v ++ i; count v}; f: {[n] p: h[1 2 3]; (p[n]; p[n]; p 5)}; f 4", ("value", ("", "Int64", [4, 4, 4]))),
        ("h: {[v; i] v: v ++ i; v}; f: {[n] p: h[(1; `a)]; (p[n]; p[n])}; f 4",
         ("value", [[1, "a", 4], [1, "a", 4]])),
        # a projection keeps the function it was made of
        ("h: {[x;y] x + y}; p: h[1]; h: {[x;y] x * y}; f: {[n] p[n]}; f 5", ("value", 6)),
        # the index given a projection is copied: the local stays
        ("h: {[x;y] x + y}; f: {[n] p: h[100]; i: 1; s: p[i]; (s; i)}; f 0", ("value", ("", "Int64", [101, 1]))),
    ],
)
def test_projections_called_from_compiled_bodies(program, expected):
    assert full_outcome(program) == expected


@pytest.mark.parametrize(
    "program",
    [
        # an error two projections deep, each level reported
        "g: {[x; y] x - y}; p: g[`a]; f: {[n] 1 + p[n]}; h: {[n] q: f; 2 * q[n]}; h 1",
        "g: {[x; y; z] $[z > 0; x + y; x + nope]}; f: {[n] p: g[1; ; n]; p[2] + p 3}; f 0",
        # too many arguments to a projection, and a placeholder among them
        "g: {[x; y] x - y}; f: {[n] p: g[1]; p[n; n]}; f 0",
        "g: {[x; y; z] x - y}; f: {[n] p: g[1]; r: p[; n]; r 2}; f 0",
        # recursion through a projection: to the depth limit, and one past it
        "g: {[d; n] $[n < 1; d; 1 + q[n - 1]]}; q: g[0]; q 35",
        "g: {[d; n] $[n < 1; d; 1 + q[n - 1]]}; q: g[0]; q 36",
        "g: {[d; n] $[n < 1; d; 1 + q[n - 1]]}; f: {[n] q: g[0]; q[n]}; f 3",
    ],
)
def test_projection_errors_and_depth_match_the_tree_walker(program):
    full_outcome(program)


@pytest.mark.parametrize(
    "program",
    [
        "add: function(x, y) {x + y}; f: function(n) {p: add(, 1); i: 0; s: 0; while (i < n) {s: s + p(i); i: i + 1;} s}; f(100)",
        "sub: function(x, y) {x - y}; f: function(n) {p: sub(`a, ); p(n)}; g: function(n) {1 + f(n)}; g(2)",
        "sub: function(x, y) {x - y}; p: sub(, 1); f: function(n) {p(n, n)}; f(2)",
    ],
)
def test_brumo_projections_match_the_tree_walker(program):
    full_outcome(program, syntax_tarvik=False)


def test_redefinitions_take_effect_at_the_next_call():
    engine = corehost.HostCore(tarvik=True)
    engine.eval("g: {[x] x * 2}; f: {[n] s: 0; i: 0; while[i < n; s: s + g[i]; i: i + 1]; s}", "")
    assert engine.eval("f 10", "") == 90
    engine.eval("g: {[x] x * 3}", "")
    assert engine.eval("f 10", "") == 135
    # into a built-in with effects, a list, a function giving a list
    engine.eval("g: {[x] .calls: x; x}", "")
    assert engine.eval("f 10", "") == 45
    assert engine.eval(".calls", "") == 9
    engine.eval("g: (5; 6; 7; 8; 9; 10; 11; 12; 13; `x)", "")
    assert engine.eval("f 9", "") == sum(range(5, 14))
    engine.eval("g: {[x] (x; x)}", "")
    assert engine.eval("sum f 3", "") == 6
    # and back to a number function
    engine.eval("g: {[x] x + 100}", "")
    assert engine.eval("f 3", "") == 303
    # a recursive function redefined between calls
    engine.eval(FIB, "")
    assert engine.eval("fib 15", "") == 610
    engine.eval("fib: {[n] $[n < 2; 1; fib[n - 1] + fib[n - 2]]}", "")
    assert engine.eval("fib 15", "") == 987


def test_a_function_redefined_by_the_running_call_takes_effect_at_once():
    # set has an effect: the compiled run stops before it and the whole
    # call runs on the tree walker, which sees the change on the next pass
    program = ("g: {[x] x}; f: {[] s: 0; i: 0; "
               "while[i < 3; s: s + g[i]; $[i = 1; set[`g; {[x] 10 * x}]; 0]; i: i + 1]; s}; f[]")
    assert tarvik(program) == 21


@pytest.mark.parametrize(
    "program, value",
    [
        (DOWN + "r 35", 35),
        (DOWN + "w: {[n] .z: n; r n}; w 34", 34),
        ("g: {[n] $[n < 36; g[n + 1]; n]}; g 1", 36),
    ],
)
def test_calls_up_to_the_depth_limit_run(program, value):
    assert tarvik(program) == value


@pytest.mark.parametrize(
    "program, source_line, levels",
    [
        # one level too deep from the top level, and from inside a function
        # that runs on the tree walker (it writes a global)
        (DOWN + "r 36", "{[n] $[n < 1; 0; 1 + r[n - 1]]}", 36),
        (DOWN + "w: {[n] .z: n; r n}; w 35", "{[n] $[n < 1; 0; 1 + r[n - 1]]}", 35),
        ("f: {[n] f[n + 1]}; f 0", "{[n] f[n + 1]}", 36),
    ],
)
def test_one_call_past_the_depth_limit_fails_with_a_report_per_level(program, source_line, levels):
    text = failure(tarvik, program)
    assert text.endswith("\nFailed to eval: Stack overflow reached")
    assert text.count("\n" + source_line + "\n") == levels
    assert text.startswith("--> :1:")


@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: {[x] $[`a; 1; 2]}; f 1",
         "--> :1:23\n\nf: {[x] $[`a; 1; 2]}; f 1\n                      ^\nFailed to refer bool from sym"),
        ("f: {[a] $[a; 1; 2]}; f 0n",
         "--> :1:22\n\nf: {[a] $[a; 1; 2]}; f 0n\n                     ^\nFailed to refer bool from null"),
        ("f: {[x] $[x > 0; 1; x < 0; -1]}; f 3",
         "--> :1:34\n\nf: {[x] $[x > 0; 1; x < 0; -1]}; f 3\n                                 ^\n"
         "Failed to eval: if else nodes must be odd number"),
        ("f: {[n] n + undefined_name}; f 1",
         "--> :1:30\n\nf: {[n] n + undefined_name}; f 1\n                             ^\n"
         "Name 'undefined_name' is not defined"),
        ("f: {[x] $[x > 5; raise `big; x]}; f 6",
         "--> :1:35\n\nf: {[x] $[x > 5; raise `big; x]}; f 6\n                                  ^\nErr: `big"),
        # an error two compiled calls deep: one report per call
        ("g: {[x] $[x > 2; x + `a; x + h]}; f: {[x] 1 + g[x]}; f 1",
         "--> :1:54\n\ng: {[x] $[x > 2; x + `a; x + h]}; f: {[x] 1 + g[x]}; f 1\n"
         "                                                     ^\n"
         "--> :1:10\n\n{[x] 1 + g[x]}\n         ^\n"
         "Name 'h' is not defined"),
        ("g: {[x] x - `a}; f: {[x] 1 + g[x]}; f 1.5",
         "--> :1:37\n\ng: {[x] x - `a}; f: {[x] 1 + g[x]}; f 1.5\n"
         "                                    ^\n"
         "--> :1:10\n\n{[x] 1 + g[x]}\n         ^\n"
         "--> :1:8\n\n{[x] x - `a}\n       ^\n"
         "Unsupported binary op '-' between 'f64' and 'sym'"),
    ],
)
def test_errors_inside_compiled_functions_are_reported_as_before(program, expected):
    assert failure(tarvik, program) == expected


@pytest.mark.parametrize(
    "program, expected",
    [
        ("fib: function(n) {if (n < 2) {return n;} fib(n - 1) + fib(n - 2)}; fib(20)", 6765),
        ("f: function(n) {i: 0; while (1) {if (i > n) {return i * 10;} i: i + 1;} 99}; f(3)", 40),
        ("f: function(n) {if (n = 0) {return 1;} else if (n = 1) {return 2;} else {return 3;}}; "
         "f(0) * 100 + f(1) * 10 + f(2)", 1023),
        ("add1: function(x) {x + 1}; "
         "calls: function(n) {i: 0; s: 0; while (i < n) {s: s + add1(i); i: i + 1;} s}; calls(1000)", 500500),
        ("f: function(x) {x + `a}; g: function(x) {1 + f(x)}; g(1)", "11a"),
    ],
)
def test_brumo_functions(program, expected):
    assert brumo(program) == expected


def test_brumo_depth_limit_and_projection():
    text = failure(brumo, "f: function(n) {f(n + 1)}; f(0)")
    assert text.count("\nfunction(n) {f(n + 1)}\n") == 36
    assert text.endswith("\nFailed to eval: Stack overflow reached")
    with pytest.raises(corehost.BrumoError, match=r"Expect 2 argument\(s\), 1 given"):
        brumo("f: function(x, y) {x - y}; p: f(10); p(3)")


def test_a_function_that_keeps_stopping_still_gives_the_tree_walkers_value():
    # every call reads a symbol: the compiled run stops each time, until
    # the function is left to the tree walker for good
    engine = corehost.HostCore(tarvik=True)
    engine.eval("k: `a; f: {[n] n + k}", "")
    assert [engine.eval(f"f {i}", "") for i in range(100)] == [f"{i}a" for i in range(100)]
    engine.eval("k: 1", "")
    assert engine.eval("f 2", "") == 3


def test_compiled_calls_from_several_threads():
    engine = corehost.HostCore(tarvik=True)
    engine.eval(FIB, "")
    results = {}

    def work(k):
        results[k] = [engine.eval(f"fib {k}", "") for _ in range(5)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(10, 16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    fibs = [0, 1]
    while len(fibs) < 16:
        fibs.append(fibs[-1] + fibs[-2])
    assert results == {k: [fibs[k]] * 5 for k in range(10, 16)}


# A function that writes a global (or is given a list) runs on the tree
# walker; its loops of scalar work still run compiled, over a copy of the
# frame's locals that the frame takes when the loop ends. A loop that
# stops part way runs again on the tree walker from its start.
@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: {[n] .seen: n; i: 0; s: 0; while[i < n; s: s + i; i: i + 1]; s + i}; f 100", 5050),
        ("f: {[v; n] i: 0; s: 0.5; while[i < n; s: s + i; i: i + 1]; s + count v}; f[1 2 3; 4]", 9.5),
        # a Return from inside the loop ends the function
        ("f: {[n] .seen: n; i: 0; while[1b; if[i > n; :i * 10]; i: i + 1]; 99}; f 3", 40),
        ("f: {[n] .seen: n; i: 0; while[i < n; $[i > 2; :i; 0]; i: i + 1]; 99}; f 10", 3),
        # the loop stops at pass 20, when g gives a list
        ("g: {[i] $[i < 20; i; (i; `a)]}; "
         "f: {[n] .seen: n; i: 0; s: 0; while[i < n; s: s + i; i: i + 1; v: g i]; (s; v)}; f 25", [300, [25, "a"]]),
        # a local holding a list before the loop: overwritten, or kept
        ("f: {[n] .seen: n; x: (1; `a); i: 0; while[i < n; x: i; i: i + 1]; x}; f 5", 4),
        ("f: {[n] .seen: n; x: (1; `a); i: 0; while[i < n; i: i + 1]; (x; i)}; f 3", [[1, "a"], 3]),
        # first assigned inside the loop; read before assigned (the global)
        ("f: {[n] .seen: n; i: 0; while[i < n; last: i * 2; i: i + 1]; last}; f 30", 58),
        ("x: 100; f: {[] .seen: 0; s: 0; i: 0; while[i < 2; s: s + x; x: i; i: i + 1]; s}; f[]", 100),
        # globals written inside the loop
        ("k: 3; f: {[n] i: 0; while[i < n; .g: i + k; i: i + 1]; .g}; f 50", 52),
        # conditions that are not booleans; a loop statement's value
        ("f: {[n] .seen: n; i: n; while[i; i: i - 0.5]; i}; f 3", 0.0),
        ("f: {[n] .seen: n; i: 0; while[i < n; i: i + 1]}; f 3", None),
    ],
)
def test_loops_of_functions_on_the_tree_walker(program, expected):
    assert tarvik(program) == expected


def test_compiled_calls_on_the_worker_pool():
    program = ("fib: function(n) {if (n < 2) {return n;} fib(n - 1) + fib(n - 2)}; "
               "parallel(fib, 15 16 17 18)")
    assert brumo(program) == [610, 987, 1597, 2584]


def test_a_callee_redefined_by_another_thread_while_compiled_runs_call_it():
    # each pass calls g afresh: a run sees the versions of g in the order
    # they were stored, and nothing it holds is freed under it
    engine = corehost.HostCore(tarvik=True)
    engine.eval("g: {[x] x * 0}; f: {[n] s: 0; i: 0; while[i < n; s: s + g[1]; i: i + 1]; s}", "")
    done = threading.Event()
    failures = []

    def redefine():
        k = 0
        while not done.is_set() and k < 2000:
            k += 1
            engine.eval(f"g: {{[x] x * {k % 3}}}", "")

    def run():
        try:
            for _ in range(200):
                value = engine.eval("f 500", "")
                if not (isinstance(value, int) and 0 <= value <= 1000):
                    failures.append(value)
        except Exception as error:  # noqa: BLE001 - any failure is the fault
            failures.append(error)
        finally:
            done.set()

    threads = [threading.Thread(target=redefine), threading.Thread(target=run)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert failures == []


# Generated functions of mixed scalar work, {T} first in the body and in
# every loop body: compiled and on the tree walker, the two agree.
ATOMS = ["0", "1", "-3", "2.5", "-0.5", "0n", "1b", "0b", "7h", "3i", "2000.01.01"]
OPERATORS = ["+", "-", "*", "<", ">", "=", "div", "mod", "|", "&"]


def generated_program(rng):
    def expr(depth, names):
        roll = rng.random()
        if depth > 2 or roll < 0.3:
            return rng.choice(ATOMS + names)
        if roll < 0.7:
            return f"({expr(depth + 1, names)} {rng.choice(OPERATORS)} {expr(depth + 1, names)})"
        if roll < 0.8:
            return f"{rng.choice(['abs', 'neg', 'g', 'r'])}[{expr(depth + 1, names)}]"
        return f"($[{expr(depth + 1, names)}; {expr(depth + 1, names)}; {expr(depth + 1, names)}])"

    names = ["a", "b"]
    statements = []
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        if kind < 0.5:
            local = rng.choice(["x", "y"])
            statements.append(f"{local}: {expr(0, names)}")
            names = sorted(set(names + [local]))
        elif kind < 0.7:
            statements.append(f"$[{expr(1, names)}; :{expr(1, names)}; 0]")
        elif kind < 0.85:
            statements.append(f"i: 0; while[i < 3; {{T}}x: {expr(1, names + ['i'])}; i: i + 1]")
            names = sorted(set(names + ["i", "x"]))
        else:
            inner = names + ["i"]
            statements.append(f"i: 0; while[i < 3; {{T}}if[{expr(2, inner)}; :{expr(2, inner)}]; i: i + 1]")
            names = sorted(set(names + ["i"]))
    statements.append(expr(0, names))
    body = "; ".join(statements)
    args = f"{rng.choice(ATOMS)}; {rng.choice(ATOMS)}"
    return (f"g: {{[v] $[v > 1; v - 1; v + 2]}}; r: {{[n] $[n < 1; 0; n + r[n - 1]]}}; "
            f"f: {{[a;b] {{T}}{body}}}; f[{args}]")


def outcome(program):
    try:
        return ("value", repr(tarvik(program)))
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return (type(error).__name__, str(error))


@pytest.mark.parametrize("seed", range(60))
def test_generated_functions_agree_with_the_tree_walker(seed):
    import random

    rng = random.Random(seed)
    for _ in range(10):
        on_both_paths(generated_program(rng))


# Generated bodies of the rest of what functions are made of: texts,
# symbols, dates and nulls; every operator; lists, lists of series read by
# `x[i] @ j`, nested lists, dictionaries read and written by key; calls of
# built-ins, of user functions and of a projection; appends; text
# building; try/catch and raise; global writes and reads; conditionals,
# loops and returns. Compiled and on the tree walker alone they must agree
# on the value, or on the whole error text (located reports included).
RICH_ATOMS = ["0", "1", "-2", "2.5", "3", "-0.5", "0n", "1b", "3i", "`s", '"ab"', "2000.01.02", "0w"]
RICH_OPS = ["+", "-", "*", "/", "div", "mod", "<", ">", "=", "!=", "<=", ">=", "|", "&", "@", "++"]
RICH_CALLS = ["abs", "neg", "count", "first", "sum", "not", "g", "p", "r", "tw"]
# tw recurses as deep as its argument (to the depth limit for 0w); every
# other level hands a try to the tree walker, and it fails at the bottom
# when it ends below 0.
TRY_LEVELS = ("tw: {[n] k: n; $[0 = n mod 2; try [k: k + 1] catch [k: 0]; 0]; "
              "$[n < 1; $[n < 0; k - `s; k]; k + tw[n - 1]]}; ")


def rich_program(rng):
    locals_ = ["a", "b", "m", "d", "v"]

    def expr(depth):
        roll = rng.random()
        if depth > 2 or roll < 0.25:
            return rng.choice(RICH_ATOMS + locals_ + ["x", "i", ".gv"])
        if roll < 0.55:
            return f"({expr(depth + 1)} {rng.choice(RICH_OPS)} {expr(depth + 1)})"
        if roll < 0.65:
            return f"{rng.choice(RICH_CALLS)}[{expr(depth + 1)}]"
        if roll < 0.72:
            return f"(m[{rng.choice(['0', '1', '2', 'i', '-1'])}] @ {rng.choice(['0', '1', 'i', '5'])})"
        if roll < 0.78:
            return f"d[`{rng.choice(['k', 'z'])}]"
        if roll < 0.84:
            return f"v[{rng.choice(['0', '1', 'i', '9'])}]"
        if roll < 0.9:
            return f"({expr(depth + 1)}; {expr(depth + 1)})"
        return f"($[{expr(depth + 1)} < {expr(depth + 1)}; {expr(depth + 1)}; {expr(depth + 1)}])"

    statements = ["x: 0"]
    for _ in range(rng.randint(1, 4)):
        kind = rng.random()
        if kind < 0.3:
            statements.append(f"{rng.choice(['x', 'y', 'a'])}: {expr(0)}")
        elif kind < 0.4:
            statements.append(f"x: x ++ {expr(1)}")
        elif kind < 0.5:
            statements.append(f"d[`{rng.choice(['k', 'n'])}]: {expr(1)}")
        elif kind < 0.6:
            statements.append(f".gv: {expr(1)}")
        elif kind < 0.7:
            statements.append(f"$[{expr(1)} > {expr(2)}; :{expr(1)}; 0]")
        elif kind < 0.8:
            statements.append(f"i: 0; while[i < 3; x: {expr(1)}; i: i + 1]")
        elif kind < 0.9:
            statements.append(f"try [y: {expr(1)}; raise {expr(2)}] catch [y: err]")
        else:
            statements.append(f'w: ""; i: 0; while[i < 2; w: concat[""; w; "q"]; i: i + 1]; y: w')
    statements.append(expr(0))
    body = "; ".join(statements)
    return ("g: {[v] $[v > 1; v - 1; v + 2]}; r: {[n] $[n < 1; 0; n + r[n - 1]]}; h: {[p; q] p - q}; p: h[10]; "
            + TRY_LEVELS + ".gv: 3; "
            f"f: {{[a; b] m: (1 2 3; 4.5 5.5 6.5; `u`v`w); d: {{k: 1; j: `t}}; v: (1; `q; 2.5; 1 2); i: 1; {body}}}; "
            f"f[{rng.choice(RICH_ATOMS)}; {rng.choice(RICH_ATOMS)}]")


@pytest.mark.parametrize("seed", range(80))
def test_generated_rich_functions_agree_with_the_tree_walker(seed):
    import random

    rng = random.Random(1000 + seed)
    for _ in range(10):
        program = rich_program(rng)
        compiled = outcome(program)
        with tree_walker():
            walked = outcome(program)
        assert compiled == walked, program
