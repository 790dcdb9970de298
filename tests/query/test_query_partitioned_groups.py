"""Grouped queries over partitioned tables, where each file is grouped on
its own and the partial results are merged: every answer must be the one
the same query gives over the same rows held in memory (values, types,
column order, group order, errors)."""
import os

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

DAYS = ["2024.01.05", "2024.01.06", "2024.01.07", "2024.01.08"]
EVERY = f"date within {DAYS[0]} {DAYS[-1]}"
SCHEMA = {"k": pl.Int64, "s": pl.Categorical, "t": pl.String, "v": pl.Int64, "x": pl.Float64,
          "f": pl.Float32, "b": pl.Int8, "big": pl.Int64}
BIG = 2**62


def frame(**columns):
    return pl.DataFrame(columns, schema=SCHEMA)


# Groups that first appear in later files, a group in every file, null keys
# and values, NaN and -0.0, an empty partition, and i64 sums that wrap.
EDGE_DAYS = [
    frame(k=[1, 2, 1, None], s=["a", "b", None, "a"], t=["x", None, "y", "x"], v=[1, None, 3, 4],
          x=[1.5, 2.5, None, float("nan")], f=[1.5, None, 2.25, 3.0], b=[100, 100, -3, 7], big=[BIG] * 4),
    frame(k=[], s=[], t=[], v=[], x=[], f=[], b=[], big=[]),
    frame(k=[3, 1, 2], s=["c", "a", "b"], t=["z", "x", None], v=[5, 6, None], x=[0.1, -0.0, 7.0],
          f=[0.5, 0.25, None], b=[100, 100, 1], big=[BIG, BIG, -BIG]),
    frame(k=[2, 4], s=["d", "b"], t=["y", "w"], v=[None, 9], x=[None, 3.0], f=[None, 1.0], b=[-128, 5],
          big=[BIG, 1]),
]


def random_day(rows, seed):
    rng = np.random.default_rng(seed)
    syms = np.array([f"s{i:02d}" for i in range(30)])
    v = rng.integers(-50, 50, rows).astype(object)
    v[rng.random(rows) < 0.05] = None
    return frame(
        k=rng.integers(0, 200, rows).tolist(),
        s=syms[rng.integers(0, 30, rows)].tolist(),
        t=[f"t{i}" for i in rng.integers(0, 500, rows)],
        v=v.tolist(),
        x=np.round(rng.uniform(-100, 100, rows), 3).tolist(),
        f=rng.uniform(0, 1, rows).astype(np.float32).tolist(),
        b=rng.integers(-100, 100, rows).tolist(),
        big=rng.integers(2**60, 2**62, rows).tolist(),
    )


def write_db(root, frames):
    writer = corehost.HostCore(tarvik=True)
    for day, df in zip(DAYS, frames):
        writer.set_var("day", df)
        writer.eval(f'wpar["{root}"; {day}; `q; day; `v; 0b; 0b]', "")
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(root))
    # The same rows in memory: queries over them take the plain path.
    engine.set_var("m", engine.eval(f"select from q where {EVERY}", ""))
    return engine


@pytest.fixture(scope="module", params=["edge", "large"])
def db(request, tmp_path_factory):
    root = tmp_path_factory.mktemp(request.param)
    frames = EDGE_DAYS if request.param == "edge" else [random_day(30_000, seed) for seed in range(len(DAYS))]
    return write_db(root, frames)


def same_answer(engine, query, extra_where=""):
    on_disk = engine.eval(query.format(f"q where {EVERY}{extra_where}"), "")
    in_memory = engine.eval(query.format(f"m where date>2000.01.01{extra_where}" if extra_where else "m"), "")
    assert on_disk.columns == in_memory.columns
    assert on_disk.dtypes == in_memory.dtypes
    # Float sums add file by file: the last bits may differ, nothing else.
    assert_frame_equal(on_disk, in_memory, check_exact=False, rel_tol=1e-12, abs_tol=1e-9)
    return on_disk


@pytest.mark.parametrize(
    "query",
    [
        "select v: sum v, m: mean x, big: sum big by k from {}",
        "select lo: min x, hi: max x, n: count v, first: first t, last: last t by s from {}",
        "select fs: sum f, fm: mean f, fl: min f, bs: sum b, bm: mean b, bh: max b by t from {}",
        "select by t from {}",
        "select r: (max v) - min x, w: abs (sum v) - 3 by k, s from {}",
        "select sum v, last s by k, t from {}",
        "select md: median x, n: count x by s from {}",
        "select sd: std1 x, pv: var0 v, fs: std1 f, z: (std0 b) * 2 by k from {}",
        "select c: corr[x; v], c0: cov0[b; f], c1: cov1[v; b], r2: (corr[b; f]) * corr[b; f] by s from {}",
    ],
)
def test_grouped_query_over_files_matches_the_same_rows_in_memory(db, query):
    same_answer(db, query)


def test_row_filter_under_the_group_by(db):
    same_answer(db, "select v: sum v, lo: min x, l: last s by k from {}", ", x>0.2")


def test_groups_come_in_order_of_their_first_row_over_every_file(tmp_path):
    engine = write_db(tmp_path, EDGE_DAYS)
    out = same_answer(engine, "select f: first x, n: count v by s from {}")
    # Each partition is sorted by v when written, nulls first.
    assert out["s"].cast(pl.String).to_list() == ["b", "a", None, "c", "d"]


@pytest.mark.parametrize("query", ["select v: sum t by k from {}", "select v: sum v by nope from {}"])
def test_errors_are_those_of_the_plain_query(tmp_path, query):
    engine = write_db(tmp_path, EDGE_DAYS)
    with pytest.raises(corehost.BrumoError) as on_disk:
        engine.eval(query.format(f"q where {EVERY}"), "")
    with pytest.raises(corehost.BrumoError) as in_memory:
        engine.eval(query.format("m"), "")
    assert str(on_disk.value) == str(in_memory.value)


def test_reading_many_large_files_keeps_every_row_in_order(tmp_path):
    frames = [random_day(40_000, seed) for seed in range(len(DAYS))]
    engine = write_db(tmp_path, frames)
    out = engine.eval(f"select s, t, x from q where {EVERY}", "")
    files = sorted(os.path.join(tmp_path, "q", f) for f in os.listdir(tmp_path / "q") if f != "schema")
    expected = pl.concat([pl.read_parquet(f, columns=["s", "t", "x"]) for f in files])
    assert out.height == 4 * 40_000
    assert_frame_equal(out.with_columns(pl.col("s").cast(pl.String)),
                       expected.with_columns(pl.col("s").cast(pl.String)))


def test_constant_aggregated_over_files_of_one_row(tmp_path):
    # In a file of one row a constant looks like a column; over the whole
    # table it stays one value.
    engine = write_db(tmp_path, [frame(k=[k], s=["a"], t=["x"], v=[10], x=[1.0], f=[1.0], b=[1], big=[1])
                                 for k in (1, 1, 2, 1)])
    out = same_answer(engine, "select s: sum 5, c: count 1, v: sum v by k from {}")
    assert out.to_dicts() == [{"k": 1, "s": 5, "c": 1, "v": 30}, {"k": 2, "s": 5, "c": 1, "v": 10}]


def shaped_day(rng, rows):
    def maybe_null(values, share):
        return [None if rng.random() < share else v for v in values]
    return frame(
        k=maybe_null(rng.integers(0, 4, rows).tolist(), 0.1),
        s=maybe_null([["p", "q", "r"][i] for i in rng.integers(0, 3, rows)], 0.1),
        t=maybe_null([["", "u", "long text value"][i] for i in rng.integers(0, 3, rows)], 0.2),
        v=maybe_null(rng.integers(-5, 5, rows).tolist(), 0.2),
        x=maybe_null([float("nan") if rng.random() < 0.1 else float(rng.normal()) for _ in range(rows)], 0.2),
        f=maybe_null(rng.random(rows).astype(np.float32).tolist(), 0.1),
        b=rng.integers(-100, 100, rows).tolist(),
        big=rng.integers(-(2**62), 2**62, rows).tolist(),
    )


AGGS = ["sum v", "mean x", "min f", "max v", "count t", "first s", "last x", "std1 x", "var0 b", "sum big",
        "(max v) - min b", "corr[x; b]", "cov1[v; f]"]
KEYS = ["k", "s", "t", "k, s", "t, k", "s, t, k"]


@pytest.mark.parametrize("seed", range(6))
def test_random_shapes_over_files(tmp_path, seed):
    rng = np.random.default_rng(seed)
    # Files of a few rows each, some empty: groups meet in several files.
    engine = write_db(tmp_path, [shaped_day(rng, int(rows)) for rows in rng.choice([0, 1, 5, 40], len(DAYS))])
    if engine.eval("m", "").height == 0:
        pytest.skip("every file empty")
    picks = rng.choice(len(AGGS), 4, replace=False)
    items = ", ".join(f"a{i}: {AGGS[i]}" for i in picks)
    same_answer(engine, f"select {items} by {KEYS[seed % len(KEYS)]} from {{}}")
