"""Everyday queries over a day of trades, side by side with polars and
DuckDB on the same data in one run, each at all cores.

The table: N trades (5e6 by default) of 500 symbols drawn by a Zipf law,
times strictly increasing over one session, prices around a level per
symbol, sizes, an exchange (8 values) as symbols, the symbol again as
text (`symt`) and a sale condition as text (`cond`); the text columns
arrive from polars as string views. The shapes: filters on symbol, time
and value, several conditions in sequence, `in`, `within`, `like`,
projections with per-row expressions, filters before a group-by, update-by
and fby, weighted means and sums, xbar bars, last values by symbol,
deltas, moving and running values within symbols, updates and deletes
with a condition, top-N and sorting, and a partitioned database of five
dates.

Every answer is checked against polars' (and DuckDB's against polars')
before timing; rows that keep their order are compared in order, grouped
results and DuckDB's sorted by every column. Times are the best of
several rounds after a warm-up, ours, polars' and DuckDB's in turn in
every round, with our spread (worst over best, in percent); the ratio is
ours over the faster peer, and the geometric mean of the ratios closes
the table.

    PYTHONPATH=build-dev python bench/tick_queries.py [N] [--repeats R] [--only LABEL ...]

polars and DuckDB come from scripts/setup.sh (pip: polars, duckdb).
"""
import argparse
import datetime
import math
import os
import shutil
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import duckdb  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed_in_rounds  # noqa: E402

SYMS = 500
EXCHANGES = ["N", "Q", "P", "Z", "K", "B", "C", "X"]
CONDS = ["", "@", "F", "T", "I", "Z"]
DAY = datetime.date(2024, 1, 2)
OPEN_NS = int(np.datetime64("2024-01-02T09:30:00", "ns").astype(np.int64))
SESSION_NS = 23_400 * 1_000_000_000


def trades(n, seed=7, day_offset=0):
    rng = np.random.default_rng(seed)
    names = np.array([f"S{k:03d}" for k in range(SYMS)])
    weights = 1.0 / np.arange(1, SYMS + 1)
    which = rng.choice(SYMS, n, p=weights / weights.sum())
    level = rng.uniform(10, 500, SYMS)
    step = SESSION_NS // n
    times = OPEN_NS + day_offset * 86_400 * 1_000_000_000 + np.arange(n, dtype=np.int64) * step
    times += rng.integers(0, max(step, 1), n)
    ex_p = np.array([30, 20, 15, 10, 10, 5, 5, 5], dtype=float)
    cond_p = np.array([70, 10, 8, 6, 4, 2], dtype=float)
    return pl.DataFrame(
        {
            "sym": pl.Series(names[which]).cast(pl.Categorical),
            "time": pl.Series(times).cast(pl.Datetime("ns")),
            "price": np.round(level[which] * (1 + 0.01 * rng.standard_normal(n)), 4),
            "size": rng.integers(1, 2000, n),
            "ex": pl.Series(np.array(EXCHANGES)[rng.choice(8, n, p=ex_p / ex_p.sum())]).cast(pl.Categorical),
            "symt": pl.Series(names[which], dtype=pl.String),
            "cond": pl.Series(np.array(CONDS)[rng.choice(6, n, p=cond_p / cond_p.sum())], dtype=pl.String),
        }
    )


def ts(hms):
    """A time of the session as our literal, a polars datetime and SQL."""
    h, m, s = (int(x) for x in hms.split(":"))
    at = datetime.datetime(DAY.year, DAY.month, DAY.day, h, m, s)
    return f"{DAY:%Y.%m.%d}D{hms}", at, f"TIMESTAMP_NS '{at:%Y-%m-%d %H:%M:%S}'"


T0, T1, T2 = ts("10:00:00"), ts("10:30:00"), ts("14:00:00")
FEW = ["S001", "S002", "S003"]
FIFTY = [f"S{k:03d}" for k in range(10, 500, 10)] + ["S005"]


def syms(names):
    return "".join(f"`{s}" for s in names)


def sql_list(names):
    return "(" + ", ".join(f"'{s}'" for s in names) + ")"


c = pl.col
# (label, ours, polars over the frame, DuckDB SQL over table x, how answers compare:
#  "rows" in row order, "sorted" in order against polars, "set" sorted by
#  every column, "top KEY" the values of the key sorted)
SHAPES = [
    ("sym = one", "select from t where sym = `S007",
     lambda t: t.filter(c("sym") == "S007"),
     "select * from x where sym = 'S007'", "rows"),
    ("sym in 3, time within", f"select from t where sym in {syms(FEW)}, time within ({T0[0]}; {T2[0]})",
     lambda t: t.filter(c("sym").is_in(FEW), c("time").is_between(T0[1], T2[1])),
     f"select * from x where sym in {sql_list(FEW)} and time between {T0[2]} and {T2[2]}", "rows"),
    ("sym in 50", f"select from t where sym in {syms(FIFTY)}",
     lambda t: t.filter(c("sym").is_in(FIFTY)),
     f"select * from x where sym in {sql_list(FIFTY)}", "rows"),
    ("price > value", "select from t where price > 450.0",
     lambda t: t.filter(c("price") > 450.0),
     "select * from x where price > 450.0", "rows"),
    ("time within", f"select from t where time within ({T0[0]}; {T1[0]})",
     lambda t: t.filter(c("time").is_between(T0[1], T1[1])),
     f"select * from x where time between {T0[2]} and {T1[2]}", "rows"),
    ("three conditions", "select from t where size > 1500, price < 100.0, ex = `N",
     lambda t: t.filter(c("size") > 1500, c("price") < 100.0, c("ex") == "N"),
     "select * from x where size > 1500 and price < 100.0 and ex = 'N'", "rows"),
    ("sym like", 'select from t where sym like "^S00"',
     lambda t: t.filter(c("sym").cast(pl.String).str.starts_with("S00")),
     "select * from x where sym like 'S00%'", "rows"),
    ("text =", 'select from t where symt = "S042"',
     lambda t: t.filter(c("symt") == "S042"),
     "select * from x where symt = 'S042'", "rows"),
    ("text in", 'select from t where cond in ("F";"T")',
     lambda t: t.filter(c("cond").is_in(["F", "T"])),
     "select * from x where cond in ('F', 'T')", "rows"),
    ("text like", 'select time, price from t where symt like "^S01"',
     lambda t: t.filter(c("symt").str.starts_with("S01")).select("time", "price"),
     "select time, price from x where symt like 'S01%'", "rows"),
    ("row expressions", "select sym, time, notional: price * size from t where size > 1000",
     lambda t: t.filter(c("size") > 1000).select("sym", "time", (c("price") * c("size")).alias("notional")),
     "select sym, time, price * size as notional from x where size > 1000", "rows"),
    ("update row expressions", "update notional: price * size, lp: ln price from t",
     lambda t: t.with_columns((c("price") * c("size")).alias("notional"), c("price").log().alias("lp")),
     "select *, price * size as notional, ln(price) as lp from x", "rows"),
    ("filter then group", f"select n: count price, avg: mean price by ex from t where size > 500, sym in {syms(FIFTY)}",
     lambda t: t.filter(c("size") > 500, c("sym").is_in(FIFTY)).group_by("ex").agg(
         c("price").count().alias("n"), c("price").mean().alias("avg")),
     f"select ex, count(price) as n, avg(price) as avg from x where size > 500 and sym in {sql_list(FIFTY)} "
     "group by ex", "set"),
    ("time filter, bars by sym", f"select h: max price, l: min price by sym, ex from t where time within ({T0[0]}; {T2[0]})",
     lambda t: t.filter(c("time").is_between(T0[1], T2[1])).group_by("sym", "ex").agg(
         c("price").max().alias("h"), c("price").min().alias("l")),
     f"select sym, ex, max(price) as h, min(price) as l from x where time between {T0[2]} and {T2[2]} "
     "group by sym, ex", "set"),
    ("update by (dev from mean)", "update dev: price - mean price by sym from t",
     lambda t: t.with_columns((c("price") - c("price").mean().over("sym")).alias("dev")),
     "select *, price - avg(price) over (partition by sym) as dev from x", "rows"),
    ("fby", "select from t where price > fby[mean price; sym]",
     lambda t: t.filter(c("price") > c("price").mean().over("sym")),
     "select * from x qualify price > avg(price) over (partition by sym)", "rows"),
    ("vwap by sym", "select vwap: wmean[size; price] by sym from t",
     lambda t: t.group_by("sym").agg(((c("size") * c("price")).sum() / c("size").sum()).alias("vwap")),
     "select sym, sum(size * price) / sum(size) as vwap from x group by sym", "set"),
    ("wsum by sym, ex", "select notional: wsum[size; price] by sym, ex from t",
     lambda t: t.group_by("sym", "ex").agg((c("size") * c("price")).sum().alias("notional")),
     "select sym, ex, sum(size * price) as notional from x group by sym, ex", "set"),
    ("ohlc 5-minute bars", "select o: first price, h: max price, l: min price, cl: last price, v: sum size "
     "by sym, bar: 300000000000 xbar time from t",
     lambda t: t.group_by("sym", c("time").dt.truncate("5m").alias("bar")).agg(
         c("price").first().alias("o"), c("price").max().alias("h"), c("price").min().alias("l"),
         c("price").last().alias("cl"), c("size").sum().alias("v")),
     "select sym, time_bucket(interval '5 minutes', time) as bar, arg_min(price, time) as o, max(price) as h, "
     "min(price) as l, arg_max(price, time) as cl, sum(size) as v from x group by sym, bar", "set"),
    ("last by sym", "select price: last price, size: last size by sym from t",
     lambda t: t.group_by("sym").agg(c("price").last(), c("size").last()),
     "select sym, arg_max(price, time) as price, arg_max(size, time) as size from x group by sym", "set"),
    ("deltas by sym", "update d: diff price by sym from t",
     lambda t: t.with_columns(c("price").diff().over("sym").alias("d")),
     "select *, price - lag(price) over (partition by sym order by time) as d from x", "rows"),
    ("moving mean by sym", "update m: mmean[20; price] by sym from t",
     lambda t: t.with_columns(c("price").rolling_mean(20, min_samples=1).over("sym").alias("m")),
     "select *, avg(price) over (partition by sym order by time rows between 19 preceding and current row) as m "
     "from x", "rows"),
    ("running sum by sym", "update cs: csum size by sym from t",
     lambda t: t.with_columns(c("size").cum_sum().over("sym").alias("cs")),
     "select *, sum(size) over (partition by sym order by time rows unbounded preceding) as cs from x", "rows"),
    ("update where", "update size: 0 from t where ex = `N",
     lambda t: t.with_columns(pl.when(c("ex") == "N").then(0).otherwise(c("size")).alias("size")),
     "select * replace (case when ex = 'N' then 0 else size end as size) from x", "rows"),
    ("delete where", "delete from t where size < 1000",
     lambda t: t.filter(~(c("size") < 1000)),
     "select * from x where not (size < 1000)", "rows"),
    ("top 10 by size", "select from xdesc[`size; t] limit 10",
     lambda t: t.top_k(10, by="size"),
     "select * from x order by size desc limit 10", "top size"),
    ("top 10 by price of a filter", "10 # xdesc[`price; select from t where size > 1000]",
     lambda t: t.filter(c("size") > 1000).top_k(10, by="price"),
     "select * from x where size > 1000 order by price desc limit 10", "top price"),
    ("last 10 by time", "-10 # `time xasc select sym, time, price from t where ex = `N",
     lambda t: t.filter(c("ex") == "N").select("sym", "time", "price").sort("time").tail(10),
     "select * from (select sym, time, price from x where ex = 'N' order by time desc limit 10) order by time",
     "sorted"),
    ("sort by sym, time", "xasc[`sym`time; select sym, time, price from t]",
     lambda t: t.select("sym", "time", "price").sort("sym", "time"),
     "select sym, time, price from x order by sym, time", "sorted"),
]


def canonical(df, ordered):
    casts = [c(n).cast(pl.String) for n, t in df.schema.items() if t in (pl.Categorical, pl.Enum)
             or isinstance(t, pl.Enum)]
    casts += [c(n).cast(pl.Float64) for n, t in df.schema.items() if t.is_numeric()]
    casts += [c(n).cast(pl.Datetime("ns")) for n, t in df.schema.items() if isinstance(t, pl.Datetime)]
    df = df.with_columns(casts)
    return df if ordered else df.sort(df.columns)


def check(label, ours, polars_out, duck_out, how):
    if how.startswith("top "):
        # Which of the rows tied on the last value make the top is each
        # engine's own choice: the values of the key must agree.
        key = how.split()[1]
        ours, polars_out, duck_out = (f.select(key) for f in (ours, polars_out, duck_out))
    # Sorting is stable in ours and polars', not in DuckDB's.
    ordered = how == "rows" or how == "sorted"
    assert_frame_equal(canonical(ours, ordered), canonical(polars_out, ordered), check_dtypes=False, rel_tol=1e-9)
    duck_ordered = False
    assert_frame_equal(canonical(duck_out, duck_ordered), canonical(polars_out, duck_ordered),
                       check_dtypes=False, rel_tol=1e-9)


def partitioned_shape(root, n_days, per_day):
    writer = corehost.HostCore(tarvik=True)
    for d in range(n_days):
        day = trades(per_day, seed=100 + d, day_offset=d).drop("symt", "cond")
        writer.set_var("day", day)
        date = DAY + datetime.timedelta(days=d)
        writer.eval(f'wpar["{root}"; {date:%Y.%m.%d}; `daily; day; `sym; 0b; 0b]', "")
    folder = os.path.join(root, "daily")
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f != "schema")
    first, last = DAY + datetime.timedelta(days=1), DAY + datetime.timedelta(days=n_days - 2)
    scan = pl.scan_parquet(files)
    src = "read_parquet([" + ", ".join(f"'{f}'" for f in files) + "])"
    return (
        "partitioned: by sym over 3 dates",
        f"select n: count price, v: sum size, hi: max price by sym from daily where date within "
        f"{first:%Y.%m.%d} {last:%Y.%m.%d}",
        lambda: scan.filter(c("date").is_between(first, last)).group_by("sym").agg(
            c("price").count().alias("n"), c("size").sum().alias("v"), c("price").max().alias("hi")).collect(),
        f"select sym, count(price) as n, sum(size) as v, max(price) as hi from {src} "
        f"where date between DATE '{first}' and DATE '{last}' group by sym",
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows", nargs="?", type=float, default=5e6)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", nargs="*", default=[], help="labels (or their starts) to run")
    args = parser.parse_args()
    n = int(args.rows)
    t = trades(n)
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", t)
    con = duckdb.connect()
    con.register("x_arrow", t.to_arrow())
    con.execute("create table x as select * from x_arrow")
    con.unregister("x_arrow")
    print(f"{n:,} trades of {SYMS} symbols; polars {pl.__version__}, DuckDB {duckdb.__version__}, "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"{'shape':<34}{'ours ms':>10}{'±':>6}{'polars ms':>11}{'duckdb ms':>11}{'ratio':>8}")
    ratios = []

    def measure(label, ours_fn, polars_fn, duck_fn, how):
        ours, theirs, duck = ours_fn(), polars_fn(), duck_fn()
        check(label, ours, theirs, pl.from_arrow(duck), how)
        (o, o_worst), (p, _), (d, _) = timed_in_rounds([ours_fn, polars_fn, duck_fn], args.repeats)
        ratio = o / min(p, d)
        ratios.append(ratio)
        print(f"{label:<34}{o * 1e3:>10.1f}{(o_worst - o) / o * 100:>5.0f}%{p * 1e3:>11.1f}{d * 1e3:>11.1f}"
              f"{ratio:>8.2f}", flush=True)

    def wanted(label):
        return not args.only or any(label.startswith(o) for o in args.only)

    for label, ours_q, polars_q, sql, how in SHAPES:
        if wanted(label):
            measure(label, lambda: engine.eval(ours_q, ""), lambda: polars_q(t),
                    lambda: con.sql(sql).to_arrow_table(), how)
    root = tempfile.mkdtemp(prefix="tick_par_")
    try:
        label, ours_q, polars_fn, sql = partitioned_shape(root, 5, max(n // 5, 1))
        if wanted(label):
            db = corehost.HostCore(tarvik=True)
            db.load_par_df(root)
            measure(label, lambda: db.eval(ours_q, ""), polars_fn, lambda: con.sql(sql).to_arrow_table(), "set")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean of ratios':<34}{geo:>46.2f}   (worst {max(ratios):.2f}, "
              f"{sum(r > 2 for r in ratios)} above 2)")


if __name__ == "__main__":
    main()
