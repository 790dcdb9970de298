"""Locals of user functions and the calls that run them: a function's locals
are known by position once it is made, and a call given all its arguments
goes straight into the body. What a name means must not change: a local
exists only once assigned (before that the global is read), each call has
its own, dotted names stay global, and a redefinition takes effect at once."""
import threading

import pytest

import corehost
from both_paths import on_both_paths, typed

# Ten locals: more than a frame keeps inside itself.
MANY_LOCALS = "a:n; b:1; c:1; d:1; e:1; g:1; h:1; k:1; m:1"


@pytest.mark.parametrize(
    "program, expected",
    [
        # read before the function's own assignment: the global
        ("x: 10; f: {[] a: x; x: 1; a + x}; f[]", 11),
        ("x: 10; f: {[] a: x; x: 1; a + x}; f[]; x", 10),
        # assigned on one branch only
        ("x: 5; f: {[c] if[c; x: 1]; x}; f[1b] + 10 * f[0b]", 51),
        # assigned from the second pass of a loop on
        ("x: 100; f: {[] s: 0; i: 0; while[i < 2; s: s + x; x: i; i: i + 1]; s}; f[]", 100),
        ("y: 3; f: {[x] y: y + x; y}; f[1] + 10 * y", 34),
        # dotted names are global, the plain one beside it local
        ("g: {[x] .y: x; y: 7; y + .y}; g 3", 10),
        ("g: {[x] .y: x; y: 7; y + .y}; g 3; .y", 3),
        # a parameter shadows a global function, and may itself be called
        ("g: {[x] x * 2}; f: {[g] g + 1}; f 5", 6),
        ("f: {[g] g[3]}; f {[y] y * 10}", 30),
        # a parameter reassigned, and turned from integer to float
        ("f: {[x] x: x + 1; x}; f 1", 2),
        ("f: {[x] while[x < 10; x: x * 2]; x}; f 1.5", 12.0),
        # every call has its own locals, however deep
        ("f: {[n] a: n; $[n < 1; 0; f[n - 1] + a]}; f 4", 10),
        ("r: {[n] " + MANY_LOCALS + "; $[n < 1; 0; a + r[n - 1]]}; r 10", 55),
        ("f: {[] " + MANY_LOCALS.replace("a:n", "a:1") + "; n: 2; a+b+c+d+e+g+h+k+m+n}; f[]", 11),
        # a function literal inside a body sees globals, not the caller's locals
        ("f: {[x] g: {[y] x}; g 1}; x: 99; f 5", 99),
        # a query inside a function reads the function's locals
        ("t: ([] a: 1 2 3); f: {[k] select from t where a > k}; count f 1", 2),
        # the caller's value is untouched by the callee's change
        ("d: {a: 1}; f: {[v] v[`a]: 99; v[`a]}; f[d] + 1000 * d[`a]", 1099),
        # projections and arguments left open still take the general way
        ("h: {[x;y] x - y}; p: h[10]; p 3", 7),
        ("h: {[x;y] x - y}; p: h[;10]; p 3", -7),
    ],
)
def test_locals_keep_their_meaning(program, expected):
    assert corehost.HostCore(tarvik=True).eval(program, "") == expected


def test_a_function_redefined_inside_a_running_function_takes_effect_at_once():
    engine = corehost.HostCore(tarvik=True)
    program = ("g: {[x] x}; f: {[] s: 0; i: 0; "
               "while[i < 3; s: s + g[i]; set[`g; {[x] 10 * x}]; i: i + 1]; s}; f[]")
    assert engine.eval(program, "") == 30
    # and a recursive function replaced between calls is the new one
    engine.eval("fib: {[n] $[n < 2; n; fib[n - 1] + fib[n - 2]]}", "")
    assert engine.eval("fib 15", "") == 610
    engine.eval("fib: {[n] n * 2}", "")
    assert engine.eval("fib 15", "") == 30


def test_an_error_two_calls_deep_is_reported_at_each_call():
    with pytest.raises(corehost.BrumoError) as raised:
        corehost.HostCore(tarvik=True).eval("f: {[x] q}; g: {[x] f[x]}; g 1", "")
    assert str(raised.value) == ("--> :1:28\n\nf: {[x] q}; g: {[x] f[x]}; g 1\n                           ^\n"
                                 "--> :1:6\n\n{[x] f[x]}\n     ^\nName 'q' is not defined")


def test_stack_overflow_reports_every_level_and_the_engine_stays_usable():
    engine = corehost.HostCore(tarvik=True)
    with pytest.raises(corehost.BrumoError) as raised:
        engine.eval("f: {[n] f[n + 1]}; f 0", "")
    # the outermost call's line, then one report per level in the function
    assert str(raised.value).count("{[n] f[n + 1]}") == 37
    assert engine.eval("g: {[n] $[n < 36; g[n + 1]; n]}; g 1", "") == 36


def test_one_function_called_from_several_threads_keeps_each_calls_locals():
    engine = corehost.HostCore(tarvik=True)
    engine.eval("f: {[k] s: 0; i: 0; while[i < 2000; s: s + k; i: i + 1]; s}", "")
    results = {}

    def work(k):
        results[k] = [engine.eval(f"f {k}", "") for _ in range(20)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(1, 5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {k: [2000 * k] * 20 for k in range(1, 5)}


# Loops inside functions: a loop of scalar assignments runs compiled over
# the frame's slots, and on the tree walker where {T} stands.
@pytest.mark.parametrize(
    "program, value",
    [
        # integers, and a local that turns from integer to float
        ("f: {[n] i: 0; s: 0; while[i < n; {T}s: s + i; i: i + 1]; s}; f 1000", 499500),
        ("f: {[n] i: 0; x: 0; while[i < n; {T}x: x + 0.5; i: i + 1]; x}; f 40", 20.0),
        # integer wrap-around past the largest value
        ("f: {[] i: 0; x: 9223372036854775800; while[i < 20; {T}x: x + 1; i: i + 1]; x}; f[]", -9223372036854775796),
        # a global read and a dotted global written inside the loop
        ("k: 3; f: {[n] i: 0; while[i < n; {T}.g: i + k; i: i + 1]; .g}; f 50", 52),
        ("k: 3; f: {[n] i: 0; while[i < n; {T}.g: i + k; i: i + 1]; .g}; f 50; .g", 52),
        # a local first assigned inside the loop
        ("f: {[n] i: 0; while[i < n; {T}last: i * 1; i: i + 1]; last}; f 30", 29),
        # a loop whose condition is not a boolean
        ("f: {[n] i: n; s: 0; while[i; {T}s: s + i; i: i - 1]; s}; f 20", 210),
        # the loop ends inside a pass whose operands stop being numbers
        ("f: {[n] i: 0; s: 0; while[i < n; {T}s: s + i; i: i + 1]; i}; f 12", 12),
    ],
)
def test_compiled_loops_in_functions_match_the_tree_walker(program, value):
    assert typed(on_both_paths(program)) == typed(("value", value))


def test_a_compiled_loop_hands_back_when_a_local_stops_being_a_number():
    engine = corehost.HostCore(tarvik=True)
    # after 20 passes g returns a list: the loop leaves the compiled form
    engine.eval("g: {[i] $[i < 20; i; (i; `a)]}", "")
    program = "f: {[n] i: 0; s: 0; while[i < n; s: s + i; i: i + 1; v: g i]; v}; f 25"
    assert engine.eval(program, "") == [25, "a"]
    # and the function's next call compiles its loop afresh
    assert engine.eval("f 10", "") == 10
