"""The frames of user-function calls are taken from a per-thread store and
handed out again once a call returns. These programs look for what such
reuse could leave behind: locals of a caller overwritten by its callees,
a callee's frame made only when a step needs it and then not matching its
registers,
a slot a finished call set still seen as set by the next call at that
depth, values freed while a frame still holds them, a running function
replaced under its own call, frames of a nested evaluation laid over the
frames of the one that started it, and threads sharing a store."""
import threading

import pytest

import corehost
from both_paths import on_both_paths
from net_support import BrumoClient, server, wait_until  # noqa: F401 (fixture)

DOWN = "r: {[n] $[n < 1; 0; 1 + r[n - 1]]}; "


def tarvik(program):
    return corehost.HostCore(tarvik=True).eval(program, "")


def failure(engine, program):
    with pytest.raises(corehost.BrumoError) as raised:
        engine.eval(program, "")
    return str(raised.value)


@pytest.mark.parametrize(
    "program, expected",
    [
        # every level keeps a number and a list across the calls below it,
        # down to the depth limit (36 frames) and back
        ("r: {[n] {T}a: n * 2; s: (n; `a); b: $[n < 1; 0; r[n - 1]]; a + b + count s}; r 35", 1332),
        # a local a call leaves unset is the global, whatever the call
        # before it at the same depth set
        ("x: 100; f: {[b] {T}$[b; x: 1; 0]; x}; g: {[] (f[1b]; f[0b]; f[1b]; f[0b])}; g[]",
         ("", "Int64", [1, 100, 1, 100])),
        ("x: 100; f: {[n;b] {T}$[b; x: n; 0]; y: $[n > 0; f[n - 1; not b]; ()]; (x; y)}; f[3; 1b]",
         [3, [100, [1, [100, []]]]]),
        # the same, after another function left numbers in every register
        # at that depth
        ("x: 100; w: {[n] {T}a: n * 3; b: a + 1; c: b * 2; a + b + c}; f: {[b] $[b; x: 1; 0]; x}; "
         "g: {[] (w 5; f[0b]; w 6; f[0b]; f[1b])}; g[]", ("", "Int64", [63, 100, 75, 100, 1])),
        # values made and dropped at every level of fib: strings, lists
        ("fib: {[n] {T}t: (n; \"k\"); $[n < 2; count t; fib[n - 1] + fib[n - 2]]}; fib 12", 466),
    ],
)
def test_frames_reused_across_calls_keep_each_calls_own_values(program, expected):
    assert on_both_paths(program) == ("value", expected)


@pytest.mark.parametrize(
    "program, expected",
    [
        # every level hands a try to the tree walker between compiled
        # steps that read and write the same locals, the deepest first
        ("r: {[n] a: n * 2; try [b: a + 1; a: a + 1] catch [b: 0]; c: $[n < 1; 0; r[n - 1]]; a + b + c}; r 30",
         1922),
        # only some levels need a frame for the tree walker; the levels
        # between have none, and the ones below them read the texts of
        # the nearest one above
        ("r: {[n] a: n; $[0 = n mod 3; try [a: a + count \"xy\"] catch [a: 0]; 0]; "
         "$[n < 1; a; a + r[n - 1]]}; r 35", 642),
        # an error raised on the tree walker several light frames down,
        # caught by a compiled caller above them
        ("g: {[n] v: 0; $[n < 1; try [v: n - `a] catch [v: -1]; v: 1 + g[n - 1]]; v}; "
         "f: {[n] s: 0; i: 0; while[i < n; s: s + g[i]; i: i + 1]; s}; f 10", 35),
        ("g: {[n] $[n < 1; n - `a; 1 + g[n - 1]]}; f: {[n] r: `none; try [r: g n] catch [r: `caught]; r}; f 5",
         "caught"),
    ],
)
def test_calls_whose_frames_are_made_part_way_match_the_tree_walker(program, expected):
    assert on_both_paths(program) == ("value", expected)


def test_a_peer_is_seen_by_calls_several_compiled_frames_down(server):
    e, port = server
    e.eval("who: function() {[this.user, this.h]}; "
           "down: function(n) {if (n < 1) {return who();} down(n - 1)}", "t.bru")
    n = e.list_handle().height
    c = BrumoClient(port, b"alice:")
    assert wait_until(lambda: e.list_handle().height == n + 1)
    h = e.list_handle()["num"].to_list()[-1]
    expected = ("list", [("sym", "alice"), ("i64", h)])
    for depth in [0, 1, 20]:
        assert c.call(f"down({depth})") == (2, expected)
    c.close()


def test_recursion_to_the_depth_limit_and_back_again_and_again():
    engine = corehost.HostCore(tarvik=True)
    engine.eval(DOWN + "x: 7; g: {[n;b] $[b; x: n; 0]; x}", "")
    for _ in range(3):
        assert engine.eval("r 35", "") == 35
        text = failure(engine, "r 36")
        assert text.endswith("\nFailed to eval: Stack overflow reached")
        assert text.count("\n{[n] $[n < 1; 0; 1 + r[n - 1]]}\n") == 36
        # the frames the failed run left are clean for the next calls
        assert engine.eval("(g[1; 1b]; g[2; 0b]; r 20)", "").to_list() == [1, 7, 20]


@pytest.mark.parametrize("walker", [False, True])
def test_an_error_several_frames_down_is_reported_at_every_level(walker):
    program = "a: {[x] 1 + b[x]}; b: {[x] 2 + c[x]}; c: {[x] 3 + d[x]}; d: {[x] x - `s}; "
    if walker:
        program = program.replace("d: {[x] ", "d: {[x] z: \"t\"; ")
    engine = corehost.HostCore(tarvik=True)
    engine.eval(program, "")
    inner = "{[x] z: \"t\"; x - `s}" if walker else "{[x] x - `s}"
    column = " " * (inner.index("x - ") + 2)
    expected = ("--> :1:1\n\na 1\n^\n"
                "--> :1:10\n\n{[x] 1 + b[x]}\n         ^\n"
                "--> :1:10\n\n{[x] 2 + c[x]}\n         ^\n"
                "--> :1:10\n\n{[x] 3 + d[x]}\n         ^\n"
                f"--> :1:{len(column) + 1}\n\n{inner}\n{column}^\n"
                "Unsupported binary op '-' between 'i64' and 'sym'")
    for _ in range(2):
        assert failure(engine, "a 1") == expected
    engine.eval("d: {[x] x}", "")
    assert engine.eval("a 1", "") == 7


def test_an_error_deep_in_a_recursion_holding_lists_is_reported_per_frame():
    engine = corehost.HostCore(tarvik=True)
    engine.eval('r: {[n] s: (n; "t"); $[n < 1; s - `a; r[n - 1]]}', "")
    text = failure(engine, "r 30")
    assert text.count('\n{[n] s: (n; "t"); $[n < 1; s - `a; r[n - 1]]}\n') == 31
    assert text.endswith("\nUnsupported binary op '-' between 'list' and 'sym'")
    assert engine.eval('r: {[n] s: (n; "t"); $[n < 1; count s; r[n - 1]]}; r 30', "") == 2


@pytest.mark.parametrize(
    "replacement, expected",
    [
        # the new function is called by the calls still running the old one
        ("{[m] 1000 + m}", [2, ("", "Int64", [1, 0, 1000]), 1000]),
        # a replacement that runs on the tree walker and gives a list
        ("{[m] .k: m; (m; `w)}", [2, [1, 0, [0, "w"]], [0, "w"]]),
    ],
)
def test_a_function_redefined_while_its_calls_are_on_the_frame_stack(replacement, expected):
    program = ("f: {[n] if[n = 0; set[`f; " + replacement + "]; :0]; "
               "a: f[n - 1]; b: f[0]; (n; a; b)}; f 2")
    assert on_both_paths(program) == ("value", expected)


def test_a_nested_evaluation_started_deep_in_a_call_runs_its_own_frames():
    # evalc starts a new evaluation at depth 0 while 31 frames are in use;
    # its 36 frames must not touch theirs
    program = (DOWN + "o: {[n] k: n * 10; s: (n; \"s\"); v: $[n < 1; evalc[\"r 35\"]; o[n - 1]]; "
               "$[(k = n * 10) & n = s 0; v; \"broken\"]}; o 30")
    assert tarvik(program) == b"35"


def test_engines_on_several_threads_each_with_deep_calls():
    program = ("r: {[n] a: n * 2; s: (n; `a); b: $[n < 1; 0; r[n - 1]]; a + b + count s}; "
               "x: 100; f: {[b] $[b; x: 1; 0]; x}; ")
    results = []

    def work():
        engine = corehost.HostCore(tarvik=True)
        engine.eval(program, "")
        got = [(engine.eval("r 35", ""), engine.eval("(f[1b]; f[0b])", "").to_list()) for _ in range(30)]
        results.append(got)

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert results == [[(1332, [1, 100])] * 30] * 3
