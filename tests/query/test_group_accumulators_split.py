"""Group-by aggregations over frames long enough to be folded in pieces on
several threads: integer sums, means and moments must be exact whatever the
split, sums of floats must stay those of one pass in row order, and
extremes, counts and last values must meet across pieces as over the rows."""
import math
from fractions import Fraction

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

# Past a few runs of 2^18 rows, so the rows fold in several pieces.
N = 1_100_000
RNG = np.random.default_rng(2026)


def run(engine, frame, source):
    engine.set_var("t", frame)
    return engine.eval(source + ";", "")


def per_group(keys, *columns):
    """Rows of each key, in first-appearance order of the keys."""
    order = list(dict.fromkeys(keys.tolist()))
    index = {k: i for i, k in enumerate(order)}
    rows = [[] for _ in order]
    for r, k in enumerate(keys.tolist()):
        rows[index[k]].append(r)
    return order, [[[c[r] for r in rs] for c in columns] for rs in rows]


def exact_moments(xs, ys):
    """n, n*sum of crossed deviations and n*sums of squared ones, exactly."""
    n = len(xs)
    sx, sy = sum(xs), sum(ys)
    cxy = n * sum(x * y for x, y in zip(xs, ys)) - sx * sy
    cxx = n * sum(x * x for x in xs) - sx * sx
    cyy = n * sum(y * y for y in ys) - sy * sy
    return n, cxy, cxx, cyy


@pytest.mark.parametrize(("groups", "bound"), [(1, 1000), (7, 1000), (50_000, 1000), (7, 2**30)])
@pytest.mark.parametrize("nulls", [False, True])
def test_integer_sums_means_and_moments_are_exact(engine, groups, bound, nulls):
    # Values up to 2^30 need sums of squares past 64 bits.
    keys = RNG.integers(0, groups, N)
    x = RNG.integers(-bound, bound, N)
    y = (x // 3 + RNG.integers(-50, 50, N)).astype(np.int32)
    xs = pl.Series("x", x)
    if nulls:
        xs = pl.Series("x", [None if i % 97 == 0 else int(v) for i, v in enumerate(x)], dtype=pl.Int64)
    frame = pl.DataFrame({"k": keys, "x": xs, "y": y})
    got = run(engine, frame,
              "select s: sum(x), m: mean(x), v: var1(x), d: std1(x), c: cov1(x, y), r: corr(x, y) by k from t")
    xl = xs.to_list()
    order, rows = per_group(keys, xl, y.tolist())
    assert got["k"].to_list() == order
    for i, (gx, gy) in enumerate(rows):
        pairs = [(a, b) for a, b in zip(gx, gy) if a is not None]
        present = [a for a in gx if a is not None]
        assert got["s"][i] == sum(present)
        assert got["m"][i] == float(sum(present)) / len(present)
        n, cxy, cxx, cyy = exact_moments([a for a, _ in pairs], [b for _, b in pairs])
        if n < 2:
            continue
        assert math.isclose(got["v"][i], float(Fraction(cxx, n * (n - 1))), rel_tol=1e-14)
        assert math.isclose(got["d"][i], math.sqrt(Fraction(cxx, n * (n - 1))), rel_tol=1e-14)
        assert math.isclose(got["c"][i], float(Fraction(cxy, n * (n - 1))), rel_tol=1e-14, abs_tol=1e-300)
        if cxx and cyy:
            assert math.isclose(got["r"][i], cxy / math.sqrt(cxx * cyy), rel_tol=1e-13, abs_tol=1e-15)


def test_constant_groups_have_zero_spread_and_undefined_correlation(engine):
    keys = np.arange(N) % 3
    x = np.where(keys == 0, 7, RNG.integers(0, 100, N))
    y = np.where(keys == 1, -4, RNG.integers(0, 100, N))
    got = run(engine, pl.DataFrame({"k": keys, "x": x, "y": y}),
              "select v: var1(x), r: corr(x, y) by k from t")
    assert got["v"][0] == 0.0
    assert math.isnan(got["r"][0]) and math.isnan(got["r"][1])
    assert not math.isnan(got["r"][2])


def test_integer_sums_past_2_to_63(engine):
    # Means add exactly in 128 bits; sums keep wrapping in 64 bits.
    keys = RNG.integers(0, 5, N)
    x = RNG.integers(2**52, 2**60, N)
    got = run(engine, pl.DataFrame({"k": keys, "x": x}), "select s: sum(x), m: mean(x) by k from t")
    order, rows = per_group(keys, x.tolist())
    for i, (gx,) in enumerate(rows):
        total = sum(gx)
        wrapped = (total + 2**63) % 2**64 - 2**63
        assert got["s"][i] == wrapped
        assert got["m"][i] == float(total) / len(gx)


@pytest.mark.parametrize("x_range", [(-(2**40), 2**40), (0, 2**31 + 5)])
def test_integers_too_wide_for_exact_moments(engine, x_range):
    keys = RNG.integers(0, 20, N)
    x = RNG.integers(*x_range, N)
    y = RNG.integers(-100, 100, N)
    frame = pl.DataFrame({"k": keys, "x": x, "y": y})
    got = run(engine, frame, "select v: var1(x), r: corr(x, y) by k from t")
    want = frame.group_by("k", maintain_order=True).agg(pl.col("x").var().alias("v"), pl.corr("x", "y").alias("r"))
    assert_frame_equal(got, want, check_dtypes=False, rel_tol=1e-9, abs_tol=1e-12)


def sequential(values):
    total = 0.0
    for v in values:
        total += v
    return total


@pytest.mark.parametrize("groups", [3, 40_000])
def test_float_sums_and_means_keep_row_order(engine, groups):
    # Values whose sum depends on the order of addition, and NaN and
    # infinities in groups of their own.
    keys = RNG.integers(0, groups, N)
    pool = np.array([1e16, 1.0, -1e16, 3.5, 0.1, -2.25e15, 7e-3])
    v = pool[RNG.integers(0, len(pool), N)]
    v[keys == 1] = np.where(RNG.random(int((keys == 1).sum())) < 0.001, np.nan, 1.5)
    v[keys == 2] = np.where(RNG.random(int((keys == 2).sum())) < 0.5, np.inf, -np.inf)
    got = run(engine, pl.DataFrame({"k": keys, "v": v}), "select s: sum(v), m: mean(v), d: var1(v) by k from t")
    order, rows = per_group(keys, v.tolist())
    sums = np.array([sequential(g) for (g,) in rows])
    means = np.array([sequential(g) / len(g) for (g,) in rows])
    spreads = []
    for (g,) in rows:
        mean = sequential(g) / len(g)
        spreads.append(sequential([(a - mean) * (a - mean) for a in g]) / (len(g) - 1) if len(g) > 1 else None)
    assert got["k"].to_list() == order
    assert np.array_equal(got["s"].to_numpy(), sums, equal_nan=True)
    assert np.array_equal(got["m"].to_numpy(), means, equal_nan=True)
    assert np.array_equal(got["d"].to_numpy(), np.array(spreads, dtype=float), equal_nan=True)


def fold_extreme(values, least):
    # A NaN held so far gives way to the next value.
    acc = None
    for v in values:
        if v is None:
            continue
        if acc is None or (v < acc if least else v > acc) or (isinstance(acc, float) and math.isnan(acc)):
            acc = v
    return acc


def clustered_keys(groups):
    """Keys in ascending order, shuffled within runs of a few thousand rows:
    each piece of rows holds a narrow band of groups, and neighbouring
    pieces share the groups at their edges."""
    keys = np.sort(RNG.integers(0, groups, N))
    for start in range(0, N, 5000):
        RNG.shuffle(keys[start:start + 5000])
    return keys


@pytest.mark.parametrize("groups", [2, 30_000, "clustered"])
def test_extremes_counts_and_ends_meet_across_pieces(engine, groups):
    # count() counts rows, nulls too.
    keys = clustered_keys(250_000) if groups == "clustered" else RNG.integers(0, groups, N)
    f = RNG.normal(size=N)
    f[RNG.random(N) < 0.01] = np.nan
    fs = pl.Series("f", f).scatter(np.flatnonzero(RNG.random(N) < 0.05), None)
    i = pl.Series("i", RNG.integers(-(2**62), 2**62, N)).scatter(np.flatnonzero(RNG.random(N) < 0.05), None)
    frame = pl.DataFrame({"k": keys, "f": fs, "i": i})
    got = run(engine, frame,
              "select fmax: max(f), fmin: min(f), imax: max(i), imin: min(i), n: count(f), "
              "lf: last(f), li: last(i), fi: first(i) by k from t")
    want = frame.group_by("k", maintain_order=True).agg(
        pl.col("i").max().alias("imax"), pl.col("i").min().alias("imin"), pl.len().alias("n"),
        pl.col("f").last().alias("lf"), pl.col("i").last().alias("li"), pl.col("i").first().alias("fi"))
    assert_frame_equal(got.select(want.columns), want, check_dtypes=False)
    order, rows = per_group(keys, fs.to_list())
    expected_max = [fold_extreme(g, False) for (g,) in rows]
    expected_min = [fold_extreme(g, True) for (g,) in rows]
    assert np.array_equal(got["fmax"].to_numpy(), np.array(expected_max, dtype=float), equal_nan=True)
    assert np.array_equal(got["fmin"].to_numpy(), np.array(expected_min, dtype=float), equal_nan=True)


def test_groups_left_without_values_after_a_filter(engine):
    keys = np.arange(N) % 4
    x = pl.Series("x", np.arange(N)).scatter(np.flatnonzero(keys == 2), None)
    frame = pl.DataFrame({"k": keys, "x": x, "y": np.arange(N) % 11})
    got = run(engine, frame,
              "select s: sum(x), m: mean(x), n: count(x), mx: max(x), v: var1(x), r: corr(x, y) "
              "by k from t where k > 0")
    filtered = frame.filter(pl.col("k") > 0)
    want = filtered.group_by("k", maintain_order=True).agg(
        pl.col("x").sum().alias("s"), pl.col("x").mean().alias("m"), pl.len().alias("n"),
        pl.col("x").max().alias("mx"), pl.col("x").var().alias("v"))
    assert_frame_equal(got.select(want.columns), want, check_dtypes=False, rel_tol=1e-12)
    assert got["k"].to_list() == [1, 2, 3]
    assert math.isnan(got["r"][1])


@pytest.mark.parametrize("groups", [3, 200_000, "unique"])
@pytest.mark.parametrize("k", [1, 2, 20])
def test_largest_values_per_group_across_pieces(engine, groups, k):
    # A group keeps min(k, rows) items: its largest values, then nulls.
    keys = RNG.permutation(N) if groups == "unique" else RNG.integers(0, groups, N)
    v = pl.Series("v", RNG.integers(-50, 50, N).astype(float)).scatter(np.flatnonzero(RNG.random(N) < 0.2), None)
    got = run(engine, pl.DataFrame({"k": keys, "v": v}), f"select best: top({k}, v) by k from t")
    order, rows = per_group(keys, v.to_list())
    assert got["k"].to_list() == order
    for i, (g,) in enumerate(rows):
        present = sorted((x for x in g if x is not None), reverse=True)
        take = min(k, len(g))
        assert got["best"][i].to_list() == (present + [None] * take)[:take]
