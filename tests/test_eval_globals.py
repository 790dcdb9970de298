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
