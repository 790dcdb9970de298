"""Values are shared when read, passed or returned and copied only when
changed while shared: a change through one name never shows through
another, and a list nested one level per loop pass is built, freed and
refused by the Python conversion without exhausting the native stack."""
import subprocess
import sys
import textwrap

import pytest

import corehost


@pytest.mark.parametrize(
    "source, expected",
    [
        # a copy changed: the original keeps its items
        ("d: {a: 1; b: `q}; e: d; e[`a]: 5; (d; e)", [{"a": 1, "b": "q"}, {"a": 5, "b": "q"}]),
        # the original changed after the copy was taken
        ("d: {a: 1}; e: d; d[`a]: 7; (d; e)", [{"a": 7}, {"a": 1}]),
        # an argument changed inside a function leaves the caller's value alone
        ("d: {a: 1}; f: {[x] x[`a]: 9; x}; r: f d; (d; r)", [{"a": 1}, {"a": 9}]),
        # a function's local copy of a global
        ("d: {a: 1}; g: {[] x: d; x[`a]: 2; x}; r: g[]; (d; r)", [{"a": 1}, {"a": 2}]),
        # a dictionary held inside a list is shared with the list
        ("d: {a: 1}; l: (d; 1); d[`a]: 3; (l; d)", [[{"a": 1}, 1], {"a": 3}]),
    ],
)
def test_changes_never_show_through_another_name(source, expected):
    engine = corehost.HostCore(tarvik=True)
    assert engine.eval(source, "") == expected


def test_a_value_survives_the_variable_it_was_read_from():
    engine = corehost.HostCore(tarvik=True)
    engine.eval("x: (1; `a; (2; `b)); y: x; x: 0", "")
    assert engine.eval("y", "") == [1, "a", [2, "b"]]


DEEP = textwrap.dedent(
    """
    import corehost
    engine = corehost.HostCore(tarvik=True)
    source = "x: (); i: 0; while[i < 100000; x: (x; i); i: i + 1]; count x"
    assert engine.eval(source, "") == 2
    # the second run reassigns x: the old 100,000-level list is freed
    assert engine.eval(source, "") == 2
    assert engine.eval("y: x; x: 0; count y", "") == 2
    try:
        engine.eval("y", "")
    except corehost.BrumoError as e:
        assert "nested deeper than" in str(e)
        print("refused")
    del engine
    print("freed")
    """
)


def test_a_list_nested_by_a_loop_is_built_and_freed_without_deep_recursion():
    done = subprocess.run([sys.executable, "-c", DEEP], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["refused", "freed"]
