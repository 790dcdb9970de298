"""The ten group-by questions of the h2o db-benchmark (G1 data, K=100) as
queries in our language, side by side with polars and DuckDB on the same
frame in one run. Every answer is checked against polars' before timing.
Prints best-of-several milliseconds with their spread, the ratio of ours to
the faster peer per question, and the geometric mean of the ratios.

    PYTHONPATH=build-dev python bench/groupby_h2o.py [N ...] [--categorical] [--repeats R] [--memory]

N defaults to 1e6; id1-id3 are texts, or polars categoricals (symbols to
the engine) with --categorical. --memory instead runs every question once
in a fresh process per engine (the frame read from one Arrow IPC file) and
prints each process's peak resident memory and their ratio.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import duckdb  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed  # noqa: E402

K = 100


def g1(n, categorical, seed=108):
    rng = np.random.default_rng(seed)
    groups = max(n // K, 1)

    def texts(fmt, count):
        pool = np.array([fmt % i for i in range(1, count + 1)], dtype=object)
        return pool[rng.integers(0, count, n)]

    df = pl.DataFrame(
        {
            "id1": texts("id%03d", K),
            "id2": texts("id%03d", K),
            "id3": texts("id%010d", groups),
            "id4": rng.integers(1, K + 1, n),
            "id5": rng.integers(1, K + 1, n),
            "id6": rng.integers(1, groups + 1, n),
            "v1": rng.integers(1, 6, n),
            "v2": rng.integers(1, 16, n),
            "v3": np.round(rng.uniform(0, 100, n), 6),
        },
        schema_overrides={"id1": pl.String, "id2": pl.String, "id3": pl.String},
    )
    if categorical:
        df = df.with_columns(pl.col("id1", "id2", "id3").cast(pl.Categorical))
    return df


# (label, ours, polars on a frame, DuckDB SQL over table x, key columns)
QUESTIONS = [
    ("q1 sum v1 by id1",
     "select v1: sum(v1) by id1 from t",
     lambda x: x.group_by("id1").agg(pl.sum("v1")),
     "select id1, sum(v1) as v1 from x group by id1", ["id1"]),
    ("q2 sum v1 by id1:id2",
     "select v1: sum(v1) by id1, id2 from t",
     lambda x: x.group_by("id1", "id2").agg(pl.sum("v1")),
     "select id1, id2, sum(v1) as v1 from x group by id1, id2", ["id1", "id2"]),
    ("q3 sum v1 mean v3 by id3",
     "select v1: sum(v1), v3: mean(v3) by id3 from t",
     lambda x: x.group_by("id3").agg(pl.sum("v1"), pl.mean("v3")),
     "select id3, sum(v1) as v1, avg(v3) as v3 from x group by id3", ["id3"]),
    ("q4 mean v1:v3 by id4",
     "select v1: mean(v1), v2: mean(v2), v3: mean(v3) by id4 from t",
     lambda x: x.group_by("id4").agg(pl.mean("v1"), pl.mean("v2"), pl.mean("v3")),
     "select id4, avg(v1) as v1, avg(v2) as v2, avg(v3) as v3 from x group by id4", ["id4"]),
    ("q5 sum v1:v3 by id6",
     "select v1: sum(v1), v2: sum(v2), v3: sum(v3) by id6 from t",
     lambda x: x.group_by("id6").agg(pl.sum("v1"), pl.sum("v2"), pl.sum("v3")),
     "select id6, sum(v1) as v1, sum(v2) as v2, sum(v3) as v3 from x group by id6", ["id6"]),
    ("q6 median sd v3 by id4 id5",
     "select median_v3: median(v3), sd_v3: std1(v3) by id4, id5 from t",
     lambda x: x.group_by("id4", "id5").agg(pl.median("v3").alias("median_v3"), pl.std("v3").alias("sd_v3")),
     "select id4, id5, median(v3) as median_v3, stddev(v3) as sd_v3 from x group by id4, id5", ["id4", "id5"]),
    ("q7 max v1 - min v2 by id3",
     "select range_v1_v2: max(v1) - min(v2) by id3 from t",
     lambda x: x.group_by("id3").agg((pl.max("v1") - pl.min("v2")).alias("range_v1_v2")),
     "select id3, max(v1) - min(v2) as range_v1_v2 from x group by id3", ["id3"]),
    ("q8 largest two v3 by id6",
     "select largest2_v3: top(2, v3) by id6 from t",
     lambda x: x.group_by("id6").agg(pl.col("v3").top_k(2).alias("largest2_v3")),
     "select id6, largest2_v3 from (select id6, v3 as largest2_v3, row_number() over "
     "(partition by id6 order by v3 desc) as order_v3 from x) where order_v3 <= 2", ["id6"]),
    ("q9 regression v1 v2 by id2 id4",
     "select r2: pow(corr(v1, v2), 2) by id2, id4 from t",
     lambda x: x.group_by("id2", "id4").agg((pl.corr("v1", "v2") ** 2).alias("r2")),
     "select id2, id4, pow(corr(v1, v2), 2) as r2 from x group by id2, id4", ["id2", "id4"]),
    ("q10 sum v3 count by id1:id6",
     "select v3: sum(v3), n: count(v1) by id1, id2, id3, id4, id5, id6 from t",
     lambda x: x.group_by("id1", "id2", "id3", "id4", "id5", "id6").agg(pl.sum("v3"), pl.len().alias("n")),
     "select id1, id2, id3, id4, id5, id6, sum(v3) as v3, count(*) as n from x "
     "group by id1, id2, id3, id4, id5, id6", ["id1", "id2", "id3", "id4", "id5", "id6"]),
]


def canonical(df, keys):
    """Rows in key order with lists exploded, texts plain, numbers as f64."""
    lists = [c for c, t in df.schema.items() if isinstance(t, pl.List)]
    if lists:
        df = df.explode(lists)
    casts = []
    for c, t in df.schema.items():
        if t == pl.Categorical or t == pl.Enum or isinstance(t, pl.Enum):
            casts.append(pl.col(c).cast(pl.String))
        elif t.is_numeric() and c not in keys:
            casts.append(pl.col(c).cast(pl.Float64))
        elif t.is_integer():
            casts.append(pl.col(c).cast(pl.Int64))
    df = df.with_columns(casts)
    return df.sort(df.columns)



def run_size(n, categorical, repeats, only):
    df = g1(n, categorical)
    engine = corehost.HostCore()
    engine.set_var("t", df)
    con = duckdb.connect()
    con.register("x", df.to_arrow())
    con.execute("create table x_mem as select * from x")
    con.unregister("x")
    con.execute("create view x as select * from x_mem")
    kind = "categorical" if categorical else "text"
    print(f"\nN={n:,} id1-id3 as {kind}")
    print(f"{'question':<32}{'ours ms':>10}{'±':>6}{'polars ms':>11}{'duckdb ms':>11}{'ratio':>8}")
    ratios = []
    for label, ours_q, polars_q, sql, keys in QUESTIONS:
        if only and not any(label.startswith(o + " ") for o in only):
            continue
        ours = engine.eval(ours_q + ";", "")
        expected = polars_q(df)
        assert_frame_equal(canonical(ours, keys), canonical(expected, keys), check_dtypes=False, rel_tol=1e-9)
        theirs = pl.from_arrow(con.sql(sql).to_arrow_table())
        assert_frame_equal(canonical(theirs, keys), canonical(expected, keys), check_dtypes=False, rel_tol=1e-9)
        ours_t, ours_worst = timed(lambda: engine.eval(ours_q + ";", ""), repeats)
        polars_t, _ = timed(lambda: polars_q(df), repeats)
        duck_t, _ = timed(lambda: con.sql(sql).to_arrow_table(), repeats)
        ratio = ours_t / min(polars_t, duck_t)
        ratios.append(ratio)
        spread = (ours_worst - ours_t) / ours_t * 100
        print(f"{label:<32}{ours_t * 1e3:>10.1f}{spread:>5.0f}%{polars_t * 1e3:>11.1f}{duck_t * 1e3:>11.1f}"
              f"{ratio:>8.2f}")
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean of ratios':<32}{geo:>46.2f}   (worst {max(ratios):.2f})")


def peak_child(path, index, who):
    """Peak resident MB of a fresh process that reads the frame and answers one question."""
    code = (
        "import sys, resource, polars as pl\n"
        f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
        "from groupby_h2o import QUESTIONS\n"
        f"df = pl.read_ipc({path!r}).rechunk()\n"
        f"label, ours, theirs, sql, keys = QUESTIONS[{index}]\n"
        f"if {who!r} == 'ours':\n"
        "    import corehost\n"
        "    e = corehost.HostCore(); e.set_var('t', df); del df\n"
        "    out = e.eval(ours + ';', '')\n"
        "else:\n"
        "    out = theirs(df)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return int(done.stdout.split()[-1]) / 1024


def run_memory(n, categorical):
    df = g1(n, categorical)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "g1.arrow")
        df.write_ipc(path)
        del df
        print(f"\nN={n:,} peak resident memory per process, MB")
        print(f"{'question':<32}{'ours':>10}{'polars':>10}{'ratio':>8}")
        ratios = []
        for index, (label, *_rest) in enumerate(QUESTIONS):
            ours = peak_child(path, index, "ours")
            theirs = peak_child(path, index, "polars")
            ratios.append(ours / theirs)
            print(f"{label:<32}{ours:>10.0f}{theirs:>10.0f}{ours / theirs:>8.2f}")
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean of ratios':<32}{geo:>28.2f}   (worst {max(ratios):.2f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sizes", nargs="*", type=float, default=[1e6])
    parser.add_argument("--categorical", action="store_true")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", nargs="*", default=[], help="question labels, e.g. q1 q7")
    parser.add_argument("--memory", action="store_true")
    args = parser.parse_args()
    for n in args.sizes:
        if args.memory:
            run_memory(int(n), args.categorical)
            continue
        run_size(int(n), args.categorical, args.repeats, args.only)


if __name__ == "__main__":
    main()
