"""Analytic queries in our language side by side with polars and DuckDB at
all cores, on the same data in one run: multi-way key joins with filters on
both sides, semi and anti joins, distinct counts and medians by group, text
filters, filter-group-sort-limit and top-N, over a generated order-lines
fact table (6e6 rows at --scale 1) and its dimension tables; then every
other aggregate by group against a `sum` by the same key; then the read
and the write of the fact table as one Parquet file and as a database
partitioned by date.

Every answer is checked against polars' (and DuckDB's) before timing;
prints best-of-several milliseconds with the worst beside them, the ratio
of ours to the faster peer and the geometric mean of the ratios.

    PYTHONPATH=build-dev python bench/analytic.py [--scale 1.0] [--repeats 5] [--only NAME ...]

polars and DuckDB are the packages of the test environment
(`scripts/setup.sh`).
"""
import argparse
import datetime
import math
import os
import shutil
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import duckdb  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed  # noqa: E402

EPOCH = datetime.date(1992, 1, 1)
DAYS = 2400  # order dates from 1992.01.01 on
SEGMENTS = ["AUTOMOBILE", "BUILDING", "FURNITURE", "HOUSEHOLD", "MACHINERY"]
PRIORITIES = ["URGENT", "HIGH", "MEDIUM", "NOT_SPECIFIED", "LOW"]
MODES = ["AIR", "FOB", "MAIL", "RAIL", "REG AIR", "SHIP", "TRUCK"]
NATIONS = ["ALGERIA", "ARGENTINA", "BRAZIL", "CANADA", "EGYPT", "ETHIOPIA", "FRANCE", "GERMANY", "INDIA",
           "INDONESIA", "IRAN", "IRAQ", "JAPAN", "JORDAN", "KENYA", "MOROCCO", "MOZAMBIQUE", "PERU", "CHINA",
           "ROMANIA", "SAUDI ARABIA", "VIETNAM", "RUSSIA", "UNITED KINGDOM", "UNITED STATES"]
WORDS = ["carefully", "final", "deposits", "quickly", "special", "requests", "furiously", "regular", "accounts",
         "pending", "ironic", "packages", "blithely", "express", "bold", "even", "slyly", "theodolites", "silent",
         "unusual", "foxes", "pinto", "beans", "instructions", "dependencies", "asymptotes"]
TYPES_A = ["STANDARD", "SMALL", "MEDIUM", "LARGE", "ECONOMY", "PROMO"]
TYPES_B = ["ANODIZED", "BURNISHED", "PLATED", "POLISHED", "BRUSHED"]
TYPES_C = ["TIN", "NICKEL", "BRASS", "STEEL", "COPPER"]


def comments(rng, n, pool_size=200_000):
    """Texts of three to six words, drawn from a pool of distinct texts."""
    pool_size = min(pool_size, max(n, 1))
    words = np.array(WORDS, dtype=object)
    lengths = rng.integers(3, 7, pool_size)
    picks = words[rng.integers(0, len(WORDS), (pool_size, 6))]
    pool = np.array([" ".join(row[:k]) for row, k in zip(picks, lengths)], dtype=object)
    return pool[rng.integers(0, pool_size, n)]


def as_dates(days):
    base = np.datetime64(EPOCH.isoformat(), "D")
    return pl.Series((base + days.astype("timedelta64[D]")))


def tables(scale, seed=32):
    rng = np.random.default_rng(seed)
    n_orders = int(1.5e6 * scale)
    n_cust = int(150_000 * scale)
    n_supp = max(int(10_000 * scale), 10)
    n_part = int(200_000 * scale)
    lines_per_order = rng.integers(1, 8, n_orders)  # 4 on average
    n_lines = int(lines_per_order.sum())

    sym = pl.Categorical
    nation = pl.DataFrame({
        "nationkey": np.arange(25, dtype=np.int64),
        "n_name": pl.Series(NATIONS).cast(sym),
        "regionkey": np.array([0, 1, 1, 1, 4, 0, 3, 3, 2, 2, 4, 4, 2, 4, 0, 0, 0, 1, 2, 3, 4, 2, 3, 3, 1]),
    })
    customer = pl.DataFrame({
        "custkey": rng.permutation(n_cust).astype(np.int64) + 1,
        "nationkey": rng.integers(0, 25, n_cust),
        "mktsegment": pl.Series(np.array(SEGMENTS)[rng.integers(0, 5, n_cust)]).cast(sym),
        "acctbal": np.round(rng.uniform(-999.99, 9999.99, n_cust), 2),
        "c_name": pl.Series([f"Customer#{k:09d}" for k in range(1, n_cust + 1)]),
    })
    supplier = pl.DataFrame({
        "suppkey": np.arange(1, n_supp + 1, dtype=np.int64),
        "s_nationkey": rng.integers(0, 25, n_supp),
        "s_acctbal": np.round(rng.uniform(-999.99, 9999.99, n_supp), 2),
    })
    part_types = [f"{a} {b} {c}" for a in TYPES_A for b in TYPES_B for c in TYPES_C]
    part = pl.DataFrame({
        "partkey": np.arange(1, n_part + 1, dtype=np.int64),
        "brand": pl.Series([f"Brand#{a}{b}" for a, b in rng.integers(1, 6, (n_part, 2))]).cast(sym),
        "p_type": pl.Series(np.array(part_types)[rng.integers(0, len(part_types), n_part)]),
        "p_size": rng.integers(1, 51, n_part),
    })
    # Every third customer places no order at all.
    active = customer["custkey"].to_numpy()[customer["custkey"].to_numpy() % 3 != 0]
    order_days = rng.integers(0, DAYS, n_orders)
    orders = pl.DataFrame({
        "orderkey": np.arange(1, n_orders + 1, dtype=np.int64) * 4,  # sparse keys, sorted
        "custkey": active[rng.integers(0, len(active), n_orders)],
        "orderdate": as_dates(order_days),
        "orderpriority": pl.Series(np.array(PRIORITIES)[rng.integers(0, 5, n_orders)]).cast(sym),
        "totalprice": np.round(rng.uniform(900, 500_000, n_orders), 2),
        "o_comment": pl.Series(comments(rng, n_orders)),
    })
    order_of_line = np.repeat(np.arange(n_orders), lines_per_order)
    ship_days = order_days[order_of_line] + rng.integers(1, 122, n_lines)
    commit_days = order_days[order_of_line] + rng.integers(30, 91, n_lines)
    receipt_days = ship_days + rng.integers(1, 31, n_lines)
    quantity = rng.integers(1, 51, n_lines)
    lineitem = pl.DataFrame({
        "orderkey": orders["orderkey"].to_numpy()[order_of_line],
        "partkey": rng.integers(1, n_part + 1, n_lines),
        "suppkey": rng.integers(1, n_supp + 1, n_lines),
        "quantity": quantity,
        "extendedprice": np.round(quantity * rng.uniform(900, 2000, n_lines), 2),
        "discount": np.round(rng.integers(0, 11, n_lines) / 100, 2),
        "tax": np.round(rng.integers(0, 9, n_lines) / 100, 2),
        "returnflag": pl.Series(np.array(["A", "N", "R"])[rng.integers(0, 3, n_lines)]).cast(sym),
        "linestatus": pl.Series(np.array(["F", "O"])[rng.integers(0, 2, n_lines)]).cast(sym),
        "shipdate": as_dates(ship_days),
        "commitdate": as_dates(commit_days),
        "receiptdate": as_dates(receipt_days),
        "shipmode": pl.Series(np.array(MODES)[rng.integers(0, len(MODES), n_lines)]).cast(sym),
        "l_comment": pl.Series(comments(rng, n_lines)),
    })
    return {"lineitem": lineitem, "orders": orders, "customer": customer, "supplier": supplier,
            "part": part, "nation": nation}


def sql_date(text):
    return "DATE '" + text.replace(".", "-") + "'"


def pdate(text):
    return datetime.date(*map(int, text.split(".")))


D95 = "1995.03.15"
Y94 = ("1994.01.01", "1994.12.31")
Q93 = ("1993.07.01", "1993.09.30")
M95 = ("1995.09.01", "1995.09.30")


def revenue(l):
    return pl.col("extendedprice") * (1 - pl.col("discount"))


# (name, ours, polars over the lazy frames, DuckDB SQL, sorted: the order of rows is part of the answer)
SHAPES = [
    ("pricing summary by flag, status",
     "`returnflag`linestatus xasc select sum_qty: sum quantity, sum_base: sum extendedprice, "
     "sum_disc: sum extendedprice*1-discount, sum_charge: sum extendedprice*(1-discount)*1+tax, "
     "avg_qty: mean quantity, avg_disc: mean discount, n: count i by returnflag, linestatus "
     "from lineitem where shipdate <= 1998.09.02",
     lambda t: t["lineitem"].filter(pl.col("shipdate") <= pdate("1998.09.02"))
     .group_by("returnflag", "linestatus").agg(
         sum_qty=pl.sum("quantity"), sum_base=pl.sum("extendedprice"), sum_disc=revenue(None).sum(),
         sum_charge=(revenue(None) * (1 + pl.col("tax"))).sum(), avg_qty=pl.mean("quantity"),
         avg_disc=pl.mean("discount"), n=pl.len()).sort("returnflag", "linestatus"),
     "select returnflag, linestatus, sum(quantity) sum_qty, sum(extendedprice) sum_base, "
     "sum(extendedprice*(1-discount)) sum_disc, sum(extendedprice*(1-discount)*(1+tax)) sum_charge, "
     "avg(quantity) avg_qty, avg(discount) avg_disc, count(*) n from lineitem "
     f"where shipdate <= {sql_date('1998.09.02')} group by all order by returnflag, linestatus", True),

    ("3-way join, filters both sides, top 10",
     "10#`rev xdesc select rev: sum rev by orderkey, orderdate from "
     "ij[`orderkey; select orderkey, rev: extendedprice*1-discount from lineitem where shipdate > 1995.03.15; "
     "ij[`custkey; select orderkey, custkey, orderdate from orders where orderdate < 1995.03.15; "
     "select custkey from customer where mktsegment = `BUILDING]]",
     lambda t: t["lineitem"].filter(pl.col("shipdate") > pdate(D95)).select("orderkey", rev=revenue(None))
     .join(t["orders"].filter(pl.col("orderdate") < pdate(D95)).select("orderkey", "custkey", "orderdate")
           .join(t["customer"].filter(pl.col("mktsegment") == "BUILDING").select("custkey"), on="custkey"),
           on="orderkey")
     .group_by("orderkey", "orderdate").agg(pl.sum("rev")).sort("rev", descending=True).head(10),
     "select l.orderkey, o.orderdate, sum(l.extendedprice*(1-l.discount)) rev from lineitem l, orders o, customer c "
     f"where c.mktsegment = 'BUILDING' and c.custkey = o.custkey and l.orderkey = o.orderkey and "
     f"o.orderdate < {sql_date(D95)} and l.shipdate > {sql_date(D95)} group by all order by rev desc limit 10", True),

    ("5-way join by nation",
     "`revenue xdesc select revenue: sum rev by n_name from "
     "ij[`nationkey; ij[`custkey`nationkey; ij[`suppkey; "
     "ij[`orderkey; select orderkey, suppkey, rev: extendedprice*1-discount from lineitem; "
     "select orderkey, custkey from orders where orderdate within 1994.01.01 1994.12.31]; "
     "select suppkey, nationkey: s_nationkey from supplier]; select custkey, nationkey from customer]; "
     "select nationkey, n_name from nation where regionkey = 2]",
     lambda t: t["lineitem"].select("orderkey", "suppkey", rev=revenue(None))
     .join(t["orders"].filter(pl.col("orderdate").is_between(pdate(Y94[0]), pdate(Y94[1])))
           .select("orderkey", "custkey"), on="orderkey")
     .join(t["supplier"].select("suppkey", nationkey="s_nationkey"), on="suppkey")
     .join(t["customer"].select("custkey", "nationkey"), on=["custkey", "nationkey"])
     .join(t["nation"].filter(pl.col("regionkey") == 2).select("nationkey", "n_name"), on="nationkey")
     .group_by("n_name").agg(revenue=pl.sum("rev")).sort("revenue", descending=True),
     "select n.n_name, sum(l.extendedprice*(1-l.discount)) revenue from lineitem l, orders o, supplier s, "
     "customer c, nation n where l.orderkey = o.orderkey and l.suppkey = s.suppkey and o.custkey = c.custkey "
     "and c.nationkey = s.s_nationkey and s.s_nationkey = n.nationkey and n.regionkey = 2 and "
     f"o.orderdate between {sql_date(Y94[0])} and {sql_date(Y94[1])} group by all order by revenue desc", True),

    ("semi join: orders with late lines",
     "`orderpriority xasc select n: count i by orderpriority from semi[`orderkey; "
     "select orderkey, orderpriority from orders where orderdate within 1993.07.01 1993.09.30; "
     "select orderkey from lineitem where commitdate < receiptdate]",
     lambda t: t["orders"].filter(pl.col("orderdate").is_between(pdate(Q93[0]), pdate(Q93[1])))
     .join(t["lineitem"].filter(pl.col("commitdate") < pl.col("receiptdate")), on="orderkey", how="semi")
     .group_by("orderpriority").agg(n=pl.len()).sort("orderpriority"),
     "select orderpriority, count(*) n from orders o where orderdate between "
     f"{sql_date(Q93[0])} and {sql_date(Q93[1])} and exists (select 1 from lineitem l where "
     "l.orderkey = o.orderkey and l.commitdate < l.receiptdate) group by all order by orderpriority", True),

    ("anti join: lines of orders not urgent",
     "`shipmode xasc select n: count i, q: sum quantity by shipmode from anti[`orderkey; lineitem; "
     "select orderkey from orders where orderpriority = `URGENT]",
     lambda t: t["lineitem"].join(t["orders"].filter(pl.col("orderpriority") == "URGENT"), on="orderkey",
                                  how="anti")
     .group_by("shipmode").agg(n=pl.len(), q=pl.sum("quantity")).sort("shipmode"),
     "select shipmode, count(*) n, sum(quantity) q from lineitem l where not exists (select 1 from orders o "
     "where o.orderkey = l.orderkey and o.orderpriority = 'URGENT') group by all order by shipmode", True),

    ("anti join: customers without orders",
     "`mktsegment xasc select n: count i, bal: sum acctbal by mktsegment from anti[`custkey; customer; "
     "select custkey from orders]",
     lambda t: t["customer"].join(t["orders"], on="custkey", how="anti")
     .group_by("mktsegment").agg(n=pl.len(), bal=pl.sum("acctbal")).sort("mktsegment"),
     "select mktsegment, count(*) n, sum(acctbal) bal from customer c where not exists (select 1 from orders o "
     "where o.custkey = c.custkey) group by all order by mktsegment", True),

    ("count distinct suppliers by part",
     "select n: uc suppkey by partkey from lineitem",
     lambda t: t["lineitem"].group_by("partkey").agg(n=pl.n_unique("suppkey")),
     "select partkey, count(distinct suppkey) n from lineitem group by all", False),

    ("count distinct customers by date",
     "select n: uc custkey by orderdate from orders",
     lambda t: t["orders"].group_by("orderdate").agg(n=pl.n_unique("custkey")),
     "select orderdate, count(distinct custkey) n from orders group by all", False),

    ("median price by supplier",
     "select m: median extendedprice by suppkey from lineitem",
     lambda t: t["lineitem"].group_by("suppkey").agg(m=pl.median("extendedprice")),
     "select suppkey, median(extendedprice) m from lineitem group by all", False),

    ("text filter: comments like a pattern",
     "`shipmode xasc select n: count i, q: sum quantity by shipmode from lineitem "
     "where l_comment like \"special.*requests\"",
     lambda t: t["lineitem"].filter(pl.col("l_comment").str.contains("special.*requests"))
     .group_by("shipmode").agg(n=pl.len(), q=pl.sum("quantity")).sort("shipmode"),
     "select shipmode, count(*) n, sum(quantity) q from lineitem where regexp_matches(l_comment, "
     "'special.*requests') group by all order by shipmode", True),

    ("join to a text-filtered dimension",
     "select promo: 100 * (sum rev * promo) / sum rev from ij[`partkey; "
     "select partkey, rev: extendedprice*1-discount from lineitem where shipdate within 1995.09.01 1995.09.30; "
     "select partkey, promo: p_type like \"^PROMO\" from part]",
     lambda t: t["lineitem"].filter(pl.col("shipdate").is_between(pdate(M95[0]), pdate(M95[1])))
     .select("partkey", rev=revenue(None))
     .join(t["part"].select("partkey", promo=pl.col("p_type").str.starts_with("PROMO")), on="partkey")
     .select(promo=100 * (pl.col("rev") * pl.col("promo")).sum() / pl.sum("rev")),
     "select 100 * sum(case when p.p_type like 'PROMO%' then l.extendedprice*(1-l.discount) else 0 end) / "
     "sum(l.extendedprice*(1-l.discount)) promo from lineitem l, part p where l.partkey = p.partkey and "
     f"l.shipdate between {sql_date(M95[0])} and {sql_date(M95[1])}", True),

    ("filter, group, sort, limit: top customers",
     "10#`rev xdesc select rev: sum totalprice, n: count i by custkey from orders "
     "where orderdate within 1995.01.01 1995.12.31",
     lambda t: t["orders"].filter(pl.col("orderdate").is_between(pdate("1995.01.01"), pdate("1995.12.31")))
     .group_by("custkey").agg(rev=pl.sum("totalprice"), n=pl.len()).sort("rev", descending=True).head(10),
     "select custkey, sum(totalprice) rev, count(*) n from orders where orderdate between "
     f"{sql_date('1995.01.01')} and {sql_date('1995.12.31')} group by all order by rev desc limit 10", True),

    ("order sizes distribution",
     "`custdist`c_count xdesc select custdist: count i by c_count from select c_count: count i by custkey from "
     "orders where not o_comment like \"special.*requests\"",
     lambda t: t["orders"].filter(~pl.col("o_comment").str.contains("special.*requests"))
     .group_by("custkey").agg(c_count=pl.len()).group_by("c_count").agg(custdist=pl.len())
     .sort("custdist", "c_count", descending=True),
     "select c_count, count(*) custdist from (select custkey, count(*) c_count from orders where not "
     "regexp_matches(o_comment, 'special.*requests') group by all) group by all order by custdist desc, "
     "c_count desc", True),

    ("top 10 lines by price",
     "10#`extendedprice`orderkey`partkey xdesc select orderkey, partkey, extendedprice from lineitem "
     "where shipmode = `AIR",
     lambda t: t["lineitem"].filter(pl.col("shipmode") == "AIR").select("orderkey", "partkey", "extendedprice")
     .sort("extendedprice", "orderkey", "partkey", descending=True).head(10),
     "select orderkey, partkey, extendedprice from lineitem where shipmode = 'AIR' "
     "order by extendedprice desc, orderkey desc, partkey desc limit 10", True),
]

# Aggregates by group against a sum by the same key: (label, ours, polars, DuckDB).
AGGREGATES = [
    ("sum", "sum extendedprice", pl.sum("extendedprice"), "sum(extendedprice)"),
    ("count i", "count i", pl.len(), "count(*)"),
    ("count column", "count partkey", pl.count("partkey"), "count(partkey)"),
    ("count distinct", "uc partkey", pl.n_unique("partkey"), "count(distinct partkey)"),
    ("median", "median extendedprice", pl.median("extendedprice"), "median(extendedprice)"),
    ("quantile 0.9", "quantile[extendedprice; 0.9]",
     pl.col("extendedprice").quantile(0.9, "nearest"), "quantile_disc(extendedprice, 0.9)"),
    ("std", "std1 extendedprice", pl.std("extendedprice"), "stddev_samp(extendedprice)"),
    ("first, last", "first extendedprice", pl.first("extendedprice"), "first(extendedprice order by rowid)"),
    ("max of a text", "max l_comment", pl.max("l_comment"), "max(l_comment)"),
    ("range (a lambda)", "{[x] max x - min x}[extendedprice]",
     pl.max("extendedprice") - pl.min("extendedprice"), "max(extendedprice) - min(extendedprice)"),
    ("product", "prod discount", pl.col("discount").product(), "product(discount)"),
    ("distinct values", "unique shipmode", pl.col("shipmode").unique(), None),
    ("mode", "mode shipmode", None, None),
]


def canonical(df):
    """Texts plain, numbers as f64, lists sorted and joined."""
    casts = []
    for c, t in df.schema.items():
        if t in (pl.Categorical, pl.Enum) or isinstance(t, pl.Enum):
            casts.append(pl.col(c).cast(pl.String))
        elif isinstance(t, pl.List):
            casts.append(pl.col(c).list.eval(pl.element().cast(pl.String)).list.sort().list.join(","))
        elif t.is_numeric():
            casts.append(pl.col(c).cast(pl.Float64))
        elif t == pl.Date:
            casts.append(pl.col(c).cast(pl.Int32).cast(pl.Float64))
    return df.with_columns(casts)


def agree(name, ours, want, ordered):
    ours, want = canonical(ours), canonical(want)
    if list(ours.columns) != list(want.columns):
        raise SystemExit(f"{name}: columns {ours.columns} vs {want.columns}")
    if not ordered:
        ours, want = ours.sort(ours.columns), want.sort(want.columns)
    assert_frame_equal(ours, want, check_dtypes=False, rel_tol=1e-6, abs_tol=1e-6)


class Report:
    def __init__(self, title, peers=("polars", "duckdb")):
        self.ratios = []
        self.peers = peers
        print(f"\n{title}")
        print(f"{'case':<42}{'ours ms':>10}{'worst':>8}" + "".join(f"{p:>10}" for p in peers) + f"{'ratio':>8}")

    def row(self, name, ours, theirs):
        best = min(t[0] for t in theirs if t is not None)
        ratio = ours[0] / best
        self.ratios.append(ratio)
        cells = "".join(f"{t[0] * 1e3:>10.1f}" if t is not None else f"{'-':>10}" for t in theirs)
        print(f"{name:<42}{ours[0] * 1e3:>10.1f}{ours[1] * 1e3:>8.1f}{cells}{ratio:>8.2f}", flush=True)
        return ratio

    def summary(self):
        if not self.ratios:
            return
        geo = math.exp(sum(math.log(r) for r in self.ratios) / len(self.ratios))
        print(f"{'geometric mean of ratios':<42}{geo:>{18 + 10 * len(self.peers) + 8}.2f}   "
              f"(worst {max(self.ratios):.2f})")


def connect(tabs):
    con = duckdb.connect()
    for name, df in tabs.items():
        con.register("_" + name, df.to_arrow())
        con.execute(f"create table {name} as select * from _{name}")
        con.unregister("_" + name)
    return con


def run_shapes(engine, tabs, con, repeats, only):
    lazy = {k: v.lazy() for k, v in tabs.items()}
    report = Report("analytic shapes")
    for name, ours_q, polars_q, sql, ordered in SHAPES:
        if only and not any(o in name for o in only):
            continue
        ours = engine.eval(ours_q, "")
        want = polars_q(lazy).collect()
        agree(name, ours, want, ordered)
        agree(name + " (duckdb)", pl.from_arrow(con.sql(sql).to_arrow_table()), want, ordered)
        report.row(name, timed(lambda: engine.eval(ours_q + "; 0", ""), repeats),
                   [timed(lambda: polars_q(lazy).collect(), repeats),
                    timed(lambda: con.sql(sql).to_arrow_table(), repeats)])
    report.summary()


def run_aggregates(engine, tabs, con, repeats, only):
    lazy = tabs["lineitem"].lazy()
    for key in ("suppkey", "orderkey"):
        groups = tabs["lineitem"][key].n_unique()
        print(f"\naggregates by {key} ({groups:,} groups)")
        print(f"{'aggregate':<42}{'ours ms':>10}{'worst':>8}{'polars':>10}{'duckdb':>10}{'vs peer':>9}"
              f"{'vs sum':>8}")
        peer_ratios, sum_ratios = [], []
        sum_time = None
        for label, ours_a, polars_a, duck_a in AGGREGATES:
            if only and not any(o in label for o in only) and label != "sum":
                continue
            ours_q = f"select a: {ours_a} by {key} from lineitem"
            ours = engine.eval(ours_q, "")
            peers = []
            if polars_a is not None:
                def polars_q():
                    return lazy.group_by(key).agg(polars_a.alias("a")).collect()
                if label not in ("first, last", "quantile 0.9"):
                    agree(label, ours, polars_q(), False)
                peers.append(timed(polars_q, repeats))
            if duck_a is not None:
                sql = f"select {key}, {duck_a} a from lineitem group by all"
                peers.append(timed(lambda: con.sql(sql).to_arrow_table(), repeats))
            t = timed(lambda: engine.eval(ours_q + "; 0", ""), repeats)
            if label == "sum":
                sum_time = t
            cells = [f"{p[0] * 1e3:>10.1f}" for p in peers] + [f"{'-':>10}"] * (2 - len(peers))
            vs_peer = t[0] / min(p[0] for p in peers) if peers else None
            vs_sum = t[0] / sum_time[0]
            if vs_peer is not None:
                peer_ratios.append(vs_peer)
            sum_ratios.append(vs_sum)
            peer_text = f"{vs_peer:>9.2f}" if vs_peer is not None else f"{'-':>9}"
            print(f"{label:<42}{t[0] * 1e3:>10.1f}{t[1] * 1e3:>8.1f}{''.join(cells)}{peer_text}{vs_sum:>8.2f}",
                  flush=True)
        geo = math.exp(sum(math.log(r) for r in peer_ratios) / len(peer_ratios))
        print(f"{'geometric mean against the faster peer':<42}{geo:>47.2f}   (worst {max(peer_ratios):.2f}); "
              f"worst against sum {max(sum_ratios):.2f}")


def run_files(engine, tabs, con, repeats):
    fact = tabs["lineitem"]
    engine.set_var("fact", fact)
    root = tempfile.mkdtemp(prefix="analytic_files_")
    report = Report(f"files: the fact table, {fact.height:,} rows")
    try:
        theirs_path = os.path.join(root, "polars.parquet")
        ours_path = os.path.join(root, "ours.parquet")
        duck_path = os.path.join(root, "duck.parquet")
        fact.write_parquet(theirs_path, compression="zstd")
        ours = engine.eval(f'rparquet["{theirs_path}"; 0; 0b; ()]', "")
        assert_frame_equal(canonical(ours), canonical(fact), check_dtypes=False)
        report.row("read one parquet file (polars' file)",
                   timed(lambda: engine.eval(f'rparquet["{theirs_path}"; 0; 0b; ()]; 0', ""), repeats),
                   [timed(lambda: pl.read_parquet(theirs_path), repeats),
                    timed(lambda: con.sql(f"select * from read_parquet('{theirs_path}')").to_arrow_table(), repeats)])
        cols = "`orderkey`extendedprice`shipdate"
        report.row("read three columns",
                   timed(lambda: engine.eval(f'rparquet["{theirs_path}"; 0; 0b; {cols}]; 0', ""), repeats),
                   [timed(lambda: pl.read_parquet(theirs_path, columns=["orderkey", "extendedprice", "shipdate"]),
                          repeats),
                    timed(lambda: con.sql(f"select orderkey, extendedprice, shipdate from "
                                          f"read_parquet('{theirs_path}')").to_arrow_table(), repeats)])
        size = engine.eval(f'wparquet["{ours_path}"; fact; 1b]', "")
        back = pl.read_parquet(ours_path)
        assert_frame_equal(canonical(back), canonical(fact), check_dtypes=False)
        assert con.execute(f"select count(*) from read_parquet('{ours_path}')").fetchall()[0][0] == fact.height
        report.row("write one parquet file (zstd)",
                   timed(lambda: engine.eval(f'wparquet["{ours_path}"; fact; 1b]', ""), repeats),
                   [timed(lambda: fact.write_parquet(theirs_path, compression="zstd"), repeats),
                    timed(lambda: con.execute(f"copy lineitem to '{duck_path}' (format parquet, compression zstd)").fetchall(),
                          repeats)])
        print(f"{'  file sizes MB: ours / polars / duckdb':<42}{size / 1e6:>10.1f}"
              f"{os.path.getsize(theirs_path) / 1e6:>18.1f}{os.path.getsize(duck_path) / 1e6:>10.1f}")

        # Every row on one of 50 dates, as a day's trades are.
        days = fact["shipdate"].unique().sort()[:50]
        by_date = fact.with_columns(date=days.gather(pl.Series(np.arange(fact.height) % 50))).sort("date")
        engine.set_var("bydate", by_date)
        engine.set_var("days", days)
        db = os.path.join(root, "db")
        polars_dir = os.path.join(root, "polars_db")
        os.makedirs(db)

        def ours_wpar():
            engine.eval(f'{{[d] wpar["{db}"; d; `lines; select from bydate where date = d; `suppkey; 0b; 1b]}} '
                        "each days; 0", "")

        def polars_wpar():
            shutil.rmtree(polars_dir, ignore_errors=True)
            by_date.sort("suppkey").write_parquet(polars_dir, partition_by="date", compression="zstd")

        duck_dir = os.path.join(root, "duck_db")
        con.register("bydate", by_date.to_arrow())

        def duck_wpar():
            shutil.rmtree(duck_dir, ignore_errors=True)
            con.execute(f"copy (select * from bydate order by suppkey) to '{duck_dir}' "
                        "(format parquet, partition_by (date), compression zstd)").fetchall()

        ours_wpar()
        check = corehost.HostCore(tarvik=True)
        check.load_par_df(db)
        check.set_var("days", days)
        n = check.eval("select n: count i from lines where date within (min days; max days)", "")["n"][0]
        assert n == by_date.height, (n, by_date.height)
        report.row(f"wpar {len(days)} dates, sorted ({by_date.height:,} rows)", timed(ours_wpar, repeats),
                   [timed(polars_wpar, repeats), timed(duck_wpar, repeats)])
    finally:
        shutil.rmtree(root, ignore_errors=True)
    report.summary()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="1.0: 6e6 order lines")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", nargs="*", default=[], help="parts of case names")
    parser.add_argument("--parts", nargs="*", default=["shapes", "aggregates", "files"])
    args = parser.parse_args()
    tabs = tables(args.scale)
    print(f"order lines {tabs['lineitem'].height:,}, orders {tabs['orders'].height:,}, "
          f"customers {tabs['customer'].height:,}, parts {tabs['part'].height:,}; "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    engine = corehost.HostCore(tarvik=True)
    for name, df in tabs.items():
        engine.set_var(name, df)
    con = connect(tabs)
    if "shapes" in args.parts:
        run_shapes(engine, tabs, con, args.repeats, args.only)
    if "aggregates" in args.parts:
        run_aggregates(engine, tabs, con, args.repeats, args.only)
    if "files" in args.parts:
        run_files(engine, tabs, con, args.repeats)
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
