"""Joins side by side with polars and DuckDB, on the same data in one run:

- aj: trades against quotes by symbol, backward as of the trade time, with
  100 and 10,000 symbols, the symbol column as a symbol (Categorical) and
  as text, against polars `join_asof(by=..., strategy="backward")` and
  DuckDB's ASOF LEFT JOIN;
- lj and ij of a long table against a short one on an integer key, against
  polars' and DuckDB's left and inner joins;
- wj: the sum and count of quote bids in a one-second window per row,
  against polars (as-of joins on both bounds over per-symbol cumulative
  sums) and DuckDB (a range join and a group-by).

Every side builds its whole result: ours as a table, polars' as a
DataFrame, DuckDB's fetched as an Arrow table (a count alone would let
DuckDB skip gathering the columns). Results are checked to agree; times
are best of several runs after a warm-up, with the worst beside them, and
the ratio to the faster peer.

    PYTHONPATH=build-dev python bench/joins.py [--scale 0.1]
"""
import argparse
import os
import time
import warnings

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import duckdb  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed  # noqa: E402

# polars cannot check the order within by-groups; the data is sorted by time.
warnings.filterwarnings("ignore", message="Sortedness of columns cannot be checked")
SESSION_NS = 23_400 * 1_000_000_000  # one trading day



def market(n_quotes, n_trades, n_syms, rng, text_keys):
    syms = np.array([f"s{k:05d}" for k in range(n_syms)])
    sym_type = pl.String if text_keys else pl.Categorical
    start = np.datetime64("2024-01-02T09:30:00", "ns").astype(np.int64)

    def table(n, extra):
        times = np.sort(rng.integers(0, SESSION_NS, n)) + start
        cols = {"sym": pl.Series(syms[rng.integers(0, n_syms, n)]).cast(sym_type),
                "time": pl.Series(times).cast(pl.Datetime("ns"))}
        cols.update(extra(n))
        return pl.DataFrame(cols)

    quotes = table(n_quotes, lambda n: {"bid": rng.random(n) * 100, "ask": rng.random(n) * 100 + 100})
    trades = table(n_trades, lambda n: {"px": rng.random(n) * 100, "size": rng.integers(1, 1000, n)})
    return trades, quotes


class Report:
    def __init__(self):
        print(f"{'case':<34}{'ours ms':>10}{'worst':>8}{'polars':>9}{'duckdb':>9}{'ours/best':>11}")
        self.ratios = []

    def row(self, case, ours, polars, duck):
        best_peer = min(polars[0], duck[0])
        ratio = ours[0] / best_peer
        self.ratios.append(ratio)
        print(f"{case:<34}{ours[0] * 1e3:>10.1f}{ours[1] * 1e3:>8.1f}{polars[0] * 1e3:>9.1f}"
              f"{duck[0] * 1e3:>9.1f}{ratio:>11.2f}", flush=True)


def bench_aj(report, scale, n_syms, text_keys, rng):
    trades, quotes = market(int(1e7 * scale), int(1e6 * scale), n_syms, rng, text_keys)
    e = corehost.HostCore(tarvik=True)
    e.set_var("trades", trades)
    e.set_var("quotes", quotes)
    ours = e.eval("aj[`sym`time; trades; quotes]", "")
    want = trades.join_asof(quotes, on="time", by="sym", strategy="backward")
    assert_frame_equal(ours, want.with_columns(pl.col("sym").cast(ours["sym"].dtype)), check_dtypes=False)
    con = duckdb.connect()
    con.register("trades", trades.with_columns(pl.col("sym").cast(pl.String)).to_arrow())
    con.register("quotes", quotes.with_columns(pl.col("sym").cast(pl.String)).to_arrow())
    sql = ("select t.*, q.bid, q.ask from trades t asof left join quotes q "
           "on t.sym = q.sym and t.time >= q.time")
    got = con.execute(f"select count(*), count(bid), sum(bid) from ({sql})").fetchall()[0]
    assert got[0] == ours.height and got[1] == ours["bid"].count()
    assert abs(got[2] - ours["bid"].sum()) <= 1e-6 * abs(got[2])
    kind = "text" if text_keys else "sym"
    report.row(f"aj {n_syms} {kind} keys",
               timed(lambda: e.eval("aj[`sym`time; trades; quotes]; 0", "")),
               timed(lambda: trades.join_asof(quotes, on="time", by="sym", strategy="backward")),
               timed(lambda: con.sql(sql).to_arrow_table()))


def bench_key_joins(report, scale, rng):
    n_left, n_right = int(1e7 * scale), int(1e5 * scale)
    left = pl.DataFrame({"k": rng.integers(0, n_right * 2, n_left), "v": rng.random(n_left)})
    right = pl.DataFrame({"k": rng.permutation(n_right * 2)[:n_right], "w": rng.random(n_right)})
    e = corehost.HostCore(tarvik=True)
    e.set_var("l", left)
    e.set_var("r", right)
    con = duckdb.connect()
    con.register("l", left.to_arrow())
    con.register("r", right.to_arrow())
    for name, how in (("lj", "left"), ("ij", "inner")):
        ours = e.eval(f"{name}[`k; l; r]", "")
        want = left.join(right, on="k", how=how, maintain_order="left")
        assert_frame_equal(ours, want, check_dtypes=False)
        sql = f"select l.*, r.w from l {how} join r on l.k = r.k"
        got = con.execute(f"select count(*), sum(w) from ({sql})").fetchall()[0]
        assert got[0] == ours.height and abs((got[1] or 0) - (ours["w"].sum() or 0)) <= 1e-6 * abs(got[1] or 1)
        report.row(f"{name} {n_left:,} x {n_right:,}",
                   timed(lambda: e.eval(f"{name}[`k; l; r]; 0", "")),
                   timed(lambda: left.join(right, on="k", how=how, maintain_order="left")),
                   timed(lambda: con.sql(sql).to_arrow_table()))


def bench_wj(report, scale, rng):
    trades, quotes = market(int(1e7 * scale), int(1e5 * scale), 100, rng, False)
    windows = trades.select("sym", (pl.col("time") - pl.duration(seconds=1, time_unit="ns")).alias("start"),
                            pl.col("time").alias("end"))
    e = corehost.HostCore(tarvik=True)
    e.set_var("w", windows)
    e.set_var("q", quotes)
    source = "wj[`sym; `time; `start; `end; (as[sum col `bid; `s]; as[count col `bid; `n]); w; q]"
    ours = e.eval(source, "")

    def polars_wj():
        q = quotes.sort("sym", "time").with_columns(
            cs=pl.col("bid").cum_sum().over("sym"), cn=pl.int_range(1, pl.len() + 1).over("sym"))
        ends = windows.with_row_index("i").sort("end").join_asof(
            q.sort("time").select("sym", "time", "cs", "cn"), left_on="end", right_on="time", by="sym",
            strategy="backward", allow_exact_matches=False).sort("i")
        starts = windows.with_row_index("i").sort("start").join_asof(
            q.sort("time").select("sym", "time", "cs", "cn"), left_on="start", right_on="time", by="sym",
            strategy="backward", allow_exact_matches=False).sort("i")
        return pl.DataFrame({"s": ends["cs"].fill_null(0) - starts["cs"].fill_null(0),
                             "n": ends["cn"].fill_null(0) - starts["cn"].fill_null(0)})

    want = polars_wj()
    assert (ours["n"].fill_null(0).cast(pl.Int64) == want["n"].cast(pl.Int64)).all()
    assert ((ours["s"].fill_null(0) - want["s"]).abs() < 1e-6).all()
    con = duckdb.connect()
    con.register("w", windows.with_row_index("i").with_columns(pl.col("sym").cast(pl.String)).to_arrow())
    con.register("q", quotes.with_columns(pl.col("sym").cast(pl.String)).to_arrow())
    sql = ("select w.i, sum(q.bid) s, count(q.bid) n from w left join q on q.sym = w.sym "
           "and q.time >= w.start and q.time < w.end group by w.i")
    got = con.execute(f"select sum(n) from ({sql})").fetchall()[0][0]
    assert got == ours["n"].fill_null(0).sum()
    report.row(f"wj {windows.height:,} x {quotes.height:,}",
               timed(lambda: e.eval(source + "; 0", "")), timed(polars_wj),
               timed(lambda: con.sql(sql).to_arrow_table()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="1.0: 1e7 quotes, 1e6 trades")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    report = Report()
    for n_syms in (100, 10_000):
        for text_keys in (False, True):
            bench_aj(report, args.scale, n_syms, text_keys, rng)
    bench_key_joins(report, args.scale, rng)
    bench_wj(report, args.scale, rng)
    print(f"worst ratio {max(report.ratios):.2f}, goal 1.5 or below")


if __name__ == "__main__":
    main()
