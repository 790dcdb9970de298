"""The interpreter on the code people write, against three anchors.

First, side by side with CPython running the same algorithm in the same
process: a loop over two locals
inside a function, a small user function called on every pass, recursive
fib, building a nested list by appending in a loop and growing a flat
one by an atom per pass (each at two sizes, which must differ about
tenfold in time: linear growth; the flat one also with floats, symbols,
missing values among floats, by a series per pass, and over globals at
top level), a loop
indexing a list,
and a loop calling a built-in on atoms. Each case is timed best of several
runs after a warm-up, the spread (worst/best) shown; results are checked
equal. Prints ours / CPython per case (goal: 1.0 or below).

Second, against Lua 5.4 running the same programs (bench/interp_lua.lua, in
a child process started once): a matrix product read item by item from
lists of series, a projection called in a loop, Collatz lengths (mod, div,
*, !=), a while loop, a user call per pass, fib, a dictionary of string
keys, string building, appends and try/catch in a loop. Results are checked
equal; both sides are timed in CPU seconds (os.clock is all Lua 5.4 has),
best of several runs after a warm-up. Goal: geometric mean of ours / Lua at
or below 1.0, none above 2.0. Lua comes from the Debian package:
apt-get install -y lua5.4 (the set is skipped without it).

Third, the vector built-ins against numpy on the same 1e7 floats: sort,
sum, mean, max, positions and values where x > 0.5, z + x * y, the running
sum, deltas, a moving mean, and each over many small lists. Results are
checked: exactly where both sides fix the order of the arithmetic, to a
relative 1e-9 for sums and means (numpy adds pairwise). Wall-clock, best of
several runs after a warm-up, run in turn with numpy so that a change of
the machine's load falls on both. Goal: geometric mean at or below 1.0,
none above 1.5.

    PYTHONPATH=build-dev python bench/interp_speed.py [cpython|lua|vector ...]
"""
import math
import os

# numpy's BLAS threads spin after use and would take cores from both sides;
# none of the numpy calls timed here uses them.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import shutil
import subprocess
import sys
import time

import numpy as np
import polars as pl

import corehost

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import against_cpython, against_cpython_header, timed_in_rounds  # noqa: E402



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


def py_flat_series(n):
    x = [0, 1, 2]
    i = 0
    while i < n:
        x.extend([4, 5, 6])
        i = i + 1
    return len(x)


def py_flat_float(n):
    x = []
    i = 0
    while i < n:
        x.append(i * 0.5)
        i = i + 1
    return len(x)


def py_flat_symbol(n):
    x = []
    i = 0
    while i < n:
        x.append("a")
        i = i + 1
    return len(x)


def py_flat_missing(n):
    x = [0.5]
    i = 1
    while i < n:
        x.append(None if i % 3 == 0 else 1.5)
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
flats: {[n] x: (); i: 0; while[i < n; x: x ++ `a; i: i + 1]; count x};
flatv: {[n] x: 0 1 2; i: 0; while[i < n; x: x ++ 4 5 6; i: i + 1]; count x};
flatn: {[n] x: 0.5; i: 1; while[i < n; x: x ++ $[0 = i mod 3; 0n; 1.5]; i: i + 1]; count x};
index: {[v; n] i: 0; s: 0; while[i < n; s: s + v[i]; i: i + 1]; s};
builtin: {[n] i: 0; s: 0; while[i < n; s: s + abs[i - 100000]; i: i + 1]; s};
"""


def cpython_set():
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
        ("flat append of symbols, 200k", "flats 200000", lambda: py_flat_symbol(200_000)),
        ("flat append of series, 200k", "flatv 200000", lambda: py_flat_series(200_000)),
        ("flat append, some missing, 200k", "flatn 200000", lambda: py_flat_missing(200_000)),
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


LUA_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "interp_lua.lua")
LUA_REPEATS = 5

# The Lua set's programs in our languages: (name in interp_lua.lua, label,
# syntax, definitions, the expression timed).
LUA_PROGRAMS = [
    ("matrix", "100x100 matrix product, lists of series", "tarvik",
     "mmul: {[a; b; n] c: (); i: 0; while[i < n; j: 0; while[j < n; s: 0.0; k: 0; "
     "while[k < n; s: s + (a[i] @ k) * b[k] @ j; k: k + 1]; c: c ++ s; j: j + 1]; i: i + 1]; sum c}",
     "mmul[ma; mb; 100]"),
    ("projection", "projection add(, 1) called, 1M", "brumo",
     "add: function(x, y) {x + y}; "
     "pcalls: function(n) {p: add(, 1); i: 0; s: 0; while (i < n) {s: s + p(i); i: i + 1;} s}",
     "pcalls(1000000)"),
    ("collatz", "Collatz lengths below 1e5", "tarvik",
     "collatz: {[n] total: 0; m: 1; while[m < n; x: m; len: 1; "
     "while[x != 1; $[0 = x mod 2; x: x div 2; x: 1 + 3 * x]; len: len + 1]; total: total + len; m: m + 1]; total}",
     "collatz 100000"),
    ("loop", "while loop in a function, 1M", "tarvik",
     "loop2: {[n] i: 0; s: 0; while[i < n; s: s + i; i: i + 1]; s}", "loop2 1000000"),
    ("calls", "user call per pass, 1M", "tarvik",
     "add1: {[x] x + 1}; calls: {[n] i: 0; s: 0; while[i < n; s: s + add1[i]; i: i + 1]; s}", "calls 1000000"),
    ("fib", "recursive fib(25)", "tarvik", "fib: {[n] $[n < 2; n; fib[n - 1] + fib[n - 2]]}", "fib 25"),
    ("dictionary", "dictionary of 1e5 string keys", "tarvik",
     "dictionary: {[n] d: {}; i: 0; while[i < n; d[concat[\"\"; \"k\"; `str $ i]]: i; i: i + 1]; "
     "s: 0; i: 0; while[i < n; s: s + d[concat[\"\"; \"k\"; `str $ i]]; i: i + 1]; s}",
     "dictionary 100000"),
    ("strings", "string building, 20k", "tarvik",
     "strings: {[n] s: \"\"; i: 0; while[i < n; s: concat[\"\"; s; \"ab\"]; i: i + 1]; s}",
     "strings 20000"),
    ("appends", "appends x: x ++ i, 1M", "tarvik",
     "appends: {[n] x: (); i: 0; while[i < n; x: x ++ i; i: i + 1]; count x}", "appends 1000000"),
    ("catches", "try/catch in a loop, 1e5", "tarvik",
     "catches: {[m] n: 0; i: 0; while[i < m; try [$[0 = i mod 3; raise `x; n: n + 1]] catch [n: n + 10]; "
     "i: i + 1]; n}",
     "catches 100000"),
]


def lua_matrix(n, seed):
    # interp_lua.lua's matrix(): small integers as floats, so that every
    # sum is exact whatever the order of its terms.
    return [pl.Series([float(((i * seed + j * 3) % 7)) for j in range(1, n + 1)]) for i in range(1, n + 1)]


def cpu_timed(fn, repeats=LUA_REPEATS):
    """Best and worst CPU seconds of several runs after one warm-up, and
    the last result."""
    fn()
    times = []
    result = None
    for _ in range(repeats):
        start = time.process_time()
        result = fn()
        times.append(time.process_time() - start)
    return min(times), max(times), result


def geometric_mean(ratios):
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios))


def lua_set():
    lua = shutil.which("lua5.4")
    if lua is None:
        print("lua5.4 not found (apt-get install -y lua5.4): the Lua set is skipped")
        return
    engines = {"tarvik": corehost.HostCore(tarvik=True), "brumo": corehost.HostCore()}
    for engine in engines.values():
        engine.set_var("ma", lua_matrix(100, 5))
        engine.set_var("mb", lua_matrix(100, 11))
    print(f"{'program':<42}{'ours ms':>10}{'spread':>8}{'lua ms':>10}{'spread':>8}{'ratio':>8}")
    ratios = []
    for name, label, syntax, definitions, source in LUA_PROGRAMS:
        engine = engines[syntax]
        engine.eval(definitions, "")
        best, worst, ours = cpu_timed(lambda: engine.eval(source, ""))
        out = subprocess.run([lua, LUA_SCRIPT, str(LUA_REPEATS), name], check=True, capture_output=True,
                             text=True).stdout.split()
        theirs = out[1]
        if isinstance(ours, bytes):
            ours = ours.decode()
        else:
            theirs = float(theirs) if "." in theirs or "e" in theirs else int(theirs)
        lua_best, lua_worst = float(out[2]), float(out[3])
        if ours != theirs:
            print(f"{label}: results differ: {ours!r} vs {theirs!r}")
            sys.exit(1)
        ratios.append(best / lua_best)
        print(f"{label:<42}{best * 1e3:>10.2f}{worst / best:>8.2f}{lua_best * 1e3:>10.2f}"
              f"{lua_worst / lua_best:>8.2f}{ratios[-1]:>8.2f}")
    print(f"{'geometric mean of ratios (goal <= 1.0)':<42}{geometric_mean(ratios):>44.2f}   "
          f"(worst {max(ratios):.2f}, goal <= 2.0)")


VECTOR_N = 10_000_000


def same(ours, theirs, exact):
    """Whether our result (a Python value or a polars Series) is numpy's."""
    if isinstance(ours, pl.Series):
        ours = ours.to_numpy()
    if isinstance(ours, list):
        ours = np.asarray(ours)
    if np.isscalar(ours) or np.ndim(ours) == 0:
        return ours == theirs if exact else math.isclose(ours, theirs, rel_tol=1e-9)
    if len(ours) != len(theirs):
        return False
    return np.array_equal(ours, theirs) if exact else np.allclose(ours, theirs, rtol=1e-9, atol=0)


def numpy_moving_mean(x, w):
    # Windows not yet full at the start are the means of what they hold.
    out = np.convolve(x, np.ones(w), "full")[:len(x)]
    out[:w] /= np.arange(1, w + 1)
    out[w:] /= w
    return out


def vector_set():
    rng = np.random.default_rng(38)
    x, y, z = (rng.random(VECTOR_N) for _ in range(3))
    small = [rng.random(10) for _ in range(100_000)]
    engine = corehost.HostCore(tarvik=True)
    for name, values in (("x", x), ("y", y), ("z", z)):
        engine.set_var(name, pl.Series(name, values))
    engine.set_var("small", [pl.Series(values) for values in small])
    window = 10
    cases = [
        ("asc x (sort)", "asc x", lambda: np.sort(x), True),
        ("sum x", "sum x", lambda: np.sum(x), False),
        ("mean x", "mean x", lambda: np.mean(x), False),
        ("max x", "max x", lambda: np.max(x), True),
        ("positions where x > 0.5", "filter x > 0.5", lambda: np.flatnonzero(x > 0.5), True),
        ("values where x > 0.5", "x @ filter x > 0.5", lambda: x[x > 0.5], True),
        ("z + x * y", "z + x * y", lambda: z + x * y, True),
        ("running sum csum x", "csum x", lambda: np.cumsum(x), True),
        ("deltas diff x", "1 _ diff x", lambda: np.diff(x), True),
        ("moving mean mmean[10; x]", f"mmean[{window}; x]", lambda: numpy_moving_mean(x, window), False),
        ("sum each of 1e5 small lists", "{[v] sum v} each small", lambda: [v.sum() for v in small], False),
    ]
    print(f"{'built-in on 1e7 floats':<42}{'ours ms':>10}{'spread':>8}{'numpy ms':>10}{'spread':>8}{'ratio':>8}")
    ratios = []
    for label, source, numpy_fn, exact in cases:
        ours_value = engine.eval(source, "")
        theirs_value = numpy_fn()
        if not same(ours_value, theirs_value, exact):
            print(f"{label}: results differ: {ours_value!r} vs {theirs_value!r}")
            sys.exit(1)
        (ours, ours_worst), (theirs, theirs_worst) = timed_in_rounds(
            [lambda: engine.eval(source, ""), numpy_fn], rounds=5)
        ratios.append(ours / theirs)
        print(f"{label:<42}{ours * 1e3:>10.2f}{ours_worst / ours:>8.2f}{theirs * 1e3:>10.2f}"
              f"{theirs_worst / theirs:>8.2f}{ratios[-1]:>8.2f}")
    print(f"{'geometric mean of ratios (goal <= 1.0)':<42}{geometric_mean(ratios):>44.2f}   "
          f"(worst {max(ratios):.2f}, goal <= 1.5)")


def main():
    wanted = sys.argv[1:] or ["cpython", "lua", "vector"]
    print(f"load average: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    for name, run in (("cpython", cpython_set), ("lua", lua_set), ("vector", vector_set)):
        if name in wanted:
            print()
            run()


if __name__ == "__main__":
    main()
