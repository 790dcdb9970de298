"""Web-analytics queries over one wide table of page hits, in our language
side by side with polars and DuckDB at all cores, on the same data in one
run: counts with and without filters, sums, means and extremes of columns,
distinct counts overall and by group, group-by on integers, texts and
categoricals with top-N by count, two-key groups, filters on empty and
non-empty texts, text matching, counts of a character in texts by group, top-N by timestamp,
groups on derived keys (the minute of a timestamp, the host part of a URL)
and filter-group-sort-limit shapes with an offset.

The table is generated: 3e6 rows at --scale 1, integer ids with heavy skew
(users, counters, regions), texts (URL, title, search phrase; most phrases
and many titles empty; some non-ASCII), small-cardinality texts both as
categoricals (browser, phone model) and as plain strings (operating
system), a timestamp and a date.

Every answer is checked against polars' and DuckDB's before timing (rows
sorted where the query leaves their order open; every top-N sorts on keys
that leave no ties); prints best-of-several milliseconds with the worst
beside them, the ratio of ours to the faster peer and the geometric mean
of the ratios.

    PYTHONPATH=build-dev python bench/web_analytics.py [--scale 1.0] [--repeats 5] [--only NAME ...]

polars and DuckDB are the packages of the test environment
(`scripts/setup.sh`).
"""
import argparse
import datetime
import math
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import duckdb  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.testing import assert_frame_equal  # noqa: E402

import corehost  # noqa: E402
from timing import timed  # noqa: E402

START = datetime.datetime(2013, 7, 1)
DAYS = 31
BROWSERS = ["Chrome", "Firefox", "Opera", "Safari", "Яндекс.Браузер", "Edge", "IE", "UC", "Samsung", "Vivaldi"]
SYSTEMS = ["Windows", "Linux", "macOS", "Android", "iOS", "ChromeOS", "FreeBSD", ""]
PHONES = ["", "iPhone", "Galaxy", "Pixel", "Redmi", "Xperia", "Nokia", "Moto", "OnePlus", "Huawei", "Honor", "Oppo"]
HOSTS = ["www.google.com", "google.ru", "yandex.ru", "mail.ru", "vk.com", "news.example.org", "shop.example.com",
         "погода.рф", "wiki.example.net", "video.example.tv", "maps.google.de", "blog.example.io"]
WORDS = ["buy", "cheap", "weather", "news", "google", "maps", "flights", "hotel", "car", "phone", "music",
         "video", "recipe", "купить", "погода", "новости", "карта", "music", "download", "free", "review"]


def zipf_ids(rng, n, distinct, skew):
    """Ids 1..distinct with a heavy head: a few ids hold most rows."""
    ranks = np.minimum(rng.zipf(skew, n), distinct)
    return rng.permutation(distinct)[ranks - 1].astype(np.int64) + 1


def text_pool(rng, size, make):
    return pl.Series([make(rng, k) for k in range(size)], dtype=pl.String)


def url_of(rng, k):
    host = HOSTS[rng.integers(0, len(HOSTS))]
    scheme = "https://" if rng.random() < 0.7 else "http://"
    path = "/".join(WORDS[j] for j in rng.integers(0, len(WORDS), rng.integers(1, 4)))
    return f"{scheme}{host}/{path}?id={k}"


def title_of(rng, k):
    if rng.random() < 0.3:
        return ""
    return " ".join(WORDS[j].capitalize() for j in rng.integers(0, len(WORDS), rng.integers(1, 5))) + f" #{k % 97}"


def phrase_of(rng, k):
    return " ".join(WORDS[j] for j in rng.integers(0, len(WORDS), rng.integers(1, 4))) + f" {k % 1000}"


def drawn(pool, picks):
    return pool.gather(pl.Series(picks, dtype=pl.UInt32))


def hits(scale, seed=32):
    rng = np.random.default_rng(seed)
    n = int(3e6 * scale)
    users = max(int(400_000 * scale), 10)
    url_pool = text_pool(rng, max(int(150_000 * scale), 10), url_of)
    title_pool = text_pool(rng, max(int(60_000 * scale), 10), title_of)
    phrase_pool = text_pool(rng, max(int(40_000 * scale), 10), phrase_of)
    # Most hits come without a search phrase.
    phrase_picks = np.where(rng.random(n) < 0.8, 0, rng.integers(1, len(phrase_pool), n))
    phrase_pool = pl.concat([pl.Series([""]), phrase_pool])
    seconds = np.sort(rng.integers(0, DAYS * 86400, n))
    event_time = np.datetime64(START, "ns") + (seconds * 1_000_000_000 + rng.integers(0, 10**9, n)).astype(
        "timedelta64[ns]")
    phone_picks = np.where(rng.random(n) < 0.75, 0, rng.integers(1, len(PHONES), n))
    return pl.DataFrame({
        "watch_id": rng.permutation(n).astype(np.int64) * 7 + 11,
        "user_id": zipf_ids(rng, n, users, 1.3),
        "counter_id": zipf_ids(rng, n, 5_000, 1.6).astype(np.int32),
        "region_id": zipf_ids(rng, n, 250, 1.2).astype(np.int32),
        "client_ip": rng.integers(0, 2**31 - 1, n).astype(np.int64) % 200_000 * 4099,
        "resolution_width": rng.choice(np.array([800, 1024, 1280, 1366, 1440, 1600, 1920, 2560], dtype=np.int16), n),
        "is_refresh": (rng.random(n) < 0.1).astype(np.int8),
        "adv_engine_id": np.where(rng.random(n) < 0.97, 0, rng.integers(1, 30, n)).astype(np.int16),
        "search_engine_id": np.where(rng.random(n) < 0.7, 0, rng.integers(1, 20, n)).astype(np.int16),
        "event_time": pl.Series(event_time),
        "event_date": pl.Series(event_time.astype("datetime64[D]")),
        "url": drawn(url_pool, rng.integers(0, len(url_pool), n)),
        "title": drawn(title_pool, rng.integers(0, len(title_pool), n)),
        "search_phrase": drawn(phrase_pool, phrase_picks),
        "browser": pl.Series(np.array(BROWSERS)[zipf_ids(rng, n, len(BROWSERS), 1.5) - 1]).cast(pl.Categorical),
        "os": pl.Series(np.array(SYSTEMS)[rng.integers(0, len(SYSTEMS), n)]),
        "phone_model": pl.Series(np.array(PHONES)[phone_picks]).cast(pl.Categorical),
    })


# A host part of a URL: what follows the scheme up to the first slash.
HOST_RE = r"^https?://([^/]+)/.*$"
W1 = (datetime.datetime(2013, 7, 1), datetime.datetime(2013, 7, 31))


def ts(d):
    return d.strftime("%Y.%m.%dD%H:%M:%S")


def top(df, keys, n, by="n"):
    """Top n rows by a count, ties broken on the keys, all descending."""
    return df.sort([by, *keys], descending=True).head(n)


def sql_top(by, keys, n):
    return " order by " + ", ".join(f"{c} desc" for c in [by, *keys]) + f" limit {n}"


# (name, ours, polars over the lazy frame, DuckDB SQL, ordered: the order of rows is part of the answer)
SHAPES = [
    ("count", "select n: count i from hits",
     lambda h: h.select(n=pl.len()), "select count(*) n from hits", True),
    ("count where an integer is not 0", "select n: count i from hits where adv_engine_id != 0",
     lambda h: h.filter(pl.col("adv_engine_id") != 0).select(n=pl.len()),
     "select count(*) n from hits where adv_engine_id <> 0", True),
    ("sum, count, mean",
     "select s: sum adv_engine_id, n: count i, m: mean resolution_width from hits",
     lambda h: h.select(s=pl.sum("adv_engine_id"), n=pl.len(), m=pl.mean("resolution_width")),
     "select sum(adv_engine_id) s, count(*) n, avg(resolution_width) m from hits", True),
    ("mean of an id", "select m: mean user_id from hits",
     lambda h: h.select(m=pl.mean("user_id")), "select avg(user_id) m from hits", True),
    ("count distinct users", "select u: uc user_id from hits",
     lambda h: h.select(u=pl.n_unique("user_id")), "select count(distinct user_id) u from hits", True),
    ("count distinct phrases", "select u: uc search_phrase from hits",
     lambda h: h.select(u=pl.n_unique("search_phrase")), "select count(distinct search_phrase) u from hits", True),
    ("min and max date", "select lo: min event_date, hi: max event_date from hits",
     lambda h: h.select(lo=pl.min("event_date"), hi=pl.max("event_date")),
     "select min(event_date) lo, max(event_date) hi from hits", True),
    ("group by an integer, filtered",
     "`n`adv_engine_id xdesc select n: count i by adv_engine_id from hits where adv_engine_id != 0",
     lambda h: top(h.filter(pl.col("adv_engine_id") != 0).group_by("adv_engine_id").agg(n=pl.len()),
                   ["adv_engine_id"], 1000),
     "select adv_engine_id, count(*) n from hits where adv_engine_id <> 0 group by all"
     + sql_top("n", ["adv_engine_id"], 1000), True),
    ("distinct users by region, top 10",
     "10#`u`region_id xdesc select u: uc user_id by region_id from hits",
     lambda h: top(h.group_by("region_id").agg(u=pl.n_unique("user_id")), ["region_id"], 10, "u"),
     "select region_id, count(distinct user_id) u from hits group by all" + sql_top("u", ["region_id"], 10), True),
    ("four aggregates by region, top 10",
     "10#`n`region_id xdesc select s: sum adv_engine_id, n: count i, m: mean resolution_width, "
     "u: uc user_id by region_id from hits",
     lambda h: top(h.group_by("region_id").agg(s=pl.sum("adv_engine_id"), n=pl.len(), m=pl.mean("resolution_width"),
                                               u=pl.n_unique("user_id")), ["region_id"], 10),
     "select region_id, sum(adv_engine_id) s, count(*) n, avg(resolution_width) m, count(distinct user_id) u "
     "from hits group by all" + sql_top("n", ["region_id"], 10), True),
    ("distinct users by a categorical, non-empty",
     "10#`u`phone_model xdesc select u: uc user_id by phone_model from hits where phone_model != `",
     lambda h: top(h.filter(pl.col("phone_model") != "").group_by("phone_model").agg(u=pl.n_unique("user_id")),
                   ["phone_model"], 10, "u"),
     "select phone_model, count(distinct user_id) u from hits where phone_model <> '' group by all"
     + sql_top("u", ["phone_model"], 10), True),
    ("distinct users by two keys",
     "10#`u`browser`phone_model xdesc select u: uc user_id by browser, phone_model from hits "
     "where phone_model != `",
     lambda h: top(h.filter(pl.col("phone_model") != "").group_by("browser", "phone_model")
                   .agg(u=pl.n_unique("user_id")), ["browser", "phone_model"], 10, "u"),
     "select browser, phone_model, count(distinct user_id) u from hits where phone_model <> '' group by all"
     + sql_top("u", ["browser", "phone_model"], 10), True),
    ("top phrases",
     "10#`n`search_phrase xdesc select n: count i by search_phrase from hits where search_phrase != \"\"",
     lambda h: top(h.filter(pl.col("search_phrase") != "").group_by("search_phrase").agg(n=pl.len()),
                   ["search_phrase"], 10),
     "select search_phrase, count(*) n from hits where search_phrase <> '' group by all"
     + sql_top("n", ["search_phrase"], 10), True),
    ("distinct users by phrase",
     "10#`u`search_phrase xdesc select u: uc user_id by search_phrase from hits where search_phrase != \"\"",
     lambda h: top(h.filter(pl.col("search_phrase") != "").group_by("search_phrase").agg(u=pl.n_unique("user_id")),
                   ["search_phrase"], 10, "u"),
     "select search_phrase, count(distinct user_id) u from hits where search_phrase <> '' group by all"
     + sql_top("u", ["search_phrase"], 10), True),
    ("top engine and phrase",
     "10#`n`search_engine_id`search_phrase xdesc select n: count i by search_engine_id, search_phrase from hits "
     "where search_phrase != \"\"",
     lambda h: top(h.filter(pl.col("search_phrase") != "").group_by("search_engine_id", "search_phrase")
                   .agg(n=pl.len()), ["search_engine_id", "search_phrase"], 10),
     "select search_engine_id, search_phrase, count(*) n from hits where search_phrase <> '' group by all"
     + sql_top("n", ["search_engine_id", "search_phrase"], 10), True),
    ("top users",
     "10#`n`user_id xdesc select n: count i by user_id from hits",
     lambda h: top(h.group_by("user_id").agg(n=pl.len()), ["user_id"], 10),
     "select user_id, count(*) n from hits group by all" + sql_top("n", ["user_id"], 10), True),
    ("top user and phrase",
     "10#`n`user_id`search_phrase xdesc select n: count i by user_id, search_phrase from hits",
     lambda h: top(h.group_by("user_id", "search_phrase").agg(n=pl.len()), ["user_id", "search_phrase"], 10),
     "select user_id, search_phrase, count(*) n from hits group by all"
     + sql_top("n", ["user_id", "search_phrase"], 10), True),
    ("top user, minute and phrase",
     "10#`n`user_id`m`search_phrase xdesc select n: count i by user_id, m: `minute$event_time, search_phrase "
     "from hits",
     lambda h: top(h.group_by("user_id", pl.col("event_time").dt.minute().alias("m"), "search_phrase")
                   .agg(n=pl.len()), ["user_id", "m", "search_phrase"], 10),
     "select user_id, minute(event_time) m, search_phrase, count(*) n from hits group by all"
     + sql_top("n", ["user_id", "m", "search_phrase"], 10), True),
    ("rows of one user", "select user_id, watch_id, url from hits where user_id = 4242",
     lambda h: h.filter(pl.col("user_id") == 4242).select("user_id", "watch_id", "url"),
     "select user_id, watch_id, url from hits where user_id = 4242", False),
    ("count where the URL matches", "select n: count i from hits where url like \"google\"",
     lambda h: h.filter(pl.col("url").str.contains("google")).select(n=pl.len()),
     "select count(*) n from hits where url like '%google%'", True),
    ("phrases with a matching URL",
     "10#`n`search_phrase xdesc select n: count i by search_phrase from hits "
     "where url like \"google\", search_phrase != \"\"",
     lambda h: top(h.filter(pl.col("url").str.contains("google"), pl.col("search_phrase") != "")
                   .group_by("search_phrase").agg(n=pl.len()), ["search_phrase"], 10),
     "select search_phrase, count(*) n from hits where url like '%google%' and search_phrase <> '' group by all"
     + sql_top("n", ["search_phrase"], 10), True),
    ("title matches, URL does not",
     "10#`n`search_phrase xdesc select n: count i, u: uc user_id by search_phrase from hits "
     "where title like \"Google\", not url like \"[.]google[.]\", search_phrase != \"\"",
     lambda h: top(h.filter(pl.col("title").str.contains("Google"), ~pl.col("url").str.contains("[.]google[.]"),
                            pl.col("search_phrase") != "")
                   .group_by("search_phrase").agg(n=pl.len(), u=pl.n_unique("user_id")), ["search_phrase"], 10),
     "select search_phrase, count(*) n, count(distinct user_id) u from hits where title like '%Google%' and "
     "url not like '%.google.%' and search_phrase <> '' group by all" + sql_top("n", ["search_phrase"], 10), True),
    ("first hits with a matching URL",
     "10#`event_time`watch_id xasc select watch_id, event_time, url from hits where url like \"google\"",
     lambda h: h.filter(pl.col("url").str.contains("google")).select("watch_id", "event_time", "url")
     .sort("event_time", "watch_id").head(10),
     "select watch_id, event_time, url from hits where url like '%google%' order by event_time, watch_id limit 10",
     True),
    ("phrases by time",
     "10#`event_time`watch_id xasc select watch_id, event_time, search_phrase from hits "
     "where search_phrase != \"\"",
     lambda h: h.filter(pl.col("search_phrase") != "").select("watch_id", "event_time", "search_phrase")
     .sort("event_time", "watch_id").head(10),
     "select watch_id, event_time, search_phrase from hits where search_phrase <> '' "
     "order by event_time, watch_id limit 10", True),
    ("phrases in text order",
     "10#`search_phrase`watch_id xasc select watch_id, search_phrase from hits where search_phrase != \"\"",
     lambda h: h.filter(pl.col("search_phrase") != "").select("watch_id", "search_phrase")
     .sort("search_phrase", "watch_id").head(10),
     "select watch_id, search_phrase from hits where search_phrase <> '' order by search_phrase, watch_id limit 10",
     True),
    ("URL depth by counter",
     "10#`l`counter_id xdesc select l: mean match[url; \"/\"], n: count i by counter_id from hits "
     "where url != \"\"",
     lambda h: top(h.filter(pl.col("url") != "").group_by("counter_id")
                   .agg(l=pl.col("url").str.count_matches("/", literal=True).mean(), n=pl.len()), ["counter_id"], 10, "l"),
     "select counter_id, avg(length(url) - length(replace(url, '/', ''))) l, count(*) n from hits where url <> '' group by all"
     + sql_top("l", ["counter_id"], 10), True),
    ("hits by URL host",
     "10#`n`host xdesc select n: count i, l: mean match[title; \" \"] by host: replace[url; \"" + HOST_RE.replace(
         "\\", "\\\\") + "\"; \"$1\"] from hits where title != \"\"",
     lambda h: top(h.filter(pl.col("title") != "").group_by(host=pl.col("url").str.replace(HOST_RE, "$1"))
                   .agg(n=pl.len(), l=pl.col("title").str.count_matches(" ", literal=True).mean()), ["host"], 10),
     f"select regexp_replace(url, '{HOST_RE}', '\\1') host, count(*) n, avg(length(title) - length(replace(title, ' ', ''))) l from hits "
     "where title <> '' group by all" + sql_top("n", ["host"], 10), True),
    ("sums of shifted widths",
     "select a: sum resolution_width, b: sum resolution_width + 1, c: sum resolution_width + 2, "
     "d: sum resolution_width + 3 from hits",
     lambda h: h.select(a=pl.sum("resolution_width").cast(pl.Int64), b=(pl.col("resolution_width").cast(pl.Int64)
                        + 1).sum(), c=(pl.col("resolution_width").cast(pl.Int64) + 2).sum(),
                        d=(pl.col("resolution_width").cast(pl.Int64) + 3).sum()),
     "select sum(resolution_width) a, sum(resolution_width + 1) b, sum(resolution_width + 2) c, "
     "sum(resolution_width + 3) d from hits", True),
    ("engine and address, phrases only",
     "10#`n`search_engine_id`client_ip xdesc select n: count i, r: sum is_refresh, m: mean resolution_width "
     "by search_engine_id, client_ip from hits where search_phrase != \"\"",
     lambda h: top(h.filter(pl.col("search_phrase") != "").group_by("search_engine_id", "client_ip")
                   .agg(n=pl.len(), r=pl.sum("is_refresh"), m=pl.mean("resolution_width")),
                   ["search_engine_id", "client_ip"], 10),
     "select search_engine_id, client_ip, count(*) n, sum(is_refresh) r, avg(resolution_width) m from hits "
     "where search_phrase <> '' group by all" + sql_top("n", ["search_engine_id", "client_ip"], 10), True),
    ("top URLs", "10#`n`url xdesc select n: count i by url from hits",
     lambda h: top(h.group_by("url").agg(n=pl.len()), ["url"], 10),
     "select url, count(*) n from hits group by all" + sql_top("n", ["url"], 10), True),
    ("top derived address keys",
     "10#`n`client_ip xdesc select n: count i by client_ip, a: client_ip - 1, b: client_ip - 2 from hits",
     lambda h: top(h.group_by("client_ip", a=pl.col("client_ip") - 1, b=pl.col("client_ip") - 2).agg(n=pl.len()),
                   ["client_ip"], 10),
     "select client_ip, client_ip - 1 a, client_ip - 2 b, count(*) n from hits group by all"
     + sql_top("n", ["client_ip"], 10), True),
    ("one counter's URLs in a week, offset",
     "10#10_`n`url xdesc select n: count i by url from hits where counter_id = 62, "
     f"event_date within 2013.07.01 2013.07.07, is_refresh = 0, url != \"\"",
     lambda h: top(h.filter(pl.col("counter_id") == 62, pl.col("event_date").is_between(datetime.date(2013, 7, 1),
                                                                                        datetime.date(2013, 7, 7)),
                            pl.col("is_refresh") == 0, pl.col("url") != "")
                   .group_by("url").agg(n=pl.len()), ["url"], 20).slice(10, 10),
     "select url, count(*) n from hits where counter_id = 62 and event_date between DATE '2013-07-01' and "
     "DATE '2013-07-07' and is_refresh = 0 and url <> '' group by all"
     " order by n desc, url desc limit 10 offset 10", True),
    ("hits by browser and system",
     "`n`browser`os xdesc select n: count i by browser, os from hits where os != \"\"",
     lambda h: top(h.filter(pl.col("os") != "").group_by("browser", "os").agg(n=pl.len()), ["browser", "os"], 1000),
     "select browser, os, count(*) n from hits where os <> '' group by all"
     + sql_top("n", ["browser", "os"], 1000), True),
    ("hits by minute, one counter, offset",
     "10#100_`m xasc select n: count i by m: 0D00:01:00 xbar event_time from hits where counter_id = 62, "
     f"event_time within {ts(W1[0])} {ts(W1[1])}",
     lambda h: h.filter(pl.col("counter_id") == 62, pl.col("event_time").is_between(*W1))
     .group_by(m=pl.col("event_time").dt.truncate("1m")).agg(n=pl.len()).sort("m").slice(100, 10),
     "select date_trunc('minute', event_time) m, count(*) n from hits where counter_id = 62 and "
     f"event_time between TIMESTAMP '{W1[0]}' and TIMESTAMP '{W1[1]}' group by all order by m limit 10 offset 100",
     True),
]


def canonical(df):
    """Texts plain, numbers as f64, temporals as their numbers."""
    casts = []
    for c, t in df.schema.items():
        if t in (pl.Categorical, pl.Enum) or isinstance(t, pl.Enum):
            casts.append(pl.col(c).cast(pl.String))
        elif t.is_numeric():
            casts.append(pl.col(c).cast(pl.Float64))
        elif t == pl.Date:
            casts.append(pl.col(c).cast(pl.Int32).cast(pl.Float64))
        elif isinstance(t, pl.Datetime):
            casts.append(pl.col(c).dt.cast_time_unit("ns").dt.replace_time_zone(None).cast(pl.Int64)
                         .cast(pl.Float64))
    return df.with_columns(casts)


def agree(name, ours, want, ordered):
    ours, want = canonical(ours), canonical(want)
    if sorted(ours.columns) != sorted(want.columns):
        raise SystemExit(f"{name}: columns {ours.columns} vs {want.columns}")
    ours = ours.select(want.columns)
    if not ordered:
        ours, want = ours.sort(ours.columns), want.sort(want.columns)
    try:
        assert_frame_equal(ours, want, check_dtypes=False, rel_tol=1e-6, abs_tol=1e-6)
    except AssertionError as err:
        raise SystemExit(f"{name}: answers differ\n{err}\nours\n{ours}\nwanted\n{want}")


def report_header():
    print(f"{'query':<44}{'ours ms':>10}{'worst':>8}{'polars':>10}{'duckdb':>10}{'ratio':>8}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="1.0: 3e6 hits")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", nargs="*", default=[], help="parts of query names")
    args = parser.parse_args()
    table = hits(args.scale)
    print(f"hits {table.height:,}; load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("hits", table)
    con = duckdb.connect()
    con.register("_hits", table.to_arrow())
    con.execute("create table hits as select * from _hits")
    con.unregister("_hits")
    lazy = table.lazy()
    report_header()
    ratios = []
    for name, ours_q, polars_q, sql, ordered in SHAPES:
        if args.only and not any(o in name for o in args.only):
            continue
        want = polars_q(lazy).collect()
        agree(name, engine.eval(ours_q, ""), want, ordered)
        agree(name + " (duckdb)", pl.from_arrow(con.sql(sql).to_arrow_table()), want, ordered)
        ours = timed(lambda: engine.eval(ours_q + "; 0", ""), args.repeats)
        theirs = [timed(lambda: polars_q(lazy).collect(), args.repeats),
                  timed(lambda: con.sql(sql).to_arrow_table(), args.repeats)]
        ratio = ours[0] / min(t[0] for t in theirs)
        ratios.append(ratio)
        print(f"{name:<44}{ours[0] * 1e3:>10.1f}{ours[1] * 1e3:>8.1f}{theirs[0][0] * 1e3:>10.1f}"
              f"{theirs[1][0] * 1e3:>10.1f}{ratio:>8.2f}", flush=True)
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean of ratios':<44}{geo:>46.2f}   (worst {max(ratios):.2f})")
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
