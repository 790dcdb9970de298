"""Random queries and function bodies, and what they must answer.

Tables of a few rows (or a few hundred, some in pieces) hold nulls, NaN,
infinities, -0.0, the extreme integers, symbols and texts. A query is
generated once as a tree and
written out in both syntaxes (every operation in parentheses, since the two
read chains of operators differently); its expected answer comes from a
small evaluator of the tree in Python that follows the language's rules
(IEEE comparisons where NaN compares false, integers wrapping, an integer
meeting a float becoming a float, nulls passed through, `=` of a query
finding two nulls equal, NaN the largest value for medians, -0.0 and 0.0 one
key). Each query runs in both syntaxes, eagerly and as a lazy plan.
Function bodies are run compiled and again on the tree walker, and
must agree.

Run as a script for a longer search on other seeds:
    python tests/query/random_queries.py --seed 5 --count 20000
"""
import argparse
import datetime
import math
import random
import sys
import tempfile

import numpy
import polars as pl

I64_MIN, I64_MAX = -(2**63), 2**63 - 1

INTS = [0, 1, -1, 2, 3, 7, -7, 100, I64_MIN, I64_MAX, 2**53 + 1, -(2**60) - 3, None]
FLOATS = [0.0, -0.0, 1.5, -2.25, 3.0, math.nan, math.inf, -math.inf, 1e300, -1e-300, 0.1, None]
SMALL = [0, 1, -1, 5, -100, 2**31 - 1, -(2**31), None]
SYMBOLS = ["a", "b", "c", "a symbol past twelve bytes", None]
DATES = [datetime.date(1970, 1, 1), datetime.date(1969, 12, 25), datetime.date(1969, 12, 31),
         datetime.date(2000, 1, 1), datetime.date(2024, 2, 29), datetime.date(2262, 4, 11), None]
TEXTS = ["", "x", "xy", "ab", "abcdefghijkl", "abcdefghijklm", "\u00fc", None]  # held inline up to 12 bytes

# name -> (kind, values to draw from, polars dtype)
COLUMNS = {
    "i": ("int", INTS, pl.Int64),
    "j": ("int", INTS, pl.Int64),
    "k": ("int32", SMALL, pl.Int32),
    "f": ("float", FLOATS, pl.Float64),
    "g": ("float", FLOATS, pl.Float64),
    "b": ("bool", [True, False, None], pl.Boolean),
    "s": ("sym", SYMBOLS, pl.Categorical),
    "t": ("text", TEXTS, pl.String),
    "d": ("date", DATES, pl.Date),
}
NUMERIC = ["i", "j", "k", "f", "g"]


def wrap64(x):
    return (x + 2**63) % 2**64 - 2**63


def wrap32(x):
    return (x + 2**31) % 2**32 - 2**31


def random_table(rng):
    n = rng.choice([0, 1, 2, 3, 5, 8, 13, 13, 300])
    data = {name: [rng.choice(values) for _ in range(n)] for name, (_, values, _) in COLUMNS.items()}
    frame = pl.DataFrame({name: pl.Series(name, data[name], dtype=dtype) for name, (_, _, dtype) in COLUMNS.items()})
    if n > 2 and rng.random() < 0.3:
        # in pieces, as a table built by appending is held
        cut = rng.randrange(1, n)
        frame = pl.concat([frame.slice(0, cut), frame.slice(cut)], rechunk=False)
    return frame


# ---- expressions: trees of tuples ----
#   ("col", name)  ("lit", kind, value)  ("bin", op, a, b)  ("agg", fn, a)

ARITH = ["+", "-", "*"]
COMPARE = ["<", ">", "=", "<=", ">="]
AGGS = ["sum", "count", "min", "max", "mean", "median", "first", "last", "uc"]


def kind_of(node):
    tag = node[0]
    if tag == "col":
        return COLUMNS[node[1]][0]
    if tag == "lit":
        return node[1]
    if tag == "within":
        return "bool"
    if tag == "fby":
        return kind_of(("agg", node[1], node[2]))
    if tag == "fn":
        return kind_of(node[2])
    if tag == "bin":
        if node[1] in COMPARE:
            return "bool"
        a, b = kind_of(node[2]), kind_of(node[3])
        if "float" in (a, b):
            return "float"
        return "int32" if a == b == "int32" else "int"
    fn = node[1]
    if fn in ("count", "uc"):
        return "count"
    if fn in ("mean", "median"):
        return "float"
    inner = kind_of(node[2])
    return inner


def random_number(rng):
    if rng.random() < 0.5:
        return ("col", rng.choice(NUMERIC))
    if rng.random() < 0.5:
        return ("lit", "int", rng.choice([0, 1, 2, -3, 7, 1000000007]))
    return ("lit", "float", rng.choice([0.5, -1.5, 2.0, 0.0, 1e10]))


def random_arith(rng, depth=0):
    if depth > 1 or rng.random() < 0.5:
        return random_number(rng)
    if rng.random() < 0.15:
        return ("fn", rng.choice(["neg", "abs"]), random_arith(rng, depth + 1))
    a, b = random_arith(rng, depth + 1), random_arith(rng, depth + 1)
    # div of two atoms rounds as atoms do (toward zero, or Euclidean): only
    # series take the floor division modelled here
    op = "div" if rng.random() < 0.1 and (reads_a_column(a) or reads_a_column(b)) else rng.choice(ARITH)
    return ("bin", op, a, b)


def random_predicate(rng):
    r = rng.random()
    if r < 0.1:
        bounds = sorted([rng.choice([-1, 0, 2, 1.5, -0.5, 100]), rng.choice([-1, 0, 2, 1.5, -0.5, 100])])
        return ("within", ("col", rng.choice(NUMERIC)), bounds)  # an integer atom refuses float bounds
    if r < 0.2:
        return ("bin", "=", ("col", "s"), ("lit", "sym", rng.choice(["a", "b", "z"])))
    if r < 0.25:
        return ("bin", rng.choice(COMPARE), ("col", "t"), ("lit", "str", rng.choice(["", "x", "xz", "a", "abcdefghijkl", "abcdefghijklz"])))
    if r < 0.3:
        return ("col", "b")
    if r < 0.33:
        return ("bin", rng.choice(COMPARE), ("col", "d"), ("lit", "date", rng.choice(DATES[:-1])))
    if r < 0.4:
        # against an aggregate of the row's group, over the whole table
        name = rng.choice(NUMERIC)
        fby = ("fby", rng.choice(["max", "min", "first", "last", "count", "median"]), ("col", rng.choice([name] + NUMERIC)),
               rng.choice(["s", "b", "k", "f", "t"]))
        return ("bin", rng.choice(COMPARE), ("col", name), fby)
    return ("bin", rng.choice(COMPARE), random_arith(rng, 1), random_arith(rng, 1))


def reads_a_column(node):
    if node[0] == "col":
        return True
    if node[0] in ("within", "fby"):
        return True
    if node[0] == "fn":
        return reads_a_column(node[2])
    if node[0] == "bin":
        return reads_a_column(node[2]) or reads_a_column(node[3])
    return node[0] == "agg" and reads_a_column(node[2])


def with_a_column(rng, make):
    """A tree that reads a column: literals alone make one value, not one
    per row, and an aggregate of a literal is the literal itself."""
    while True:
        node = make(rng)
        if reads_a_column(node):
            return node


def random_aggregate(rng, order_free=False):
    """order_free: none whose float value depends on the order of adding."""
    fn = rng.choice([a for a in AGGS if not order_free or a not in ("sum", "mean")])
    if fn == "count":
        return ("agg", "count", ("col", "i"))
    if not order_free and rng.random() < 0.1:  # order_free ones meet a number
        return ("agg", rng.choice(["min", "max", "first", "last", "uc"]), ("col", "d"))
    return ("agg", fn, with_a_column(rng, lambda r: random_arith(r, 1)))


def text(node, brumo):
    tag = node[0]
    if tag == "col":
        return node[1]
    if tag == "lit":
        kind, value = node[1], node[2]
        if kind == "sym":
            return "`" + value
        if kind == "date":
            return value.strftime("%Y.%m.%d")
        if kind == "str":
            return '"' + value + '"'
        if kind == "float":
            return repr(float(value)) if value >= 0 else f"({value!r})"
        return str(value) if value >= 0 else f"({value})"
    if tag == "bin":
        return f"({text(node[2], brumo)} {node[1]} {text(node[3], brumo)})"
    if tag == "fn":
        return call_text(node[1], text(node[2], brumo), brumo)
    if tag == "within":
        lo, hi = (repr(b) for b in node[2])
        return f"({text(node[1], brumo)} within " + (f"[{lo}, {hi}])" if brumo else f"({lo}; {hi}))")
    if tag == "fby":
        inner = text(("agg", node[1], node[2]), brumo)
        return f"fby({inner}, {node[3]})" if brumo else f"fby[{inner}; {node[3]}]"
    fn, inner = node[1], text(node[2], brumo)
    return call_text(fn, "i" if fn == "count" else inner, brumo)


def call_text(fn, argument, brumo):
    # tarvik applies a name to everything on its right: f(x) + 1 is f of x + 1
    return f"{fn}({argument})" if brumo else f"{fn}[{argument}]"


# ---- the reference evaluator ----

def f64(x):
    return float(x)


def compare(op, a, b, null_aware):
    if a is None or b is None:
        if op == "=" and null_aware:
            return a is None and b is None
        return None
    if isinstance(a, str) or isinstance(b, str):
        if op == "=":
            return a == b
        return {"<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]
    if isinstance(a, float) or isinstance(b, float):
        a, b = f64(a), f64(b)  # an integer meets a float as that float, rounded
    return {"<": a < b, ">": a > b, "=": a == b, "<=": a <= b, ">=": a >= b}[op]


def arith(op, a, b, kind):
    if a is None or b is None:
        return None
    if op == "div":
        # floor division; an integer divided by zero is null
        if kind == "float":
            with numpy.errstate(all="ignore"):
                return float(numpy.floor(numpy.float64(a) / numpy.float64(b)))
        if b == 0:
            return None
        out = a // b
        return wrap32(out) if kind == "int32" else wrap64(out)
    if kind == "float":
        a, b = f64(a), f64(b)
        return {"+": a + b, "-": a - b, "*": a * b}[op]
    out = {"+": a + b, "-": a - b, "*": a * b}[op]
    return wrap32(out) if kind == "int32" else wrap64(out)


def evaluate(node, frame):
    """(values, scalar): one value per row, or a single value for literals,
    aggregates and operations of those alone."""
    tag = node[0]
    n = frame.height
    if tag == "col":
        return frame[node[1]].to_list(), False
    if tag == "lit":
        return [node[2]], True
    if tag == "bin":
        (a, a_scalar), (b, b_scalar) = evaluate(node[2], frame), evaluate(node[3], frame)
        scalar = a_scalar and b_scalar
        if not scalar:
            a, b = (a * n if a_scalar else a), (b * n if b_scalar else b)
        op = node[1]
        if op in COMPARE:
            return [compare(op, x, y, True) for x, y in zip(a, b)], scalar
        kind = kind_of(node)
        return [arith(op, x, y, kind) for x, y in zip(a, b)], scalar
    if tag == "fn":
        values, scalar = evaluate(node[2], frame)
        kind = kind_of(node[2])
        wrap = (lambda x: x) if kind == "float" else wrap32 if kind == "int32" else wrap64
        if node[1] == "neg":
            return [None if v is None else wrap(-v) for v in values], scalar
        return [None if v is None else wrap(abs(v)) for v in values], scalar
    if tag == "fby":
        values = [None] * n
        for group in groups_of([node[3]], frame, range(n)):
            value = evaluate(("agg", node[1], node[2]), frame[group])[0][0]
            for r in group:
                values[r] = value
        return values, False
    if tag == "within":
        values, scalar = evaluate(node[1], frame)
        lo, hi = node[2]
        return [None if v is None else compare(">=", v, lo, False) and compare("<=", v, hi, False) for v in values], scalar
    values, scalar = evaluate(node[2], frame)
    if scalar:
        values = values * n
    return [aggregate(node[1], values, kind_of(node[2]), n)], True


def rows_of(node, frame):
    values, scalar = evaluate(node, frame)
    return values * frame.height if scalar else values


def canonical_key(x):
    if isinstance(x, float):
        if math.isnan(x):
            return ("nan",)
        if x == 0:
            return 0.0
    return x


class AnyOf(tuple):
    """Answers that are all right: a float sum over values of very different
    sizes depends on the order the engine adds them in."""


ANY_FLOAT = AnyOf()


def in_order(values):
    total = 0.0
    for v in values:
        total += v
    return total


def float_total(values):
    exact = math.fsum(values) if all(math.isfinite(v) for v in values) else in_order(values)
    return AnyOf((in_order(values), exact, in_order(sorted(values, key=abs))))


def aggregate(fn, values, kind, n):
    if fn == "count":
        return n
    present = [v for v in values if v is not None]
    if fn == "uc":
        return len({canonical_key(v) for v in values})
    if fn == "first":
        return values[0] if values else None
    if fn == "last":
        return values[-1] if values else None
    if fn == "sum":
        if kind == "float":
            return float_total(present)
        # a 32-bit column sums in 32 bits, as polars sums it
        return wrap32(sum(present)) if kind == "int32" else wrap64(sum(present))
    if fn in ("min", "max"):
        numbers = [v for v in present if not (isinstance(v, float) and math.isnan(v))]
        if not numbers:
            return math.nan if kind == "float" and present else None
        return min(numbers) if fn == "min" else max(numbers)
    if fn == "mean":
        if not present:
            return None
        if kind != "float" and any(abs(v) > 2**53 for v in present):
            return ANY_FLOAT  # integers past a float's exact range add up differently in every order
        totals = float_total([f64(v) for v in present])
        exact = [f64(sum(present))] if kind in ("int", "int32") else []
        return AnyOf(t / len(present) for t in list(totals) + exact + [f64(wrap64(sum(present)))] * bool(exact))
    if fn == "median":
        if not present:
            return None
        ordered = sorted((f64(v) for v in present), key=lambda v: (math.isnan(v), v))
        mid = (len(ordered) - 1) / 2
        lo, hi = ordered[math.floor(mid)], ordered[math.ceil(mid)]
        return lo if lo == hi or (math.isnan(lo) and math.isnan(hi)) else (lo + hi) / 2
    raise ValueError(fn)


def where_rows(predicates, frame):
    keep = list(range(frame.height))
    for p in predicates:
        values = rows_of(p, frame)
        keep = [r for r in keep if values[r] is True]
    return keep


def xbar(value, width, kind):
    if value is None:
        return None
    if kind == "date":
        epoch = datetime.date(1970, 1, 1)
        return epoch + datetime.timedelta(days=(value - epoch).days // width * width)
    if kind == "float":
        q = value / width
        return math.floor(q) * float(width) if math.isfinite(q) else q * width
    out = (value // width) * width
    return wrap32(out) if kind == "int32" else wrap64(out)


def key_name(key):
    return key if isinstance(key, str) else key[2]


def key_values(key, frame):
    if isinstance(key, str):
        return frame[key].to_list()
    _, width, name = key
    return [xbar(v, width, COLUMNS[name][0]) for v in frame[name].to_list()]


def expected_select(columns, predicates, by, frame):
    rows = where_rows(predicates, frame)
    kept = frame[rows] if rows else frame.clear()
    if not by:
        out = {}
        for name, node in columns:
            values, scalar = evaluate(node, kept)
            out[name] = values if scalar and node[0] == "agg" else rows_of(node, kept)
        return out
    keys = [key_values(k, kept) for k in by]
    groups, order = {}, []
    for r in range(kept.height):
        key = tuple(canonical_key(k[r]) for k in keys)
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(r)
    out = {key_name(k): [values[groups[g][0]] for g in order] for k, values in zip(by, keys)}
    for name, node in columns:
        out[name] = [evaluate(node, kept[groups[g]])[0][0] for g in order]
    return out


# ---- comparing answers ----

def same(a, b):
    if b is ANY_FLOAT:
        return isinstance(a, float)
    if isinstance(b, AnyOf):
        return any(same(a, choice) for choice in b)
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, float) or isinstance(b, float):
        a, b = float(a), float(b)
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        if math.isinf(a) or math.isinf(b):
            return a == b
        return a == b or abs(a - b) <= 1e-9 * max(abs(a), abs(b))
    return a == b


def differences(got, want):
    if set(got) != set(want):
        return f"columns {sorted(got)} != {sorted(want)}"
    for name in want:
        g, w = got[name], want[name]
        if len(g) != len(w):
            return f"{name}: {len(g)} rows != {len(w)}"
        for r, (x, y) in enumerate(zip(g, w)):
            if not same(x, y):
                return f"{name}[{r}]: {x!r} != {y!r}"
    return None


def expected_update(columns, predicates, by, frame):
    """An update writes each column where every condition holds: the old
    value (or null, for a new column) stays elsewhere. With keys, each
    group's aggregate, taken over all its rows (the conditions only choose
    the rows written), goes to its rows."""
    rows = where_rows(predicates, frame)
    out = frame.to_dict(as_series=False)
    for name, node in columns:
        kinds = {"date" if kind_of(node) == "date" else "number", "date" if name == "d" else "number"}
        if predicates and name in out and len(kinds) > 1:
            return Refused("have no common type")  # a date kept beside a number
        new = [None] * frame.height
        if by:
            for group in groups_of(by, frame, range(frame.height)):
                value = evaluate(node, frame[group])[0][0]
                for r in group:
                    new[r] = value
        else:
            new = rows_of(node, frame)
        old = out.get(name, [None] * frame.height)
        kept = set(rows)
        out[name] = [new[r] if r in kept else old[r] for r in range(frame.height)]
    return out


def groups_of(by, frame, rows):
    """The rows of each group, groups in the order of their first row."""
    keys = [key_values(k, frame) for k in by]
    groups = {}
    for r in rows:
        groups.setdefault(tuple(canonical_key(k[r]) for k in keys), []).append(r)
    return list(groups.values())


def expected_delete(predicates, frame):
    """A row goes when any condition holds for it, or is null on it."""
    values = [rows_of(p, frame) for p in predicates]
    stays = [r for r in range(frame.height) if all(v[r] is False for v in values)]
    return (frame[stays] if stays else frame.clear()).to_dict(as_series=False)


def random_query(rng):
    """(kind, columns, predicates, by): columns as (name, tree) pairs, keys
    as column names or ("xbar", width, name)."""
    r = rng.random()
    if r < 0.15:
        predicates = [random_predicate(rng) for _ in range(rng.choice([1, 1, 2]))]
        names = [rng.choice(["c0", "i", "f", "k", "g"])]
        if rng.random() < 0.4:
            # an aggregate of each group written to its rows
            by = rng.sample(["s", "b", "i", "f", "k", "t"], rng.choice([1, 1, 2]))
            return "update", [(n, random_aggregate(rng)) for n in names], predicates[:rng.choice([0, 1])], by
        return "update", [(n, with_a_column(rng, random_arith)) for n in names], predicates, []
    if r < 0.25:
        return "delete", [], [random_predicate(rng) for _ in range(rng.choice([1, 1, 2]))], []
    by = []
    if rng.random() < 0.4:
        by = rng.sample(["s", "b", "i", "f", "k", "t", "d"], rng.choice([1, 1, 2]))
        if rng.random() < 0.3:
            name = rng.choice(["i", "f", "k", "j", "g", "d"])
            by = [("xbar", rng.choice([2, 3, 10]), name)] + [k for k in by if k != name]
    predicates = [random_predicate(rng) for _ in range(rng.choice([0, 1, 1, 2]))]
    count = rng.choice([1, 2, 3])
    if not by and rng.random() < 0.15:
        # an aggregate against every row
        columns = [(f"c{n}", ("bin", rng.choice(ARITH + COMPARE), ("col", rng.choice(NUMERIC)), random_aggregate(rng, True)))
                   for n in range(count)]
    elif by or rng.random() < 0.5:
        columns = [(f"c{n}", random_aggregate(rng)) for n in range(count)]
    else:
        columns = [(f"c{n}", with_a_column(rng, random_arith if rng.random() < 0.7 else random_predicate))
                   for n in range(count)]
    return "select", columns, predicates, by


def key_text(key):
    return key if isinstance(key, str) else f"{key[1]} xbar {key[2]}"


def query_text(kind, columns, predicates, by, brumo):
    out = "delete" if kind == "delete" else kind + " " + ", ".join(f"{name}: {text(node, brumo)}" for name, node in columns)
    if by:
        out += " by " + ", ".join(key_text(k) for k in by)
    out += " from t"
    if predicates:
        out += " where " + ", ".join(text(p, brumo) for p in predicates)
    return out + (";" if brumo else "")


def expected(kind, columns, predicates, by, frame):
    if kind == "update":
        return expected_update(columns, predicates, by, frame)
    if kind == "delete":
        return expected_delete(predicates, frame)
    return expected_select(columns, predicates, by, frame)


def check_query(engines, frame, query):
    """None, or a text telling what went wrong."""
    want = expected(*query, frame)
    for brumo, engine in engines:
        source = query_text(*query, brumo)
        engine.set_var("t", frame)
        problem = judged("brumo" if brumo else "tarvik", source, answer(engine, source), want, frame)
        if problem:
            return problem
    return None


# ---- the same queries over other shapes of the same rows ----

def answer(engine, source):
    """The answer as a dictionary of lists, or the error's last line."""
    try:
        got = engine.eval(source, "")
        return (got.collect() if isinstance(got, pl.LazyFrame) else got).to_dict(as_series=False)
    except Exception as error:  # noqa: BLE001 - any failure is a finding
        return "failed: " + str(error).splitlines()[-1]


class Refused(str):
    """An answer that must be this error."""


def judged(label, source, got, want, frame):
    if isinstance(want, Refused):
        problem = None if isinstance(got, str) and want in got else f"{got!r:.200} is not the error {want!r}"
    else:
        problem = got if isinstance(got, str) else differences(got, want)
    return problem and f"[{label}] {source}\n  {problem}\n  table: {frame.to_dict(as_series=False)}"


def in_pieces(frame, rng):
    """The rows in chunks of one to four rows, as many appends leave them."""
    cuts, at = [], 0
    while at < frame.height:
        size = rng.randint(1, 4)
        cuts.append(frame.slice(at, size))
        at += size
    return pl.concat(cuts, rechunk=False) if cuts else frame


ENGINES = {}


def engine_for(role, **options):
    """One engine per role for the whole search: an engine stays alive (with
    its threads) until the process ends, so a fresh one per case would grow
    the process without bound."""
    import corehost

    if role not in ENGINES:
        ENGINES[role] = corehost.HostCore(**options)
    return ENGINES[role]


def check_shapes(frame, query, rng, workdir):
    """The query over the rows in many chunks, appended by the engine's own
    vstack, repeated to tens of thousands of rows, written as two date
    partitions (selects), and from three threads at once."""
    import threading

    kind = query[0]
    want = expected(*query, frame)
    source = query_text(*query, True)
    engine = engine_for("shapes")
    engine.set_var("t", in_pieces(frame, rng))
    problem = judged("pieces", source, answer(engine, source), want, frame)
    if problem:
        return problem
    if frame.height >= 2:
        cut = rng.randrange(1, frame.height)
        engine.set_var("a", frame.slice(0, cut))
        engine.set_var("b", frame.slice(cut))
        engine.eval("t: a vstack b;", "")
        problem = judged("vstack", source, answer(engine, source), want, frame)
        if problem:
            return problem
    if frame.height and rng.random() < 0.1:
        # past 2^18 rows groups are numbered in parallel
        rows = rng.choice([40_000, 40_000, 300_000])
        big = pl.concat([frame] * (rows // frame.height + 1), rechunk=rng.random() < 0.5)
        engine.set_var("t", big)
        problem = judged("repeated", source, answer(engine, source), expected(*query, big), frame)
        if problem:
            return problem
    if kind == "select" and frame.height >= 2 and workdir:
        problem = check_partitioned(frame, query, rng, workdir)
        if problem:
            return problem
    answers = [None] * 3

    def run(n):
        mine = engine_for(f"thread {n}")
        mine.set_var("t", frame)
        answers[n] = answer(mine, source)

    threads = [threading.Thread(target=run, args=(n,)) for n in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for got in answers:
        problem = judged("threads", source, got, want, frame)
        if problem:
            return problem
    return None


PARTITIONS = 0


def check_partitioned(frame, query, rng, workdir):
    import os

    global PARTITIONS
    PARTITIONS += 1
    root = os.path.join(workdir, f"db{PARTITIONS}")
    os.makedirs(root)
    writer = engine_for("writer", tarvik=True)
    cut = rng.randrange(1, frame.height)
    for day, part in (("2024.01.05", frame.slice(0, cut)), ("2024.01.06", frame.slice(cut))):
        writer.set_var("p", part)
        writer.eval(f'wpar["{root}"; {day}; `t; p; 0#`; 0b; 0b]', "")
    lazy = rng.random() < 0.5
    engine = engine_for("partitioned lazy" if lazy else "partitioned", tarvik=True, lazy=lazy)
    engine.load_par_df(root)
    on_days = "(date within (2024.01.05; 2024.01.06))"
    source = query_text(*query, False)
    source = source.replace(" where ", f" where {on_days}, ", 1) if " where " in source else f"{source} where {on_days}"
    # written and read back, symbols come back as texts: compare values only
    return judged("partitioned", source, answer(engine, source), expected(*query, frame), frame)


# ---- the peers: polars and DuckDB ----
# Where the rules and the peers agree (no NaN, whose order the peers define
# differently, nor the infinities that make one; integers kept inside a float's exact range, since DuckDB
# refuses an overflow where the rules wrap), a select must also answer what
# polars and DuckDB answer.

def peer_frame(frame):
    """The rows without NaN, nor infinities or huge floats that make one,
    and with integers a float holds exactly."""
    def tame(value):
        if isinstance(value, float) and (math.isnan(value) or abs(value) > 1e6):
            return 1.5 if math.isnan(value) else math.copysign(1e6, value)
        if isinstance(value, int) and not isinstance(value, bool) and abs(value) > 2**40:
            return value % 1000
        return value
    return pl.DataFrame({name: pl.Series(name, [tame(v) for v in frame[name].to_list()], dtype=frame[name].dtype)
                         for name in frame.columns})


def polars_expr(node):
    tag = node[0]
    if tag == "col":
        return pl.col(node[1])
    if tag == "lit":
        kind, value = node[1], node[2]
        dtype = {"int": pl.Int64, "float": pl.Float64, "sym": pl.String, "str": pl.String, "date": pl.Date}[kind]
        return pl.lit(value, dtype=dtype)
    if tag == "bin":
        a, b = polars_expr(node[2]), polars_expr(node[3])
        if node[2][0] == "col" and node[2][1] == "s":
            a = a.cast(pl.String)
        return {"+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b, "div": lambda: a // b,
                "<": lambda: a < b, ">": lambda: a > b,
                "=": lambda: a.eq_missing(b), "<=": lambda: a <= b, ">=": lambda: a >= b}[node[1]]()
    if tag == "fn":
        inner = polars_expr(node[2])
        return -inner if node[1] == "neg" else inner.abs()
    if tag == "within":
        lo, hi = node[2]
        return polars_expr(node[1]).is_between(lo, hi)
    fn, inner = node[1], polars_expr(node[2])
    if fn == "count":
        return pl.len()
    if fn == "uc":
        return inner.n_unique()
    return getattr(inner, fn)()


def sql_expr(node):
    tag = node[0]
    if tag == "col":
        return f'"{node[1]}"'
    if tag == "lit":
        kind, value = node[1], node[2]
        if kind in ("sym", "str"):
            return "'" + value + "'"
        if kind == "date":
            return f"DATE '{value.isoformat()}'"
        return f"CAST({value!r} AS DOUBLE)" if kind == "float" else f"CAST({value} AS BIGINT)"
    if tag == "bin":
        a, b = sql_expr(node[2]), sql_expr(node[3])
        if node[2][0] == "col" and node[2][1] == "s":
            a = f"CAST({a} AS VARCHAR)"
        op = {"=": "IS NOT DISTINCT FROM"}.get(node[1], node[1])
        if node[1] in ARITH and kind_of(node) == "int":
            a, b = f"CAST({a} AS BIGINT)", f"CAST({b} AS BIGINT)"
        return f"({a} {op} {b})"
    if tag == "fn":
        return f"(-{sql_expr(node[2])})" if node[1] == "neg" else f"abs({sql_expr(node[2])})"
    if tag == "within":
        lo, hi = node[2]
        return f"({sql_expr(node[1])} BETWEEN {lo!r} AND {hi!r})"
    fn, inner = node[1], sql_expr(node[2])
    if fn == "count":
        return "count(*)"
    if fn == "uc":
        return f"count(DISTINCT {inner}) + max(CASE WHEN {inner} IS NULL THEN 1 ELSE 0 END)"
    if fn in ("first", "last"):
        return f"{fn}({inner} ORDER BY __row)"
    if fn == "sum":
        return f"coalesce(sum({inner}), 0)"  # the sum of no rows is 0, as for polars
    return {"mean": "avg"}.get(fn, fn) + f"({inner})"


def peer_answers(columns, predicates, by, frame):
    """polars' and DuckDB's answers to a select of plain column names or
    aggregates of them, or nothing for a query outside what both write alike."""
    import duckdb

    if "'div'" in repr((columns, predicates)) or "'fby'" in repr(predicates):
        return []  # 0 div 0 makes a NaN; DuckDB's integer division truncates toward zero
    if any(not isinstance(k, str) for k in by) or not all(node[0] == "agg" for _, node in columns) and by:
        return []
    if not by and not all(node[0] == "agg" for _, node in columns):
        return []
    lazy = frame.lazy().with_columns(pl.col("s").cast(pl.String))
    for p in predicates:
        lazy = lazy.filter(polars_expr(p))
    aggs = [polars_expr(node).alias(name) for name, node in columns]
    out = lazy.group_by(by, maintain_order=True).agg(aggs) if by else lazy.select(aggs)
    answers = [("polars", out.collect().to_dict(as_series=False))]
    table = frame.with_columns(pl.col("s").cast(pl.String)).with_row_index("__row")  # noqa: F841 - read by the SQL
    sql = "SELECT " + ", ".join([f'"{k}"' for k in by] + [f'{sql_expr(node)} AS "{name}"' for name, node in columns])
    sql += " FROM table"
    if predicates:
        sql += " WHERE " + " AND ".join(f"({sql_expr(p)}) IS TRUE" for p in predicates)
    if by:
        keys = ", ".join(f'"{k}"' for k in by)
        sql += f" GROUP BY {keys} ORDER BY min(__row)"
    if any(node[1] == "sum" and kind_of(node[2]) == "int32" for _, node in columns):
        return answers  # DuckDB sums 32-bit integers in 128 bits, where polars and the rules wrap
    try:
        answers.append(("duckdb", duckdb.sql(sql).pl().to_dict(as_series=False)))
    except duckdb.Error:
        pass  # an overflow DuckDB refuses
    return answers


def check_peers(engine, frame, query):
    kind, columns, predicates, by = query
    if kind != "select":
        return None
    tame = peer_frame(frame)
    answers = peer_answers(columns, predicates, by, tame)
    if not answers:
        return None
    source = query_text(*query, True)
    engine.set_var("t", tame)
    got = answer(engine, source)
    for peer, want in answers:
        if not isinstance(got, str):
            want = {name: want[name] for name in got if name in want} if set(want) == set(got) else want
        problem = judged(peer, source, got, want, tame)
        if problem:
            return problem
    return None


# ---- compiled bodies against the tree walker ----

ATOMS = ["0", "1", "-1", "7", "2.5", "-0.5", "0n", "1b", "0b", "3i", "2h", "9223372036854775807",
         "-9223372036854775807", "1e308", "0.0"]
OPS = ["+", "-", "*", "<", ">", "=", "&", "|", "div", "mod"]


def random_scalar(rng, names, depth=0):
    if depth > 2 or rng.random() < 0.4:
        return rng.choice(names + ATOMS)
    op = rng.choice(OPS)
    return f"({random_scalar(rng, names, depth + 1)} {op} {random_scalar(rng, names, depth + 1)})"


def random_body(rng):
    """A tarvik function of two arguments with a loop, with {T} where the
    statement that keeps the tree walker goes."""
    expr = random_scalar(rng, ["a", "b"])
    step = random_scalar(rng, ["a", "b", "x", "i"])
    cond = random_scalar(rng, ["x", "i"])
    body = (f"f: {{[a; b] {{T}}x: {expr}; i: 0; while[i < 3; {{T}}x: $[{cond}; {step}; x]; i: i + 1]; x}}; "
            f"f[{rng.choice(ATOMS)}; {rng.choice(ATOMS)}]")
    if rng.random() < 0.3:
        body = "g: {[y] y * 2}; " + body.replace("{T}x: $[", "{T}x: g $[")
    return body


def random_collection_body(rng):
    """A tarvik function that builds a list or series and reads it back by
    position, counts it and counts its items, with calls in the indices."""
    item = random_scalar(rng, ["a", "b", "i"], 1)
    grow = rng.choice([f"l: l ++ {item}", f"l: (l; {item})", f"l: l ++ enlist ({item}; i)"])
    index = rng.choice(["0", "1", "a", "neg[a]", "k[b]", "k b", "not a", "i", "count l", "2 - 1"])
    reads = rng.sample([f"count l[{index}]", f"l[{index}]", "count l", f"l @ {index}", "first l", "last l"], 3)
    return ("k: {[x] x}; " f"f: {{[a; b] {{T}}l: (); i: 0; while[i < 3; {{T}}{grow}; i: i + 1]; ({'; '.join(reads)})}}; "
            f"f[{rng.choice(ATOMS)}; {rng.choice(ATOMS)}]")


def random_dictionary_body(rng):
    """A tarvik function over a local dictionary written and read by keys
    (new keys, texts for symbols, keys of the wrong kind), a projection
    called from the loop, a global written in it, an error part way at
    times, and a redefinition of a function it calls between two calls."""
    key = lambda: rng.choice(["`a", "`b", "`c", '"a"', "1", "`a`b"])  # noqa: E731
    step = random_scalar(rng, ["a", "b", "i", "d[`a]"], 1)
    stop = rng.choice(["", "", f"$[i = 2; raise `stop; 0]; ", f"$[i = 1; d[`a] + `x; 0]; "])
    define = "h: {[x; y] x - y}; p: h[" + rng.choice(["10", "2.5", "0n"]) + "]; g: {[x] x * 2}; "
    body = (f"f: {{[a; b] {{T}}d: `a`b!(a; b); s: 0; i: 0; while[i < 3; {{T}}{stop}d[{key()}]: {step}; "
            f"s: s + p[g[i]]; .seen: s; i: i + 1]; (d; count d; d[{key()}]; s)}}; ")
    x, y = rng.choice(ATOMS), rng.choice(ATOMS)
    again = rng.choice(["", "g: {[x] x - 1}; "])
    return define + body + f"r: f[{x}; {y}]; {again}(r; f[{y}; {x}]; .seen)"


def outcome(engine, program):
    try:
        value = engine.eval(program, "")
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return ("error", str(error).split("\n")[-1])
    return ("value", repr(value))


def check_body(program, threads=False):
    """The program on one engine as written and on another with a statement
    the compiled forms never take where {T} stands; each program defines
    every name it reads, so what earlier programs left does not matter.
    With threads, three more engines run it compiled at once."""
    compiled = outcome(engine_for("compiled", tarvik=True), program.replace("{T}", ""))
    walked = outcome(engine_for("walked", tarvik=True), program.replace("{T}", 'z: "t"; '))
    if compiled != walked:
        return f"{program}\n  compiled {compiled} != tree walker {walked}"
    if threads:
        import threading

        outcomes = [None] * 3

        def run(n):
            outcomes[n] = outcome(engine_for(f"compiled {n}", tarvik=True), program.replace("{T}", ""))

        started = [threading.Thread(target=run, args=(n,)) for n in range(3)]
        for thread in started:
            thread.start()
        for thread in started:
            thread.join()
        for got in outcomes:
            if got != compiled:
                return f"{program}\n  compiled on a thread {got} != {compiled}"
    return None


def search(seed, count, stop_at=None, report=None, workdir=None):
    """Findings of count rounds (a table, four queries on it, a function
    body); report, when given, sees each case before it runs, and each
    finding, with found=True, as soon as it is found. With a
    workdir each query also runs over the other shapes of check_shapes,
    partitions written under workdir."""
    rng = random.Random(seed)
    engines = [(False, engine_for("tarvik", tarvik=True)), (True, engine_for("brumo")),
               (False, engine_for("tarvik lazy", tarvik=True, lazy=True)), (True, engine_for("brumo lazy", lazy=True))]
    findings = []
    for _ in range(count):
        frame = random_table(rng)
        for _ in range(4):
            query = random_query(rng)
            if report:
                report(query_text(*query, False) + f"\n  table: {frame.to_dict(as_series=False)}")
            problem = check_query(engines, frame, query)
            if not problem and workdir:
                problem = check_shapes(frame, query, rng, workdir) or check_peers(engines[1][1], frame, query)
            if problem:
                findings.append(problem)
                if report:
                    report(problem, found=True)
        body = rng.choice([random_body, random_collection_body, random_dictionary_body])(rng)
        if report:
            report(body)
        problem = check_body(body, threads=bool(workdir))
        if problem:
            findings.append(problem)
            if report:
                report(problem, found=True)
        if stop_at and len(findings) >= stop_at:
            break
    return findings


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--stop-at", type=int, default=20)
    parser.add_argument("--shapes", action="store_true",
                        help="each query also over many chunks, vstack, repeated rows, partitions and threads")
    parser.add_argument("--trace", help="a file that holds the case running now, should the process die")
    args = parser.parse_args()

    def trace(case, found=False):
        """The case running now to the trace file; a finding at once to
        stdout, so a search cut short still tells what it found."""
        if found:
            print(case, "\n", flush=True)
            return
        with open(args.trace, "w") as out:
            out.write(case + "\n")

    with tempfile.TemporaryDirectory() as workdir:
        found = search(args.seed, args.count, args.stop_at, trace if args.trace else None,
                       workdir if args.shapes else None)
    if not args.trace:
        for f in found:
            print(f, "\n")
    print(f"{len(found)} findings")
    sys.exit(1 if found else 0)
