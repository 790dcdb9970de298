"""Reads of a partitioned database of 20 dates written by `wpar` (a symbol
column, integer and float columns, each date sorted by id4), queried by us,
by polars' scan_parquet and by DuckDB's read_parquet over the same files in
one run: reads of one date (every column, two columns), filtered reads over
every date (on the sorted column, on an unsorted float) and a group-by by
the symbol over every date. Answers are checked against polars' before
timing; prints best-of-several milliseconds with the spread, the ratio to
the faster peer and the geometric mean of the ratios.

    PYTHONPATH=build-dev python bench/partitioned_query.py [TOTAL_ROWS] [--repeats R]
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

DATES = [datetime.date(2024, 3, 1) + datetime.timedelta(days=d) for d in range(20)]
SYMS = 100


def day_frame(rows, seed):
    rng = np.random.default_rng(seed)
    syms = np.array([f"s{k:03d}" for k in range(SYMS)])
    return pl.DataFrame(
        {
            "sym": pl.Series(syms[rng.integers(0, SYMS, rows)]).cast(pl.Categorical),
            "id4": rng.integers(1, 101, rows),
            "qty": rng.integers(1, 1000, rows),
            "px": np.round(rng.uniform(0, 100, rows), 6),
        }
    )


def bdate(d):
    return d.strftime("%Y.%m.%d")


def canonical(df):
    casts = [pl.col(c).cast(pl.String) for c, t in df.schema.items() if t in (pl.Categorical, pl.Enum)]
    casts += [pl.col(c).cast(pl.Float64) for c, t in df.schema.items() if t.is_numeric()]
    df = df.with_columns(casts)
    return df.sort(df.columns)



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows", nargs="?", type=float, default=4e6, help="rows over all dates")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    per_date = int(args.rows) // len(DATES)
    root = tempfile.mkdtemp(prefix="par_query_")
    try:
        writer = corehost.HostCore(tarvik=True)
        for k, d in enumerate(DATES):
            writer.set_var("day", day_frame(per_date, k))
            writer.eval(f'wpar["{root}"; {bdate(d)}; `trades; day; `id4; 0b; 0b]', "")
        table_dir = os.path.join(root, "trades")
        files = sorted(os.path.join(table_dir, f) for f in os.listdir(table_dir) if f != "schema")
        engine = corehost.HostCore(tarvik=True)
        engine.load_par_df(root)
        con = duckdb.connect()
        src = "read_parquet([" + ", ".join(f"'{f}'" for f in files) + "])"
        one, first, last = DATES[7], DATES[0], DATES[-1]
        every = f"date within {bdate(first)} {bdate(last)}"
        scan = pl.scan_parquet(files)
        cases = [
            ("one date, every column", f"select from trades where date={bdate(one)}",
             lambda: scan.filter(pl.col("date") == one).collect(),
             f"select * from {src} where date = DATE '{one}'"),
            ("one date, two columns", f"select sym, px from trades where date={bdate(one)}",
             lambda: scan.filter(pl.col("date") == one).select("sym", "px").collect(),
             f"select sym, px from {src} where date = DATE '{one}'"),
            ("every date, id4=7", f"select from trades where {every}, id4=7",
             lambda: scan.filter(pl.col("id4") == 7).collect(),
             f"select * from {src} where id4 = 7"),
            ("every date, id4 within 40 42", f"select date, sym, qty from trades where {every}, id4 within 40 42",
             lambda: scan.filter(pl.col("id4").is_between(40, 42)).select("date", "sym", "qty").collect(),
             f"select date, sym, qty from {src} where id4 between 40 and 42"),
            ("every date, px>99.5", f"select from trades where {every}, px>99.5",
             lambda: scan.filter(pl.col("px") > 99.5).collect(),
             f"select * from {src} where px > 99.5"),
            ("every date, sum avg by sym",
             f"select qty: sum qty, px: mean px by sym from trades where {every}",
             lambda: scan.group_by("sym").agg(pl.sum("qty"), pl.mean("px")).collect(),
             f"select sym, sum(qty) as qty, avg(px) as px from {src} group by sym"),
        ]
        print(f"{len(DATES)} dates x {per_date:,} rows")
        print(f"{'query':<32}{'ours ms':>10}{'spread':>8}{'polars ms':>11}{'duckdb ms':>11}{'ratio':>8}")
        ratios = []
        for label, ours_q, polars_q, sql in cases:
            expected = canonical(polars_q())
            ours = engine.eval(ours_q, "")
            assert_frame_equal(canonical(ours), expected, check_dtypes=False, rel_tol=1e-9)
            theirs = pl.from_arrow(con.sql(sql).to_arrow_table())
            assert_frame_equal(canonical(theirs), expected, check_dtypes=False, rel_tol=1e-9)
            ours_t, ours_worst = timed(lambda: engine.eval(ours_q, ""), args.repeats)
            polars_t, _ = timed(polars_q, args.repeats)
            duck_t, _ = timed(lambda: con.sql(sql).to_arrow_table(), args.repeats)
            ratio = ours_t / min(polars_t, duck_t)
            ratios.append(ratio)
            spread = (ours_worst - ours_t) / ours_t * 100
            print(f"{label:<32}{ours_t * 1e3:>10.1f}{spread:>7.0f}%{polars_t * 1e3:>11.1f}"
                  f"{duck_t * 1e3:>11.1f}{ratio:>8.2f}")
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean of ratios':<32}{geo:>48.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
