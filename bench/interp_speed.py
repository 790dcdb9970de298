"""The interpreter on the code people write, side by side with CPython
running the same algorithm in the same process: a loop over two locals
inside a function, a small user function called on every pass, recursive
fib, building a nested list by appending in a loop and growing a flat
one by an atom per pass (each at two sizes, which must differ about
tenfold in time: linear growth; the flat one also with floats, and over
globals at top level), a loop indexing a list,
and a loop calling a built-in on atoms. Each case is timed best of several
runs after a warm-up, the spread (worst/best) shown; results are checked
equal. Prints ours / CPython per case (goal: 1.0 or below).

    PYTHONPATH=build-dev python bench/interp_speed.py
"""
import os
import sys

import corehost

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import against_cpython, against_cpython_header  # noqa: E402



def py_two_locals(n):
    i = 0
    s = 0
    while i < n:
        s = s + i
        i = i + 1
    return s


def py_add1(x):
    return x + 1


def py_calls(n):
    i = 0
    s = 0
    while i < n:
        s = s + py_add1(i)
        i = i + 1
    return s


def py_fib(n):
    return n if n < 2 else py_fib(n - 1) + py_fib(n - 2)


def py_nest(n):
    x = []
    i = 0
    while i < n:
        x = [x, i]
        i = i + 1
    return len(x)


def py_flat(n):
    x = []
    i = 0
    while i < n:
        x.append(i)
        i = i + 1
    return len(x)


def py_flat_float(n):
    x = []
    i = 0
    while i < n:
        x.append(i * 0.5)
        i = i + 1
    return len(x)


# The same loop over module globals, as a script's top level runs it.
PY_TOP_FLAT = compile("x = []\ni = 0\nwhile i < n:\n    x.append(i)\n    i = i + 1\nresult = len(x)\n",
                      "<top>", "exec")


def py_top_flat(n):
    space = {"n": n}
    exec(PY_TOP_FLAT, space)
    return space["result"]


def py_index(v, n):
    i = 0
    s = 0
    while i < n:
        s = s + v[i]
        i = i + 1
    return s


def py_builtin(n):
    i = 0
    s = 0
    while i < n:
        s = s + abs(i - 100000)
        i = i + 1
    return s


SETUP = """
loop2: {[n] i: 0; s: 0; while[i < n; s: s + i; i: i + 1]; s};
add1: {[x] x + 1};
calls: {[n] i: 0; s: 0; while[i < n; s: s + add1[i]; i: i + 1]; s};
fib: {[n] $[n < 2; n; fib[n - 1] + fib[n - 2]]};
nest: {[n] x: (); i: 0; while[i < n; x: (x; i); i: i + 1]; count x};
flat: {[n] x: (); i: 0; while[i < n; x: x ++ i; i: i + 1]; count x};
flatf: {[n] x: (); i: 0; while[i < n; x: x ++ i * 0.5; i: i + 1]; count x};
index: {[v; n] i: 0; s: 0; while[i < n; s: s + v[i]; i: i + 1]; s};
builtin: {[n] i: 0; s: 0; while[i < n; s: s + abs[i - 100000]; i: i + 1]; s};
"""


def main():
    engine = corehost.HostCore(tarvik=True)
    engine.eval(SETUP, "")
    index_n = 300_000
    py_vals = list(range(index_n))
    engine.set_var("vals", py_vals)  # a list of atoms

    cases = [
        ("function loop, two locals, 1M", "loop2 1000000", lambda: py_two_locals(1_000_000)),
        ("user call per pass, 300k", "calls 300000", lambda: py_calls(300_000)),
        ("recursive fib(25)", "fib 25", lambda: py_fib(25)),
        ("nested append x:(x;i), 20k", "nest 20000", lambda: py_nest(20_000)),
        ("nested append x:(x;i), 200k", "nest 200000", lambda: py_nest(200_000)),
        ("flat append x:x++i, 20k", "flat 20000", lambda: py_flat(20_000)),
        ("flat append x:x++i, 200k", "flat 200000", lambda: py_flat(200_000)),
        ("flat append of floats, 200k", "flatf 200000", lambda: py_flat_float(200_000)),
        ("flat append at top level, 200k", "x: (); i: 0; while[i < 200000; x: x ++ i; i: i + 1]; count x",
         lambda: py_top_flat(200_000)),
        ("list indexing, 300k", f"index[vals; {index_n}]", lambda: py_index(py_vals, index_n)),
        ("built-in on atoms, 300k", "builtin 300000", lambda: py_builtin(300_000)),
    ]
    print(against_cpython_header(32))
    append_times = {"nested": [], "flat": []}
    for label, source, py in cases:
        ours = against_cpython(engine, label, source, py, 32)
        for kind in append_times:
            if label.startswith(kind + " append x:"):
                append_times[kind].append(ours)
    for kind, times in append_times.items():
        print(f"{kind} append loop 200k / 20k time: {times[1] / times[0]:.1f}x (linear: about 10x)")


if __name__ == "__main__":
    main()
