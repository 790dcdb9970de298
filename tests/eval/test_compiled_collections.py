"""Function bodies whose locals hold series and lists still run in the
compiled form: a local grown by `x: x ++ atom`, counted and read by
position (`x @ i` of a series, `x[i]` of a list), series and lists passed
in as arguments, and loops of a
function running on the tree walker that read or grow the frame's
collections. Every program is also run with a statement the compiled form
never takes (`z: "t"`) placed at the start of the body and of each loop
body, which keeps it on the tree walker: the two must agree on the value,
or on the error's kind and message."""
import json
import subprocess
import sys

import polars as pl
import pytest

from both_paths import comparable, on_both_paths
from engine_support import new_engine, plain

LOOP = "f: {{[n] {{T}}x: (); i: 0; while[i < n; {{T}}x: x ++ {atom}; i: i + 1]; x}}; f 5"


@pytest.mark.parametrize(
    "atom, dtype",
    [
        ("i", "Int64"),
        ("i * 0.5", "Float64"),
        ("2.5e", "Float32"),
        ("3i", "Int32"),
        ("7h", "Int16"),
        ("0x03", "UInt8"),
        ("2024.01.02 + i", "Date"),
        ("2024.01.02D12:00:00", "Datetime"),
        ("2024.01.02T12:00:00", "Datetime"),
        ("12:00:00", "Time"),
        ("0D00:00:01", "Duration"),
        # not held by the compiled form: the tree walker's value all the same
        ("i > 2", "Boolean"),
        ("`a", "Categorical"),
        ('"s"', None),
    ],
)
def test_each_atom_kind_grows_the_series_the_operator_makes(atom, dtype):
    kind, value = on_both_paths(LOOP.format(atom=atom))
    assert kind == "value"
    if dtype is not None:
        name, got, items = value
        assert (name, len(items)) == ("", 5) and got.startswith(dtype)


@pytest.mark.parametrize(
    "program",
    [
        # counted and read by position while it grows, summed at the end
        "f: {[n] {T}x: (); s: 0; i: 0; while[i < n; {T}x: x ++ i * i; s: s + (x @ i) + count x; i: i + 1]; "
        "(s; count x)}; f 50",
        # read beyond its end, by a float, a narrower integer, a negative
        # position; a series applied to a position is an error
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x @ n}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x @ 1.0}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x @ 1i}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x @ 0 - 1}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x[1]}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ 2024.01.02 + i; i: i + 1]; (x @ 1; x @ 2)}; f 3",
        # an empty list that nothing joins stays the empty list
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}i: i + 1]; (x; count x; x[0]; x @ 0)}; f 3",
        # atoms of two kinds make a list; an atom on the left makes a series
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; x: x ++ 0.5; i: i + 1]; x}; f 3",
        "f: {[n] {T}x: 7; i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ 0n; i: i + 1]; x}; f 3",
        # emptied again on every pass
        "f: {[n] {T}i: 0; while[i < n; {T}x: (); x: x ++ i; x: x ++ i + 1; i: i + 1]; x}; f 4",
        # returned from inside the loop; as the value of the last statement
        "f: {[n] {T}x: (); i: 0; while[1b; {T}x: x ++ i; if[i = n; :x]; i: i + 1]; 0}; f 4",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}i: i + 1; x: x ++ i]}; f 4",
        "f: {[n] {T}x: (); x: x ++ n}; f 4",
        # copied to another name: each keeps its own value
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; $[i = 1; y: x; 0]; i: i + 1]; (y; x)}; f 4",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; y: x; x: x ++ 99; (y; x)}; f 3",
        # a collection handed to a call, compiled or built-in
        "g: {[v] count v}; f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; g x}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; (sum x; x + 1)}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; $[x; 1; 2]}; f 3",
        # a collection made by a compiled callee
        "g: {[n] x: (); i: 0; while[i < n; x: x ++ i; i: i + 1]; x}; f: {[n] {T}count g[n]}; f 5",
        "g: {[n] x: (); i: 0; while[i < n; x: x ++ i; i: i + 1]; x}; f: {[n] {T}g[n]}; f 5",
        # the right side fails
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ nope; i: i + 1]; x}; f 3",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i div 0; i: i + 1]; x}; f 3",
        # lists made by a literal holding a collection
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: (x; i); i: i + 1]; (x; count x; x[1]; x[0])}; f 4",
        "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; y: (x; 1); x: x ++ 5; (y; x)}; f 3",
        "f: {[n] {T}x: (); y: (x; x; n); y: (y; y); (y; count y)}; f 3",
        "f: {[n] {T}x: (); y: (x; n); y: y ++ 1; y}; f 3",
        "f: {[n] {T}i: 1; x: (n; i); (x; count x)}; f 3",
        "f: {[n] {T}x: (); x: (x; nope); x}; f 3",
        # count and ++ redefined by name
        "count: {[v] 42}; f: {[n] {T}x: (); x: x ++ n; count x}; f 3",
    ],
)
def test_collections_in_compiled_locals_agree_with_the_tree_walker(program):
    on_both_paths(program)


def test_values_read_by_position_and_counted():
    assert on_both_paths("f: {[n] {T}x: (); s: 0; i: 0; while[i < n; {T}x: x ++ i * i; s: s + x @ i; i: i + 1]; "
                        "(s; count x)}; f 100") == ("value", ("", "Int64", [328350, 100]))
    assert on_both_paths("f: {[n] {T}x: (); x: x ++ 1; x: x ++ 2; (x @ 1; x @ 5)}; f 0") == ("value", [2, None])
    assert on_both_paths("f: function(n) { {T}x: []; x: x ++ 1; x: x ++ n; [x @ 1, count(x)] } f(5)", tarvik=False) == (
        "value", ("", "Int64", [5, 2]))


@pytest.mark.parametrize("syntax, program", [
    ("tarvik", "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x}; f 100000"),
    ("brumo", "f: function(n) { {T}x: []; i: 0; while (i < n) { {T}x: x ++ i; i: i + 1 } x } f(100000)"),
])
def test_a_long_loop_keeps_every_item(syntax, program):
    assert on_both_paths(program, tarvik=syntax == "tarvik") == ("value", ("", "Int64", list(range(100000))))


@pytest.mark.parametrize(
    "setup, program",
    [
        # a series argument: read, counted, grown (keeping its name)
        ("v: 10 20 30", "f: {[v] {T}s: 0; i: 0; while[i < count v; {T}s: s + v @ i; i: i + 1]; s}; f v"),
        ("v: 10 20 30", "f: {[v] {T}v[1]}; f v"),
        ("v: 10 20 30", "f: {[v] {T}i: 0; while[i < 3; {T}v: v ++ i; i: i + 1]; v}; (f v; v)"),
        ("v: 10 20 30", "f: {[v] {T}w: v; v: v ++ 1; (w; v)}; f v"),
        ("v: 1.5 2.5", "f: {[v] {T}v: v ++ 1; v}; f v"),
        ("v: 10 20 30", "f: {[v] {T}(v @ 2; v @ 3)}; f v"),
        # a list argument: read by position, counted; grown into a list
        ("v: (1; `a; 2.5)", "f: {[v] {T}(v[0]; v[2]; v[7]; count v)}; f v"),
        ("v: (1; `a; 2.5)", "f: {[v] {T}v[1]}; f v"),
        ("v: (1; `a)", "f: {[v] {T}v: v ++ 3; v}; (f v; v)"),
        ("v: ()", "f: {[v] {T}i: 0; while[i < 3; {T}v: v ++ i; i: i + 1]; v}; (f v; v)"),
    ],
)
def test_series_and_list_arguments(setup, program):
    on_both_paths(program, setup)


def test_a_polars_series_argument_is_read_and_never_written():
    source = pl.Series("s", [1, 2, 3], dtype=pl.Int64)

    def make(engine):
        engine.set_var("v", source)
        engine.set_var("w", [4, 5, 6])

    program = "f: {[v; n] {T}s: 0; i: 0; while[i < n; {T}v: v ++ i; s: s + v @ i; i: i + 1]; (s; v)}; f[v; 5]"
    assert on_both_paths(program, make) == ("value", [7, ("s", "Int64", [1, 2, 3, 0, 1, 2, 3, 4])])
    assert on_both_paths("f: {[v; n] {T}s: 0; i: 0; while[i < n; {T}s: s + v[i]; i: i + 1]; s}; f[w; 3]", make) == (
        "value", 15)
    assert source.to_list() == [1, 2, 3]


# The function runs on the tree walker (a string literal in its body), so
# its loop runs compiled over the frame's locals and writes back the ones
# it changed.
FRAME_LOOPS = [
    "f: {[n] s: \"t\"; x: 1 2 3; i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; x}; f 4",
    "f: {[n] s: \"t\"; x: (); i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; (x; count x)}; f 4",
    "f: {[n] s: \"t\"; x: 1 2 3; y: x; i: 0; while[i < n; {T}x: x ++ i; i: i + 1]; (y; x)}; f 2",
    "f: {[n] s: \"t\"; x: (1; `a); t: 0; i: 0; while[i < 2; {T}t: t + count x; i: i + 1]; (t; x)}; f 2",
    "f: {[n] s: \"t\"; x: (); i: 0; while[1b; {T}x: x ++ i; if[i = n; :x]; i: i + 1]; 0}; f 3",
    "f: {[n] s: \"t\"; i: 0; while[i < n; {T}x: (); x: x ++ i; i: i + 1]; x}; f 3",
    "f: {[v] s: \"t\"; t: 0; i: 0; while[i < count v; {T}t: t + v @ i; i: i + 1]; t}; f 1 2 3 4",
    "f: {[v] s: \"t\"; t: 0; i: 0; while[i < count v; {T}t: t + v[i]; i: i + 1]; t}; f (1; 2; 3.5)",
]


@pytest.mark.parametrize("program", FRAME_LOOPS)
def test_loops_of_a_tree_walked_frame_agree(program):
    on_both_paths(program)


# A copy taken before the append never changes, in functions and at top
# level, in both syntaxes.
KEPT = [
    ("tarvik", "f: {[] {T}x: (); x: x ++ 1; y: x; x: x ++ 2; (y; x)}; f[]"),
    ("tarvik", "x: (); x: x ++ 1; y: x; x: x ++ 2; (y; x)"),
    ("tarvik", "x: (); i: 0; while[i < 3; x: x ++ i; $[i = 0; y: x; 0]; i: i + 1]; (y; x)"),
    ("brumo", "f: function() { {T}x: []; x: x ++ 1; y: x; x: x ++ 2; [y, x] } f()"),
    ("brumo", "f: function(n) { {T}x: []; i: 0; while (i < n) { {T}x: x ++ i; if (i = 0) { y: x } i: i + 1 } [y, x] } f(3)"),
    ("brumo", "x: []; x: x ++ 1; y: x; x: x ++ 2; [y, x]"),
    ("brumo", "f: function(n) { {T}x: []; i: 0; while (i < n) { {T}x: [x, i]; if (i = 1) { y: x } i: i + 1 } [y, x] } f(3)"),
    ("brumo", "x: []; i: 0; while (i < 3) { x: x ++ i; if (i = 0) { y: x } i: i + 1 } [y, x]"),
]


@pytest.mark.parametrize("syntax, program", KEPT)
def test_a_copy_taken_before_an_append_keeps_its_value(syntax, program):
    kind, (kept, grown) = on_both_paths(program, tarvik=syntax == "tarvik")
    assert kind == "value" and kept != grown
    if isinstance(kept, tuple):  # series: the kept one is where the grown one started
        assert grown[2][:len(kept[2])] == kept[2] and len(grown[2]) > len(kept[2])
    else:  # nested pairs: the grown one holds the kept one
        assert grown[0] == kept


FIXED_ATOMS = ["4", "2.5", "2.5e", "3i", "7h", "0x03", "2024.01.02", "2024.01.02D12:00:00", "2024.01.02T12:00:00",
               "12:00:00", "0D00:00:01"]


@pytest.mark.parametrize("atom", FIXED_ATOMS)
def test_the_first_append_to_an_empty_list_gives_what_the_operator_gives(atom):
    engine = new_engine(tarvik=True)
    want = plain(engine.eval(f"(() ++ {atom}) ++ {atom}", ""))
    assert plain(engine.eval(f"x: (); x: x ++ {atom}; x: x ++ {atom}; x", "")) == want
    assert plain(engine.eval(f"x: (); i: 0; while[i < 2; x: x ++ {atom}; i: i + 1]; x", "")) == want
    assert plain(engine.eval(f"f: {{[] x: (); x: x ++ {atom}; x: x ++ {atom}; x}}; f[]", "")) == want


# Loops at top level append to a global where it lies on every pass; a
# pass the in-place append cannot make takes the ordinary way from that
# statement on.
@pytest.mark.parametrize(
    "program, expected",
    [
        ("x: (); i: 0; while[i < 4; x: x ++ i * 2; i: i + 1]; x", ("", "Int64", [0, 2, 4, 6])),
        # the appended value turns from integer to float part way
        ("y: 1; x: (); i: 0; while[i < 4; x: x ++ y; y: y + 0.5; i: i + 1]; x", [1, 1.5, 2.0, 2.5]),
        # another name holds the list, or the series, the loop grows
        ("x: (); y: x; i: 0; while[i < 3; x: x ++ i; i: i + 1]; (y; x)", [[], ("", "Int64", [0, 1, 2])]),
        ("x: (); x: x ++ 0; y: x; i: 1; while[i < 3; x: x ++ i; i: i + 1]; (y; x)",
         [("", "Int64", [0]), ("", "Int64", [0, 1, 2])]),
        # a global that is not a list or series
        ("x: 5; i: 0; while[i < 2; x: x ++ i; i: i + 1]; x", ("", "Int64", [5, 0, 1])),
        ("x: (1; `a); i: 0; while[i < 2; x: x ++ i; i: i + 1]; x", [1, "a", 0, 1]),
        # the loop's own condition reads the series it grows
        ("x: (); i: 0; while[(count x) < 3; x: x ++ i; i: i + 1]; x", ("", "Int64", [0, 1, 2])),
    ],
)
def test_appends_in_top_level_loops(program, expected):
    assert comparable(new_engine(tarvik=True).eval(program, "")) == expected


# `count l[f[i]]`: the item counted where it lies is the one the index
# selects, whatever call works the index out (a built-in, a function of
# the user's, a projection). Run in a child process: a wrong read here has
# killed the process.
COUNTED_ITEMS = [
    ("tarvik", "f: {[l; i] {T}count l[neg[i]]}; f[((1; 2); (3; 4; 5; 6; 7)); -1]", 5),
    ("tarvik", "f: {[l; i] {T}count l[neg i]}; f[((1; 2); (3; 4; 5; 6; 7)); 0]", 2),
    ("tarvik", "f: {[l; i] {T}count l[not i]}; f[((1; 2); (3; 4; 5; 6; 7)); 0]", 5),
    ("tarvik", "k: {[x] x}; f: {[l; i] {T}count[l[k[i]]]}; f[(7; `a); 0]", 1),
    ("tarvik", "k: {[x] x + 1}; f: {[l; i] {T}count l[k i]}; f[((1; 2; 3); (4; 5)); 0]", 2),
    ("tarvik", "k: {[x; y] x + y}; f: {[l; i] {T}count l[k[1; i]]}; f[((1; 2; 3); (4; 5)); 0]", 2),
    ("tarvik", "k: {[x; y] x - y}; p: k[; 1]; f: {[l; i] {T}count l[p i]}; f[((1; 2; 3); (4; 5)); 1]", 3),
    ("tarvik", "k: {[x] x}; f: {[l; i] {T}s: 0; j: 0; while[j < 3; {T}s: s + count l[k j]; j: j + 1]; s}; "
               "f[((1; 2); (3; 4; 5); `a); 0]", 6),
    ("brumo", "k: function(x) { x } f: function(l, i) { {T}count(l(k(i))) } f([[1, 2, 3], 4], 0)", 3),
    ("brumo", "f: function(l, i) { {T}count(l(neg(i))) } f([[1, 2, 3], [4, 5]], -1)", 2),
]

COUNT_CHILD = """
import json, sys
import corehost
cases = json.loads(sys.argv[1])
out = []
for syntax, program in cases:
    for tree in ("", 'z: "t"; '):
        engine = corehost.HostCore(tarvik=syntax == "tarvik")
        try:
            out.append(["value", engine.eval(program.replace("{T}", tree), "")])
        except Exception as error:
            out.append([type(error).__name__, str(error).split("\\n")[-1]])
print(json.dumps(out))
"""


def test_counting_an_item_whose_index_is_a_call():
    cases = [[syntax, program] for syntax, program, _ in COUNTED_ITEMS]
    done = subprocess.run([sys.executable, "-c", COUNT_CHILD, json.dumps(cases)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    outcomes = json.loads(done.stdout)
    for k, (_, program, expected) in enumerate(COUNTED_ITEMS):
        compiled, walked = outcomes[2 * k], outcomes[2 * k + 1]
        assert compiled == walked == ["value", expected], program


# A series joined to a series of its own type is written after its values
# where it lies; every other pair takes the operator's ordinary way.
SERIES_APPENDS = [
    "f: {[n] {T}x: 1 2 3; i: 0; while[i < n; {T}x: x ++ 4 5 6; i: i + 1]; x}; f 3",
    "f: {[n] {T}x: (); i: 0; while[i < n; {T}x: x ++ (i; i + 1); i: i + 1]; x}; f 3",
    "f: {[n] {T}x: 1.5 2.5; i: 0; while[i < n; {T}x: x ++ (0n; i * 0.5); i: i + 1]; (x; count x; sum x)}; f 4",
    "f: {[n] {T}x: (0n; 1.5); i: 0; while[i < n; {T}x: x ++ 2.5 3.5; i: i + 1]; (x; sum x)}; f 3",
    "f: {[n] {T}x: 2024.01.01 2024.01.02; i: 0; while[i < n; {T}x: x ++ 2024.02.01 + i; i: i + 1]; x}; f 3",
    "f: {[n] {T}x: 1 2; i: 0; while[i < n; {T}x: x ++ 3i 4i; i: i + 1]; x}; f 2",
    "f: {[n] {T}x: 1 2; i: 0; while[i < n; {T}x: x ++ 0.5 1.5; i: i + 1]; x}; f 2",
    "f: {[n] {T}x: `a `b; i: 0; while[i < n; {T}x: x ++ `c `d; i: i + 1]; x}; f 2",
    "f: {[n] {T}x: 1 2; i: 0; while[i < n; {T}x: x ++ x; i: i + 1]; x}; f 3",
    # read between appends: counted, positioned, sorted, copied
    "f: {[n] {T}x: 3 1 2; s: 0; i: 0; while[i < n; {T}x: x ++ (9 - i; i); s: s + count x; i: i + 1]; (x; s; asc x)}; f 4",
    "f: {[n] {T}x: asc 3 1 2; i: 0; while[i < n; {T}x: x ++ 0 5; i: i + 1]; (x; asc x)}; f 2",
    "f: {[n] {T}x: 1 2; i: 0; while[i < n; {T}x: x ++ 3 4; $[i = 1; y: x; 0]; i: i + 1]; (y; x)}; f 3",
    "f: {[n] {T}x: 1 2; y: x; x: x ++ 3 4; (y; x)}; f 0",
]


@pytest.mark.parametrize("program", SERIES_APPENDS)
def test_series_joined_in_place_agree_with_the_tree_walker(program):
    on_both_paths(program)


def test_series_joined_in_place_keep_missing_values_and_their_count():
    """A polars argument (storage from outside), a slice of one (its values
    start past the buffer's start), some values missing on either side."""
    def make(engine):
        engine.set_var("v", pl.Series("v", [1, None, 3], dtype=pl.Int64))
        engine.set_var("w", pl.Series("w", [7, 8, None, 10, 11], dtype=pl.Int64)[1:4])

    kind, value = on_both_paths(
        "f: {[v; w; n] {T}i: 0; while[i < n; {T}v: v ++ w; v: v ++ 5 6; i: i + 1]; v}; f[v; w; 2]", make)
    assert kind == "value" and value == ("v", "Int64", [1, None, 3, 8, None, 10, 5, 6, 8, None, 10, 5, 6])
    engine = new_engine(tarvik=True)
    make(engine)
    got = engine.eval("f: {[v; w; n] i: 0; while[i < n; v: v ++ w; i: i + 1]; v}; f[v; w; 300]", "")
    assert got.null_count() == 301 and got.len() == 903 and got.sum() == 4 + 300 * 18
    assert engine.eval("v", "").to_list() == [1, None, 3]


@pytest.mark.parametrize("program", [
    # every position of each row, missing ones and positions past the end
    "f: {[m] {T}r: (); i: 0; while[i < count m; j: -1; while[j < 5; {T}r: r ++ (m[i]) @ j; j: j + 1]; i: i + 1]; r}; f m",
    # a sum over rows read item by item, as a matrix product reads them
    "f: {[m] {T}s: 0.0; i: 0; while[i < count m; j: 0; while[j < 4; {T}x: (m[i]) @ j; "
    "s: s + $[null x; 100.0; x]; j: j + 1]; i: i + 1]; s}; f m",
])
def test_atoms_read_from_rows_with_missing_values_and_slices(program):
    """Rows held by a list: floats and integers, some missing, and slices of
    longer polars columns (their values start past the buffer's start)."""
    def make(engine):
        longer = pl.Series("x", [9.0, None, 1.5, 2.5, None, 4.5, 8.0], dtype=pl.Float64)
        engine.set_var("m", [
            pl.Series("a", [1.0, None, 3.0, 4.0], dtype=pl.Float64),
            longer[2:6],
            longer[1:5],
            pl.Series("b", [7, None, 9, 10], dtype=pl.Int64).cast(pl.Float64),
        ])

    kind, value = on_both_paths(program, make)
    assert kind == "value", value
