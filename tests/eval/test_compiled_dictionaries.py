"""Dictionaries held by locals of compiled function bodies and loops (read
by a key written out, changed by `d[k]: v`), items of lists of lists
counted where they lie, and `gd[k]: v` into a global dictionary in top
level loops. Each program also runs with a statement the compiled forms
never take (`z: "t"`) placed where {T} stands, which keeps it on the tree
walker: value, key order, and error kind and message must agree."""
import pytest

from both_paths import comparable, on_both_paths, outcome
from engine_support import new_engine

READ = "f: {{[d; n] {{T}}s: 0; i: 0; while[i < n; {{T}}s: s + {item}; i: i + 1]; s}}; f[{d}; 3]"


@pytest.mark.parametrize(
    "item, d, expected",
    [
        ("d[`b]", "`a`b!(1; 2)", ("value", 6)),
        ('d["b"]', "`a`b!(1; 2.5)", ("value", 7.5)),
        # a missing key, a key of another kind, an item that is no atom
        ("d[`zz]", "`a`b!(1; 2)", None),
        ("d[1]", "`a`b!(1; 2)", None),
        ("d[`b]", "`a`b!(1; (2; 3))", None),
        # not a dictionary at all
        ("d[`b]", "(1; 2)", None),
        ("d[`b]", "7", None),
    ],
)
def test_items_read_by_a_key(item, d, expected):
    got = on_both_paths(READ.format(item=item, d=d))
    if expected is not None:
        assert got == expected


# `d: `a`b!...` is not a plain value: the function runs on the tree walker
# and its loop runs compiled over the frame's locals.
CHANGES = [
    # a counter, and new keys, which go last in the order they came
    "f: {[n] {T}d: `a`b!(0; 0); i: 0; while[i < n; {T}d[`a]: d[`a] + 1; i: i + 1]; d}; f 5",
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < n; {T}d[`c]: i; d[`b]: i * 2; d[\"e\"]: 1; i: i + 1]; d}; f 3",
    # a value of another kind than the one it replaces
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < n; {T}d[`a]: i * 0.5; d[`b]: 2024.01.02 + i; i: i + 1]; d}; f 3",
    # a dictionary passed in, changed and handed back; the caller's is kept
    "f: {[d; n] {T}i: 0; while[i < n; {T}d[`a]: i; i: i + 1]; d}; g: `a`b!(1; 2); (f[g; 3]; g)",
    "f: {[d] {T}d[`x]: 5; d[`a]: count d; d}; g: `a`b!(1; 2); (f g; g)",
    # another local, or a global, holding the same dictionary is not changed
    "f: {[n] d: `a`b!(0; 0); e: d; i: 0; while[i < n; {T}d[`a]: i; i: i + 1]; (e; d)}; f 3",
    "g: `a`b!(0; 0); f: {[n] d: g; i: 0; while[i < n; {T}d[`a]: i; i: i + 1]; d}; (f 3; g)",
    # a list read out and the dictionary made into a list keep their values
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < n; {T}d[`a]: i; x: (d; i); i: i + 1]; (x; d)}; f 3",
    # the local reassigned in the loop, before and after a change
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < n; {T}d[`a]: i; d: 5; i: i + 1]; d}; f 1",
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < n; {T}d[`a]: d: i; i: i + 1]; d}; f 2",
    # errors: not a dictionary, a key that is no text, no such local
    "f: {[n] d: (1; 2); i: 0; while[i < n; {T}d[`a]: i; i: i + 1]; d}; f 2",
    "f: {[n] d: 5; i: 0; while[i < n; {T}d[`a]: i; i: i + 1]; d}; f 2",
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < n; {T}d[i]: i; i: i + 1]; d}; f 2",
    "f: {[n] i: 0; while[i < n; {T}d[`a]: i; i: i + 1]; d}; f 2",
    # the item a return hands up
    "f: {[n] d: `a`b!(0; 0); i: 0; while[i < 10; {T}d[`a]: i; if[i = n; :d[`a]]; i: i + 1]; 0}; f 4",
]


@pytest.mark.parametrize("program", CHANGES)
def test_dictionary_changes_agree_with_the_tree_walker(program):
    on_both_paths(program)


def test_a_loop_that_stops_gives_the_frame_its_dictionary_back_as_it_was():
    # The loop runs compiled, changes and adds keys, then meets a statement
    # it cannot take and runs again from its start on the tree walker: a
    # change left behind would show in the counts and in the keys.
    program = (
        "f: {[n] s: \"t\"; d: `a`b!(0; 0); i: 0; "
        "while[i < n; d[`a]: d[`a] + count d; $[i = 1; d[`c]: i; 0]; $[i = 3; z: \"t\"; 0]; i: i + 1]; d}; f 5"
    )
    assert outcome(new_engine(tarvik=True), program) == ("value", [("a", 2 + 2 + 3 + 3 + 3), ("b", 0), ("c", 1)])
    # called again, once it no longer stops on every call
    engine = new_engine(tarvik=True)
    engine.eval(program, "")
    assert comparable(engine.eval("f 5", "")) == [("a", 13), ("b", 0), ("c", 1)]
    assert comparable(engine.eval("f 2", "")) == [("a", 4), ("b", 0), ("c", 1)]


COUNTS = "f: {{[v; n] {{T}}s: 0; i: 0; while[i < n; {{T}}s: s + count {item}; i: i + 1]; s}}; f[{v}; {n}]"


@pytest.mark.parametrize(
    "item, v, n",
    [
        ("v[i]", "(1 2; 3 4 5; (); `a; \"xy\"; (1; `b))", 6),
        ("v[i]", "(1 2; 3 4)", 4),  # past the end
        ("v[i + 1]", "(1 2; 3 4 5; 6 7)", 2),
        ("v[`k]", "`k`j!(1 2 3; 4)", 2),
        ("v[`j]", "`k`j!(1 2 3; `a`b!(1; 2))", 2),
        ("v[i]", "`k`j!(1 2 3; 4)", 2),
        ("v[i]", "1 2 3", 2),
    ],
)
def test_items_counted_where_they_lie(item, v, n):
    on_both_paths(COUNTS.format(item=item, v=v, n=n))


@pytest.mark.parametrize(
    "program, expected",
    [
        ("f: function(n) { {T}d: {a: 0, b: 0}; i: 0; while (i < n) { {T}d(`a): d(`a) + 1; d(`c): i; i: i + 1; } d } f(4)",
         [("a", 4), ("b", 0), ("c", 3)]),
        ("g: {a: 1, b: 2}; f: function(x) { {T}x(`a): 5; x } [f(g), g]", [[("a", 5), ("b", 2)], [("a", 1), ("b", 2)]]),
        ("f: function(v, n) { {T}s: 0; i: 0; while (i < n) { {T}s: s + count(v(i)); i: i + 1; } s } f([[1, 2], [3], []], 3)",
         3),
    ],
)
def test_the_other_syntax(program, expected):
    assert on_both_paths(program, tarvik=False) == ("value", expected)


# A local given a global's collection holds a copy of its own: read, counted
# and changed, the global keeps its value.
HELD = [
    "g: 1 2 3; f: {[n] {T}v: g; s: 0; i: 0; while[i < n; {T}s: s + v @ i; i: i + 1]; s}; f 3",
    "g: 1 2 3; f: {[n] {T}v: g; i: 0; while[i < n; {T}v: v ++ i; i: i + 1]; v}; (f 3; g)",
    "g: 1 2 3; f: {[n] {T}v: g; v: (v; n); s: 0; i: 0; while[i < 2; {T}s: s + count v[i]; i: i + 1]; (s; v)}; f 3",
    # made a list, it is no longer read as the series it held
    "g: 1 2 3; f: {[n] {T}v: g; v: (v; n); v @ 1}; f 5",
    "g: (1 2; 3); f: {[n] {T}v: g; s: 0; i: 0; while[i < n; {T}s: s + count v[i]; i: i + 1]; s}; f 2",
    "g: `a`b!(1; 2); f: {[n] {T}d: g; i: 0; while[i < n; {T}d[`b]: d[`b] + i; i: i + 1]; (d; g)}; f 3",
    "f: {[n] {T}d: nosuch; d[`a]}; f 1",
]


@pytest.mark.parametrize("program", HELD)
def test_a_global_collection_given_to_a_local(program):
    on_both_paths(program)


def test_count_redefined_is_called_as_defined():
    got = on_both_paths("count: {[x] 10}; f: {[v] {T}s: 0; i: 0; while[i < 2; {T}s: s + count v[i]; i: i + 1]; s}; f (1 2; 3)")
    assert got == ("value", 20)


GLOBAL = [
    "gd: `a`b!(0; 0); i: 0; while[i < 4; {T}gd[`a]: i * 2; gd[`c]: i; i: i + 1]; gd",
    # another name holds the same dictionary, before and during the loop
    "gd: `a`b!(0; 0); h: gd; i: 0; while[i < 3; {T}gd[`b]: i; i: i + 1]; (h; gd)",
    "gd: `a`b!(0; 0); i: 0; while[i < 3; {T}gd[`b]: i; h: gd; i: i + 1]; (h; gd)",
    # the value turns from integer to float part way
    "gd: `a`b!(0; 0); y: 1; i: 0; while[i < 3; {T}gd[\"a\"]: y; y: y + 0.5; i: i + 1]; gd",
    # not a dictionary; no such variable
    "gd: 1 2; i: 0; while[i < 3; {T}gd[`a]: i; i: i + 1]; gd",
    "i: 0; while[i < 3; {T}nosuch[`a]: i; i: i + 1]; i",
    # a key that is no text
    "gd: `a`b!(0; 0); i: 0; while[i < 3; {T}gd[1]: i; i: i + 1]; gd",
    # items read: a counter, a missing key, an item that is no atom, not a
    # dictionary
    "gd: `a`b!(0; 0); i: 0; while[i < 4; {T}gd[`a]: gd[`a] + i; gd[`b]: gd[\"a\"] * 2; i: i + 1]; gd",
    "gd: `a`b!(0; 0); i: 0; while[i < 2; {T}gd[`c]: gd[`zz]; i: i + 1]; gd",
    "gd: `a`b!(0; 1 2); i: 0; while[i < 2; {T}s: gd[`b]; i: i + 1]; s",
    "gd: {[x] 7}; i: 0; while[i < 2; {T}s: gd[`a]; i: i + 1]; s",
    "gd: (1; 2); i: 0; while[i < 2; {T}s: gd[`a]; i: i + 1]; s",
]


@pytest.mark.parametrize("program", GLOBAL)
def test_global_dictionaries_changed_in_top_level_loops(program):
    on_both_paths(program)


def test_a_global_dictionary_changed_by_a_loop_is_seen_by_another_engine_call():
    engine = new_engine(tarvik=True)
    engine.set_var("big", {f"k{i}": i for i in range(1000)})
    engine.eval("gd: big; i: 0; while[i < 500; gd[`k7]: i; gd[`new]: i; i: i + 1]", "")
    assert engine.eval("gd[`k7]", "") == 499 and engine.eval("gd[`new]", "") == 499
    assert engine.eval("big[`k7]", "") == 7 and engine.eval("count big", "") == 1000
    assert list(engine.eval("gd", ""))[-1] == "new"
