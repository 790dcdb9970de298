"""The sort kernels behind asc, desc, rank, xasc, xdesc and the sort step of
plans, against polars on the same data: every element type they sort by
value, nulls first or last in both directions, NaN above every number,
-0.0, extreme integers, texts sharing long prefixes, symbols, many chunks,
empty and one-element inputs, inputs large enough to sort in parallel, the
stability of table sorts, and a limit after a sort."""
import datetime as dt
import math

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

tk = pytest.importorskip("corehost_testkit")

LARGE = 300_000  # above the size at which the radix sort goes parallel


def chunked(values, dtype, pieces=7):
    """A series of `pieces` chunks."""
    step = max(1, len(values) // pieces)
    parts = [pl.Series("a", values[i:i + step], dtype=dtype) for i in range(0, len(values), step)]
    if not parts:
        return pl.Series("a", [], dtype=dtype)
    return pl.concat(parts, rechunk=False)


def comparable(values):
    # NaN equals NaN here (-0.0 equals 0.0 already: either order is sorted).
    return [("nan",) if isinstance(v, float) and math.isnan(v) else v for v in values]


def sorted_by_polars(s, descending):
    if s.dtype == pl.Categorical:
        return s.cast(pl.String).sort(descending=descending, nulls_last=False).cast(pl.Categorical)
    return s.sort(descending=descending, nulls_last=False)


RNG = np.random.default_rng(7)
FLOATS = [1.5, None, -0.0, 0.0, float("nan"), -math.inf, math.inf, -2.5, float("-nan"), 1e-300, -1e300, 3.0]
INTS = [3, None, -(2 ** 63), 2 ** 63 - 1, 0, -1, 1, None, 7]
TEXTS = ["b", None, "", "a", "ab", "prefix-shared-long-1", "prefix-shared-long-0", "prefix-shared", "é", "z", "a\x00"]

CASES = [
    ("f64", FLOATS, pl.Float64),
    ("f32", FLOATS, pl.Float32),
    ("i64", INTS, pl.Int64),
    ("i32", [5, None, -(2 ** 31), 2 ** 31 - 1, 0, -7], pl.Int32),
    ("i16", [5, None, -(2 ** 15), 2 ** 15 - 1, 0], pl.Int16),
    ("i8", [5, None, -128, 127, 0], pl.Int8),
    ("u8", [5, None, 0, 255, 1], pl.UInt8),
    ("u32", [5, None, 0, 2 ** 32 - 1, 1], pl.UInt32),
    ("u64", [5, None, 0, 2 ** 64 - 1, 2 ** 63], pl.UInt64),
    ("bool", [True, None, False, True, False], pl.Boolean),
    ("str", TEXTS, pl.String),
    ("sym", [t for t in TEXTS if t != "a\x00"], pl.Categorical),
    ("date", [dt.date(2024, 1, 2), None, dt.date(1900, 5, 1), dt.date(2024, 1, 1)], pl.Date),
    ("timestamp", [dt.datetime(2024, 1, 2, 3), None, dt.datetime(1969, 12, 31, 23, 59)], pl.Datetime("ns")),
    ("duration", [dt.timedelta(seconds=-1), None, dt.timedelta(days=3), dt.timedelta(0)], pl.Duration("ns")),
    ("time", [dt.time(23, 59), None, dt.time(0, 0, 1), dt.time(12)], pl.Time),
    ("empty", [], pl.Float64),
    ("one", [2.5], pl.Float64),
    ("nulls only", [None, None], pl.Int64),
    ("large f64", list(RNG.normal(size=LARGE)) + [None, float("nan")] * 5, pl.Float64),
    ("large few values", list(RNG.integers(0, 4, LARGE)) + [None], pl.Int64),
    ("large u16", list(RNG.integers(0, 2 ** 16, LARGE)), pl.UInt16),
    ("large str", [f"k{v:07d}" for v in RNG.integers(0, 10 ** 6, LARGE)] + [None], pl.String),
]


pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine]


@pytest.mark.parametrize("label, values, dtype", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("pieces", [1, 7])
def test_asc_and_desc_give_polars_sort(engine, label, values, dtype, pieces):
    s = chunked(values, dtype, pieces)
    engine.set_var("s", s)
    for name, descending in [("asc", False), ("desc", True)]:
        got = engine.eval(f"{name} s", "")
        want = sorted_by_polars(s, descending)
        assert got.dtype == want.dtype
        assert comparable(got.to_list()) == comparable(want.to_list())


def test_sorted_floats_keep_the_bits_of_zeros_and_nans(engine):
    values = np.array([0.0, -0.0, np.nan, -np.nan, 1.0, -1.0])
    engine.set_var("s", pl.Series("a", values))
    got = engine.eval("asc s", "").to_numpy()
    assert [math.copysign(1, v) for v in got[:3]] == [-1, -1, 1]  # -1.0, -0.0, 0.0
    assert sorted(np.signbit(got[-2:])) == [False, True]  # both NaNs last, signs kept
    got = engine.eval("desc s", "").to_numpy()
    assert np.isnan(got[:2]).all() and list(got[2:]) == [1.0, 0.0, -0.0, -1.0]


@pytest.mark.parametrize("label, values, dtype", [c for c in CASES if c[0] not in ("bool",)],
                         ids=[c[0] for c in CASES if c[0] not in ("bool",)])
def test_rank_gives_polars_ordinal_ranks(engine, label, values, dtype):
    s = chunked(values, dtype)
    engine.set_var("s", s)
    got = engine.eval("rank s", "")
    if s.dtype == pl.Categorical:
        s = s.cast(pl.String)
    want = s.rank("ordinal").cast(pl.Int64)
    assert got.to_list() == want.to_list()


def frame_with_ties(n, seed):
    rng = np.random.default_rng(seed)
    return pl.DataFrame({
        "k": pl.Series(rng.integers(0, 5, n)).set(pl.Series(rng.random(n) < 0.1), None),
        "f": pl.Series(np.round(rng.normal(size=n), 1)).set(pl.Series(rng.random(n) < 0.05), None),
        "t": pl.Series([f"v{v}" for v in rng.integers(0, 7, n)]).set(pl.Series(rng.random(n) < 0.05), None),
        "c": pl.Series([f"c{v}" for v in rng.integers(0, 3, n)], dtype=pl.Categorical),
        "row": np.arange(n),
    })


@pytest.mark.parametrize("n", [40, LARGE])
@pytest.mark.parametrize("name, descending", [("xasc", False), ("xdesc", True)])
@pytest.mark.parametrize("keys", [["k"], ["k", "f"], ["t", "k"], ["c", "f", "t"]])
def test_table_sorts_are_stable_with_nulls_first(engine, n, name, descending, keys):
    df = frame_with_ties(n, n)
    engine.set_var("df", df)
    got = engine.eval(f"{name}[`{'`'.join(keys)}; df]", "")
    want = df.with_columns(pl.col("c").cast(pl.String)).sort(
        keys, descending=descending, nulls_last=False, maintain_order=True)
    assert got["row"].to_list() == want["row"].to_list()


def sort_plan(frame, keys, descending, nulls_last):
    return ("sort", ("scan", frame.to_arrow()), [("col", k) for k in keys], descending, nulls_last)


@pytest.mark.parametrize("n", [50, LARGE])
@pytest.mark.parametrize("descending", [[False, True], [True, False, True]])
@pytest.mark.parametrize("nulls_last", [False, True])
def test_plan_sorts_with_a_direction_per_key(n, descending, nulls_last):
    df = frame_with_ties(n, 3).drop("c")
    keys = ["k", "f", "t"][:len(descending)]
    got = tk.lazy_collect(sort_plan(df, keys, descending, nulls_last))
    want = df.sort(keys, descending=descending, nulls_last=nulls_last, maintain_order=True)
    assert_frame_equal(got, want)


@pytest.mark.parametrize("n", [60, LARGE])
@pytest.mark.parametrize("offset, length", [(0, 1), (0, 7), (3, 10), (0, 0), (5, 10 ** 9),
                                            (-1, 1), (-7, 7), (-10, 3), (-(10 ** 9), 5)])
@pytest.mark.parametrize("keys, descending, nulls_last", [
    (["k", "row"], [False, True], False),  # the limit's boundary falls among ties of the first key
    (["k", "f"], [True, False], True),
    (["t"], [False], False),
    (["f", "t"], [True, True], True),
])
def test_a_limit_after_a_sort_keeps_the_first_rows_of_the_full_sort(n, offset, length, keys, descending, nulls_last):
    df = frame_with_ties(n, 11).drop("c")
    plan = ("slice", sort_plan(df, keys, descending, nulls_last), offset, length)
    got = tk.lazy_collect(plan)
    want = df.sort(keys, descending=descending, nulls_last=nulls_last, maintain_order=True).slice(offset, length)
    assert_frame_equal(got, want)


@pytest.mark.parametrize("n", [60, LARGE])
@pytest.mark.parametrize("offset, length", [(0, 5), (-5, 5), (2, 4)])
@pytest.mark.parametrize("predicate, polars_predicate", [
    (None, None),
    (("binary", ">", ("col", "f"), ("f64", 0.0)), pl.col("f") > 0.0),
    (("binary", "and", ("binary", "==", ("col", "t"), ("str", "v1")), ("binary", "<", ("col", "k"), ("i64", 3))),
     (pl.col("t") == "v1") & (pl.col("k") < 3)),
])
@pytest.mark.parametrize("columns", [None, [("col", "row"), ("alias", ("col", "t"), "text")]])
def test_a_limit_over_a_projection_and_a_filter_of_a_sort(n, offset, length, predicate, polars_predicate, columns):
    df = frame_with_ties(n, 5).drop("c")
    plan = sort_plan(df, ["k", "f"], [True, False], False)
    want = df.sort(["k", "f"], descending=[True, False], nulls_last=False, maintain_order=True)
    if predicate is not None:
        plan = ("filter", plan, predicate)
        want = want.filter(polars_predicate)
    if columns is not None:
        plan = ("select", plan, columns)
        want = want.select("row", pl.col("t").alias("text"))
    assert_frame_equal(tk.lazy_collect(("slice", plan, offset, length)), want.slice(offset, length))


def test_a_limit_larger_than_the_values_brings_in_the_nulls_last():
    df = pl.DataFrame({"a": [None, 3, None, 1], "row": [0, 1, 2, 3]})
    plan = ("slice", sort_plan(df, ["a"], [False], True), 0, 3)
    assert tk.lazy_collect(plan)["row"].to_list() == [3, 1, 0]
    plan = ("slice", sort_plan(df, ["a"], [False], False), 0, 3)
    assert tk.lazy_collect(plan)["row"].to_list() == [0, 2, 3]


def test_types_without_a_value_sort_take_the_general_sort(engine):
    # decimals sort through the table layer's general sort, lists not at all
    df = pl.DataFrame({"d": pl.Series([2, None, 1], dtype=pl.Decimal(10, 2)), "row": [0, 1, 2]})
    engine.set_var("df", df)
    assert engine.eval("xasc[`d; df]", "")["row"].to_list() == [1, 2, 0]
    engine.set_var("l", pl.Series("a", [[2], [1]]))
    with pytest.raises(corehost.BrumoError, match="Unsupported unary op 'asc' for 'lists'"):
        engine.eval("asc l", "")
