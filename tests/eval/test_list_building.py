"""Lists built by literals and appends in loops: what a literal becomes
(a series for atoms of one kind, else a list), values shared with other
names never changed by a later append, the value of an assignment used as
a loop statement, and lists nested or branching many levels deep freed
without deep recursion on an 8 MB stack."""
import subprocess
import sys
import textwrap
import threading

import polars as pl
import pytest

import corehost

from engine_support import plain_run


@pytest.mark.parametrize(
    "source, expected",
    [
        ("(1; 2; 3)", ("", "Int64", [1, 2, 3])),
        ("(1.5; 2.5)", ("", "Float64", [1.5, 2.5])),
        ("(`a; `b)", ("", "Categorical", ["a", "b"])),
        # atoms of different kinds, or anything but an atom, stay a list
        ("(1; `a)", [1, "a"]),
        ("(1; 2h)", [1, 2]),
        ("(1; 0n)", [1, None]),
        ("((`a; 1); 3)", [["a", 1], 3]),
        ("((); 3)", [[], 3]),
        ("()", []),
        # appending atoms to an empty list makes a typed series
        ("x: (); i: 0; while[i < 3; x: x ++ i; i: i + 1]; x", ("", "Int64", [0, 1, 2])),
        # nesting by a loop keeps the pairs as lists
        ("x: (); i: 0; while[i < 3; x: (x; i); i: i + 1]; x", [[[[], 0], 1], 2]),
        ("f: {[n] x: (); i: 0; while[i < n; x: (x; i); i: i + 1]; x}; f 2", [[[], 0], 1]),
        ("f: {[n] x: (); i: 0; while[i < n; x: x ++ i; i: i + 1]; x}; f 3", ("", "Int64", [0, 1, 2])),
    ],
)
def test_what_a_list_becomes_tarvik(tarvik, source, expected):
    assert plain_run(tarvik, source) == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("[1, 2]", ("", "Int64", [1, 2])),
        ("[1, `a]", [1, "a"]),
        ("x: []; i: 0; while (i < 3) { x: [x, i]; i: i + 1 } x", [[[[], 0], 1], 2]),
        ("f: function(n) { x: []; i: 0; while (i < n) { x: x ++ i; i: i + 1 } x } f(3)", ("", "Int64", [0, 1, 2])),
    ],
)
def test_what_a_list_becomes_brumo(brumo, source, expected):
    assert plain_run(brumo, source) == expected


# Every program keeps a value read before a loop of appends and returns
# (kept; changed): the kept one must not see the appends.
SHARED_TARVIK = [
    # a nested list taken part way through the loop
    ("x: (); i: 0; while[i < 4; x: (x; i); $[i = 1; y: x; 0]; i: i + 1]; (y; x)",
     [[[[], 0], 1], [[[[[], 0], 1], 2], 3]]),
    # the same inside a function, where the variables are locals
    ("f: {[] x: (); i: 0; while[i < 4; x: (x; i); $[i = 1; y: x; 0]; i: i + 1]; (y; x)}; f[]",
     [[[[], 0], 1], [[[[[], 0], 1], 2], 3]]),
    # a mixed list grown by ++ while another name holds it
    ("x: (1; `a); y: x; x: x ++ 2; x: x ++ `b; (y; x)", [[1, "a"], [1, "a", 2, "b"]]),
    # an argument grown inside the function leaves the caller's list alone
    ("g: {[v] v: v ++ `z; v}; x: (1; `a); r: g x; (x; r)", [[1, "a"], [1, "a", "z"]]),
    # a list held inside another list
    ("x: (1; `a); l: (x; 0); x: x ++ 9; (l; x)", [[[1, "a"], 0], [1, "a", 9]]),
]


@pytest.mark.parametrize("source, expected", SHARED_TARVIK)
def test_a_value_held_elsewhere_never_sees_a_later_append(tarvik, source, expected):
    assert plain_run(tarvik, source) == expected


def test_a_series_held_elsewhere_never_sees_a_later_append(tarvik, brumo):
    source = "x: (); i: 0; while[i < 5; x: x ++ i; $[i = 2; y: x; 0]; i: i + 1]; (y; x)"
    kept, grown = tarvik.eval(source, "")
    assert kept.to_list() == [0, 1, 2] and grown.to_list() == [0, 1, 2, 3, 4]
    # the kept one read through its storage: joined, summed, its last item
    assert plain_run(tarvik, "y ++ 100") == ("", "Int64", [0, 1, 2, 100])
    assert plain_run(tarvik, "(sum y; last y; count y)") == ("", "Int64", [3, 2, 3])
    assert plain_run(tarvik, "f: {[v] w: v; v: v ++ 9; v: v ++ 8; w ++ 0}; f 1 2 3") == ("", "Int64", [1, 2, 3, 0])
    # locals share the very column: the kept one must not grow with the other
    program = "g: {[n] v: (); i: 0; while[i < n; v: v ++ i; $[i = 2; w: v; 0]; i: i + 1]; (sum w; last w; count v)}"
    assert plain_run(tarvik, program + "; g 6") == ("", "Int64", [3, 2, 6])
    assert plain_run(tarvik, "h: {[n] v: (); i: 0; while[i < n; v: v ++ i; $[i = 2; w: v; 0]; i: i + 1]; w ++ 100}; h 6") == (
        "", "Int64", [0, 1, 2, 100])
    source = "x: []; i: 0; while (i < 5) { x: x ++ i; if (i = 2) { y: x } i: i + 1 } [y, x]"
    kept, grown = brumo.eval(source, "")
    assert kept.to_list() == [0, 1, 2] and grown.to_list() == [0, 1, 2, 3, 4]


def test_an_assignment_statement_carries_a_return_out_of_the_loop(tarvik):
    # the assigned expression returns from the function on the third pass
    program = "f: {[n] i: 0; while[i < n; x: $[i = 2; :(i; `hit); i]; i: i + 1]; `none}; (f 5; f 2)"
    assert tarvik.eval(program, "") == [[2, "hit"], "none"]


FREE = textwrap.dedent(
    """
    import resource
    import corehost
    engine = corehost.HostCore(tarvik=True)
    # a chain, a chain of dictionaries, and a list holding two chains: the
    # second branch waits while the first is followed
    engine.eval("x: (); i: 0; while[i < 1000000; x: (x; i); i: i + 1]; 0", "")
    engine.eval("d: {a: 0}; i: 0; while[i < 200000; d: {a: d; b: i}; i: i + 1]; 0", "")
    engine.eval("p: (); q: (); i: 0; while[i < 200000; p: (p; i); q: (q; `s); i: i + 1]; two: (p; q); p: 0; q: 0", "")
    # a level part way down the chain kept by another name survives
    engine.eval("m: (); i: 0; while[i < 300000; m: (m; i); $[i = 1000; mid: m; 0]; i: i + 1]; 0", "")
    for name in ("x", "d", "two", "m"):
        engine.eval(name + ": 0", "")
    print(engine.eval("(mid 1; count mid; (mid 0) 1)", "").to_list())
    del engine
    print("freed")
    """
)


def test_deep_and_branching_nests_are_freed_on_a_small_stack():
    def small_stack():
        import resource
        resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, 8 << 20))

    done = subprocess.run([sys.executable, "-c", FREE], capture_output=True, text=True, timeout=600,
                          preexec_fn=small_stack)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split("\n")[:2] == ["[1000, 2, 999]", "freed"]


# An append made to the variable's own series (a statement x: x ++ atom)
# must give what the operator gives anywhere else.
APPENDS = [
    ("1 2 3", "4"),
    ("1 2 3", "2i"),  # another integer width
    ("1 2 3", "1.5"),
    ("1 2 3", "0n"),
    ("1.5 2.5", "3.5"),
    ("1.5 2.5", "3"),
    ("1 2 3h", "4h"),
    ("1 2i", "3i"),
    ("1 2e", "3e"),
    ("0x0102", "0x03"),
    ("101b", "1b"),
    ("2024.01.02 2024.01.03", "2024.01.05"),
    ("`a`b", "`c"),
    ("(12:00:00; 13:00:00)", "14:00:00"),
    ("(2024.01.02D12:00:00; 2024.01.03D12:00:00)", "2024.01.04D00:00:00"),
    ("(2024.01.02T12:00:00; 2024.01.03T12:00:00)", "2024.01.04T00:00:00"),
    ("(1D02:00:00; 0D00:00:01)", "2D00:00:00"),
    # missing values, and values after them
    ("1.5 2.5", "0n"),
    ("1 2 3h", "0n"),
    ("2024.01.02 2024.01.03", "0n"),
    ("`a`b", "0n"),
    ("1 2 ++ 0n", "4"),
    ("1.5 ++ 0n", "0n"),
    ("`a`b ++ 0n", "`c"),
    # a symbol the process has not seen before
    ("`a`b", "`appended_where_it_lies"),
]


@pytest.mark.parametrize("series, atom", APPENDS)
def test_appending_in_place_gives_what_the_operator_gives(tarvik, series, atom):
    expected = plain_run(tarvik, f"({series}) ++ {atom}")
    # a few passes, so that later ones grow the storage the first made
    three = plain_run(tarvik, f"((({series}) ++ {atom}) ++ {atom}) ++ {atom}")
    assert plain_run(tarvik, f"x: {series}; x: x ++ {atom}; x") == expected
    assert plain_run(tarvik, f"f: {{[] x: {series}; x: x ++ {atom}; x: x ++ {atom}; x: x ++ {atom}; x}}; f[]") == three


def test_appends_in_a_loop_grow_past_every_storage_size(tarvik, brumo):
    n = 5000
    want = ("", "Int64", list(range(n)))
    assert plain_run(tarvik, f"x: (); i: 0; while[i < {n}; x: x ++ i; i: i + 1]; x") == want
    assert plain_run(brumo, f"f: function(n) {{ x: []; i: 0; while (i < n) {{ x: x ++ i; i: i + 1 }} x }} f({n})") == want
    floats = plain_run(tarvik, "g: {[n] x: 0.5; i: 0; while[i < n; x: x ++ i * 1.0; i: i + 1]; x}; g 100")
    assert floats == ("", "Float64", [0.5] + [float(i) for i in range(100)])


# Values appended where they lie are read back between appends: every
# seventh pass sums what the series holds so far, so that reads come after
# one append and after several (past the points where the storage moves).
READ_BETWEEN = [
    ("i", lambda i: i),
    ("i * 0.5", lambda i: i * 0.5),
    ("`i16 $ i", lambda i: i),
    ("`i32 $ i", lambda i: i),
    ("`u8 $ i mod 200", lambda i: i % 200),
    ("`f32 $ i", lambda i: float(i)),
]


@pytest.mark.parametrize("atom, value", READ_BETWEEN, ids=[a for a, _ in READ_BETWEEN])
def test_reads_between_appends_see_every_value_appended(tarvik, atom, value):
    n = 600
    loop = f"while[i < n; x: x ++ {atom}; $[0 = i mod 7; r: r ++ sum x; 0]; i: i + 1]"
    want_x = [value(i) for i in range(n)]
    want_r = [sum(want_x[: i + 1]) for i in range(0, n, 7)]
    for program in (f"f: {{[n] x: (); r: (); i: 0; {loop}; (x; r)}}; f {n}",
                    f"n: {n}; x: (); r: (); i: 0; {loop}; (x; r)"):
        x, r = tarvik.eval(program, "")
        assert x.to_list() == want_x and r.to_list() == want_r


def test_symbols_and_missing_values_appended_in_a_loop(tarvik, brumo):
    n = 3000
    # new symbols on most passes, so that the set of symbols grows meanwhile
    got = tarvik.eval(f"f: {{[n] x: `s0; i: 1; while[i < n; x: x ++ `sym $ concat[\"\"; \"s\"; `str $ i mod 1000]; "
                      f"i: i + 1]; x}}; f {n}", "")
    assert got.to_list() == [f"s{i % 1000}" for i in range(n)]
    got = tarvik.eval(f"x: 0.5; i: 1; while[i < {n}; x: x ++ $[0 = i mod 3; 0n; i * 1.0]; i: i + 1]; x", "")
    assert got.to_list() == [0.5] + [None if i % 3 == 0 else float(i) for i in range(1, n)]
    program = f"g: function(n) {{ x: [`a]; i: 1; while (i < n) {{ x: x ++ `b; x: x ++ 0n; i: i + 1 }} x }} g({n})"
    assert brumo.eval(program, "").to_list() == ["a"] + ["b", None] * (n - 1)


def test_a_series_with_values_not_yet_read_is_read_by_several_threads_at_once():
    engine = corehost.HostCore(tarvik=True)
    readers = 4
    for n in range(1000, 1020):
        # the loop ends on an append: the first reader makes the column
        engine.eval(f"x: (); i: 0; while[i < {n}; x: x ++ i; i: i + 1]; 0", "")
        start = threading.Barrier(readers)
        seen = []

        def read():
            start.wait()
            seen.append(engine.eval("(count x; sum x; last x)", "").to_list())

        threads = [threading.Thread(target=read) for _ in range(readers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert seen == [[n, n * (n - 1) // 2, n - 1]] * readers


def test_a_series_with_values_not_yet_read_goes_whole_into_other_values(tarvik):
    # a table, a dictionary, a list and a copy made straight after the appends
    tarvik.eval("x: (); i: 0; while[i < 100; x: x ++ i; i: i + 1]; 0", "")
    assert plain_run(tarvik, "d: {a: x}; count d[`a]") == 100
    tarvik.eval("i: 0; while[i < 100; x: x ++ i; i: i + 1]; 0", "")
    assert plain_run(tarvik, "l: (x; 1); count l 0") == 200
    tarvik.eval("i: 0; while[i < 100; x: x ++ i; i: i + 1]; 0", "")
    assert plain_run(tarvik, "y: x; x: x ++ 5; (count y; count x; last y; last x)") == ("", "Int64", [300, 301, 99, 5])
    tarvik.eval("x: 10 # x; i: 0; while[i < 30; x: x ++ i; i: i + 1]; 0", "")
    assert tarvik.get_var("x").to_list() == list(range(10)) + list(range(30))


def test_a_series_seen_by_python_or_a_slice_never_sees_a_later_append(tarvik):
    tarvik.eval("x: (); i: 0; while[i < 10; x: x ++ i; i: i + 1]; 0", "")
    seen = tarvik.eval("x", "")
    kept = tarvik.get_var("x")
    tarvik.eval("y: 2 # x; z: 8 _ x; i: 0; while[i < 100; x: x ++ 7; y: y ++ 5; z: z ++ 6; i: i + 1]; 0", "")
    assert seen.to_list() == list(range(10)) and kept.to_list() == list(range(10))
    assert plain_run(tarvik, "count x") == 110
    assert plain_run(tarvik, "(y@2; count y; z@2; count z)") == ("", "Int64", [5, 102, 6, 102])
    assert plain_run(tarvik, "10 # x") == ("", "Int64", list(range(10)))


def test_a_series_from_polars_is_never_written_to(tarvik):
    source = pl.Series("s", [1, 2, 3], dtype=pl.Int64)
    tarvik.set_var("x", source)
    tarvik.eval("i: 0; while[i < 50; x: x ++ i; i: i + 1]; 0", "")
    assert source.to_list() == [1, 2, 3]
    grown = tarvik.get_var("x")
    assert grown.name == "s" and grown.to_list() == [1, 2, 3] + list(range(50))


# The same for a list: x: x ++ y made to x's own items.
LIST_APPENDS = [
    ("(1; `a)", "(2; `b)"),
    ("(1; `a)", "()"),
    ("(1; `a)", "`c"),
    ("(1; `a)", "2.5"),
    ("(1; `a)", "0n"),
    ("(1; `a)", "7 8"),
    ("(1; `a)", "(`x; (3; `y))"),
    ("(1; `a)", "0 # 1 2"),
    ("((); 1)", "((); 2)"),
    ("()", "(1; `a)"),
]


@pytest.mark.parametrize("items, more", LIST_APPENDS)
def test_appending_to_a_list_in_place_gives_what_the_operator_gives(tarvik, items, more):
    expected = plain_run(tarvik, f"({items}) ++ {more}")
    twice = plain_run(tarvik, f"(({items}) ++ {more}) ++ {more}")
    assert plain_run(tarvik, f"f: {{[] x: {items}; x: x ++ {more}; x}}; f[]") == expected
    assert plain_run(tarvik, f"f: {{[] x: {items}; y: x; x: x ++ {more}; x: x ++ {more}; (y; x)}}; f[]") == [
        plain_run(tarvik, items), twice]


def test_the_right_side_runs_after_the_list_is_read(tarvik, brumo):
    # the right side reassigns or changes x: the left operand is x as it was
    assert plain_run(tarvik, "f: {[] x: (1; `a); x: x ++ (x: (2; `b)); x}; f[]") == [1, "a", 2, "b"]
    assert plain_run(tarvik, "f: {[] x: (1; `a); x: x ++ (x: 5; 3); x}; f[]") == [1, "a", 5, 3]
    assert plain_run(tarvik, "f: {[] x: (1; `a); x: x ++ x; x: x ++ x; x}; f[]") == [1, "a"] * 4
    # an error on the right leaves x as it was
    assert plain_run(tarvik, "f: {[] x: (1; `a); try [x: x ++ nope] catch [0]; x}; f[]") == [1, "a"]
    assert plain_run(tarvik, "f: {[] x: (1; `a); try [x: x ++ {k: 1}] catch [0]; x}; f[]") == [1, "a"]
    with pytest.raises(corehost.BrumoError, match="Unsupported binary op ',' between 'list' and 'dict'"):
        tarvik.eval("f: {[] x: (1; `a); x: x ++ {k: 1}; x}; f[]", "")
    program = "f: function() { x: [1, `a]; i: 0; while (i < 3) { x: x ++ [i, `b]; i: i + 1 } x } f()"
    assert plain_run(brumo, program) == [1, "a", 0, "b", 1, "b", 2, "b"]


def test_a_list_grown_in_a_loop_keeps_every_item(tarvik):
    got = plain_run(tarvik, "f: {[n] x: (0; `s); i: 1; while[i < n; x: x ++ (i; `s); i: i + 1]; x}; f 3000")
    assert got == [v for i in range(3000) for v in (i, "s")]


def test_a_global_list_grown_at_top_level_keeps_what_others_hold(tarvik, brumo):
    tarvik.eval("x: (1; `a); y: x", "")
    held = tarvik.get_var("x")
    source = "i: 0; while[i < 3; x: x ++ (i; `b); $[i = 1; z: x; 0]; i: i + 1]; x: x ++ `c; x"
    assert plain_run(tarvik, source) == [1, "a", 0, "b", 1, "b", 2, "b", "c"]
    assert held == [1, "a"] and plain_run(tarvik, "y") == [1, "a"]
    assert plain_run(tarvik, "z") == [1, "a", 0, "b", 1, "b"]
    # the right side reassigns x: the left operand is x as it was read
    assert plain_run(tarvik, "x: (1; `a); x: x ++ (x: (2; `b)); x") == [1, "a", 2, "b"]
    assert plain_run(brumo, "x: [1, `a]; i: 0; while (i < 2) { x: x ++ [i, `b]; i: i + 1 } x") == [1, "a", 0, "b", 1, "b"]
