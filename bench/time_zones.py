"""`local`, `utc` and `tz` with a zone per row on 5-million-element
nanosecond series: the engine's zone conversion versus polars' time-zone
conversion on the same data, results checked equal, best of several runs
after a warm-up. Prints the ratios (ours / polars).

Instants lie within 1970-2037, where polars' own zone tables are complete.

    PYTHONPATH=build-dev python bench/time_zones.py
"""
import numpy as np
import polars as pl

import time

import corehost
from timing import REPEATS


def runs(fn):
    fn()  # warm-up
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), (max(times) - min(times)) / min(times)

N = 5_000_000


def main():
    rng = np.random.default_rng(0)
    seconds = rng.integers(0, 2_140_000_000, N)
    s = pl.Series("t", seconds * 1_000_000_000).cast(pl.Datetime("ns"))
    zones = pl.Series("z", rng.choice(["America/New_York", "Europe/Berlin", "Asia/Tokyo"], N))
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("s", s)
    engine.set_var("d", pl.DataFrame({"t": s, "z": zones}))

    def polars_local():
        return s.dt.replace_time_zone("UTC").dt.convert_time_zone("America/New_York").dt.replace_time_zone(None)

    def polars_utc():
        return s.dt.replace_time_zone("Asia/Tokyo").dt.convert_time_zone("UTC").dt.replace_time_zone(None)

    def polars_rows():
        frame = pl.DataFrame({"t": s, "z": zones}).with_row_index()
        parts = [part.select("index", pl.col("t").dt.replace_time_zone("UTC").dt.convert_time_zone(zone)
                             .dt.replace_time_zone(None))
                 for (zone,), part in frame.group_by("z")]
        return pl.concat(parts).sort("index")["t"]

    cases = [
        ("local NY", lambda: engine.eval('local[s; "America/New_York"]', ""), polars_local),
        ("utc Tokyo", lambda: engine.eval('utc[s; "Asia/Tokyo"]', ""), polars_utc),
        ("per row", lambda: engine.eval('select t: local[t; z] from d', "")["t"], polars_rows),
    ]
    print(f"{'case':<11}{'ours ms':>10}{'spread':>8}{'polars ms':>11}{'spread':>8}{'/polars':>9}")
    for label, ours_fn, polars_fn in cases:
        assert ours_fn().equals(polars_fn(), check_names=False)
        ours, ours_spread = runs(ours_fn)
        theirs, theirs_spread = runs(polars_fn)
        print(f"{label:<11}{ours * 1e3:>10.1f}{ours_spread:>8.0%}{theirs * 1e3:>11.1f}{theirs_spread:>8.0%}"
              f"{ours / theirs:>9.2f}")


if __name__ == "__main__":
    main()
