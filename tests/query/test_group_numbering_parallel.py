"""Group-by over tables long enough that the rows are numbered on every
thread (keys split by hash, or by their first rows), against polars in
first-appearance order. Each key kind is shaped so that its groups first
turn up in every piece of the table, late ones included."""
import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

N = 400_000
RNG = np.random.default_rng(11)


def texts(count, n=N, fmt="k%09d"):
    pool = np.array([fmt % i for i in range(count)], dtype=object)
    return pool[RNG.integers(0, count, n)]


def with_late_and_null(values):
    values = values.copy()
    values[N - 1] = "late-" + "x" * 20
    values[N // 3] = None
    return values


def skewed(nulls):
    # The first rows hold few distinct texts, the rest are all new: a table
    # sized from the first rows runs out of room and numbering starts over
    # another way.
    return pl.Series([None if nulls and i % 97 == 0 else f"s{i % 5000}" if i < 70_000 else f"u{i}" for i in range(N)],
                     dtype=pl.String)


FRAME = pl.DataFrame(
    {
        # many distinct texts: each large piece numbers its own, then they meet
        "many": texts(N // 3),
        "many_null": with_late_and_null(texts(N // 4)),
        # texts longer than a slot holds
        "long": texts(N // 5, fmt="a rather long key text %012d"),
        "few": texts(40),
        "skewed": skewed(False),
        "skewed_null": skewed(True),
        # integers: a handful, a range about as wide as the rows, a wide one
        "small": RNG.integers(-3, 60, N),
        "mid": RNG.integers(0, N, N),
        "wide": RNG.integers(-(2**62), 2**62, N) // RNG.integers(1, 2**40, N),
        "wide_null": pl.Series([None if m else int(x) for m, x in
                                zip(RNG.random(N) < 0.01, RNG.integers(0, 2**50, N) // 2**29)], dtype=pl.Int64),
        "v": RNG.integers(-1000, 1000, N),
        "w": RNG.standard_normal(N),
    },
    schema_overrides={"many": pl.String, "many_null": pl.String, "long": pl.String, "few": pl.String,
                      "skewed": pl.String, "skewed_null": pl.String},
).with_columns(cat=pl.col("many").cast(pl.Categorical), cat_few=pl.col("few").cast(pl.Categorical))


CHUNKED = pl.concat([FRAME.slice(0, 100_003), FRAME.slice(100_003, 150_000), FRAME.slice(250_003)], rechunk=False)

pytestmark = pytest.mark.variables(t=FRAME, chunked=CHUNKED)


@pytest.mark.parametrize(
    "keys",
    [["many"], ["many_null"], ["long"], ["few"], ["skewed"], ["skewed_null"], ["small"], ["mid"], ["wide"], ["wide_null"], ["cat"],
     # codes that stay within one word, built in place
     ["few", "small"], ["cat_few", "small", "few"],
     # codes too many to index directly: hashed by partition
     ["many", "small"], ["mid", "few", "wide"],
     # keys with nulls among several, each giving codes in no set order
     ["many_null", "small"], ["skewed_null", "wide_null"], ["cat", "many_null", "mid"],
     ["many", "few", "long", "small", "mid", "cat"]],
    ids=lambda k: ",".join(k),
)
@pytest.mark.parametrize("table", ["t", "chunked"])
def test_long_tables_group_as_polars_does(engine, keys, table):
    # first(w) reads each group's first row as numbering found it
    out = engine.eval(f"select total: sum(v), n: count(v), lo: min(w), f: first(w) by {', '.join(keys)} from {table};", "")
    want = FRAME.group_by(keys, maintain_order=True).agg(
        pl.col("v").sum().alias("total"), pl.len().cast(pl.UInt32).alias("n"), pl.col("w").min().alias("lo"),
        pl.col("w").first().alias("f"))
    assert_frame_equal(out, want)


def test_every_row_its_own_group(engine):
    # As many groups as rows, in row order, with one repeat at the very end.
    n = 300_000
    frame = pl.DataFrame({"a": np.arange(n) * 7919 % (2**40), "b": [f"r{i}" for i in range(n)]})
    frame = frame.vstack(frame.head(1))
    engine.set_var("distinct", frame)
    out = engine.eval("select n: count(a) by a, b from distinct;", "")
    assert out.height == n
    assert out["a"].to_list() == frame["a"].head(n).to_list()
    assert out["n"].to_list() == [2] + [1] * (n - 1)


def test_texts_read_from_a_file_group_as_polars_does(engine, tmp_path):
    # Texts as a file reader lays them out (offsets, not views), over
    # several row groups.
    path = tmp_path / "t.parquet"
    FRAME.select("many", "few", "v").write_parquet(path, row_group_size=70_000)
    engine.eval(f't2: rparquet("{path}", 0, false, [])', "")
    out = engine.eval("select total: sum(v) by many, few from t2;", "")
    want = FRAME.group_by(["many", "few"], maintain_order=True).agg(pl.col("v").sum().alias("total"))
    assert_frame_equal(out, want)
    out = engine.eval("select total: sum(v) by many from t2;", "")
    assert_frame_equal(out, FRAME.group_by("many", maintain_order=True).agg(pl.col("v").sum().alias("total")))
