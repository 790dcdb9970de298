"""Group-by queries over keys and aggregations of every kind, against polars
grouping the same frame in first-appearance order."""
import datetime

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

N = 2000
RNG = np.random.default_rng(7)


def pick(values, n=N):
    return [values[i] for i in RNG.integers(0, len(values), n)]


# Texts around the lengths where their layout changes (inline, one word, two
# words, longer), with a trailing NUL and the empty text apart from null.
TEXTS = ["a", "a\x00", "", None, "abcdefgh", "abcdefghi", "abcdefghijklmnop", "abcdefghijklmnopq",
         "abcdefghijklmnopr", "é", "x" * 40, "x" * 39 + "y"]

T = pl.DataFrame(
    {
        "s": pick(TEXTS),
        "c": pl.Series(pick(["p", "q", None, "r"]), dtype=pl.Categorical),
        "i": pick([1, 2, None, 3, -5]),
        "big": pick([-(2**63), 2**63 - 1, 0, None, 12345678901234]),
        "u8": pl.Series(pick([1, 2, 3]), dtype=pl.UInt8),
        "d": pick([datetime.date(2020, 1, 1), datetime.date(1999, 5, 5), None]),
        "ts": pick([datetime.datetime(2021, 1, 1, 9), datetime.datetime(1970, 1, 1), None]),
        "b": pick([True, False, None]),
        "h1": RNG.integers(0, 3000, N), "h2": RNG.integers(0, 3000, N), "h3": RNG.integers(0, 3000, N),
        "h4": RNG.integers(0, 3000, N), "h5": RNG.integers(0, 3000, N), "h6": RNG.integers(0, 3000, N),
        "v": pick([1, 2, None, 40, -7]),
        "w": pick([1.25, None, 3.5, -2.0, 1e10]),
        "txt": pick(["k", None, "longer text value here"]),
    }
)


pytestmark = pytest.mark.variables(t=T)


def query(engine, source):
    return engine.eval(source + ";", "")


def expected(frame, keys, *aggs):
    return frame.group_by(keys, maintain_order=True).agg(*aggs)


@pytest.mark.parametrize(
    "keys",
    [["s"], ["c"], ["i"], ["big"], ["u8"], ["d"], ["ts"], ["b"], ["s", "c"], ["i", "s", "d"],
     # six keys of thousands of values each: their codes do not fit one word
     ["h1", "h2", "h3", "h4", "h5", "h6"], ["s", "h1", "c"]],
    ids=lambda k: ",".join(k),
)
def test_groups_of_every_key_kind_in_first_appearance_order(engine, keys):
    out = query(engine, f"select total: sum(v), n: count(v), f: first(txt), l: last(txt), lo: min(w) "
                        f"by {', '.join(keys)} from t")
    want = expected(T, keys, pl.col("v").sum().alias("total"), pl.len().cast(pl.UInt32).alias("n"),
                    pl.col("txt").first().alias("f"), pl.col("txt").last().alias("l"), pl.col("w").min().alias("lo"))
    assert_frame_equal(out, want)


def test_text_keys_behind_a_filter_and_in_a_chunked_table(engine):
    out = query(engine, "select total: sum(v) by s from t where v > 0")
    assert_frame_equal(out, expected(T.filter(pl.col("v") > 0), ["s"], pl.col("v").sum().alias("total")))
    # a table of several pieces, each with a dictionary of its own
    pieces = pl.concat([T.slice(0, 700), T.slice(700, 900), T.slice(1600)], rechunk=False)
    engine.set_var("pieces", pieces)
    out = query(engine, "select total: sum(v) by c, s from pieces")
    assert_frame_equal(out, expected(T, ["c", "s"], pl.col("v").sum().alias("total")))


@pytest.mark.parametrize(
    "ours, theirs",
    [
        ("std1(w)", pl.col("w").std()),
        ("var0(v)", pl.col("v").var(ddof=0)),
        ("mean(w)", pl.col("w").mean()),
        ("max(v) - min(w)", pl.col("v").max() - pl.col("w").min()),
        ("pow(corr(v, w), 2)", pl.corr("v", "w") ** 2),
        ("cov1(v, w)", pl.cov("v", "w")),
        ("abs(sum(w)) * 2", pl.col("w").sum().abs() * 2),
    ],
)
def test_dispersion_co_moments_and_arithmetic_over_aggregates(engine, ours, theirs):
    # keys of one row each give undefined dispersions too
    out = query(engine, f"select r: {ours} by i, u8 from t")
    want = expected(T, ["i", "u8"], theirs.alias("r"))
    assert_frame_equal(out, want, check_dtypes=False, rel_tol=1e-9)


def test_row_wise_aggregations_beside_accumulated_ones(engine):
    out = query(engine, "select m: median(w), top2: top(2, w), n: count(v), span: max(w) - min(w) by c from t")
    want = expected(T, ["c"], pl.col("w").median().alias("m"), pl.col("w").top_k(2).alias("top2"),
                    pl.len().cast(pl.UInt32).alias("n"), (pl.col("w").max() - pl.col("w").min()).alias("span"))
    assert_frame_equal(out, want, check_dtypes=False)
    # a column read by nothing but the row count
    out = query(engine, "select n: count(i) by b from t")
    assert out["n"].to_list() == T.group_by("b", maintain_order=True).len()["len"].cast(pl.UInt32).to_list()


def test_group_by_of_an_empty_table_keeps_the_types(engine):
    engine.set_var("e", T.head(0))
    out = query(engine, "select total: sum(v), r: max(v) - min(w), m: median(w) by s from e")
    assert out.height == 0
    assert out.schema == query(engine, "select total: sum(v), r: max(v) - min(w), m: median(w) by s from t").schema


def test_long_tables_keep_first_appearance_across_pieces(engine):
    # Keys that first turn up late (a null among them), over more rows than
    # one piece of work, in a table of several chunks.
    n = 600_000
    rng = np.random.default_rng(3)
    early = np.array(["e%d" % i for i in range(50)], dtype=object)
    keys = early[rng.integers(0, 50, n)]
    keys[150_000] = None
    keys[200_001:200_010] = ["late%d" % i for i in range(9)]
    keys[599_999] = "x" * 30
    frame = pl.DataFrame({"k": keys.tolist(), "v": rng.integers(-(2**62), 2**62, n), "w": rng.standard_normal(n)},
                         schema={"k": pl.String, "v": pl.Int64, "w": pl.Float64})
    frame = pl.concat([frame.slice(0, 70_000), frame.slice(70_000)], rechunk=False)
    engine.set_var("long", frame)
    out = query(engine, "select total: sum(v), m: median(v), lo: min(v), hi: max(w) by k from long")
    want = expected(frame, ["k"], pl.col("v").sum().alias("total"), pl.col("v").median().alias("m"),
                    pl.col("v").min().alias("lo"), pl.col("w").max().alias("hi"))
    assert_frame_equal(out, want)


@pytest.fixture(scope="module")
def daily(tmp_path_factory):
    root = tmp_path_factory.mktemp("db")
    writer = corehost.HostCore(tarvik=True)
    days = []
    for d in range(1, 6):
        day = T.slice(d * 300, 300).select("s", "i", "v", "w", "txt")
        writer.set_var("day", day)
        writer.eval(f'wpar["{root}"; 2024.03.0{d}; `daily; day; `i; 0b; 0b]', "")
        days.append(day.with_columns(pl.lit(datetime.date(2024, 3, d)).alias("date")))
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(root))
    return engine, pl.concat(days)


@pytest.mark.parametrize(
    "where, keep",
    [
        ("date within 2024.03.01 2024.03.05", pl.lit(True)),
        ("date in 2024.03.02 2024.03.04, w > 0", pl.col("date").is_in([datetime.date(2024, 3, 2),
                                                                         datetime.date(2024, 3, 4)]) & (pl.col("w") > 0)),
    ],
)
def test_grouped_queries_over_partitions_read_what_they_use(daily, where, keep):
    engine, rows = daily
    want_rows = rows.filter(keep)
    out = engine.eval(f"select total: sum v, hi: max w, m: median w by s from daily where {where}", "")
    want = (want_rows.sort("date", maintain_order=True)
            .group_by("s", maintain_order=True)
            .agg(pl.col("v").sum().alias("total"), pl.col("w").max().alias("hi"), pl.col("w").median().alias("m")))
    assert_frame_equal(out.sort("s", nulls_last=True), want.sort("s", nulls_last=True), check_dtypes=False)
    # a count needs no column of the files at all
    n = engine.eval(f"select n: count i by date from daily where {where}", "")
    assert n["n"].sum() == want_rows.height


@pytest.mark.parametrize(
    "source, lists",
    [
        ("top(2, x)", [[5, 3], [7, None], [None]]),
        ("bottom(2, x)", [[1, 3], [7, None], [None]]),
        ("top(5, x)", [[5, 3, 1], [7, None], [None]]),
        ("top(2, f)", [[2.5, 0.5], [1.5, None], [None]]),
        ("top(0, x)", [[], [], []]),
    ],
)
def test_largest_and_smallest_per_group_fill_with_nulls(source, lists):
    e = corehost.HostCore()
    e.set_var("u", pl.DataFrame({"g": ["a", "b", "a", "c", "b", "a"], "x": [3, 7, 5, None, None, 1],
                                 "f": [0.5, 1.5, 2.5, None, None, -1.0]}))
    out = query(e, f"select l: {source} by g from u")
    assert out["g"].to_list() == ["a", "b", "c"]
    assert out["l"].to_list() == lists


def test_update_by_spreads_each_groups_value_back_to_its_rows(engine):
    out = query(engine, "update total: sum(v), m: median(w), r: max(v) - min(w), d: v - mean(v) by s, c from t")
    keys = ["s", "c"]
    want = T.with_columns(pl.col("v").sum().over(keys).alias("total"), pl.col("w").median().over(keys).alias("m"),
                          (pl.col("v").max() - pl.col("w").min()).over(keys).alias("r"),
                          (pl.col("v") - pl.col("v").mean()).over(keys).alias("d"))
    assert_frame_equal(out, want, check_dtypes=False)


def test_many_distinct_texts_over_several_pieces(engine):
    n = 200_000
    rng = np.random.default_rng(5)
    keys = np.array(["k%d" % i for i in rng.integers(0, 50_000, n)], dtype=object)
    keys[100_000] = None
    keys[150_000] = "only here"
    frame = pl.DataFrame({"k": keys.tolist(), "v": rng.integers(0, 10, n)}, schema={"k": pl.String, "v": pl.Int64})
    engine.set_var("wide", frame)
    out = query(engine, "select total: sum(v), n: count(v) by k from wide")
    want = expected(frame, ["k"], pl.col("v").sum().alias("total"), pl.len().cast(pl.UInt32).alias("n"))
    assert_frame_equal(out, want)
