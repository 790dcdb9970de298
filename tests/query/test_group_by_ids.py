"""Aggregations by group beyond one accumulator (distinct counts, row
counts, modes, distinct values, quantiles, extremes of texts and dates,
aggregations of aggregations, lists): each group's answer must be the
answer of the same expression over that group's rows alone, in value and
type, over chunked columns with nulls and NaNs, one group and many; and
against polars where polars has the same aggregation."""
import datetime

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal


RNG = np.random.default_rng(32)


def table(n, groups, chunks=3):
    keys = RNG.integers(0, groups, n)
    x = RNG.integers(0, 20, n).astype(float)
    x[RNG.random(n) < 0.05] = np.nan
    words = np.array(["ab", "b", "", "zz", "abc", "é", "a b"], dtype=object)
    frame = pl.DataFrame({
        "k": keys,
        "x": pl.Series(x).set(pl.Series(RNG.random(n) < 0.05), None),
        "n": pl.Series(RNG.integers(-5, 5, n)).set(pl.Series(RNG.random(n) < 0.03), None),
        "s": pl.Series(words[RNG.integers(0, len(words), n)]).set(pl.Series(RNG.random(n) < 0.05), None),
        "sym": pl.Series(words[RNG.integers(0, len(words), n)]).cast(pl.Categorical),
        "d": pl.Series([datetime.date(2024, 1, 1) + datetime.timedelta(days=int(v))
                        for v in RNG.integers(0, 400, n)]),
    })
    step = max(n // chunks, 1)
    return pl.concat([frame[i:i + step] for i in range(0, n, step)], rechunk=False)


EXPRS = [
    "uc n", "uc x", "uc s", "uc sym", "uc d",
    "count i", "count x", "count s", "first i", "last i",
    "mode n", "mode s", "mode sym",
    "unique n", "unique s", "unique sym",
    "quantile[x; 0.9]", "quantile[n; 0.25]", "quantile[x; 0]", "quantile[n; 1]",
    "max s", "min s", "max sym", "min sym", "max d", "min d",
    "{[y] max y - min y}[x]", "{[y] min y - max y}[x]", "{[y] max (min y) - y}[x]", "{[y] min y + max y}[x]",
    "{[y] max y - mean y}[n]", "{[y] max y - min y}[n]", "sum n - mean n", "count unique s", "uc n + count i",
    "prod n", "skew x", "x", "n * 2", "i",
]


pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine]


def by_group(engine, frame, expr):
    engine.set_var("t", frame)
    return engine.eval(f"select a: {expr} by k from t", "")


def group_by_group(engine, frame, expr):
    """The same expression over each group's rows on their own, groups in
    the order their first row comes."""
    keys = list(dict.fromkeys(frame["k"].to_list()))
    values = []
    dtype = None
    for key in keys:
        engine.set_var("g", frame.filter(pl.col("k") == key))
        out = engine.eval(f"select a: {expr} from g", "")["a"]
        dtype = out.dtype
        values.append(out[0] if aggregates(expr) else out.to_list())
    return keys, values, dtype


def aggregates(expr):
    return expr not in ("x", "n * 2", "i", "unique n", "unique s", "unique sym")


@pytest.mark.parametrize("groups", [1, 7, 400])
@pytest.mark.parametrize("expr", EXPRS)
def test_each_group_as_over_its_own_rows(engine, expr, groups):
    frame = table(1200, groups)
    ours = by_group(engine, frame, expr)
    keys, values, dtype = group_by_group(engine, frame, expr)
    assert ours["k"].to_list() == keys
    got = ours["a"]
    if aggregates(expr):
        assert got.dtype == dtype, (got.dtype, dtype)
        want = pl.Series(values, dtype=dtype)
    else:
        assert got.dtype == pl.List(dtype), (got.dtype, dtype)
        want = pl.Series(values, dtype=pl.List(dtype))
    assert_series_equal(got, want, check_names=False)


@pytest.mark.parametrize(
    "ours, theirs",
    [
        ("uc n", pl.col("n").n_unique()),
        ("uc s", pl.col("s").n_unique()),
        ("count i", pl.len().cast(pl.UInt32)),
        ("max s", pl.col("s").max()),
        ("min d", pl.col("d").min()),
        ("quantile[n; 0.5]", pl.col("n").cast(pl.Float64).quantile(0.5, "midpoint")),
    ],
)
@pytest.mark.parametrize("groups", [1, 50, 30_000])
def test_against_polars(engine, ours, theirs, groups):
    frame = table(200_000, groups, chunks=4)
    got = by_group(engine, frame, ours)
    want = frame.group_by("k", maintain_order=True).agg(theirs.alias("a"))
    assert_frame_equal(got, want, check_dtypes=False)


def test_no_rows_gives_no_groups(engine):
    frame = table(10, 3).head(0)
    for expr in ("uc n", "count i", "mode s", "unique s", "max s"):
        assert by_group(engine, frame, expr).height == 0


def test_distinct_counts_of_many_groups_in_parallel(engine):
    # Past the sizes numbered in pieces on several threads.
    n = 3_000_000
    frame = pl.DataFrame({"k": RNG.integers(0, 400_000, n), "v": RNG.integers(0, 40, n)})
    got = by_group(engine, frame, "uc v").sort("k")
    want = frame.group_by("k").agg(pl.col("v").n_unique().alias("a")).sort("k")
    assert_frame_equal(got, want, check_dtypes=False)
    counts = by_group(engine, frame, "count i").sort("k")
    assert_frame_equal(counts, frame.group_by("k").len("a").sort("k"), check_dtypes=False)


def _values(kind, n):
    if kind == "narrow with nulls":
        return pl.Series(RNG.integers(-3, 3, n)).set(pl.Series(RNG.random(n) < 0.1), None)
    if kind == "int8":
        return pl.Series(RNG.integers(-128, 128, n), dtype=pl.Int8)
    if kind == "dates":
        return pl.Series(RNG.integers(0, 3000, n), dtype=pl.Int32).cast(pl.Date)
    if kind == "extremes":  # a range wider than any signed difference
        return pl.Series(RNG.choice([-2**63, 2**63 - 1, 0], n), dtype=pl.Int64)
    if kind == "wide":
        return pl.Series(RNG.integers(0, 10**12, n) // 10**6 * 10**6)
    if kind == "only nulls":
        return pl.Series([None] * n, dtype=pl.Int64)
    raise ValueError(kind)


@pytest.mark.parametrize("kind", ["narrow with nulls", "int8", "dates", "extremes", "wide", "only nulls"])
@pytest.mark.parametrize("groups", [3, 5_000, 300_000])
def test_distinct_counts_by_value_range_like_polars(engine, kind, groups):
    """Few groups (a count per piece of rows) and many (counts shared by
    the pieces); values counted by their range or through their numbering;
    a null counts once as a value of its own."""
    n = 600_000
    frame = pl.DataFrame({"k": RNG.integers(0, groups, n), "v": _values(kind, n)})
    frame = pl.concat([frame[: n // 3], frame[n // 3:]], rechunk=False)
    got = by_group(engine, frame, "uc v")
    want = frame.group_by("k", maintain_order=True).agg(pl.col("v").n_unique().alias("a"))
    assert_frame_equal(got, want, check_dtypes=False)


def _reference_quantiles(frame, column, q, how):
    keys = frame["k"].to_numpy()
    present = frame[column].is_not_null().to_numpy()
    values = frame[column].cast(pl.Float64).fill_null(0.0).to_numpy()
    order = np.lexsort((values, keys))  # NaN sorts last within a key
    keys, values, present = keys[order], values[order], present[order]
    result = {}
    starts = np.flatnonzero(np.r_[True, keys[1:] != keys[:-1]])
    ends = np.r_[starts[1:], len(keys)]
    for s, e in zip(starts, ends):
        v = values[s:e][present[s:e]]
        if len(v) == 0:
            result[keys[s]] = None
            continue
        pos = q * (len(v) - 1)
        lo, hi = int(np.floor(pos)), int(np.ceil(pos))
        if lo == hi:
            result[keys[s]] = v[lo]
        elif how == "midpoint":
            result[keys[s]] = (v[lo] + v[hi]) / 2
        else:
            f = pos - lo
            result[keys[s]] = (1 - f) * v[lo] + f * v[hi]
    return result


@pytest.mark.parametrize("groups", [3, 5_000, 200_000])
def test_quantiles_of_many_rows_in_ranges_of_groups(engine, groups):
    """Rows past the sizes dealt in runs on several threads to ranges of
    groups: chunked columns with nulls, NaNs (ordered after every number),
    ties, a group of nulls only and one of NaNs only."""
    n = 400_000
    keys = RNG.integers(0, groups, n)
    keys[RNG.integers(0, n, 60)] = 1
    keys[RNG.integers(0, n, 60)] = 2
    x = RNG.integers(0, 50, n).astype(float)
    x[RNG.random(n) < 0.02] = np.nan
    x[keys == 1] = np.nan
    xs = pl.Series(x).set(pl.Series((RNG.random(n) < 0.05) | (keys == 2)), None)
    frame = pl.DataFrame({"k": keys, "x": xs,
                          "n": pl.Series(RNG.integers(-9, 9, n)).set(pl.Series(RNG.random(n) < 0.05), None)})
    frame = pl.concat([frame[: n // 3], frame[n // 3: n // 2], frame[n // 2:]], rechunk=False)
    for expr, column, q, how in [("median x", "x", 0.5, "linear"), ("median n", "n", 0.5, "linear"),
                                 ("quantile[x; 0.9]", "x", 0.9, "midpoint"), ("quantile[x; 0]", "x", 0.0, "midpoint"),
                                 ("quantile[n; 1]", "n", 1.0, "midpoint"),
                                 ("quantile[x; 0.25]", "x", 0.25, "midpoint")]:
        got = by_group(engine, frame, expr)
        assert got["a"].dtype == pl.Float64
        want = _reference_quantiles(frame, column, q, how)
        assert got["k"].to_list() == list(dict.fromkeys(frame["k"].to_list()))
        expected = pl.Series([want[k] for k in got["k"].to_list()], dtype=pl.Float64)
        assert_series_equal(got["a"], expected, check_names=False)
    if groups > 2:
        ends = by_group(engine, frame, "median x").filter(pl.col("k").is_in([1, 2])).sort("k")["a"].to_list()
        assert np.isnan(ends[0]) and ends[1] is None


TEXTS = ["", "a", "ab", "abc", "abcd", "abcd\x00", "abce", "abcdefgh1", "abcdefgh2", "abcdefghijklmn-x",
         "abcdefghijklmn-y", "abcdefghijklmn-x", "é", "éa", "ÿ", "zz", "日本語テキスト", "日本語テキスド", "\x7f"]


@pytest.mark.parametrize("n, groups", [(5_000, 30), (300_000, 40_000), (1_200_000, 50), (1_200_000, "clustered")])
@pytest.mark.parametrize("least", [False, True])
@pytest.mark.parametrize("kind", ["texts", "texts read from a file", "symbols"])
def test_text_extremes_by_group_like_polars(engine, tmp_path, n, groups, least, kind):
    """One pass of every thread's own cells, ranges of groups, cells merged
    across threads, and runs of rows in key order folding just their own
    groups' cells; texts that tie or share their first four or eight
    bytes, short, long and non-ASCII ones, nulls and a group of nulls
    only. Symbols compare as their texts, not in the order of their codes
    (the order their texts first came in)."""
    if groups == "clustered":
        keys = np.sort(RNG.integers(0, 300_000, n))
        for start in range(0, n, 4000):
            RNG.shuffle(keys[start:start + 4000])
    else:
        keys = RNG.integers(0, groups, n)
        keys[RNG.integers(0, n, 40)] = 3
    texts = pl.Series(np.array(TEXTS, dtype=object)[RNG.integers(0, len(TEXTS), n)])
    texts = texts.set(pl.Series((RNG.random(n) < 0.05) | (keys == 3)), None)
    frame = pl.DataFrame({"k": keys, "s": texts, "i": np.arange(n)})
    frame = pl.concat([frame[: n // 3], frame[n // 3:]], rechunk=False)
    op = "min" if least else "max"
    extreme = pl.col("s").min() if least else pl.col("s").max()
    want = frame.group_by("k", maintain_order=True).agg(extreme.alias("a"))
    if kind == "symbols":
        frame = frame.with_columns(pl.col("s").cast(pl.Categorical))
    if kind == "texts read from a file":
        # Texts laid end to end behind offsets, not as views.
        path = tmp_path / "t.parquet"
        frame.write_parquet(path, row_group_size=n // 4)
        got = engine.eval(f'select a: {op} s by k from rparquet["{path}"; 0; 0b; ()]', "")
    else:
        got = by_group(engine, frame, f"{op} s")
    if kind == "symbols":
        assert got["a"].dtype == pl.Categorical
        got = got.with_columns(pl.col("a").cast(pl.String))
    assert_frame_equal(got, want)
    assert got.filter(pl.col("k") == 3)["a"][0] is None


@pytest.mark.parametrize("expr", ["{[y] max y - min y}[x]", "{[y] min y - max y}[x]", "{[y] max (max y) - y}[x]",
                                  "{[y] max y + min y}[x]", "{[y] min y - mean y}[x]"])
def test_extremes_shifted_by_a_group_value_over_infinities(engine, expr):
    """Groups whose own extreme is infinite, NaN or null: x - c no longer
    keeps the order of x there, and the answer must still be that over the
    group's rows."""
    inf, nan = float("inf"), float("nan")
    groups = [[1.0, 5.0], [inf, 1.0], [-inf, 2.0], [inf, -inf], [nan, 3.0], [nan, nan], [None, None],
              [None, 4.0], [inf, inf], [-0.0, 0.0], [2.5]]
    frame = pl.DataFrame({"k": [k for k, g in enumerate(groups) for _ in g],
                          "x": pl.Series([v for g in groups for v in g], dtype=pl.Float64)})
    ours = by_group(engine, frame, expr)
    keys, values, dtype = group_by_group(engine, frame, expr)
    assert ours["k"].to_list() == keys
    assert ours["a"].dtype == dtype
    assert_series_equal(ours["a"], pl.Series("a", values, dtype=dtype), check_exact=True)


def _modes_and_uniques(frame):
    """Per key, the most frequent value (the first met of those as frequent)
    and the distinct values in the order they first come."""
    pairs = (frame.with_row_index("r").group_by("k", "v", maintain_order=True)
             .agg(n=pl.len(), first=pl.col("r").min()))
    modes = (pairs.sort("k", "n", "first", descending=[False, True, False], maintain_order=True)
             .group_by("k", maintain_order=True).agg(pl.col("v").first().alias("a")))
    uniques = pairs.sort("k", "first").group_by("k", maintain_order=True).agg(pl.col("v").alias("a"))
    return modes.sort("k"), uniques.sort("k")


@pytest.mark.parametrize("values", ["few symbols", "few texts", "wide integers", "floats with NaN"])
@pytest.mark.parametrize("keys", ["3 groups", "50k groups", "clustered"])
def test_modes_and_distinct_values_of_many_rows(engine, values, keys):
    """Past several runs of rows dealt to ranges of groups, with nulls, ties
    and a group of nulls only; values too many for a range's cells go the
    way of numbered pairs."""
    n = 400_000
    k = {"3 groups": RNG.integers(0, 3, n), "50k groups": RNG.integers(0, 50_000, n),
         "clustered": np.sort(RNG.integers(0, 120_000, n))}[keys]
    words = np.array(["ä", "b", "", "zz", "abc", "ép", "a b"], dtype=object)
    v = {"few symbols": pl.Series(words[RNG.integers(0, len(words), n)]).cast(pl.Categorical),
         "few texts": pl.Series(words[RNG.integers(0, len(words), n)]),
         "wide integers": pl.Series(RNG.integers(-(10**12), 10**12, n) // 10**8),
         "floats with NaN": pl.Series(RNG.integers(0, 6, n) / 2).replace(2.5, float("nan"))}[values]
    v = v.scatter(np.flatnonzero(RNG.random(n) < 0.05), None)
    frame = pl.DataFrame({"k": np.append(k, -1), "v": v.append(pl.Series([None], dtype=v.dtype))})
    modes, uniques = _modes_and_uniques(frame)
    engine.set_var("t", frame)
    got_modes = engine.eval("select a: mode v by k from t", "").sort("k")
    got_uniques = engine.eval("select a: unique v by k from t", "").sort("k")
    cast = pl.String if values in ("few symbols",) else v.dtype
    assert_frame_equal(got_modes.with_columns(pl.col("a").cast(cast)), modes.with_columns(pl.col("a").cast(cast)),
                       check_dtypes=False)
    assert_frame_equal(got_uniques.with_columns(pl.col("a").cast(pl.List(cast))),
                       uniques.with_columns(pl.col("a").cast(pl.List(cast))), check_dtypes=False)
