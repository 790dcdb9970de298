"""Global variables read and written over and over inside one evaluation:
the evaluator remembers where each name sits, and must notice names being
removed, re-added or turned into functions."""
import threading

import pytest

import corehost


@pytest.mark.parametrize(
    "source, expected",
    [
        # removed and added again on every pass
        ("n:0; k:0; while[k<3; del[`n]; n:k; k:k+1]; n", 2),
        # removed and re-added by the loop variable itself
        ("i:0; while[i<3; i:i+1; if[i=2; del[`i]; i:10]]; i", 10),
        # written by name through set, read by the loop
        ("i:0; while[i<3; set[`i; i+1]]; i", 3),
        # a function replaced by another between calls
        ("g:{[x] x*2}; r:0; i:0; while[i<2; r:r+g[i]; g:{[x] x*3}; i:i+1]; r", 3),
        # a function overwritten by a number
        ("v:{[x] x*2}; i:0; while[i<2; v:i; i:i+1]; v", 1),
    ],
)
def test_globals_follow_changes_within_one_evaluation(source, expected):
    assert corehost.HostCore(tarvik=True).eval(source, "") == expected


def test_a_removed_global_is_no_longer_read():
    engine = corehost.HostCore(tarvik=True)
    with pytest.raises(corehost.NameError, match=r"^Name 'x' is not defined$"):
        engine.eval("x:1; i:0; while[i<2; i:i+x; del[`x]]; i", "")


def test_loops_stay_exact_while_another_thread_adds_and_removes_names():
    engine = corehost.HostCore(tarvik=True)
    n = 200000
    results = {}

    def run(key, source):
        results[key] = engine.eval(source, "")

    threads = [
        threading.Thread(target=run, args=("count", f"c:0; while[c<{n}; c:c+1]; c")),
        threading.Thread(target=run, args=("churn", f"k:0; while[k<{n}; set[`tmp; k]; del[`tmp]; k:k+1]; k")),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {"count": n, "churn": n}
    assert engine.eval("c+k", "") == 2 * n


@pytest.mark.parametrize(
    "source, expected",
    [
        # a plain value overwrites a text and a text a plain value
        ('x:0; i:0; while[i<4; i:i+1; if[i=2; x:"t"]; if[i=3; x:i]]; x', 3),
        # integers and floats mixed in the loop's arithmetic and condition
        ("x:0; while[x<2.5; x:x+0.75]; x", 3.0),
        ("x:0.5; n:0; while[x > -1; x:x - 1; n:n+1]; n", 2),
        # a series operand takes the general way every time
        ("s:1 2 3; i:0; while[i<2; s:s+1; i:i+1]; s@2", 5),
        # locals of a function, one of them shadowing a global
        ("i:100; f:{[n] i:0; while[i<n; i:i+1]; i}; f[5]+i", 105),
        # a global read and written from inside a function
        ("c:0; f:{[n] k:0; while[k<n; k:k+1]; k}; while[c<3; c:c+f[1]]; c", 3),
        # integer arithmetic wraps at the 64-bit edge
        ("x:9223372036854775806; i:0; while[i<2; x:x+1; i:i+1]; x", -9223372036854775808),
        # the comparison's result is a boolean value
        ("b:0b; i:0; while[i<2; b:i<5; i:i+1]; b", True),
    ],
)
def test_scalar_loops_in_place(source, expected):
    result = corehost.HostCore(tarvik=True).eval(source, "")
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "source, expected",
    [
        # 32-bit integers leave the compiled form at the condition
        ("x:0i; while[x<3i; x:x+1i]; x", 3),
        # ... or at a later statement of a pass: the earlier one ran once
        ("i:0; x:0i; while[i<3; i:i+1; x:x+1i]; i+x", 6),
        # a condition that is a number rather than a boolean
        ("i:3; n:0; while[i; i:i - 1; n:n+1]; n", 3),
        # a variable the first pass creates
        ("k:0; while[k<3; j:k; k:k+1]; j+k*10", 32),
        # several statements and variables, integers and floats
        ("a:0; b:1; c:0.5; while[a<10; a:a+1; b:b+b; c:c+a]; b+c", 1024 + 55.5),
        # a loop whose condition fails at once
        ("i:5; while[i<3; i:i+1]; i", 5),
    ],
)
def test_compiled_loops_agree_with_the_ordinary_passes(source, expected):
    assert corehost.HostCore(tarvik=True).eval(source, "") == expected


def test_compiled_loops_in_the_brumo_syntax():
    assert corehost.HostCore().eval("i: 0; s: 0; while (i < 100) {s: s + i; i: i + 1;} s", "") == 4950


def test_readers_see_whole_values_while_another_thread_writes():
    # One thread counts a global up while another reads it in a loop: every
    # value read is one the writer stored (never a torn or stale-kind mix),
    # so the reader's sequence never goes down and ends at the writer's end.
    engine = corehost.HostCore(tarvik=True)
    n = 100000
    engine.eval("x:0; y:0.0", "")
    results = {}

    def run(key, source):
        results[key] = engine.eval(source, "")

    writer = f'k:0; while[k<{n}; k:k+1; x:k; y:"text"; y:0.5+k]; k'
    reader = f"m:0; bad:0; while[m<{n}; v:x; w:y; if[v<m; bad:bad+1]; m:v]; bad"
    threads = [threading.Thread(target=run, args=(key, src)) for key, src in (("w", writer), ("r", reader))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {"w": n, "r": 0}
    assert engine.eval("y", "") == n + 0.5
