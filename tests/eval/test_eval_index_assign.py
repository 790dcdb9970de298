"""Indexed assignment `d[k]: v` (brumo `d(k): v`) changes the variable's
dictionary where it lies, yet every other holder of the value keeps what
it had, and a refused assignment changes nothing."""
import threading

import pytest

import corehost

D = "d: `a`b!(1; 2); "


@pytest.mark.parametrize("source, expected", [
    # another name sharing the value keeps the old one, at top level and inside a function
    (D + "e: d; d[`a]: 9; (d; e)", [{"a": 9, "b": 2}, {"a": 1, "b": 2}]),
    (D + "f: {[] x: d; y: x; x[`c]: 3; (x; y)}; f[]", [{"a": 1, "b": 2, "c": 3}, {"a": 1, "b": 2}]),
    # an argument changed inside a function leaves the caller's value alone
    (D + "f: {[x] x[`c]: 3; x}; (f[d]; d)", [{"a": 1, "b": 2, "c": 3}, {"a": 1, "b": 2}]),
    # a global read inside a function is changed as a new local
    (D + "f: {[] d[`c]: 3; d}; (f[]; d)", [{"a": 1, "b": 2, "c": 3}, {"a": 1, "b": 2}]),
    # a dotted name is global from inside a function too
    (".d: `a`b!(1; 2); f: {[] .d[`q]: 3; 0}; f[]; .d", {"a": 1, "b": 2, "q": 3}),
    # the value assigned may be the dictionary itself, as it was
    (D + "d[`a]: d; d", {"a": {"a": 1, "b": 2}, "b": 2}),
    (D + "f: {[] x: d; x[`a]: x; x}; f[]", {"a": {"a": 1, "b": 2}, "b": 2}),
    # the value is read before the right side runs: a replacement made there is overwritten
    (".d: `a`b!(1; 2); reset: {[] .d: `x`y!(7; 8); 5}; .d[`a]: reset[]; .d", {"a": 5, "b": 2}),
    ("f: {[] x: `a`b!(1; 2); x[`a]: last (x: `z!1; 5); x}; f[]", {"a": 5, "b": 2}),
    # only the first index counts; an existing key keeps its place
    (D + "d[`a; `b]: 4; d[`c]: 5; d[`a]: 6; key d", ["a", "b", "c"]),
    (D + "i: 0; while[i < 1000; d[`a]: i; d[`z]: d[`a] + 1; i: i + 1]; d", {"a": 999, "b": 2, "z": 1000}),
])
def test_assignment_changes_only_the_variable(source, expected):
    engine = corehost.HostCore(tarvik=True)
    result = engine.eval(source, "")
    if hasattr(result, "to_list"):
        result = result.to_list()
    assert result == expected


@pytest.mark.parametrize("inside_function", [False, True])
def test_refused_assignment_leaves_the_value(inside_function):
    engine = corehost.HostCore(tarvik=True)
    engine.eval(D, "")
    source = "d[1]: 5" if not inside_function else "f: {[] x: d; y: x; try [x[1]: 5] catch [:x]; 0}; f[]"
    if inside_function:
        assert engine.eval(source, "") == {"a": 1, "b": 2}
    else:
        with pytest.raises(corehost.BrumoError, match="refer str from i64"):
            engine.eval(source, "")
    assert engine.get_var("d") == {"a": 1, "b": 2}


def test_brumo_form_changes_the_variable():
    engine = corehost.HostCore()
    engine.eval("d: {a: 1, b: 2}; e: d; f: function(x) {x(`c): 3; x}; g: f(d); d(`a): 9;", "")
    assert engine.get_var("d") == {"a": 9, "b": 2}
    assert engine.get_var("e") == {"a": 1, "b": 2}
    assert engine.get_var("g") == {"a": 1, "b": 2, "c": 3}


def test_readers_on_other_threads_see_whole_values():
    # One thread keeps changing a global dictionary in place while others
    # read it: every value read is a whole one, and the writer's last
    # change is what stays.
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("big", {f"k{i}": 0 for i in range(2000)})
    stop = threading.Event()
    seen = []

    def read():
        while not stop.is_set():
            value = engine.eval("big", "")
            seen.append((len(value), value["k7"] - value["k8"]))

    readers = [threading.Thread(target=read) for _ in range(2)]
    for t in readers:
        t.start()
    try:
        engine.eval("i: 0; while[i < 3000; big[`k7]: i; big[`k8]: i; i: i + 1]", "")
    finally:
        stop.set()
        for t in readers:
            t.join()
    assert engine.eval("(big[`k7]; big[`k8]; count big)", "").to_list() == [2999, 2999, 2000]
    assert seen and all(n == 2000 and diff in (0, 1) for n, diff in seen)
