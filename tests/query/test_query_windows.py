"""Window values by group (`update ... by`, `fby`): aggregations per group
spread over their rows by group id, and deltas, moving and running values
within each group over its rows in order. Answers against polars and
against the group-by-group evaluation those paths stand in for (the test
kit turns them off), with nulls, NaN, one-row groups and tables of more
rows than two morsels."""
import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from fast_path_support import both_ways, failures_both_ways

ROWS = 140_000


def table(rows=ROWS):
    rng = np.random.default_rng(5)
    syms = np.array([f"S{k:03d}" for k in range(300)], dtype=object)
    # Zipf-like: a few large groups and many small ones, some of one row.
    weights = 1.0 / np.arange(1, 301)
    sym = syms[rng.choice(300, rows, p=weights / weights.sum())]
    sym[:5] = ["lone1", "lone2", "lone3", None, None]
    price = np.round(rng.uniform(1, 100, rows), 2)
    price[rng.random(rows) < 0.01] = np.nan
    frame = pl.DataFrame(
        {
            "sym": pl.Series(sym, dtype=pl.String).cast(pl.Categorical),
            "ex": pl.Series(np.array(["N", "Q", "P"], dtype=object)[rng.integers(0, 3, rows)]).cast(pl.Categorical),
            "price": price,
            "size": pl.Series(rng.integers(1, 1000, rows)),
        }
    )
    frame = frame.with_columns(pl.when(pl.col("size") == 500).then(None).otherwise(pl.col("price")).alias("price"))
    parts = [frame.slice(0, 3), frame.slice(3, 70_000), frame.slice(70_003)]
    return pl.concat(parts, rechunk=False)


T = table()


pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine, pytest.mark.variables(t=T)]



c = pl.col
CASES = [
    ("update dev: price - mean price by sym from t",
     T.with_columns((c("price") - c("price").mean().over("sym")).alias("dev"))),
    ("update share: size / sum size by sym, ex from t",
     T.with_columns((c("size") / c("size").sum().over("sym", "ex")).alias("share"))),
    ("update z: (price - mean price) / max price by sym from t",
     T.with_columns(((c("price") - c("price").mean().over("sym")) / c("price").max().over("sym")).alias("z"))),
    ("update r: (max size) - min size by sym from t",
     T.with_columns((c("size").max() - c("size").min()).over("sym").alias("r"))),
    ("update n: count price by sym from t", T.with_columns(c("price").len().over("sym").alias("n"))),
    ("update d: diff price by sym from t", T.with_columns(c("price").diff().over("sym").alias("d"))),
    ("update p: prev size by sym from t", T.with_columns(c("size").shift(1).over("sym").alias("p"))),
    ("update cs: csum size by sym from t", T.with_columns(c("size").cum_sum().over("sym").alias("cs"))),
    ("update m: mmean[5; size] by sym from t",
     T.with_columns(c("size").rolling_mean(5, min_samples=1).over("sym").alias("m"))),
    ("update m: msum[3; size] by sym, ex from t",
     T.with_columns(c("size").rolling_sum(3, min_samples=1).over("sym", "ex").alias("m"))),
    ("select from t where size > fby[mean size; sym]",
     T.filter(c("size") > c("size").mean().over("sym"))),
    ("select from t where size = fby[max size; sym]",
     T.filter(c("size") == c("size").max().over("sym"))),
]


@pytest.mark.parametrize("source, expected", CASES, ids=[s for s, _ in CASES])
def test_windows_agree_with_polars_and_the_group_by_group_way(engine, source, expected):
    new, old = both_ways(engine, source)
    assert_frame_equal(new, old, check_exact=False, rel_tol=1e-12)
    assert_frame_equal(new, expected, check_dtypes=False, check_exact=False, rel_tol=1e-9)


@pytest.mark.parametrize(
    "source",
    [
        "update dev: price - mean price by sym from t where size > 500",
        "update price: price - mean price by sym from t where ex = `N",
        "update w: wmean[size; price] by sym from t",
        "update k: size > mean size by sym from t",
        "update v: var1 price by ex from t",
        "update s: sum price by sym from t",
        "update q: (sum size) div 7 by sym from t",
        "update m: mmax[4; price] by sym from t",
        "update e: size - first size by sym from t",
    ],
)
def test_windows_agree_with_the_group_by_group_way(engine, source):
    new, old = both_ways(engine, source)
    assert_frame_equal(new, old, check_exact=False, rel_tol=1e-12)


@pytest.mark.parametrize("rows", [0, 1, 6])
def test_windows_of_small_tables(rows):
    e = corehost.HostCore(tarvik=True)
    small = T.head(rows)
    e.set_var("t", small)
    for source, _ in CASES[:9]:
        new, old = both_ways(e, source)
        assert_frame_equal(new, old, check_exact=False, rel_tol=1e-12)


def test_a_window_failure_reads_as_it_always_has(engine):
    outcomes = failures_both_ways(engine, "update x: price + `a by sym from t")
    assert outcomes[0] is not None and outcomes[0] == outcomes[1]
