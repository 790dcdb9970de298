"""A partitioned database of 20 dates written by `wpar` (G1-like columns),
queried by us, by polars' scan_parquet and by DuckDB over the same files in
one run: a one-date read and a group-by over every date. Answers are
checked against polars' before timing; prints best-of-several milliseconds,
the ratio to the faster peer and the geometric mean.

    PYTHONPATH=build-dev python bench/partitioned_h2o.py [ROWS_PER_DATE] [--repeats R]
"""
import argparse
import datetime
import math
import os
import shutil
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import duckdb  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed  # noqa: E402

DATES = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(20)]
K = 100


def day_frame(rows, seed):
    rng = np.random.default_rng(seed)
    ids = np.array(["id%03d" % i for i in range(1, K + 1)], dtype=object)
    return pl.DataFrame(
        {
            "id1": ids[rng.integers(0, K, rows)].tolist(),
            "id4": rng.integers(1, K + 1, rows),
            "id6": rng.integers(1, rows // K + 1, rows),
            "v1": rng.integers(1, 6, rows),
            "v2": rng.integers(1, 16, rows),
            "v3": np.round(rng.uniform(0, 100, rows), 6),
        }
    )


def brumo_date(d):
    return d.strftime("%Y.%m.%d")


def canonical(df, keys):
    casts = [pl.col(c).cast(pl.Float64) for c, t in df.schema.items() if t.is_numeric() and c not in keys]
    casts += [pl.col(c).cast(pl.String) for c, t in df.schema.items() if t == pl.Categorical]
    df = df.with_columns(casts)
    return df.sort(df.columns)



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows", nargs="?", type=float, default=5e5)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    rows = int(args.rows)
    root = tempfile.mkdtemp(prefix="par_bench_")
    try:
        run(root, rows, args.repeats)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run(root, rows, repeats):
    writer = corehost.HostCore(tarvik=True)
    for k, d in enumerate(DATES):
        writer.set_var("day", day_frame(rows, k))
        writer.eval(f'wpar["{root}"; {brumo_date(d)}; `daily; day; `id4; 0b; 0b]', "")
    files = sorted(os.path.join(root, "daily", f) for f in os.listdir(os.path.join(root, "daily")) if f != "schema")
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(root)
    con = duckdb.connect()
    file_list = "[" + ", ".join(f"'{f}'" for f in files) + "]"
    one = DATES[7]
    first, last = DATES[0], DATES[-1]
    cases = [
        ("one date, every column",
         f"select from daily where date={brumo_date(one)}",
         lambda: pl.scan_parquet(files).filter(pl.col("date") == one).collect(),
         f"select * from read_parquet({file_list}) where date = DATE '{one}'", []),
        ("all dates, sum mean by id4",
         f"select v1: sum v1, v3: mean v3 by id4 from daily where date within {brumo_date(first)} {brumo_date(last)}",
         lambda: pl.scan_parquet(files).group_by("id4").agg(pl.sum("v1"), pl.mean("v3")).collect(),
         f"select id4, sum(v1) as v1, avg(v3) as v3 from read_parquet({file_list}) group by id4", ["id4"]),
        ("all dates, sum by id1 id6",
         f"select v2: sum v2 by id1, id6 from daily where date within {brumo_date(first)} {brumo_date(last)}",
         lambda: pl.scan_parquet(files).group_by("id1", "id6").agg(pl.sum("v2")).collect(),
         f"select id1, id6, sum(v2) as v2 from read_parquet({file_list}) group by id1, id6", ["id1", "id6"]),
    ]
    print(f"{len(DATES)} dates x {rows:,} rows in {root}")
    print(f"{'query':<30}{'ours ms':>10}{'±':>6}{'polars ms':>11}{'duckdb ms':>11}{'ratio':>8}")
    ratios = []
    for label, ours_q, polars_q, sql, keys in cases:
        ours = engine.eval(ours_q, "")
        expected = polars_q()
        assert_frame_equal(canonical(ours, keys), canonical(expected, keys), check_dtypes=False, rel_tol=1e-9)
        theirs = pl.from_arrow(con.sql(sql).to_arrow_table())
        assert_frame_equal(canonical(theirs, keys), canonical(expected, keys), check_dtypes=False, rel_tol=1e-9)
        ours_t, ours_worst = timed(lambda: engine.eval(ours_q, ""), repeats)
        polars_t, _ = timed(polars_q, repeats)
        duck_t, _ = timed(lambda: con.sql(sql).to_arrow_table(), repeats)
        ratio = ours_t / min(polars_t, duck_t)
        ratios.append(ratio)
        print(f"{label:<30}{ours_t * 1e3:>10.1f}{(ours_worst - ours_t) / ours_t * 100:>5.0f}%{polars_t * 1e3:>11.1f}"
              f"{duck_t * 1e3:>11.1f}{ratio:>8.2f}")
    geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"{'geometric mean of ratios':<30}{geo:>46.2f}")


if __name__ == "__main__":
    main()
