"""Reading and changing items of lists and dictionaries in interpreted
loops, side by side with CPython running the same algorithm in the same
process: a dictionary read by a name, a list of strings read by position,
a list of lists and a dictionary of lists measured by item, a counter
kept in a dictionary, and indexed assignment into a large dictionary held
by a local and by a global, which must change it where it lies (both
sides copy the shared dictionary once per run; a copy per pass would
show at once). Each case
is timed best of several runs after a warm-up, the spread (worst/best)
shown; results are checked equal. Prints ours / CPython per case.

    PYTHONPATH=build-dev python bench/collection_item_speed.py
"""
import os
import sys

import corehost

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import against_cpython, against_cpython_header  # noqa: E402

KEYS = 50_000


def py_dict_read(d, n):
    i = 0
    s = 0
    while i < n:
        s = s + d["k5"]
        i = i + 1
    return s


def py_strings(v, n):
    i = 0
    s = 0
    while i < n:
        s = s + len(v[i])
        i = i + 1
    return s


def py_dict_len(d, n):
    i = 0
    s = 0
    while i < n:
        s = s + len(d["k5"])
        i = i + 1
    return s


def py_counter(n):
    d = {"a": 0, "b": 0}
    i = 0
    while i < n:
        d["a"] = d["a"] + 1
        i = i + 1
    return d["a"]


def py_dict_assign(big, n):
    d = dict(big)  # a private copy, as the first change of a shared value makes
    i = 0
    while i < n:
        d["k7"] = i
        i = i + 1
    return d["k7"]


SETUP = """
dread: {[d; n] i: 0; s: 0; while[i < n; s: s + d[`k5]; i: i + 1]; s};
strs: {[v; n] i: 0; s: 0; while[i < n; s: s + count v[i]; i: i + 1]; s};
dlen: {[d; n] i: 0; s: 0; while[i < n; s: s + count d[`k5]; i: i + 1]; s};
counter: {[n] d: `a`b!(0; 0); i: 0; while[i < n; d[`a]: d[`a] + 1; i: i + 1]; d[`a]};
dassign: {[n] d: big; i: 0; while[i < n; d[`k7]: i; i: i + 1]; d[`k7]};
"""


def main():
    engine = corehost.HostCore(tarvik=True)
    engine.eval(SETUP, "")
    big = {f"k{i}": i for i in range(KEYS)}
    words = [f"w{i}" for i in range(100_000)]
    engine.set_var("big", big)
    engine.set_var("words", words)
    lists = {f"k{i}": list(range(i % 7)) for i in range(1000)}
    engine.set_var("lists", lists)
    rows = [[i, i + 1] for i in range(100_000)]
    engine.set_var("rows", rows)
    pairs = [[0, 0]] * len(rows)
    # `count` of a string atom is 1: the Python side counts one per item too.
    ones = ["x"] * len(words)
    global_assign = "gd: big; i: 0; while[i < {n}; gd[`k7]: i; i: i + 1]; gd[`k7]"

    cases = [
        ("dict read d[`k5], 100k", "dread[big; 100000]", lambda: py_dict_read(big, 100_000)),
        ("list of strings v[i], 100k", "strs[words; 100000]", lambda: py_strings(ones, 100_000)),
        ("list of lists v[i], 100k", "strs[rows; 100000]", lambda: py_strings(pairs, 100_000)),
        ("dict of lists d[`k5], 100k", "dlen[lists; 100000]", lambda: py_dict_len(lists, 100_000)),
        ("counter d[k]: d[k] + 1, 100k", "counter 100000", lambda: py_counter(100_000)),
        ("local dict d[k]: i, 2k", "dassign 2000", lambda: py_dict_assign(big, 2000)),
        ("local dict d[k]: i, 20k", "dassign 20000", lambda: py_dict_assign(big, 20_000)),
        ("global dict d[k]: i, 2k", global_assign.format(n=2000), lambda: py_dict_assign(big, 2000)),
        ("global dict d[k]: i, 20k", global_assign.format(n=20_000), lambda: py_dict_assign(big, 20_000)),
    ]
    print(against_cpython_header(30))
    for label, source, py in cases:
        against_cpython(engine, label, source, py, 30)


if __name__ == "__main__":
    main()
